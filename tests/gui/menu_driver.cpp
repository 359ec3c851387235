/*
 * Drives Qt menus from the test's thread. Describe and Entry read a menu's actions, and Click aims
 * a real mouse click at one of them. WhenShown and WindowMenu both find the menu through
 * ActivePopup, the first from a timer, the second by pumping events.
 */
#include "gui/menu_driver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "gui/gui_script.h"

namespace pelk::test {

std::string Describe(const QMenu& menu) {
    std::string out;
    for (const QAction* a : menu.actions()) {
        if (!out.empty()) out += " | ";
        if (a->isSeparator()) {
            out += "-";
            continue;
        }
        if (a->isChecked()) out += "*";
        out += a->text().toStdString();
        if (!a->isEnabled()) out += " (off)";
        if (a->menu()) out += " >";
    }
    return out;
}

QAction* Entry(const QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions())
        if (a->text() == text) return a;
    ADD_FAILURE() << "no entry " << text.toStdString() << " in " << Describe(menu);
    return nullptr;
}

void Click(QMenu& menu, const QString& text) {
    // When nothing matches, Entry has already recorded the failure and no click is sent.
    if (QAction* a = Entry(menu, text))
        QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(a).center());
}

QMenu* ActivePopup() {
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

void WhenShown(std::function<void(QMenu&)> choose, QMenu* besides) {
    auto* timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [timer, choose = std::move(choose), besides] {
        QMenu* menu = ActivePopup();
        // With a submenu awaited, `besides` is its parent, which is already showing and would
        // match at once.
        if (!menu || menu == besides || !menu->isVisible()) return;
        // Stopped before choose runs, since choose may process events and a live timer would call
        // it again. deleteLater keeps the timer, and this closure with it, until choose has
        // returned.
        timer->stop();
        timer->deleteLater();
        choose(*menu);
    });
    timer->start(5);
}

QMenu* WindowMenu(QWindow* window, QPoint at) {
    QTest::mouseClick(window, Qt::RightButton, {}, at);
    QMenu* menu = nullptr;
    GuiScript::PumpUntil([&] { return (menu = ActivePopup()) != nullptr && menu->isVisible(); });
    return menu;
}

}  // namespace pelk::test
