// Menu items: the ones a script adds to a window's own menu, and the engine-wide pop-up list that a
// script shows at a point and whose choice it gets back.
#include <algorithm>

#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/text.h"
#include "runtime/values.h"
#include "windows/window_core.h"
#include "windows/windows.h"

namespace pelk {

namespace {

// Keeps the item lists behind window menus and the script's pop-up menu, and turns a flat list
// into nested menu entries. The builtin handlers check their arguments, fill a block on their own
// stack and send its address to the window as a message; the WindowCore methods do the work there
// and write results into the same block. The pop-up list belongs to the run, not to a window: it
// is filled by one builtin, shown by another and stays until it is cleared.
constexpr int kMaxMenus = 10;
// Pop-up entries get ids from here upwards; 0 is kept for items that cannot be chosen.
constexpr int kFirstPopupId = 1024;

// The numbers are the case labels in ReadMenuStates, so the two must change together.
const KeywordTable kItemStates{{"checked", 0}, {"unchecked", 1}, {"enabled", 2}, {"disabled", 3}};

// Names are cut alike when stored and when looked up, so an overlong name still finds its item.
// Two names that differ only beyond the limit count as the same.
std::string Cut(std::string_view text) {
    return std::string(text.substr(0, kMaxObjectName));
}

bool Named(const MenuItem& item, const std::string& name) {
    return EqualNoCase(item.name, name);
}

MenuEntry Separator() {
    MenuEntry e;
    e.kind = MenuEntry::Kind::Separator;
    return e;
}

}  // namespace

// Reads marks at the start of each text: "-" is a separator, ">" opens a submenu, and "<Title"
// closes it and names it. With firstId 1024, the items Open, >, Red, <Colour, Quit give Open
// (1024), Colour holding Red (1025), and Quit (1026). The ids are also written into the items, so
// that a choice can be traced back.
std::vector<MenuEntry> BuildItemMenu(std::vector<MenuItem*>& items, int firstId, int menusSoFar) {
    // Each open submenu is built in its own vector; closing it moves it into its parent.
    std::vector<std::vector<MenuEntry>> open(1);
    int menus = menusSoFar;
    int id = firstId;
    for (MenuItem* item : items) {
        item->id = 0;
        const char first = item->text.empty() ? '\0' : item->text[0];
        if (first == '-') {
            open.back().push_back(Separator());
        } else if (first == '>') {
            // Counts all submenus made so far, not the depth, and closing one gives nothing back.
            // Past the limit the mark is dropped and the following items land in the menu already
            // open.
            if (menus < kMaxMenus) {
                ++menus;
                open.emplace_back();
            }
        } else if (first == '<') {
            // The outermost vector has to stay, as it is the result; a closing mark with nothing
            // open is ignored.
            if (open.size() > 1) {
                MenuEntry sub;
                sub.kind = MenuEntry::Kind::Submenu;
                sub.text = item->text.substr(1);
                // The children must be moved out before pop_back destroys their vector; after it,
                // open.back() is the parent.
                sub.children = std::move(open.back());
                open.pop_back();
                open.back().push_back(std::move(sub));
            }
        } else {
            item->id = id++;
            MenuEntry e;
            e.id = item->id;
            e.text = item->text;
            e.checked = item->checked;
            e.disabled = item->disabled;
            open.back().push_back(std::move(e));
        }
    }
    // A submenu never closed belongs to no menu.
    return std::move(open.front());
}

// lParam is the address of the sender's block, whose name must be set. Returns 1 and changes
// nothing when the name is taken, which AddItem turns into the script's error.
intptr_t WindowCore::AddMenuItem(Window& w, uintptr_t, intptr_t lParam) {
    const auto& b = *reinterpret_cast<const MenuItemBlock*>(lParam);
    const std::string name = Cut(*b.name);
    for (auto& item : w.menuItems)
        if (Named(*item, name)) return 1;
    auto item = std::make_unique<MenuItem>();
    // The item's address serves as its handle. It stays the same while the list grows or shifts,
    // because the list holds pointers to the items.
    item->handle = uintptr_t(item.get());
    item->name = name;
    item->text = Cut(b.text);
    item->checked = b.checked;
    item->disabled = b.disabled;
    auto at = w.menuItems.end();
    if (b.before) {
        const std::string before = Cut(*b.before);
        // When no item has that name the search yields end(), and the new item is appended.
        at = std::find_if(w.menuItems.begin(), w.menuItems.end(),
                          [&](const std::unique_ptr<MenuItem>& i) { return Named(*i, before); });
    }
    w.menuItems.insert(at, std::move(item));
    return 0;
}

intptr_t WindowCore::DeleteMenuItems(Window& w, uintptr_t, intptr_t lParam) {
    const auto& b = *reinterpret_cast<const MenuItemBlock*>(lParam);
    const std::string name = b.name ? Cut(*b.name) : std::string();
    std::erase_if(w.menuItems, [&](const std::unique_ptr<MenuItem>& item) {
        // A block without a name matches every item, so the whole menu is emptied.
        if (b.name && !Named(*item, name)) return false;
        // A queued choice of the item would name freed memory.
        if (config_.queue) EventCancel(*config_.queue, -1, w.handle, item->handle);
        return true;
    });
    return 0;
}

intptr_t WindowCore::SetMenuState(Window& w, uintptr_t, intptr_t lParam) {
    const auto& b = *reinterpret_cast<const MenuItemBlock*>(lParam);
    const std::string name = b.name ? Cut(*b.name) : std::string();
    for (auto& item : w.menuItems) {
        if (b.name && !Named(*item, name)) continue;
        // A negative value means leave this state alone, so one message can change either state
        // without knowing the other.
        if (b.setChecked >= 0) item->checked = b.setChecked != 0;
        if (b.setDisabled >= 0) item->disabled = b.setDisabled != 0;
    }
    return 0;
}

intptr_t WindowCore::GetMenuState(Window& w, uintptr_t, intptr_t lParam) {
    auto& b = *reinterpret_cast<MenuItemBlock*>(lParam);
    const std::string name = Cut(*b.name);
    for (auto& item : w.menuItems)
        if (Named(*item, name)) {
            b.checked = item->checked;
            b.disabled = item->disabled;
            return 0;
        }
    return 1;
}

// Leaves chosen at -1 when the pane is gone or belongs to another window, or when the menu is
// dismissed; otherwise chosen is an index into the block's items.
intptr_t WindowCore::Popup(Window& w, uintptr_t, intptr_t lParam) {
    auto& b = *reinterpret_cast<PopupBlock*>(lParam);
    b.chosen = -1;
    int x = b.x, y = b.y;
    if (b.pane) {
        Pane* pane = FindPane(b.pane);
        if (!pane || pane->window != &w) return 0;
        x += pane->x;
        y += pane->y;
    }
    std::vector<MenuItem*> items;
    for (MenuItem& item : *b.items) items.push_back(&item);
    // The 1 counts the pop-up itself, which leaves nine of the ten menus for submenus.
    const std::vector<MenuEntry> menu = BuildItemMenu(items, kFirstPopupId, 1);
    // A stop request dismisses the menu: nobody may be there to do it (a run without a display).
    const int cancel = config_.startup ? config_.startup->abortEvent.Fd() : -1;
    const std::optional<int> id = backend_.TrackMenu(w.native, w.x + x, w.y + y, menu, cancel);
    if (!id) return 0;
    // Ids and indexes drift apart at marks: for Open, -, Quit the ids are 1024, 0 and 1025, so
    // choosing 1025 gives index 2.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i]->id != 0 && items[i]->id == *id) b.chosen = int(i);
    return 0;
}

// Reads state words from argument "from" to the last one; of two that contradict each other the
// later wins. On an unknown word it returns false with the error's code in code.
bool ReadMenuStates(Call& call, int from, MenuItemBlock& block, int& code) {
    for (int i = from; i < call.Argc(); ++i) {
        switch (kItemStates.Find(call.Arg(i))) {
            case 0:
                block.checked = true;
                break;
            case 1:
                block.checked = false;
                break;
            case 2:
                block.disabled = false;
                break;
            case 3:
                block.disabled = true;
                break;
            default:
                code = call.InvalidParameter(i);
                return false;
        }
    }
    return true;
}

namespace {

// The window builtins' own wording for a number that is not one.
bool IntValue(Call& call, int i, int32_t& out, int& code) {
    if (ParseInt(call.Arg(i), out)) return true;
    code = call.SyntaxError("Invalid numeric value '%s'.", call.Arg(i));
    return false;
}

// nameAt is 1 for an append and 2 for an insert, where argument 1 names the item to go before. The
// block only points to name and before, so both must live until the send returns.
int AddItem(Call& call, int nameAt, const std::string* before) {
    uintptr_t window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    const std::string name(call.Arg(nameAt));
    MenuItemBlock block;
    block.name = &name;
    block.text = std::string(call.Arg(nameAt + 1));
    block.before = before;
    if (!ReadMenuStates(call, nameAt + 2, block, code)) return code;
    if (SendWindowMessage(call.run, window, kMsgAddMenuItem, 0, intptr_t(&block)) == 1)
        return call.Fail(1, "Option name already exists.");
    return call.Succeed();
}

int MenuAddHandler(Call& call) {
    return AddItem(call, 1, nullptr);
}

int MenuInsertHandler(Call& call) {
    const std::string before(call.Arg(1));
    return AddItem(call, 2, &before);
}

// The item name at argument 1, or null (every item) when it is absent or empty.
const std::string* ItemName(Call& call, std::string& storage) {
    if (!call.HasArg(1) || call.Arg(1).empty()) return nullptr;
    // The returned pointer refers to the caller's storage, which must outlive the block that
    // carries it.
    storage = std::string(call.Arg(1));
    return &storage;
}

int MenuDeleteHandler(Call& call) {
    uintptr_t window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    std::string name;
    MenuItemBlock block;
    block.name = ItemName(call, name);
    SendWindowMessage(call.run, window, kMsgDeleteMenuItems, 0, intptr_t(&block));
    return call.Succeed();
}

// checked: which field changes; on: its new value before the optional flag at argument 2 is applied.
int SetState(Call& call, bool checked, bool on, bool takesFlag) {
    uintptr_t window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    std::string name;
    MenuItemBlock block;
    block.name = ItemName(call, name);
    // A false flag turns the call into its opposite: menu.enable with a false flag ends up with
    // setDisabled = 1.
    if (takesFlag && call.HasArg(2) && IsFalse(call.Arg(2))) on = !on;
    if (checked)
        block.setChecked = on ? 1 : 0;
    else
        block.setDisabled = on ? 0 : 1;
    SendWindowMessage(call.run, window, kMsgSetMenuState, 0, intptr_t(&block));
    return call.Succeed();
}

int MenuCheckHandler(Call& call) {
    return SetState(call, true, true, true);
}
int MenuUncheckHandler(Call& call) {
    return SetState(call, true, false, false);
}
int MenuEnableHandler(Call& call) {
    return SetState(call, false, true, true);
}
int MenuDisableHandler(Call& call) {
    return SetState(call, false, false, false);
}

int GetState(Call& call, bool checked) {
    uintptr_t window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    // Unlike the changing builtins, a query needs one item: a missing name gives no value, and an
    // empty one is looked up as it stands.
    if (!call.HasArg(1)) {
        call.SetNoValue();
        return kContinue;
    }
    const std::string name(call.Arg(1));
    MenuItemBlock block;
    block.name = &name;
    // The window is checked again after the send, because it may have closed meanwhile and the
    // block's states would then mean nothing.
    if (SendWindowMessage(call.run, window, kMsgGetMenuState, 0, intptr_t(&block)) != 0 ||
        !ValidWindow(call.run, call.Arg(0))) {
        call.SetNoValue();
        return kContinue;
    }
    call.SetResultBool(checked ? block.checked : !block.disabled);
    return kContinue;
}

int MenuCheckedHandler(Call& call) {
    return GetState(call, true);
}
int MenuEnabledHandler(Call& call) {
    return GetState(call, false);
}

int PopupNewHandler(Call& call) {
    PopupItems(call.run).clear();
    return kContinue;
}

int PopupAddHandler(Call& call) {
    std::vector<MenuItem>& list = PopupItems(call.run);
    MenuItem item;
    item.name = Cut(call.Arg(0));
    item.text = Cut(call.Arg(1));
    MenuItemBlock states;
    int code;
    // A bad state word or a name already taken returns before push_back, so the list stays as it
    // was.
    if (!ReadMenuStates(call, 2, states, code)) return code;
    item.checked = states.checked;
    item.disabled = states.disabled;
    for (const MenuItem& other : list)
        if (Named(other, item.name)) return call.Fail(1, "Option name already exists.");
    list.push_back(std::move(item));
    return call.Succeed();
}

int PopupSelectHandler(Call& call) {
    RunContext& run = call.run;
    PopupBlock block;
    uintptr_t window = ValidWindow(run, call.Arg(0));
    if (!window) {
        // ValidPane also fills in the window that owns the pane, which is where the message goes;
        // the offsets then count from the pane's corner.
        block.pane = ValidPane(run, call.Arg(0), &window);
        if (!block.pane) return call.SyntaxError("Invalid window or pane '%s'.", call.Arg(0));
    }
    int32_t x = 0, y = 0;
    int code;
    if ((call.HasArg(1) && !IntValue(call, 1, x, code)) || (call.HasArg(2) && !IntValue(call, 2, y, code)))
        return code;
    std::vector<MenuItem>& list = PopupItems(run);
    // No value is the result for an empty list and for a dismissed menu alike; only a real choice
    // replaces it.
    call.SetNoValue();
    if (list.empty()) return kContinue;
    block.x = x;
    block.y = y;
    block.items = &list;
    SendWindowMessage(run, window, kMsgPopupMenu, 0, intptr_t(&block));
    // The script gets the item's name, not its text. The index is checked against the list as it
    // is after the menu has closed.
    if (block.chosen >= 0 && size_t(block.chosen) < list.size())
        call.SetResult(list[size_t(block.chosen)].name);
    return kContinue;
}

// The two numbers match the fewest and most arguments each handler reads: menu.add takes window,
// name and text, then up to two state words.
const BuiltinEntry kMenuBuiltins[] = {
    {"menu.add", MenuAddHandler, 3, 5, 0},         {"menu.insert", MenuInsertHandler, 4, 6, 0},
    {"menu.delete", MenuDeleteHandler, 1, 2, 0},   {"menu.check", MenuCheckHandler, 1, 3, 0},
    {"menu.uncheck", MenuUncheckHandler, 1, 2, 0}, {"menu.enable", MenuEnableHandler, 1, 3, 0},
    {"menu.disable", MenuDisableHandler, 1, 2, 0}, {"menu.checked", MenuCheckedHandler, 1, 2, 0},
    {"menu.enabled", MenuEnabledHandler, 1, 2, 0}, {"popupmenu.new", PopupNewHandler, 0, 0, 0},
    {"popupmenu.add", PopupAddHandler, 2, 4, 0},   {"popupmenu.select", PopupSelectHandler, 1, 3, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Windows, kMenuBuiltins}));

}  // namespace

}  // namespace pelk
