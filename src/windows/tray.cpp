// The tray icon: an icon with a tool tip and a menu in the desktop's tray, whose clicks and menu
// choices reach the script as events.
#include "windows/tray.h"

#include "events/event_queue.h"
#include "platform/main_queue.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/text.h"
#include "runtime/values.h"
#include "windows/gui.h"
#include "windows/images.h"
#include "windows/windows.h"

namespace pelk {

TrayIcon::~TrayIcon() {
    Remove();
}

bool TrayIcon::Update(std::string& error) {
    std::vector<MenuItem*> pointers;
    for (MenuItem& item : items) pointers.push_back(&item);
    TraySpec spec;
    spec.icon = icon ? &*icon : nullptr;
    spec.toolTip = toolTip;
    spec.menu = BuildItemMenu(pointers, 1, 1);
    std::map<int, std::string> names;
    for (const MenuItem* item : pointers)
        if (item->id) names[item->id] = item->name;
    bool shown = false;
    RunOnGui(
        [&](GuiToolkit& toolkit) {
            TrayBackend* tray = toolkit.Tray();
            error = tray ? tray->Unavailable() : "The window system offers no tray.";
            if (!error.empty()) return;
            names_ = std::move(names);
            tray->Show(spec, this);
            shown = true;
        },
        error);
    shown_ = shown_ || shown;
    return shown;
}

void TrayIcon::Remove() {
    if (!shown_) return;
    shown_ = false;
    // Only a started toolkit has an icon to take away; after the loop has ended it is gone already.
    MainQueue::Request([] {
        if (GuiToolkit* toolkit = StartedGui())
            if (TrayBackend* tray = toolkit->Tray()) tray->Hide();
    });
}

void TrayIcon::TrayClicked(TrayClick click) {
    static constexpr const char* kClicks[] = {"left", "double", "middle"};
    EventPost(*queue_, EventRecord{kEventQueued, 0, 0,
                                   NewEventText("desktop.trayclick", kClicks[static_cast<int>(click)]), 0});
}

void TrayIcon::TrayMenuChosen(int id) {
    auto found = names_.find(id);
    if (found != names_.end())
        EventPost(*queue_,
                  EventRecord{kEventQueued, 0, 0, NewEventText("desktop.traymenu", found->second), 0});
}

namespace {

int Apply(Call& call, TrayIcon& tray) {
    if (!tray.Shown()) return call.Succeed();
    std::string error;
    return tray.Update(error) ? call.Succeed() : call.Fail(1, error);
}

// desktop.tray([icon [, tool tip]]): shows the icon, or changes the one shown.
int TrayHandler(Call& call) {
    TrayIcon& tray = TrayOf(call.run);
    std::optional<PixelBuffer> icon;
    if (call.HasArg(0) && !call.Arg(0).empty()) {
        const Resource* resource = LoadResource(call.run, call.Arg(0));
        if (!resource || resource->kind == Resource::Kind::Wave)
            return call.Fail(1, "The icon '" + std::string(call.Arg(0)) + "' cannot be loaded.");
        icon = resource->image;
    }
    tray.icon = std::move(icon);
    tray.toolTip = call.HasArg(1) ? std::string(call.Arg(1)) : std::string();
    std::string error;
    return tray.Update(error) ? call.Succeed() : call.Fail(1, error);
}

int UnTrayHandler(Call& call) {
    TrayOf(call.run).Remove();
    return call.Succeed();
}

// desktop.traymenu(name, text [, state...]): appends an item to the icon's menu.
int TrayMenuHandler(Call& call) {
    TrayIcon& tray = TrayOf(call.run);
    MenuItem item;
    item.name = std::string(call.Arg(0).substr(0, kMaxObjectName));
    item.text = std::string(call.Arg(1).substr(0, kMaxObjectName));
    MenuItemBlock states;
    int code;
    if (!ReadMenuStates(call, 2, states, code)) return code;
    item.checked = states.checked;
    item.disabled = states.disabled;
    for (const MenuItem& other : tray.items)
        if (EqualNoCase(other.name, item.name)) return call.Fail(1, "Option name already exists.");
    tray.items.push_back(std::move(item));
    return Apply(call, tray);
}

// desktop.untraymenu([name]): removes that item, or every item.
int UnTrayMenuHandler(Call& call) {
    TrayIcon& tray = TrayOf(call.run);
    const bool all = !call.HasArg(0) || call.Arg(0).empty();
    std::erase_if(tray.items,
                  [&](const MenuItem& item) { return all || EqualNoCase(item.name, call.Arg(0)); });
    return Apply(call, tray);
}

const BuiltinEntry kTrayBuiltins[] = {
    {"desktop.tray", TrayHandler, 0, 2, 0},
    {"desktop.untray", UnTrayHandler, 0, 0, 0},
    {"desktop.traymenu", TrayMenuHandler, 2, 4, 0},
    {"desktop.untraymenu", UnTrayMenuHandler, 0, 1, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Windows, kTrayBuiltins}));

}  // namespace

}  // namespace pelk
