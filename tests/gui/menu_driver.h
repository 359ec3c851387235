#pragma once
// Finding and choosing entries of the toolkit's menus the way a person would: clicks and keys sent to
// the menu that shows.
#include <QMenu>
#include <QWindow>
#include <functional>
#include <string>

namespace pelk::test {

// The entries as one line: "-" a separator, "*" before a checked entry, "(off)" after a disabled one,
// " >" after a submenu; " | " between entries.
std::string Describe(const QMenu& menu);
// The entry with this text; a test failure and null when there is none.
QAction* Entry(const QMenu& menu, const QString& text);
// Clicks the entry with this text.
void Click(QMenu& menu, const QString& text);
// The pop-up menu that has the input now, if any.
QMenu* ActivePopup();
// Once a pop-up menu other than `besides` shows, hands it to `choose`. A menu the script waits for runs
// a loop of its own, so the test gets there on a timer.
void WhenShown(std::function<void(QMenu&)> choose, QMenu* besides = nullptr);
// The window menu that the right button brings up at the point (it returns at once: the choice comes
// as an event); null when it never shows.
QMenu* WindowMenu(QWindow* window, QPoint at = QPoint(130, 100));

}  // namespace pelk::test
