/*
 * Shows one icon in the desktop's tray and reports clicks on it and choices from its menu to the
 * engine. Requests come in through a C table and reach a single tray object, which builds the icon
 * once and a new menu for each request that has entries. Clicks and choices travel back through
 * the sink and context of the latest request, until hiding clears the sink.
 */
#include "windows/qt/qt_tray.h"

#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <memory>

#include "windows/qt/qt_toolkit.h"
#include "windows/qt/qt_windows.h"
#include "windows/tray_backend.h"

namespace pelk {

namespace {

class QtTray {
  public:
    void Show(const PelkTraySpec& spec, const PelkTraySink* sink, void* context) {
        sink_ = sink;
        context_ = context;
        // Made and connected only once, so a later Show changes the same icon and a click is not
        // reported twice.
        if (!icon_) {
            icon_ = std::make_unique<QSystemTrayIcon>();
            QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(), [this](auto reason) {
                if (reason == QSystemTrayIcon::Trigger) Clicked(TrayClick::Left);
                if (reason == QSystemTrayIcon::DoubleClick) Clicked(TrayClick::Double);
                if (reason == QSystemTrayIcon::MiddleClick) Clicked(TrayClick::Middle);
            });
        }
        icon_->setIcon(spec.icon ? QIcon(QPixmap::fromImage(
                                       ToQtImage(spec.icon->width, spec.icon->height, spec.icon->pixels)))
                                 : QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
        icon_->setToolTip(QString::fromUtf8(spec.toolTip.data, static_cast<qsizetype>(spec.toolTip.size)));
        // The old menu may be the one open now: it goes once the loop is back.
        if (menu_) menu_.release()->deleteLater();
        if (spec.menuCount) {
            menu_ = std::make_unique<QMenu>();
            FillQtMenu(*menu_, QtMenuEntries(spec.menu, spec.menuCount));
            QObject::connect(menu_.get(), &QMenu::triggered, menu_.get(), [this](QAction* action) {
                if (sink_) sink_->menuChosen(context_, action->data().toInt());
            });
        }
        // With no entries this is null, and the icon loses the menu of an earlier Show.
        icon_->setContextMenu(menu_.get());
        icon_->show();
    }

    // The sink goes first, so nothing raised while the icon and menu are deleted reaches the
    // engine. Without an icon the resets do nothing, so it may be called twice or before Show.
    void Hide() {
        sink_ = nullptr;
        icon_.reset();
        menu_.reset();
    }

  private:
    void Clicked(TrayClick click) {
        if (sink_) sink_->clicked(context_, static_cast<int>(click));
    }

    const PelkTraySink* sink_ = nullptr;
    void* context_ = nullptr;
    std::unique_ptr<QMenu> menu_;  // outlives the icon that shows it
    std::unique_ptr<QSystemTrayIcon> icon_;
};

// Never destroyed, as the toolkit's other parts.
QtTray& Tray() {
    static auto* tray = new QtTray;
    return *tray;
}

const PelkTrayTable kTrayTable = {
    sizeof(PelkTrayTable),
    [](PelkTextSink sink, void* context) {
        if (!QtNoDisplay().empty())
            GiveText(sink, context, "There is no tray: " + QtNoDisplay() + ".");
        else if (!QSystemTrayIcon::isSystemTrayAvailable())
            GiveText(sink, context, "There is no tray on this desktop: no program shows tray icons.");
    },
    [](const PelkTraySpec* spec, const PelkTraySink* sink, void* context) {
        // Qt's widgets need the application object; without one the request is dropped.
        if (qApp) Tray().Show(*spec, sink, context);
    },
    [] { Tray().Hide(); },
};

}  // namespace

const PelkTrayTable& QtTrayTable() {
    return kTrayTable;
}

void EndQtTray() {
    Tray().Hide();
}

}  // namespace pelk
