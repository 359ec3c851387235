// The input dialogs in Qt widgets. Each runs modally on the main thread; a readable cancel descriptor
// (the run's stop request) closes it as if cancelled.
#include "windows/qt/qt_dialogs.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <utility>

#include "../../../resources/button_cancel.xpm"
#include "../../../resources/button_ok.xpm"
#include "windows/qt/qt_toolkit.h"

namespace pelk {

namespace {

QString FromText(const std::string& text) {
    // The length is passed along, so a zero byte inside the text does not cut it short.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string ToText(const QString& text) {
    return text.toUtf8().toStdString();
}

// Button captions carry mnemonics ("&Yes"); a reader wants the words.
std::string Caption(const QAbstractButton* button) {
    QString text = button->text();
    text.remove('&');
    // The image buttons of the template dialogs have no text; for them the accessible name set by
    // ImageButton is the caption.
    if (text.isEmpty()) text = button->accessibleName();
    return ToText(text);
}

// Dialog units of the templates in pixels of the dialog's font.
int DluX(const QWidget* w, int units) {
    // A horizontal unit is a quarter of the average character width. Multiplying first keeps the
    // fraction: with characters 7 pixels wide, 210 units give 1470 / 4 = 367, where 7 / 4 taken
    // first would leave 210.
    return units * QFontMetrics(w->font()).averageCharWidth() / 4;
}
int DluY(const QWidget* w, int units) {
    // A vertical unit is an eighth of the font's height: at a height of 16, 28 units give 56
    // pixels.
    return units * QFontMetrics(w->font()).height() / 8;
}

DialogRect PrimaryScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The available geometry leaves out panels and docks. Without a screen a fixed area stands in,
    // so that the placing still has something to work with.
    const QRect r = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    return {r.x(), r.y(), r.width(), r.height()};
}

// The window-system frame of a shown dialog.
PelkRect ToC(const DialogRect& r) {
    return {r.x, r.y, r.width, r.height};
}

DialogRect Frame(const QWidget* w) {
    const QRect r = w->frameGeometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

// Without an owner a dialog centres itself on the primary screen; with one, over the owner.
void Centre(QWidget* dialog, const std::optional<DialogRect>& owner) {
    // The dialog's current size enters the sum, so it must have its final size before this call;
    // Fit resizes first for that reason. An owner at x = 100, 800 wide, puts a dialog 300 wide at
    // 350.
    const DialogRect area = owner ? *owner : PrimaryScreen();
    const QSize size = dialog->size();
    dialog->move(area.x + (area.width - size.width()) / 2, area.y + (area.height - size.height()) / 2);
}

QPushButton* ImageButton(const char* const* image, const char* name, QWidget* parent) {
    // The parent owns the button, so nobody deletes it by hand. The name serves both as the tool
    // tip and as what Caption reports, since the button itself shows only its image.
    auto* button = new QPushButton(parent);
    button->setIcon(QIcon(QPixmap(image)));
    button->setAccessibleName(name);
    button->setToolTip(name);
    // The size follows the parent's font, as the controls beside it do, plus a few pixels for the
    // button's border.
    button->setFixedSize(DluX(parent, 18) + 8, DluY(parent, 14) + 6);
    return button;
}

// The template dialogs: a caption, the controls, and the OK and Cancel buttons with their images.
class TemplateDialog : public QDialog {
  public:
    TemplateDialog(const DialogCommon& common, int widthDlu, int heightDlu, QWidget* parent = nullptr)
        : QDialog(parent) {
        setWindowTitle(FromText(common.caption));
        setWindowModality(Qt::ApplicationModal);
        // The buttons are made here but placed by whoever builds the dialog, because each dialog
        // has its own layout. Until they are added to one they have no proper position.
        ok_ = ImageButton(kButtonOkImage, "OK", this);
        cancel_ = ImageButton(kButtonCancelImage, "Cancel", this);
        ok_->setDefault(true);
        connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
        connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
        // The template's size is only noted here. It is applied in Fit, once the controls are in
        // and the layout can say how much room they need.
        size_ = QSize(DluX(this, widthDlu), DluY(this, heightDlu));
    }
    QPushButton* ok() const { return ok_; }
    QPushButton* cancel() const { return cancel_; }
    // The control comes first in the tab order and has the focus when the dialog opens, so a person
    // answers by typing straight away; Enter then presses OK and Escape Cancel.
    void FocusFirst(QWidget* control) {
        setTabOrder(control, ok_);
        setTabOrder(ok_, cancel_);
        control->setFocus();
    }
    void Fit(const std::optional<DialogRect>& owner) {
        // To be called after the layout is complete, since the size hint comes from it. The dialog
        // gets the larger of template and hint in each direction: 271 units at 7 pixels a
        // character are 474 pixels, but a hint of 500 wins.
        adjustSize();
        resize(size_.expandedTo(sizeHint()));
        Centre(this, owner);
    }
    DialogView View(DialogView::Kind kind) const {
        // Fills in what all template dialogs share, read back from the live widgets so that the
        // view tells what is really on show; the callers add the fields of their own control. The
        // buttons are reported as OK at 0 and Cancel at 1, which is what the two button indexes
        // refer to.
        DialogView view;
        view.kind = kind;
        view.caption = ToText(windowTitle());
        view.buttons = {Caption(ok_), Caption(cancel_)};
        view.defaultButton = ok_->isDefault() ? 0 : -1;
        view.escapeButton = 1;
        view.buttonImages = !ok_->icon().isNull() && !cancel_->icon().isNull();
        view.modal = windowModality() == Qt::ApplicationModal;
        const DialogRect frame = Frame(this);
        view.x = frame.x;
        view.y = frame.y;
        view.width = frame.width;
        view.height = frame.height;
        return view;
    }

  private:
    // Both buttons are children of the dialog and go with it.
    QPushButton* ok_;
    QPushButton* cancel_;
    QSize size_;
};

// The one-line text dialog: the edit, its text selected so that typing replaces it, then OK and Cancel.
class TextDialog final : public TemplateDialog {
  public:
    TextDialog(const DialogCommon& common, const TextRequest& r, QWidget* parent = nullptr)
        : TemplateDialog(common, 271, 28, parent), edit(new QLineEdit(this)) {
        // The limit is set before the text, so an initial text that is too long is cut to it. The
        // selection comes last because setting a text drops it.
        edit->setMaxLength(r.maxLength);
        edit->setText(FromText(r.text));
        edit->selectAll();
        edit->setMinimumWidth(DluX(this, 210));
        auto* row = new QHBoxLayout(this);
        row->addWidget(edit, 1);
        row->addWidget(ok());
        row->addWidget(cancel());
        FocusFirst(edit);
        Fit(common.owner);
    }
    // Public because Text and AskLine read the answer from it after the dialog has closed; the
    // dialog owns it.
    QLineEdit* const edit;
};

// A message box that, like the system's, cannot be dismissed without a button when its set has no
// Cancel (Yes/No, Abort/Retry/Ignore).
class EngineMessageBox : public QMessageBox {
  public:
    // MessageBox sets this from the request: false when no button stands for Escape.
    bool allowEscape = true;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        // The key is swallowed without a trace and the box stays open. The stop request in Run
        // calls reject() instead of sending a key, so this filter does not hold it back.
        if (!allowEscape && event->matches(QKeySequence::Cancel)) return;
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        if (!allowEscape) {
            // Ignoring the event keeps the window open when it is closed by its title bar, the
            // other way out besides Escape.
            event->ignore();
            return;
        }
        QMessageBox::closeEvent(event);
    }
};

// The open and save dialogs. The system's save dialog wants an existing folder; Qt's takes any path.
class EngineFileDialog : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;

    void accept() override {
        // Only saving is checked; an open dialog demands existing files by its file mode. On a
        // missing folder the warning is shown over the dialog and the function returns without
        // closing it, so the person can correct the name.
        if (acceptMode() == AcceptSave) {
            const QStringList files = selectedFiles();
            if (!files.isEmpty() && !QFileInfo(files.first()).absoluteDir().exists()) {
                QMessageBox::warning(this, windowTitle(),
                                     tr("The folder of %1 does not exist.").arg(files.first()));
                return;
            }
        }
        // The base class still makes its own checks, such as asking before an existing file is
        // overwritten, and may itself keep the dialog open.
        QFileDialog::accept();
    }
};

// Rows stay in the order of the request. The box may arrange its buttons differently on screen, so
// an index in a view or an answer means a place in these rows and not a position in the window.
struct ButtonRow {
    MessageButton id;
    QAbstractButton* button;
};

QAbstractButton* AddButton(QMessageBox& box, MessageButton id) {
    switch (id) {
        case MessageButton::Ok:
            return box.addButton(QMessageBox::Ok);
        case MessageButton::Cancel:
            return box.addButton(QMessageBox::Cancel);
        case MessageButton::Abort:
            return box.addButton(QMessageBox::Abort);
        case MessageButton::Retry:
            return box.addButton(QMessageBox::Retry);
        case MessageButton::Ignore:
            return box.addButton(QMessageBox::Ignore);
        case MessageButton::Yes:
            return box.addButton(QMessageBox::Yes);
        case MessageButton::No:
            return box.addButton(QMessageBox::No);
        case MessageButton::TryAgain:
            // The toolkit has no standard button for this one or for Continue, so they are made
            // from a caption and a role. Two buttons can share a role, which is why the result is
            // found by pointer and not by role.
            return box.addButton(QMessageBox::tr("&Try Again"), QMessageBox::AcceptRole);
        case MessageButton::Continue:
            return box.addButton(QMessageBox::tr("&Continue"), QMessageBox::AcceptRole);
    }
    return nullptr;
}

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

MessageIcon FromQtIcon(QMessageBox::Icon icon) {
    switch (icon) {
        case QMessageBox::Information:
            return MessageIcon::Information;
        case QMessageBox::Warning:
            return MessageIcon::Warning;
        case QMessageBox::Critical:
            return MessageIcon::Error;
        case QMessageBox::Question:
            return MessageIcon::Question;
        default:
            return MessageIcon::None;
    }
}

int IndexOf(const std::vector<ButtonRow>& rows, const QAbstractButton* button) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].button == button) return static_cast<int>(i);
    // Also the result for a null button, as when the box has no default button.
    return -1;
}

class QtDialogBackend final : public DialogBackend {
  public:
    explicit QtDialogBackend(std::string noDisplay) : noDisplay_(std::move(noDisplay)) {}

    std::optional<MessageButton> MessageBox(const DialogCommon& common, const MessageBoxRequest& r) override {
        // The request is put into the box, the two lambdas give the answerer its access, and after
        // Run the clicked button is translated back to its id.
        EngineMessageBox box;
        box.setWindowTitle(FromText(common.caption));
        box.setText(FromText(r.text));
        // As plain text, a message with angle brackets is shown as written instead of being taken
        // for markup.
        box.setTextFormat(Qt::PlainText);
        box.setIcon(ToQtIcon(r.icon));
        box.setWindowModality(Qt::ApplicationModal);
        std::vector<ButtonRow> rows;
        for (MessageButton id : r.buttons) rows.push_back({id, AddButton(box, id)});
        // An index beyond the buttons sets no default here.
        if (r.defaultButton < rows.size())
            if (auto* push = qobject_cast<QPushButton*>(rows[r.defaultButton].button))
                box.setDefaultButton(push);
        box.allowEscape = r.escapeButton.has_value();
        // An empty escape button equals no id, so the loop then sets nothing and allowEscape is
        // already false.
        for (const ButtonRow& row : rows)
            if (r.escapeButton == row.id) box.setEscapeButton(row.button);
        const auto view = [&] {
            DialogView v;
            v.kind = DialogView::Kind::Message;
            v.caption = ToText(box.windowTitle());
            v.text = ToText(box.text());
            for (const ButtonRow& row : rows) v.buttons.push_back(Caption(row.button));
            v.defaultButton = IndexOf(rows, box.defaultButton());
            // With Escape blocked the view says -1, even if the box has an escape button of its
            // own finding.
            v.escapeButton = box.allowEscape ? IndexOf(rows, box.escapeButton()) : -1;
            v.icon = FromQtIcon(box.icon());
            v.modal = box.windowModality() == Qt::ApplicationModal;
            return v;
        };
        const auto apply = [&](const DialogAnswer& a) {
            QAbstractButton* pressed = nullptr;
            // The index comes from the answerer, so both ends are checked before it reaches the
            // rows; one out of range presses nothing, and the box stays open.
            if (a.action == DialogAnswer::Action::Press && a.button >= 0 &&
                a.button < static_cast<int>(rows.size()))
                pressed = rows[a.button].button;
            else if (a.action == DialogAnswer::Action::Accept)
                pressed = box.defaultButton();
            if (pressed) pressed->click();
            if (a.action == DialogAnswer::Action::Cancel) {
                // A real key event goes through keyPressEvent, so a cancel answer meets the same
                // allowEscape rule as a person's Escape: a Yes/No box ignores it and stays open.
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(&box, &escape);
            }
        };
        Run(box, common, view, apply);
        // The result of Run is of no use here, because a message box does not report custom
        // buttons through it in a form that maps to an id. A box closed by the stop request has no
        // clicked button, and the answer is then empty.
        QAbstractButton* clicked = box.clickedButton();
        for (const ButtonRow& row : rows)
            if (row.button == clicked) return row.id;
        return std::nullopt;
    }

    std::optional<std::string> Text(const DialogCommon& common, const TextRequest& r) override {
        TextDialog dialog(common, r);
        QLineEdit* edit = dialog.edit;
        const auto view = [&] {
            DialogView v = dialog.View(DialogView::Kind::String);
            v.text = ToText(edit->text());
            v.maxLength = edit->maxLength();
            return v;
        };
        const auto apply = [&](const DialogAnswer& a) {
            // The text goes in before the press, since a click on OK ends the dialog.
            if (a.text) edit->setText(FromText(*a.text));
            Press(dialog, a);
        };
        // No value means cancelled; OK on an emptied edit gives an empty string, which is an
        // answer.
        if (Run(dialog, common, view, apply) != QDialog::Accepted) return std::nullopt;
        return ToText(edit->text());
    }

    std::optional<std::string> Combo(const DialogCommon& common, const ComboRequest& r) override {
        TemplateDialog dialog(common, 271, 28);
        auto* combo = new QComboBox(&dialog);
        combo->setEditable(true);
        // Text that is typed and confirmed must not be added to the list as a new item.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->lineEdit()->setMaxLength(r.maxLength);
        for (const std::string& item : r.items) combo->addItem(FromText(item));
        // After the items, because the first item added to an empty box becomes the current one
        // and puts its own text into the edit.
        combo->setEditText(FromText(r.text));
        combo->lineEdit()->selectAll();
        combo->setMinimumWidth(DluX(&dialog, 210));
        // Enter in the edit accepts the dialog directly.
        QObject::connect(combo->lineEdit(), &QLineEdit::returnPressed, &dialog, &QDialog::accept);
        auto* row = new QHBoxLayout(&dialog);
        row->addWidget(combo, 1);
        row->addWidget(dialog.ok());
        row->addWidget(dialog.cancel());
        dialog.FocusFirst(combo);
        dialog.Fit(common.owner);
        const auto view = [&] {
            DialogView v = dialog.View(DialogView::Kind::Combo);
            v.text = ToText(combo->currentText());
            v.maxLength = combo->lineEdit()->maxLength();
            for (int i = 0; i < combo->count(); ++i) v.items.push_back(ToText(combo->itemText(i)));
            return v;
        };
        const auto apply = [&](const DialogAnswer& a) {
            // Choosing an item overwrites the edit's text, so a text given along with a selection
            // comes second and wins.
            if (a.selection) combo->setCurrentIndex(*a.selection);
            if (a.text) combo->setEditText(FromText(*a.text));
            Press(dialog, a);
        };
        if (Run(dialog, common, view, apply) != QDialog::Accepted) return std::nullopt;
        // The answer is the text, whether it was typed or taken from the list; the index is not
        // reported.
        return ToText(combo->currentText());
    }

    std::optional<int> Choice(const DialogCommon& common, const ChoiceRequest& r) override {
        const bool list = r.kind == ChoiceRequest::Kind::List;
        // One function serves both kinds: list picks a tall dialog with a list box or a one-line
        // dialog with a drop-down. Exactly one of the two pointers below is set, and the lambdas
        // choose by that.
        TemplateDialog dialog(common, list ? 282 : 271, list ? 171 : 28);
        // The sign is tested before the cast, which would turn -1 into a huge number. An index
        // outside the items means that nothing is selected at first.
        const bool valid = r.selection >= 0 && static_cast<size_t>(r.selection) < r.items.size();
        QListWidget* listBox = nullptr;
        QComboBox* dropdown = nullptr;
        if (list) {
            listBox = new QListWidget(&dialog);
            for (const std::string& item : r.items) listBox->addItem(FromText(item));
            if (valid) listBox->setCurrentRow(r.selection);
            listBox->setMinimumSize(DluX(&dialog, 268), DluY(&dialog, 142));
            // A double click on an item chooses it and presses OK in one step.
            QObject::connect(listBox, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
            auto* column = new QVBoxLayout(&dialog);
            column->addWidget(listBox, 1);
            auto* buttons = new QHBoxLayout;
            buttons->addStretch(1);
            buttons->addWidget(dialog.ok());
            buttons->addWidget(dialog.cancel());
            column->addLayout(buttons);
            dialog.FocusFirst(listBox);
        } else {
            dropdown = new QComboBox(&dialog);
            for (const std::string& item : r.items) dropdown->addItem(FromText(item));
            // The explicit -1 is needed: the drop-down selected its first item by itself when that
            // was added.
            dropdown->setCurrentIndex(valid ? r.selection : -1);
            dropdown->setMinimumWidth(DluX(&dialog, 210));
            auto* row = new QHBoxLayout(&dialog);
            row->addWidget(dropdown, 1);
            row->addWidget(dialog.ok());
            row->addWidget(dialog.cancel());
            dialog.FocusFirst(dropdown);
        }
        dialog.Fit(common.owner);
        const auto selected = [&] {
            if (dropdown) return dropdown->currentIndex();
            // The selection is asked for and not the current row, because a list can keep a
            // current row after its selection has been cleared.
            const QList<QListWidgetItem*> items = listBox->selectedItems();
            return items.isEmpty() ? -1 : listBox->row(items.first());
        };
        const auto view = [&] {
            DialogView v = dialog.View(list ? DialogView::Kind::List : DialogView::Kind::Dropdown);
            const int n = list ? listBox->count() : dropdown->count();
            for (int i = 0; i < n; ++i)
                v.items.push_back(ToText(list ? listBox->item(i)->text() : dropdown->itemText(i)));
            v.selection = selected();
            return v;
        };
        const auto apply = [&](const DialogAnswer& a) {
            if (a.selection) {
                if (dropdown)
                    dropdown->setCurrentIndex(*a.selection);
                else if (*a.selection < 0)
                    listBox->clearSelection();
                else
                    listBox->setCurrentRow(*a.selection);
            }
            Press(dialog, a);
        };
        // Cancel gives no value, while OK with nothing selected gives -1; the caller has to tell
        // the two apart.
        if (Run(dialog, common, view, apply) != QDialog::Accepted) return std::nullopt;
        return selected();
    }

    std::optional<int> Slider(const DialogCommon& common, const SliderRequest& r) override {
        TemplateDialog dialog(common, 233, 35);
        auto* slider = new QSlider(Qt::Horizontal, &dialog);
        // The range precedes the value, which is clamped to the range in force. A new slider runs
        // from 0 to 99, so a position of 150 in a range of 100 to 200 would be cut to 99 and then
        // raised to 100 if the order were reversed.
        slider->setRange(r.minimum, r.maximum);
        slider->setPageStep(r.pageStep);
        slider->setTickPosition(QSlider::TicksBelow);
        slider->setTickInterval(r.pageStep);
        slider->setValue(r.position);
        slider->setMinimumWidth(DluX(&dialog, 150));
        // The label starts from the slider's value and not from the request, so it shows a
        // position that was clamped as it really is. Later changes reach it through the signal,
        // including one made by an answerer.
        auto* label = new QLabel(QString::number(slider->value()), &dialog);
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumWidth(DluX(&dialog, 23));
        QObject::connect(slider, &QSlider::valueChanged, label,
                         [label](int value) { label->setText(QString::number(value)); });
        auto* row = new QHBoxLayout(&dialog);
        row->addWidget(slider, 1);
        row->addWidget(label);
        row->addWidget(dialog.ok());
        row->addWidget(dialog.cancel());
        dialog.FocusFirst(slider);
        dialog.Fit(common.owner);
        const auto view = [&] {
            DialogView v = dialog.View(DialogView::Kind::Slider);
            v.minimum = slider->minimum();
            v.maximum = slider->maximum();
            v.position = slider->value();
            v.pageStep = slider->pageStep();
            v.text = ToText(label->text());
            return v;
        };
        const auto apply = [&](const DialogAnswer& a) {
            if (a.position) slider->setValue(*a.position);
            Press(dialog, a);
        };
        if (Run(dialog, common, view, apply) != QDialog::Accepted) return std::nullopt;
        return slider->value();
    }

    std::optional<std::vector<std::string>> Files(const DialogCommon& common, const FileRequest& r) override {
        // The dialog is set up in stages that build on each other: mode, filters, starting folder
        // and name, then size and place. Unlike the template dialogs it takes its position from
        // the host.
        EngineFileDialog dialog;
        dialog.setWindowTitle(FromText(common.caption));
        dialog.setWindowModality(Qt::ApplicationModal);
        // Qt's own dialog behaves and places itself the same on every desktop.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        switch (r.mode) {
            case FileRequest::Mode::Open:
                dialog.setFileMode(QFileDialog::ExistingFile);
                break;
            case FileRequest::Mode::OpenSeveral:
                dialog.setFileMode(QFileDialog::ExistingFiles);
                break;
            case FileRequest::Mode::Save:
                dialog.setFileMode(QFileDialog::AnyFile);
                dialog.setAcceptMode(QFileDialog::AcceptSave);
                break;
        }
        QStringList filters;
        for (const FileFilter& f : r.filters) {
            QStringList patterns;
            for (const std::string& p : f.patterns) patterns << FromText(p);
            // The toolkit reads the patterns from the brackets at the end: a description of Images
            // with two patterns becomes "Images (*.png *.jpg)".
            filters << FromText(f.description) + " (" + patterns.join(' ') + ")";
        }
        dialog.setNameFilters(filters);
        if (!filters.isEmpty()) dialog.selectNameFilter(filters.first());
        // The folder is set before the name, so that a name without a path is looked up in that
        // folder.
        if (!r.directory.empty()) dialog.setDirectory(FromText(r.directory));
        if (!r.initialName.empty()) dialog.selectFile(FromText(r.initialName));
        // The size must be settled here, because the placing below works from the dialog's width
        // and height.
        dialog.resize(dialog.sizeHint());
        PelkRect place{0, 0, dialog.width(), dialog.height()};
        // Kept in a local variable because the host is given a pointer to it; a null pointer tells
        // the host that there is no owner.
        const std::optional<PelkRect> owner = common.owner ? std::optional(ToC(*common.owner)) : std::nullopt;
        const PelkRect screen = ToC(PrimaryScreen());
        Host().placeFileDialog(owner ? &*owner : nullptr, &place, &screen);
        // Only the position is taken from place; the size remains the one set above.
        dialog.move(place.x, place.y);
        const auto view = [&] {
            DialogView v;
            v.kind = r.mode == FileRequest::Mode::Save          ? DialogView::Kind::Save
                     : r.mode == FileRequest::Mode::OpenSeveral ? DialogView::Kind::OpenSeveral
                                                                : DialogView::Kind::Open;
            v.caption = ToText(dialog.windowTitle());
            for (const QString& f : dialog.nameFilters()) v.filters.push_back(ToText(f));
            // With the details hidden the chosen filter is known only by its place in the list.
            if (auto* types = dialog.findChild<QComboBox*>("fileTypeCombo"))
                v.selection = types->currentIndex();
            v.directory = ToText(dialog.directory().absolutePath());
            v.confirmOverwrite = dialog.acceptMode() == QFileDialog::AcceptSave &&
                                 !dialog.testOption(QFileDialog::DontConfirmOverwrite);
            v.modal = dialog.windowModality() == Qt::ApplicationModal;
            const DialogRect frame = Frame(&dialog);
            v.x = frame.x;
            v.y = frame.y;
            v.width = frame.width;
            v.height = frame.height;
            // The typed name is found by the object name of the edit inside the toolkit's own
            // dialog, which is present because the native dialog is turned off. If it is not
            // found, the text stays empty.
            if (auto* name = dialog.findChild<QLineEdit*>("fileNameEdit")) v.text = ToText(name->text());
            return v;
        };
        const auto apply = [&](const DialogAnswer& a) {
            if (a.action == DialogAnswer::Action::Cancel) {
                dialog.reject();
                return;
            }
            // Any action other than Cancel and Accept leaves the dialog open and unchanged.
            if (a.action != DialogAnswer::Action::Accept) return;
            QString typed;
            if (a.files.size() == 1) {
                typed = FromText(a.files.front());
            } else {
                // The name field takes several files as quoted names with spaces between them,
                // such as "a.txt" "b.txt"; a single file goes in bare. The trim below drops the
                // space after the last one.
                for (const std::string& f : a.files) typed += "\"" + FromText(f) + "\" ";
            }
            // Without files in the answer, the name already in the field is the one accepted.
            if (auto* name = dialog.findChild<QLineEdit*>("fileNameEdit"); name && !a.files.empty())
                name->setText(typed.trimmed());
            // This reaches EngineFileDialog's own accept, so an answer naming a missing folder is
            // refused just as a typed one is.
            dialog.accept();
        };
        if (Run(dialog, common, view, apply) != QDialog::Accepted) return std::nullopt;
        std::vector<std::string> paths;
        for (const QString& path : dialog.selectedFiles()) paths.push_back(ToText(path));
        return paths;
    }

    void SetAnswerer(DialogAnswerer answerer) override { answerer_ = std::move(answerer); }

    bool CanShow(std::string& reason) const override {
        // An answerer needs nobody to see the dialog, so with one set a missing display is no
        // obstacle. An empty noDisplay_ means that there is a display.
        if (answerer_ || noDisplay_.empty()) return true;
        reason = "There is no display for the dialog (" + noDisplay_ + ").";
        return false;
    }

  private:
    static void Press(TemplateDialog& dialog, const DialogAnswer& a) {
        // Clicking the button, and not ending the dialog directly, takes the same path as a
        // person's press. An answer with another action presses nothing.
        if (a.action == DialogAnswer::Action::Accept) dialog.ok()->click();
        if (a.action == DialogAnswer::Action::Cancel) dialog.cancel()->click();
    }

    // Runs the dialog modally, in front, closed early by the cancel descriptor; the test answerer (when
    // set) reads and fills the widgets once the dialog shows.
    int Run(QDialog& dialog, const DialogCommon& common, const std::function<DialogView()>& view,
            const std::function<void(const DialogAnswer&)>& apply) {
        // Lives in this frame, so the notifier is gone before the descriptor's owner gets control
        // back. The lambda holds it by reference, which is sound because it can only run inside
        // exec() below.
        std::optional<QSocketNotifier> cancel;
        if (common.cancelFd >= 0) {
            cancel.emplace(common.cancelFd, QSocketNotifier::Read);
            QObject::connect(&*cancel, &QSocketNotifier::activated, &dialog, [&dialog, &cancel] {
                // The descriptor stays readable after the stop request, so the notifier is
                // switched off first or it would fire again and again while the dialog closes.
                cancel->setEnabled(false);
                dialog.reject();
            });
        }
        // A timer of zero runs from the event loop that exec() starts, so the dialog is already
        // shown and its frame can be read. Naming the dialog as context drops the call if the
        // dialog goes first.
        QTimer::singleShot(0, &dialog, [&] {
            // Off screen there is nothing to bring forward (and the platform says so on every try).
            if (QGuiApplication::platformName() != "offscreen") {
                dialog.raise();
                dialog.activateWindow();
            }
            // The view is read, the answerer decides, and its answer is applied, all inside the
            // running dialog; whatever is pressed there ends exec().
            if (answerer_) apply(answerer_(view()));
        });
        return dialog.exec();
    }

    // Empty in normal use, when a person answers.
    DialogAnswerer answerer_;
    const std::string noDisplay_;
};

}  // namespace

std::optional<std::string> AskLine(QWidget* owner, const std::string& caption, const TextRequest& r) {
    DialogCommon common;
    common.caption = caption;
    // The owner widget must exist: its frame is read here for the placing, and it is also the
    // parent of the dialog.
    common.owner = Frame(owner);
    TextDialog dialog(common, r, owner);
    // Runs directly and not through Run, so neither a cancel descriptor nor an answerer has a part
    // in this question.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return ToText(dialog.edit->text());
}

namespace {

// The dialog part, from the first call while the application object lives until EndQtDialogs.
std::unique_ptr<QtDialogBackend>& Part() {
    // The holder is allocated and never freed, so no destructor touches widgets code at program
    // exit; the backend inside it is destroyed by EndQtDialogs alone.
    static auto* part = new std::unique_ptr<QtDialogBackend>;
    return *part;
}

QtDialogBackend* Backend() {
    std::unique_ptr<QtDialogBackend>& part = Part();
    // Without an application object nothing is created and the result is null, which every caller
    // checks. A later call tries again.
    if (!part && qApp) part = std::make_unique<QtDialogBackend>(QtNoDisplay());
    return part.get();
}

DialogCommon Common(const PelkDialogCommon& c) {
    DialogCommon common{FromC(c.caption), std::nullopt, c.cancelFd};
    // A null owner stays an empty optional, which makes the dialog centre itself on the primary
    // screen.
    if (c.owner) common.owner = DialogRect{c.owner->x, c.owner->y, c.owner->width, c.owner->height};
    return common;
}

// Gives a dialog's answer to out; 0 when there is none (or no toolkit).
template <typename T, typename Fn>
int Answer(Fn dialog, T* out) {
    QtDialogBackend* backend = Backend();
    const std::optional<T> answer = backend ? dialog(*backend) : std::nullopt;
    // out is written only when there is an answer.
    if (answer) *out = *answer;
    return answer ? 1 : 0;
}

int GiveAnswer(const std::optional<std::string>& answer, PelkTextSink sink, void* context) {
    // An empty text is still passed to the sink and counts as an answer; only the returned 0 means
    // cancelled.
    if (answer) GiveText(sink, context, *answer);
    return answer ? 1 : 0;
}

// The engine's answerer as the backend calls it: the view as C, the answer back.
DialogAnswerer Answerer(PelkDialogAnswerer answerer, void* context) {
    return [answerer, context](const DialogView& v) {
        // These arrays must stay alive until the answerer returns, because the C view only points
        // at them.
        const std::vector<PelkText> buttons = CTexts(v.buttons), items = CTexts(v.items),
                                    filters = CTexts(v.filters);
        const PelkDialogView view{static_cast<int>(v.kind),
                                  CText(v.caption),
                                  CText(v.text),
                                  buttons.data(),
                                  buttons.size(),
                                  v.defaultButton,
                                  v.escapeButton,
                                  static_cast<int>(v.icon),
                                  v.buttonImages,
                                  items.data(),
                                  items.size(),
                                  v.selection,
                                  v.maxLength,
                                  v.minimum,
                                  v.maximum,
                                  v.position,
                                  v.pageStep,
                                  filters.data(),
                                  filters.size(),
                                  CText(v.directory),
                                  v.confirmOverwrite,
                                  v.modal,
                                  v.x,
                                  v.y,
                                  v.width,
                                  v.height};
        // Zeroed first, so that a field the answerer does not set reads as absent.
        PelkDialogAnswer c{};
        answerer(context, &view, &c);
        DialogAnswer a;
        a.action = static_cast<DialogAnswer::Action>(c.action);
        a.button = c.button;
        // The flags separate "not given" from a valid zero: selection 0 is the first item, whereas
        // an unset flag leaves the control as it is.
        if (c.hasText) a.text = FromC(c.text);
        if (c.hasSelection) a.selection = c.selection;
        if (c.hasPosition) a.position = c.position;
        a.files = FromC(c.files, c.fileCount);
        return a;
    };
}

// The entries are matched to the table's members by position, so their order must follow its
// declaration. Each one turns the C request into the C++ one, runs the dialog and returns 1 for an
// answer and 0 for none.
const PelkDialogTable kDialogTable = {
    sizeof(PelkDialogTable),
    [](const PelkDialogCommon* common, const PelkMessageBoxRequest* c, int* button) {
        MessageBoxRequest r{
            FromC(c->text), {}, static_cast<MessageIcon>(c->icon), c->defaultButton, std::nullopt};
        for (size_t i = 0; i < c->buttonCount; ++i)
            r.buttons.push_back(static_cast<MessageButton>(c->buttons[i]));
        // A negative value means that no button stands for Escape, which makes the box refuse to
        // close without a button.
        if (c->escapeButton >= 0) r.escapeButton = static_cast<MessageButton>(c->escapeButton);
        // Without an answer this zero value is still handed out through button, so the caller must
        // look at the returned number first.
        MessageButton pressed{};
        const int answered =
            Answer([&](QtDialogBackend& b) { return b.MessageBox(Common(*common), r); }, &pressed);
        *button = static_cast<int>(pressed);
        return answered;
    },
    [](const PelkDialogCommon* common, const PelkTextRequest* c, PelkTextSink sink, void* context) {
        QtDialogBackend* backend = Backend();
        // With no toolkit the caller sees the same 0 as for a cancelled dialog.
        if (!backend) return 0;
        return GiveAnswer(backend->Text(Common(*common), {FromC(c->text), c->maxLength}), sink, context);
    },
    [](const PelkDialogCommon* common, const PelkComboRequest* c, PelkTextSink sink, void* context) {
        QtDialogBackend* backend = Backend();
        if (!backend) return 0;
        const ComboRequest r{FromC(c->text), FromC(c->items, c->itemCount), c->maxLength};
        return GiveAnswer(backend->Combo(Common(*common), r), sink, context);
    },
    [](const PelkDialogCommon* common, const PelkChoiceRequest* c, int* index) {
        const ChoiceRequest r{static_cast<ChoiceRequest::Kind>(c->kind), FromC(c->items, c->itemCount),
                              c->selection};
        // A returned 1 can come with an index of -1, when OK was pressed with nothing selected.
        return Answer([&](QtDialogBackend& b) { return b.Choice(Common(*common), r); }, index);
    },
    [](const PelkDialogCommon* common, const PelkSliderRequest* c, int* position) {
        const SliderRequest r{c->minimum, c->maximum, c->position, c->pageStep};
        return Answer([&](QtDialogBackend& b) { return b.Slider(Common(*common), r); }, position);
    },
    [](const PelkDialogCommon* common, const PelkFileRequest* c, PelkTextSink sink, void* context) {
        QtDialogBackend* backend = Backend();
        if (!backend) return 0;
        FileRequest r{
            static_cast<FileRequest::Mode>(c->mode), FromC(c->directory), FromC(c->initialName), {}};
        for (size_t i = 0; i < c->filterCount; ++i)
            r.filters.push_back({FromC(c->filters[i].description),
                                 FromC(c->filters[i].patterns, c->filters[i].patternCount)});
        const std::optional<std::vector<std::string>> paths = backend->Files(Common(*common), r);
        if (!paths) return 0;
        // The sink is called once per chosen path, in the dialog's order.
        for (const std::string& path : *paths) GiveText(sink, context, path);
        return 1;
    },
    [](PelkDialogAnswerer answerer, void* context) {
        // A null answerer installs an empty one, which hands the dialogs back to the person.
        if (QtDialogBackend* backend = Backend())
            backend->SetAnswerer(answerer ? Answerer(answerer, context) : DialogAnswerer());
    },
    [](PelkTextSink sink, void* context) {
        QtDialogBackend* backend = Backend();
        std::string reason;
        // The reason goes to the sink only when the dialogs cannot be shown.
        if (backend && backend->CanShow(reason)) return 1;
        GiveText(sink, context, reason);
        return 0;
    },
};

}  // namespace

const PelkDialogTable& QtDialogTable() {
    return kDialogTable;
}

void EndQtDialogs() {
    // Destroys the backend together with any answerer set on it. Should a dialog be asked for
    // afterwards while an application object exists, Backend makes a fresh one without an
    // answerer.
    Part().reset();
}

}  // namespace pelk
