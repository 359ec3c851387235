#pragma once
// What the tray icon asks of the toolkit, and what the toolkit tells it. Both directions run on the
// main thread only.
#include <memory>
#include <string>
#include <vector>

#include "windows/pixels.h"
#include "windows/window_backend.h"

struct PelkTrayTable;

namespace pelk {

enum class TrayClick { Left, Double, Middle };  // as numbers in the plugin's table

class TraySink {
  public:
    virtual ~TraySink() = default;
    virtual void TrayClicked(TrayClick click) = 0;
    // An item of the icon's menu (its MenuEntry id) was chosen.
    virtual void TrayMenuChosen(int id) = 0;
};

struct TraySpec {
    const PixelBuffer* icon = nullptr;  // null: the engine's own
    std::string toolTip;
    std::vector<MenuEntry> menu;  // none: the icon has no menu
};

// The process's one tray icon, in the area of the desktop's panel that shows them.
class TrayBackend {
  public:
    virtual ~TrayBackend() = default;
    // Why the desktop shows no tray icons now; empty when it does.
    virtual std::string Unavailable() = 0;
    // Shows the icon, or changes the one shown; its clicks and menu choices go to sink until Hide.
    virtual void Show(const TraySpec& spec, TraySink* sink) = 0;
    virtual void Hide() = 0;
};

// The backend of the toolkit plugin's tray table.
std::unique_ptr<TrayBackend> MakeTrayLink(const PelkTrayTable& table);

}  // namespace pelk
