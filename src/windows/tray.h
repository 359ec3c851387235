#pragma once
// The script's tray icon: what it shows (kept on the script thread) and the sink that turns its clicks
// and menu choices into events (on the main thread).
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "windows/tray_backend.h"
#include "windows/window_core.h"

namespace pelk {

class EventQueue;

class TrayIcon final : public TraySink {
  public:
    explicit TrayIcon(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
    ~TrayIcon() override;  // takes the icon off the desktop
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Shows what the fields say, or changes the icon shown; false with the reason.
    bool Update(std::string& error);
    void Remove();
    bool Shown() const { return shown_; }

    std::optional<PixelBuffer> icon;  // a copy: the run's resource cache may free its entry meanwhile
    std::string toolTip;
    std::vector<MenuItem> items;  // built as the window menus are: '-', '>' and '<' texts

    void TrayClicked(TrayClick click) override;
    void TrayMenuChosen(int id) override;

  private:
    std::shared_ptr<EventQueue> queue_;
    bool shown_ = false;
    std::map<int, std::string> names_;  // main thread: the shown menu's ids to item names
};

}  // namespace pelk
