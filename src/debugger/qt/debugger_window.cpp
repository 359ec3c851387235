// The debugger's frame: menus, toolbar, the two owner-drawn views with their status bars, the
// splitter, and the dialogs of the commands. The session holds every state; this file only shows it.
#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <map>
#include <memory>
#include <span>
#include <string_view>

#include "debugger/debug_view.h"
#include "debugger/debugger_commands.h"
#include "debugger/qt/debugger_qt.h"
#include "debugger/splitter_drag.h"
#include "windows/qt/qt_dialogs.h"
#include "windows/qt/qt_toolkit.h"

namespace pelk {

namespace {

// An image is 29 pixels wide with a 15-pixel drawing in the middle: 7 + 15 + 7. The strip, the
// cutting in MakeActions and the toolbar's icon size all rest on these numbers.
constexpr int kImageWidth = 29;
constexpr int kImageHeight = 15;
constexpr int kImageCount = 13;

// Text and Bytes are a pair and must keep the same encoding: a path picked in a file dialog goes
// to the session through Bytes and comes back through Text in the title and the recent menu.
QString Text(std::string_view s) {
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}
std::string Bytes(const QString& s) {
    return s.toLocal8Bit().toStdString();
}

// The views' font as the session keeps it.
struct DebugFont {
    std::string face;
    // A negative height is a character height in pixels, which is the form DebugFontFrom writes.
    int height = 0, weight = 400;
    bool italic = false, underline = false, strikeOut = false;
};

QFont FontFrom(const DebugFont& lf) {
    QFont font(Text(lf.face));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    // The sign is dropped, so -11 and 11 both give 11 pixels. Zero leaves Qt's default size, since
    // setPixelSize needs a positive number.
    if (lf.height != 0) font.setPixelSize(lf.height < 0 ? -lf.height : lf.height);
    // Weights shrink to two steps: 600 is shown as Normal, and if that font comes back through
    // DebugFontFrom it is stored as 400.
    font.setWeight(lf.weight >= 700 ? QFont::Bold : QFont::Normal);
    font.setItalic(lf.italic);
    font.setUnderline(lf.underline);
    font.setStrikeOut(lf.strikeOut);
    return font;
}

DebugFont DebugFontFrom(const QFont& font) {
    DebugFont lf;
    lf.face = Bytes(font.family());
    // pixelSize() is -1 for a font whose size was set in points, as a font dialog may return it;
    // the line height of the font stands in then.
    const int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontMetrics(font).height();
    lf.height = -pixels;
    lf.weight = font.bold() ? 700 : 400;
    lf.italic = font.italic();
    lf.underline = font.underline();
    lf.strikeOut = font.strikeOut();
    return lf;
}

// The toolbar's thirteen images, drawn once into one strip and cut from it.
QImage ToolbarStrip() {
    // The strip is 29 * 13 = 377 pixels wide. The order of the cells is fixed by the command
    // table, whose image numbers pick them in MakeActions, so a new picture belongs at the end.
    QImage strip(kImageWidth * kImageCount, kImageHeight, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so the background has to be cleared before anything is
    // drawn.
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    // Gives the drawing area of image i without its side margins: cell(2) starts at 2 * 29 + 7 =
    // 65 and ends at 79.
    auto cell = [](int i) { return QRect(i * kImageWidth + 7, 0, 15, kImageHeight); };
    const QColor ink(40, 40, 40);
    // Load: a folder.
    p.setPen(ink);
    p.setBrush(QColor(230, 200, 90));
    p.drawRect(cell(0).adjusted(0, 3, -1, -2));
    // Run: a play triangle; Step: a triangle and a bar; Stop: a square.
    QRect r = cell(1).adjusted(3, 1, -3, -1);
    p.setBrush(QColor(40, 160, 60));
    p.drawPolygon(QPolygon({r.topLeft(), QPoint(r.right(), r.center().y()), r.bottomLeft()}));
    r = cell(2).adjusted(2, 2, -5, -2);
    p.drawPolygon(QPolygon({r.topLeft(), QPoint(r.right(), r.center().y()), r.bottomLeft()}));
    // The triangle was narrowed on the right to leave room for this bar: r runs from 67 to 74, and
    // the bar takes columns 75 and 76.
    p.fillRect(QRect(r.right() + 1, r.top(), 2, r.height()), ink);
    p.setBrush(QColor(200, 40, 40));
    p.drawRect(cell(3).adjusted(3, 3, -3, -3));
    // Show Next: an arrow at a line.
    r = cell(4);
    p.drawLine(r.left() + 1, r.center().y(), r.right() - 4, r.center().y());
    p.drawPolygon(QPolygon({QPoint(r.right() - 5, r.top() + 3), QPoint(r.right() - 1, r.center().y()),
                            QPoint(r.right() - 5, r.bottom() - 3)}));
    // Environment, Watch, Update Watch, Terminate, Restart, Toggle, Clear All, Font: letters and marks.
    QFont letters("Sans");
    letters.setPixelSize(11);
    letters.setBold(true);
    p.setFont(letters);
    p.drawText(cell(5), Qt::AlignCenter, "V");
    // The red brush of the Stop square is still set and would fill the ellipse, hiding the shape
    // of the eye.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(cell(6).adjusted(1, 3, -1, -3));
    p.setBrush(ink);
    p.drawEllipse(cell(6).center(), 2, 2);
    p.drawText(cell(7), Qt::AlignCenter, "U");
    p.setPen(QPen(QColor(200, 40, 40), 2));
    r = cell(8).adjusted(3, 2, -3, -2);
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
    // Goes back to the thin dark pen after the thick red one of the cross, or the Restart arrows
    // would get its outline.
    p.setPen(ink);
    p.setBrush(QColor(40, 160, 60));
    r = cell(9).adjusted(0, 2, 0, -2);
    p.drawPolygon(QPolygon({r.topLeft(), QPoint(r.center().x(), r.center().y()), r.bottomLeft()}));
    p.drawPolygon(QPolygon({QPoint(r.center().x(), r.top()), QPoint(r.right(), r.center().y()),
                            QPoint(r.center().x(), r.bottom())}));
    p.setPen(Qt::red);
    p.setBrush(Qt::yellow);
    // A one-pixel outline covers one pixel more than the rectangle's width and height, so -3 on
    // the right and bottom balances 2 on the left and top.
    p.drawRect(cell(10).adjusted(2, 2, -3, -3));
    p.drawRect(cell(11).adjusted(2, 2, -3, -3));
    // The Clear All image is the Toggle box again with a thick stroke through it, so the stroke
    // has to be drawn after the box.
    p.setPen(QPen(ink, 2));
    r = cell(11).adjusted(1, 1, -1, -1);
    p.drawLine(r.topLeft(), r.bottomRight());
    p.setPen(ink);
    p.drawText(cell(12), Qt::AlignCenter, "F");
    return strip;
}

// The engine's session and its views, reached through the session table over the session's handle.
class ViewLink {
  public:
    struct LineView {
        // The text is not copied, so a user has to take it before the session's lines change; data
        // and paint turn it into a QString at once.
        std::string_view text;
        uint8_t flags;
    };
    ViewLink(const PelkDebugSessionTable& calls, PelkDebugSession* session, ViewKind kind)
        : c_(calls), session_(session), kind_(kind) {}

    ViewKind Kind() const { return kind_; }
    int LineCount() const { return c_.lineCount(session_, View()); }
    LineView Line(int index) const {
        uint8_t flags = 0;
        const PelkText text = c_.line(session_, View(), index, &flags);
        return {{text.data, text.size}, flags};
    }
    size_t LongestLine() const { return c_.longestLine(session_, View()); }
    std::string_view Status(int part) const {
        const PelkText text = c_.status(session_, View(), part);
        return {text.data, text.size};
    }
    void Select(int index) { c_.select(session_, View(), index); }
    void SetListener(DebugViewListener* listener) {
        // The listener itself travels as the context pointer. Without a listener the table is null
        // as well, which is how the destructor of LineModel detaches.
        c_.setViewListener(session_, View(), listener ? &kCalls : nullptr, listener);
    }

  private:
    int View() const { return static_cast<int>(kind_); }
    // The cast is right because SetListener takes a DebugViewListener* before it becomes a void*.
    // LineModel has two bases, so the address of the whole object would not do here.
    static DebugViewListener& Of(void* context) { return *static_cast<DebugViewListener*>(context); }
    // Static storage keeps the table valid for as long as the session may hold the pointer. The
    // lambdas capture nothing, which lets them turn into plain function pointers; their order has
    // to match the struct.
    static constexpr PelkDebugViewListener kCalls = {
        sizeof(PelkDebugViewListener),
        [](void* c) { Of(c).LinesReset(); },
        [](void* c, int index) { Of(c).LineInserted(index); },
        [](void* c, int index) { Of(c).LineChanged(index); },
        [](void* c, int index) { Of(c).LineSelected(index); },
        [](void* c, int part) { Of(c).StatusChanged(part); },
    };

    // A reference, not a copy: the session table has to outlive the links made over it.
    const PelkDebugSessionTable& c_;
    PelkDebugSession* session_;
    ViewKind kind_;
};

// Wraps the session's C table in typed calls. Text goes in as pointer and length; it comes back
// either as a borrowed string_view through View or as a std::string of its own through FromC. Both
// view links share the same table and handle and differ just in their kind.
class SessionLink {
  public:
    SessionLink(const PelkDebugSessionTable& calls, PelkDebugSession* session)
        : c_(calls),
          session_(session),
          source_(calls, session, ViewKind::Source),
          output_(calls, session, ViewKind::Output) {}

    ViewLink& Source() { return source_; }
    ViewLink& Output() { return output_; }
    std::span<const PelkDebugCommand> Commands() const { return {c_.commands, c_.commandCount}; }
    size_t MaxWatchList() const { return c_.maxWatchList; }
    size_t MaxCommandLine() const { return c_.maxCommandLine; }
    void SetListener(DebuggerListener* listener) {
        // As in ViewLink, a null listener sends a null table; the frame's destructor uses this to
        // detach.
        c_.setListener(session_, listener ? &kCalls : nullptr, listener);
    }

    std::string_view Title() const { return View(c_.title(session_)); }
    bool Enabled(int command) const { return c_.enabled(session_, command) != 0; }
    size_t RecentCount() const { return c_.recentCount(session_); }
    std::string_view Recent(size_t index) const { return View(c_.recent(session_, index)); }
    bool Execute(int command) { return c_.execute(session_, command) != 0; }
    bool Load(const std::string& path) { return c_.load(session_, path.data(), path.size()) != 0; }
    void StartEditor(const std::string& path) { c_.startEditor(session_, path.data(), path.size()); }
    void ActivateSourceLine(int index) { c_.activateSourceLine(session_, index); }
    void Close() { c_.close(session_); }
    std::string WatchList() const { return FromC(c_.watchList(session_)); }
    void SetWatchList(const std::string& text) { c_.setWatchList(session_, text.data(), text.size()); }
    std::string CommandLineText() const { return FromC(c_.commandLine(session_)); }
    void SetCommandLineText(const std::string& text) {
        c_.setCommandLine(session_, text.data(), text.size());
    }
    DebugFont Font() const {
        PelkDebugFont f{};
        c_.font(session_, &f);
        return {FromC(f.face), f.height, f.weight, f.italic != 0, f.underline != 0, f.strikeOut != 0};
    }
    void SetFont(const DebugFont& f) {
        const PelkDebugFont font{CText(f.face), f.height, f.weight, f.italic, f.underline, f.strikeOut};
        c_.setFont(session_, &font);
    }

  private:
    static std::string_view View(const PelkText& text) { return {text.data, text.size}; }
    static DebuggerListener& Of(void* context) { return *static_cast<DebuggerListener*>(context); }
    static constexpr PelkDebugListener kCalls = {
        sizeof(PelkDebugListener),
        [](void* c) { Of(c).StateChanged(); },
        [](void* c) { Of(c).Beep(); },
    };

    const PelkDebugSessionTable& c_;
    PelkDebugSession* session_;
    ViewLink source_, output_;
};

// One view's lines for the list.
class LineModel final : public QAbstractListModel, public DebugViewListener {
  public:
    // The model keeps no lines of its own. Row count and text are asked from the session each
    // time, and the session's listener calls are turned into the model signals that make the list
    // refresh.
    LineModel(ViewLink& view, QListView* list, QLabel* status0, QLabel* status1)
        : view_(view), list_(list), status_{status0, status1} {
        view_.SetListener(this);
    }
    // Without this the session would go on calling a model that no longer exists.
    ~LineModel() override { view_.SetListener(nullptr); }

    ViewLink& View() { return view_; }
    int rowCount(const QModelIndex& parent) const override {
        // Qt asks for the children of a row with a valid parent; a flat list has none, so just the
        // root reports lines.
        return parent.isValid() ? 0 : view_.LineCount();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // The count is the session's present one, so a row that Qt still holds from before a
        // change yields an empty value instead of a read past the lines.
        if (role != Qt::DisplayRole || index.row() >= view_.LineCount()) return {};
        return Text(view_.Line(index.row()).text);
    }

    void LinesReset() override {
        // Nothing happens between the two calls because the lines live in the session. The pair
        // makes the list drop what it remembers, its current row included.
        beginResetModel();
        endResetModel();
    }
    void LineInserted(int index) override {
        beginInsertRows({}, index, index);
        endInsertRows();
    }
    void LineChanged(int index) override { emit dataChanged(this->index(index), this->index(index)); }
    void LineSelected(int index) override {
        // Breaks the circle between list and session. setCurrentIndex fires currentChanged, whose
        // handler in MakePane would call Select and so could lead back here. While selecting_ is
        // set, that handler stays quiet and a nested call returns at once.
        if (selecting_) return;
        selecting_ = true;
        list_->setCurrentIndex(this->index(index));
        list_->scrollTo(this->index(index));
        selecting_ = false;
    }
    void StatusChanged(int part) override {
        // Part 0 is the first label and part 1 the second. The output view has no second label, so
        // its part 1 is passed over; the array has room for no other part.
        if (status_[part]) status_[part]->setText(Text(view_.Status(part)));
    }
    bool Selecting() const { return selecting_; }

  private:
    ViewLink& view_;
    QListView* list_;
    QLabel* status_[2];
    bool selecting_ = false;
};

// Draws a line with the source view's margin: the breakpoint or code cell, then the current-line cell.
class LineDelegate final : public QStyledItemDelegate {
  public:
    // The list is the delegate's parent because setItemDelegate does not take ownership; this way
    // the delegate is deleted with the list.
    LineDelegate(ViewLink& view, QListView* list) : QStyledItemDelegate(list), view_(view), list_(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        QFontMetrics fm(list_->font());
        const int margin = view_.Kind() == ViewKind::Source ? 2 * fm.height() : 0;
        // With a line height of 14, a character width of 7 and a longest line of 40, the source
        // view needs 28 + 48 * 7 = 364 pixels. The longest line counts for every row, since the
        // list has uniform sizes and takes one row's answer for all.
        const int extent = margin + static_cast<int>(view_.LongestLine() + 8) * fm.averageCharWidth();
        // A row is at least as wide as the visible area, so the highlight of a short line still
        // reaches the right edge.
        return {std::max(extent, list_->viewport()->width()), fm.height()};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.row() >= view_.LineCount()) return;
        const ViewLink::LineView line = view_.Line(index.row());
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& pal = option.palette;
        const QColor back = selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base);
        const QColor ink = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
        const QRect r = option.rect;
        // The painter is shared with the rest of the list's drawing, so pens, brushes and fonts
        // set here are undone by the restore at the end.
        p->save();
        p->fillRect(r, back);
        const int h = r.height();
        int textLeft = r.left();
        if (view_.Kind() == ViewKind::Source) {
            // The margin is two squares with the row height as their side. For h = 14 and a row
            // starting at 0, they cover 0 to 13 and 14 to 27, and the text starts at 28; sizeHint
            // reserves the same 2 * height.
            const QRect first(r.left(), r.top(), h, h);
            const QRect second(r.left() + h, r.top(), h, h);
            // A line can carry both flags; the breakpoint box then takes the place of the code
            // dot.
            if (line.flags & kLineBreakpoint) {
                p->setPen(Qt::red);
                p->setBrush(Qt::yellow);
                p->drawRect(first.adjusted(1, 1, -2, -2));
            } else if (line.flags & kLineHasCode) {
                p->fillRect(QRect(first.center(), QSize(1, 1)), ink);
            }
            // Tested apart from the flags above, in a cell of its own, so the current line can
            // show a breakpoint at the same time.
            if (line.flags & kLineCurrent) {
                p->setPen(Qt::blue);
                p->setBrush(Qt::cyan);
                p->drawEllipse(second.adjusted(1, 1, -2, -2));
            }
            textLeft += 2 * h;
        }
        p->setFont(list_->font());
        p->setPen(ink);
        p->drawText(QRect(textLeft, r.top(), r.right() - textLeft, h), Qt::AlignLeft | Qt::AlignVCenter,
                    Text(line.text));
        // Drawn last, so that the focus frame lies over both the background and the text.
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.rect = r;
            focus.state = option.state;
            focus.backgroundColor = back;
            list_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, p, list_);
        }
        p->restore();
    }

  private:
    ViewLink& view_;
    QListView* list_;
};

// A view: its list and its status bar.
struct ViewPane {
    // Becomes a child of FrameBody, which then deletes it together with the list and the status
    // bar inside it.
    QWidget* box = nullptr;
    QListView* list = nullptr;
    QStatusBar* status = nullptr;
    // Owned by the pane and not by Qt. The frame's members are destroyed before its child widgets,
    // so the model detaches from the session first, and the list goes after it.
    std::unique_ptr<LineModel> model;
};

class FrameBody;

// The bar between the views: a raised face, dragged with the left button.
class SplitterBar final : public QWidget {
  public:
    SplitterBar(FrameBody* body, SplitterDrag& drag);

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QStyleOptionButton face;
        face.initFrom(this);
        face.state |= QStyle::State_Raised;
        style()->drawControl(QStyle::CE_PushButtonBevel, &face, &p, this);
    }
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool event(QEvent* e) override;

  private:
    void Cancel();
    FrameBody* body_;
    // The drag state belongs to FrameBody, which reads the bar's place from it in LayOut; the bar
    // feeds it with mouse events.
    SplitterDrag& drag_;
    // True while the bar itself lets the mouse go, so that event() does not take the resulting
    // UngrabMouse for a lost capture.
    bool releasing_ = false;
};

// The frame's client area below the toolbar: source view, splitter, output view.
class FrameBody final : public QWidget {
  public:
    FrameBody(QWidget* source, QWidget* output) : source_(source), output_(output) {
        source_->setParent(this);
        output_->setParent(this);
        // drag_ is declared last but is already constructed when the constructor's body runs, so
        // the bar can keep a reference to it.
        bar_ = new SplitterBar(this, drag_);
        // This second bar shows where the splitter would land. The views keep their sizes during
        // the drag and are laid out again when it ends.
        dragBar_ = new QWidget(this);
        dragBar_->setAutoFillBackground(true);
        QPalette inverted = dragBar_->palette();
        // An auto-filled background uses the Window colour, so giving it the text colour makes the
        // bar stand out against the views.
        inverted.setColor(QPalette::Window, palette().color(QPalette::WindowText));
        dragBar_->setPalette(inverted);
        dragBar_->hide();
    }
    // A style's splitter width of 5 gives 7 pixels; a width of 1 would give 3 and is raised to 4,
    // which leaves enough to grab.
    int BarHeight() const { return std::max(4, style()->pixelMetric(QStyle::PM_SplitterWidth) + 2); }
    SplitterDrag& Drag() { return drag_; }
    void ShowDragBar(bool on) {
        dragBar_->setGeometry(0, drag_.BarTop(height()), width(), BarHeight());
        dragBar_->setVisible(on);
        // The bar crosses both views while it moves and has to stay above them.
        if (on) dragBar_->raise();
    }
    // Stacks the three parts without gaps. For a height of 400, a bar top of 250 and a bar of 7,
    // the output view starts at 257 and is 143 high. In a body too short for the bar, its height
    // stops at 0 instead of turning negative.
    void LayOut() {
        const int top = drag_.BarTop(height());
        const int bar = BarHeight();
        source_->setGeometry(0, 0, width(), top);
        bar_->setGeometry(0, top, width(), bar);
        output_->setGeometry(0, top + bar, width(), std::max(0, height() - top - bar));
    }

  protected:
    // Qt also sends a resize before the first show, so this gives the views their first layout as
    // well.
    void resizeEvent(QResizeEvent*) override { LayOut(); }

  private:
    QWidget* source_;
    QWidget* output_;
    SplitterBar* bar_;
    QWidget* dragBar_;
    SplitterDrag drag_;
};

SplitterBar::SplitterBar(FrameBody* body, SplitterDrag& drag) : QWidget(body), body_(body), drag_(drag) {
    setCursor(Qt::SizeVerCursor);
}

void SplitterBar::mousePressEvent(QMouseEvent* e) {
    // A right click during a drag gives it up; without a drag, Cancel does nothing.
    if (e->button() == Qt::RightButton) {
        Cancel();
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    // Press gets the y inside the bar, whereas Move gets a y inside the body; the two must not be
    // mixed.
    drag_.Press(static_cast<int>(e->position().y()));
    // The explicit grab keeps the moves coming when the pointer leaves the bar, and its loss is
    // reported as UngrabMouse, which event() watches for.
    grabMouse();
    body_->ShowDragBar(true);
}

void SplitterBar::mouseMoveEvent(QMouseEvent* e) {
    if (!drag_.Dragging()) return;
    // The bar stays in place during the drag, so the mapping is steady: with the bar at 250, a
    // pointer 12 below its top gives 262.
    const int y = static_cast<int>(mapTo(body_, e->position().toPoint()).y());
    if (drag_.Move(y, body_->height())) body_->ShowDragBar(true);
}

void SplitterBar::mouseReleaseEvent(QMouseEvent* e) {
    // After a right click has cancelled the drag, the release of the left button still arrives and
    // is ignored here.
    if (e->button() != Qt::LeftButton || !drag_.Dragging()) return;
    // The drag state is settled first because LayOut below takes the bar's place from it.
    drag_.Release();
    releasing_ = true;
    releaseMouse();
    releasing_ = false;
    body_->ShowDragBar(false);
    body_->LayOut();
}

bool SplitterBar::event(QEvent* e) {
    // A capture taken away while dragging cancels the drag.
    if (e->type() == QEvent::UngrabMouse && drag_.Dragging() && !releasing_) Cancel();
    return QWidget::event(e);
}

void SplitterBar::Cancel() {
    if (!drag_.Dragging()) return;
    // Ends the drag before the mouse is released, so an UngrabMouse caused by that finds no drag
    // left to cancel.
    drag_.Cancel();
    releasing_ = true;
    releaseMouse();
    releasing_ = false;
    body_->ShowDragBar(false);
    body_->LayOut();
    body_->update();
}

// Watch and Command Line ask in the text dialog of the scripts' input.string.
bool EditText(QWidget* owner, const char* title, std::string& text, size_t maxLength) {
    TextRequest request;
    request.text = text;
    request.maxLength = static_cast<int>(maxLength);
    std::optional<std::string> answer = AskLine(owner, title, request);
    // Without an answer, text keeps its old value, and false tells the caller to store nothing.
    if (!answer) return false;
    text = std::move(*answer);
    return true;
}

// The picture: closed by a click, OK (Enter) or Escape, and at start-up by itself.
class PictureDialog final : public QDialog {
  public:
    explicit PictureDialog(QWidget* owner) : QDialog(owner) {
        setWindowTitle("About Pelk");
        // The pixels of a new image are undefined; the gradient covers the whole picture before
        // any text is drawn.
        QImage picture(360, 200, QImage::Format_ARGB32);
        QPainter p(&picture);
        QLinearGradient fill(0, 0, 0, 200);
        fill.setColorAt(0, QColor(30, 60, 120));
        fill.setColorAt(1, QColor(10, 20, 50));
        p.fillRect(picture.rect(), fill);
        p.setPen(Qt::white);
        QFont title("Sans");
        title.setPixelSize(40);
        title.setBold(true);
        p.setFont(title);
        p.drawText(QRect(0, 40, 360, 60), Qt::AlignCenter, "Pelk");
        title.setPixelSize(14);
        title.setBold(false);
        p.setFont(title);
        p.drawText(QRect(0, 110, 360, 30), Qt::AlignCenter, QString("Script engine ") + Host().engineVersion);
        // Ends the painting before the image is turned into a pixmap.
        p.end();
        auto* label = new QLabel(this);
        label->setPixmap(QPixmap::fromImage(picture));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label);
        setFixedSize(picture.size());
        // ShowPicture keeps no pointer to the dialog, so it has to delete itself once it is
        // closed.
        setAttribute(Qt::WA_DeleteOnClose);
    }

  protected:
    void mousePressEvent(QMouseEvent*) override { accept(); }
};

// Shows the session and passes the user's commands to it. An action fires Command, which handles
// what needs a dialog or the window itself and leaves the rest to the session's Execute. The
// session answers through StateChanged, which brings title, actions and recent files up to date.
class DebuggerFrame final : public QMainWindow, public DebuggerListener {
  public:
    explicit DebuggerFrame(SessionLink& session) : session_(session) {
        resize(760, 560);
        source_ = MakePane(session_.Source(), true);
        output_ = MakePane(session_.Output(), false);
        body_ = new FrameBody(source_.box, output_.box);
        setCentralWidget(body_);
        MakeActions();
        MakeMenusAndToolbar();
        ApplyFont();
        // Comes after the menus, because StateChanged uses actions_ and recentMenu_. The direct
        // call that follows fills in the state as it is now, since the session reports changes
        // from here on.
        session_.SetListener(this);
        StateChanged();
    }
    ~DebuggerFrame() override { session_.SetListener(nullptr); }

    void StateChanged() override {
        setWindowTitle(Text(session_.Title()));
        for (auto& [id, action] : actions_) action->setEnabled(session_.Enabled(id));
        // Rebuilt at each state change, as a new run puts its script at the head of the list.
        recentMenu_->clear();
        for (size_t i = 0; i < session_.RecentCount(); ++i) {
            // The id counts from 0 and the label from 1: the newest file is kCmdRecentFirst + 0
            // and is shown as 1, which is also its access key.
            const int id = kCmdRecentFirst + static_cast<int>(i);
            QAction* a = recentMenu_->addAction(QString("&%1 %2").arg(i + 1).arg(Text(session_.Recent(i))));
            a->setEnabled(session_.Enabled(id));
            connect(a, &QAction::triggered, this, [this, id] { session_.Execute(id); });
        }
    }
    void Beep() override { QApplication::beep(); }

    bool Trigger(int command) {
        QAction* action = Action(command);
        // Going through the action gives a command asked for by number the same limits as a click:
        // a disabled or unknown one is refused.
        if (!action || !action->isEnabled()) return false;
        action->trigger();
        return true;
    }
    QAction* Action(int command) const {
        if (auto it = actions_.find(command); it != actions_.end()) return it->second;
        // Recent files are not in actions_, since their actions come and go with the menu; they
        // are found by position, and an id beyond the present list gives null.
        if (command >= kCmdRecentFirst && command < kCmdRecentFirst + 10) {
            const auto items = recentMenu_->actions();
            const int i = command - kCmdRecentFirst;
            if (i < items.size()) return items[i];
        }
        return nullptr;
    }
    QListView* SourceList() const { return source_.list; }

    void ShowPicture(bool timed) {
        auto* picture = new PictureDialog(this);
        // The frame and the dialog are both top-level windows, so geometry() and move() use screen
        // coordinates and the two centres can be subtracted.
        picture->move(geometry().center() - picture->rect().center());
        // The dialog is the timer's receiver: if a click has closed and deleted it before the 2000
        // ms are over, the call is dropped.
        if (timed) QTimer::singleShot(2000, picture, &QDialog::accept);
        // open() returns at once, whereas exec() would hold up OpenFrame until the picture is
        // gone.
        picture->open();
    }

  protected:
    void closeEvent(QCloseEvent* e) override {
        // Returns after the session has ended its run. The script's last reports are served
        // meanwhile, so the frame and its models must still exist here.
        session_.Close();
        e->accept();
    }

  private:
    ViewPane MakePane(ViewLink& view, bool isSource) {
        ViewPane pane;
        pane.box = new QWidget;
        pane.list = new QListView(pane.box);
        // The list measures one row and uses the size for all, which keeps long sources quick;
        // LineDelegate::sizeHint gives a size that fits every row.
        pane.list->setUniformItemSizes(true);
        pane.list->setSelectionMode(QAbstractItemView::SingleSelection);
        pane.list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        pane.list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        pane.status = new QStatusBar(pane.box);
        QLabel* first = new QLabel;
        QLabel* second = nullptr;
        if (isSource) {
            // The source view's status bar lies in the middle of the window, where a grip for the
            // window's corner has no place.
            pane.status->setSizeGripEnabled(false);
            first->setFixedWidth(60);
            pane.status->addWidget(first);
            second = new QLabel;
            pane.status->addWidget(second, 1);
        } else {
            pane.status->addWidget(first, 1);
        }
        pane.model = std::make_unique<LineModel>(view, pane.list, first, second);
        pane.list->setModel(pane.model.get());
        pane.list->setItemDelegate(new LineDelegate(view, pane.list));
        auto* layout = new QVBoxLayout(pane.box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(pane.list, 1);
        layout->addWidget(pane.status);
        LineModel* model = pane.model.get();
        // The selection model is created by setModel, so this connection has to come after it, and
        // another setModel would need a new one.
        connect(pane.list->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [model](const QModelIndex& now) {
                    // Passes on the user's own moves; a change that came from the session is held
                    // back by Selecting().
                    if (!model->Selecting() && now.isValid()) model->View().Select(now.row());
                });
        if (isSource)
            connect(pane.list, &QListView::doubleClicked, this,
                    [this](const QModelIndex& index) { session_.ActivateSourceLine(index.row()); });
        return pane;
    }

    void MakeActions() {
        const QImage strip = ToolbarStrip();
        for (const PelkDebugCommand& c : session_.Commands()) {
            auto* action = new QAction(c.label ? QString(c.label) : QString(), this);
            // A command without keys gets an empty sequence, which means no shortcut.
            action->setShortcut(QKeySequence(c.keys ? QString(c.keys) : QString()));
            action->setShortcutContext(Qt::WindowShortcut);
            // A negative image number means a command without a picture. Otherwise the number
            // gives the place in the strip: image 2 is cut from x = 58 to 86.
            if (c.image >= 0) {
                action->setIcon(QIcon(
                    QPixmap::fromImage(strip.copy(c.image * kImageWidth, 0, kImageWidth, kImageHeight))));
                action->setToolTip(c.tooltip);
            }
            const int id = c.id;
            connect(action, &QAction::triggered, this, [this, id] { Command(id); });
            addAction(action);  // the keys work also without a menu item
            actions_[id] = action;
        }
    }

    // Needs MakeActions to have run. An id used below must stand in the command table:
    // actions_[id] would otherwise create a null entry, through which StateChanged would later
    // call setEnabled.
    void MakeMenusAndToolbar() {
        auto add = [this](QMenu* menu, std::initializer_list<int> ids) {
            for (int id : ids) {
                // Zero marks a separator in these lists and in the toolbar's, so it cannot serve
                // as a command id here.
                if (id == 0)
                    menu->addSeparator();
                else
                    menu->addAction(actions_[id]);
            }
        };
        QMenu* file = menuBar()->addMenu("&File");
        add(file, {kCmdNew, kCmdEdit, kCmdLoad, 0});
        recentMenu_ = file->addMenu("&Recent Files");
        add(file, {0, kCmdExit});
        add(menuBar()->addMenu("&Debug"), {kCmdRun, kCmdStep, kCmdStop, kCmdShowNext, 0, kCmdEnvironment,
                                           kCmdWatch, kCmdUpdateWatch, 0, kCmdTerminate, kCmdRestart});
        add(menuBar()->addMenu("&Breakpoint"), {kCmdToggle, kCmdClearAll});
        add(menuBar()->addMenu("&Options"), {kCmdFont, kCmdCommandLine});
        add(menuBar()->addMenu("&Help"), {kCmdAbout});

        QToolBar* bar = addToolBar("Toolbar");
        bar->setMovable(false);
        // Matches the size of the cut images, so that they are not scaled.
        bar->setIconSize(QSize(kImageWidth, kImageHeight));
        const int buttons[] = {kCmdLoad,    0,
                               kCmdRun,     kCmdStep,
                               kCmdStop,    kCmdShowNext,
                               0,           kCmdEnvironment,
                               kCmdWatch,   kCmdUpdateWatch,
                               0,           kCmdTerminate,
                               kCmdRestart, 0,
                               kCmdToggle,  kCmdClearAll,
                               0,           kCmdFont};
        for (int id : buttons) {
            if (id == 0)
                bar->addSeparator();
            else
                bar->addAction(actions_[id]);
        }
    }

    void ApplyFont() {
        const QFont font = FontFrom(session_.Font());
        for (QListView* list : {source_.list, output_.list}) {
            list->setFont(font);
            // Row sizes depend on the font, and the list remembers them, so it has to measure
            // again.
            list->doItemsLayout();
        }
    }

    QString AskScript(const QString& title) {
        // A cancelled dialog gives an empty string, which the callers take as nothing to do.
        return QFileDialog::getOpenFileName(this, title, QString(),
                                            "Pelk Files (*.plk *.pelk);;All Files (*)");
    }

    void Command(int id) {
        switch (id) {
            case kCmdLoad: {
                const QString path = AskScript("Load");
                if (!path.isEmpty()) session_.Load(Bytes(path));
                return;
            }
            case kCmdEdit: {
                const QString path = AskScript("Edit");
                if (!path.isEmpty()) session_.StartEditor(Bytes(path));
                return;
            }
            case kCmdExit:
                // Takes the same way as the window's close button, so closeEvent shuts the session
                // down.
                close();
                return;
            case kCmdWatch: {
                std::string list = session_.WatchList();
                if (!EditText(this, "Watch (var;var;var*;...;var)", list, session_.MaxWatchList())) return;
                // Stored before the command runs, since listing the variables reads it from the
                // session. It is kept even if Execute refuses the command in the present state.
                session_.SetWatchList(list);
                session_.Execute(kCmdUpdateWatch);
                return;
            }
            case kCmdCommandLine: {
                std::string text = session_.CommandLineText();
                if (EditText(this, "Command Line", text, session_.MaxCommandLine()))
                    session_.SetCommandLineText(text);
                return;
            }
            case kCmdFont: {
                bool ok = false;
                const QFont chosen = QFontDialog::getFont(&ok, FontFrom(session_.Font()), this, "Font",
                                                          QFontDialog::MonospacedFonts);
                if (!ok) return;
                session_.SetFont(DebugFontFrom(chosen));
                // Reads the font back from the session, so the views show what the session will
                // save.
                ApplyFont();
                return;
            }
            case kCmdAbout:
                ShowPicture(false);
                return;
            default:
                session_.Execute(id);
                return;
        }
    }

    // Belongs to QtDebugger, which has to keep it until the frame is destroyed.
    SessionLink& session_;
    ViewPane source_, output_;
    FrameBody* body_ = nullptr;
    // Holds plain pointers: the actions are children of the frame and are deleted with it.
    std::map<int, QAction*> actions_;
    QMenu* recentMenu_ = nullptr;
};

class QtDebugger final {
  public:
    bool OpenFrame(const PelkDebugSessionTable& calls, PelkDebugSession* session, bool timedPicture,
                   std::string& error) {
        // Closing the window hides it but leaves frame_ set, so CloseFrame has to come before
        // another OpenFrame.
        if (frame_) {
            error = "The debugger window is already open.";
            return false;
        }
        session_ = std::make_unique<SessionLink>(calls, session);
        frame_ = std::make_unique<DebuggerFrame>(*session_);
        frame_->show();
        if (timedPicture) frame_->ShowPicture(true);
        return true;
    }
    void CloseFrame() {
        if (!frame_) return;
        // close() runs closeEvent, and with it the session's shutdown, while the widgets still
        // exist.
        frame_->close();
        frame_.reset();
    }
    bool Trigger(int command) { return frame_ && frame_->Trigger(command); }
    bool ActionEnabled(int command) const {
        QAction* action = frame_ ? frame_->Action(command) : nullptr;
        return action && action->isEnabled();
    }
    void DoubleClickSourceLine(int index) {
        if (!frame_) return;
        QListView* list = frame_->SourceList();
        // Sends the signal a real double click would send, so the call takes the same route to
        // ActivateSourceLine.
        emit list->doubleClicked(list->model()->index(index, 0));
    }
    std::string WindowTitle() const { return frame_ ? Bytes(frame_->windowTitle()) : std::string(); }
    bool GrabSourceLine(int index, PelkPixelSink sink, void* context) {
        if (!frame_) return false;
        QListView* list = frame_->SourceList();
        const QModelIndex at = list->model()->index(index, 0);
        if (!at.isValid()) return false;
        // visualRect and grab work on the visible area, so the line has to be scrolled into view
        // first.
        list->scrollTo(at);
        const QRect rect = list->visualRect(at);
        if (rect.isEmpty()) return false;
        // The conversion gives the pixels one known format, whatever the screen's own is.
        const QImage image = list->viewport()->grab(rect).toImage().convertToFormat(QImage::Format_ARGB32);
        std::vector<uint32_t> pixels(static_cast<size_t>(image.width()) * image.height());
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                pixels[static_cast<size_t>(y) * image.width() + x] = image.pixel(x, y);
        const PelkPixels grabbed{image.width(), image.height(), pixels.data()};
        // The pixels live in this function's vector, so the receiver has to copy what it wants to
        // keep before it returns.
        sink(context, &grabbed);
        return true;
    }

  private:
    // The session outlives the frame that shows it.
    std::unique_ptr<SessionLink> session_;
    std::unique_ptr<DebuggerFrame> frame_;
};

// The debugger part, from the first call while the application object lives until EndQtDebugger.
std::unique_ptr<QtDebugger>& Part() {
    // The holder is allocated and not deleted, so no static destructor touches widgets at program
    // exit, after the application object has gone. EndQtDebugger empties it instead.
    static auto* part = new std::unique_ptr<QtDebugger>;
    return *part;
}

QtDebugger* Debugger() {
    std::unique_ptr<QtDebugger>& part = Part();
    // Widgets need an application object, so without one no part is made; the result is null then,
    // and the callers test for it.
    if (!part && qApp) part = std::make_unique<QtDebugger>();
    return part.get();
}

// The entries are plain functions without a context of their own, so each finds the part through
// Debugger(). Truth values cross as 1 and 0 and text goes out through a sink, which keeps C++
// types out of the table. The order has to match the struct.
const PelkDebuggerTable kDebuggerTable = {
    sizeof(PelkDebuggerTable),
    [](const PelkDebugSessionTable* calls, PelkDebugSession* session, int timedPicture, PelkTextSink error,
       void* context) {
        QtDebugger* debugger = Debugger();
        std::string why;
        if (debugger && debugger->OpenFrame(*calls, session, timedPicture != 0, why)) return 1;
        GiveText(error, context, why);
        return 0;
    },
    [] {
        if (QtDebugger* debugger = Debugger()) debugger->CloseFrame();
    },
    [](int command) {
        QtDebugger* debugger = Debugger();
        return debugger && debugger->Trigger(command) ? 1 : 0;
    },
    [](int command) {
        QtDebugger* debugger = Debugger();
        return debugger && debugger->ActionEnabled(command) ? 1 : 0;
    },
    [](int index) {
        if (QtDebugger* debugger = Debugger()) debugger->DoubleClickSourceLine(index);
    },
    [](PelkTextSink sink, void* context) {
        if (QtDebugger* debugger = Debugger()) GiveText(sink, context, debugger->WindowTitle());
    },
    [](int index, PelkPixelSink sink, void* context) {
        QtDebugger* debugger = Debugger();
        return debugger && debugger->GrabSourceLine(index, sink, context) ? 1 : 0;
    },
};

}  // namespace

const PelkDebuggerTable& QtDebuggerTable() {
    return kDebuggerTable;
}

void EndQtDebugger() {
    // Members are destroyed in reverse order of declaration, so the frame goes before the session
    // link that it uses while detaching.
    Part().reset();
}

}  // namespace pelk
