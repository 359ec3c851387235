// Other programs' top-level windows on the X server: listing, finding and waiting for them, and
// asking the window manager to activate, place, resize, minimize, maximize, restore and close them.
#include <cstdio>

#include "platform/event.h"
#include "platform/files.h"
#include "platform/x11_desktop.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/records.h"
#include "runtime/text.h"
#include "runtime/values.h"
#include "system/desktop.h"

namespace pelk {

namespace {

// The pause between two searches in WaitHandler, and also the unit in which it counts the time
// waited.
constexpr uint64_t kWaitStepMs = 50;

// Writes the form ParseWindowText reads back, so a script can hand the text to any handler that
// takes a window. A 32-bit id needs at most 11 bytes with the NUL: 31 becomes "0x1f".
std::string WindowText(X11Window window) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", window);
    return text;
}

// On false, code already holds the syntax error, and the handler returns it as it is.
bool WindowArg(Call& call, int i, X11Window& out, int& code) {
    if (ParseWindowText(call.Arg(i), out)) return true;
    code = call.SyntaxError("Invalid window '%s'.", call.Arg(i));
    return false;
}

bool Matches(const TopLevelWindow& w, std::string_view className, std::string_view title, bool wildcards) {
    if (wildcards)
        return (className.empty() || WildcardMatch(className, w.className)) &&
               (title.empty() || WildcardMatch(title, w.title));
    return (className.empty() || EqualNoCase(className, w.className)) && (title.empty() || title == w.title);
}

// Spreads one window over variables named record.field. For the record "w[0]" the title lands in
// "w[0].title". InfoHandler passes the plain name it was given, so both calls yield the same
// fields.
void WriteWindow(VarStore& vars, const std::string& record, const TopLevelWindow& w) {
    auto set = [&](const char* field, std::string_view value) { vars.Set(record + "." + field, value); };
    set("id", WindowText(w.id));
    set("class", w.className);
    set("instance", w.instance);
    set("title", w.title);
    set("pid", std::to_string(w.pid));
    set("x", std::to_string(w.x));
    set("y", std::to_string(w.y));
    set("width", std::to_string(w.width));
    set("height", std::to_string(w.height));
    set("desktop", std::to_string(w.desktop));
    set("state", w.state);
    set("ontop", w.onTop ? "1" : "0");
}

int Done(Call& call, bool ok, const std::string& error) {
    return ok ? call.Succeed() : call.Fail(1, error);
}

int WindowsHandler(Call& call) {
    std::vector<TopLevelWindow> windows;
    std::string error;
    // The list is fetched before the script's array is touched, so a failure leaves the earlier
    // contents standing.
    if (!X11ListWindows(windows, error)) {
        call.SetNoValue();
        return call.Fail(1, error);
    }
    VarStore& vars = call.run.vars;
    const std::string array(call.Arg(0));
    ArrayDestroy(vars, array);
    // Each element also has field variables such as "w[3].title". Removing the names that begin
    // with "w[" keeps the fields of a longer earlier list from outliving it.
    for (const std::string& name : vars.NamesWithPrefix(array + "[")) vars.Remove(name);
    for (size_t i = 0; i < windows.size(); ++i) {
        const std::string element = array + "[" + std::to_string(i) + "]";
        // The element itself holds the window id, so a script can use w[0] directly as a window
        // argument and still read w[0].title.
        vars.Set(element, WindowText(windows[i].id));
        WriteWindow(vars, element, windows[i]);
    }
    ArraySetSize(vars, array, static_cast<int32_t>(windows.size()));
    call.SetResultInt(static_cast<int64_t>(windows.size()));
    return call.Succeed();
}

int InfoHandler(Call& call) {
    X11Window window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    TopLevelWindow w;
    std::string error;
    if (!X11DescribeWindow(window, w, error)) return call.Fail(1, error);
    WriteWindow(call.run.vars, std::string(call.Arg(1)), w);
    return call.Succeed();
}

// Searches with wildcards on, so '*' and '?' in either argument are patterns, and both texts
// compare without regard to ASCII case.
int FindHandler(Call& call) {
    X11Window window;
    std::string error;
    call.SetNoValue();
    if (!FindTopLevelWindow(call.Arg(0), call.Arg(1), true, window, error)) return call.Fail(1, error);
    call.SetResult(WindowText(window));
    return call.Succeed();
}

// Searches first and sleeps afterwards, so a window that is already there returns at once, and a
// timeout of 0 still makes one attempt.
int WaitHandler(Call& call) {
    int32_t timeout;
    int code;
    if (!call.IntArg(2, timeout, code)) return code;
    call.SetNoValue();
    for (uint64_t waited = 0;; waited += kWaitStepMs) {
        X11Window window;
        std::string error;
        if (FindTopLevelWindow(call.Arg(0), call.Arg(1), true, window, error)) {
            call.SetResult(WindowText(window));
            return call.Succeed();
        }
        // Tells "not there yet" from a real failure by the exact text FindTopLevelWindow sets. The
        // two strings must stay the same, or the wait would end at the first miss.
        if (error != "No window matches.") return call.Fail(1, error);
        // A negative timeout counts as 0. The check comes before the sleep and time moves in steps
        // of 50: with 120 ms the searches run at 0, 50, 100 and 150, and the last one gives up.
        if (waited >= static_cast<uint64_t>(timeout < 0 ? 0 : timeout))
            return call.Fail(1, "No window matches (waited " + std::to_string(timeout) + " ms).");
        if (AbortableSleep(call.run.startup.abortEvent, kWaitStepMs)) return kAborted;
    }
}

int ActiveHandler(Call& call) {
    X11Window window;
    std::string error;
    call.SetNoValue();
    if (!X11ActiveWindow(window, error)) return call.Fail(1, error);
    call.SetResult(WindowText(window));
    return call.Succeed();
}

int PidHandler(Call& call) {
    X11Window window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    TopLevelWindow w;
    std::string error;
    call.SetNoValue();
    if (!X11DescribeWindow(window, w, error)) return call.Fail(1, error);
    // The process id is a property the window's own program sets, so it can be missing; that is a
    // failure rather than a result of 0.
    if (w.pid <= 0) return call.Fail(1, "The window does not tell its process (it sets no _NET_WM_PID).");
    call.SetResultInt(w.pid);
    return call.Succeed();
}

// The handlers that take a window and ask one thing of it.
template <bool (*Ask)(X11Window, std::string&)>
int OnWindowHandler(Call& call) {
    // Ask is a template argument, so each table entry gets a plain handler of its own, and the
    // window is parsed before anything is asked of the X server.
    X11Window window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    std::string error;
    return Done(call, Ask(window, error), error);
}

// Binds the state at compile time, which gives X11SetWindowState the two-parameter shape
// OnWindowHandler expects.
template <X11WindowState state>
bool SetState(X11Window window, std::string& error) {
    return X11SetWindowState(window, state, error);
}

int MoveHandler(Call& call) {
    X11Window window;
    int32_t numbers[4] = {0, 0, 0, 0};
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    // Argument i fills numbers[i - 1]: x, y, then width and height. The table entry allows at most
    // five arguments, so the index ends at 3. A width or height left out is passed on as 0.
    for (int i = 1; i < call.Argc(); ++i)
        if (!call.IntArg(i, numbers[i - 1], code)) return code;
    std::string error;
    return Done(call, X11MoveWindow(window, numbers[0], numbers[1], numbers[2], numbers[3], error), error);
}

int OnTopHandler(Call& call) {
    X11Window window;
    int code;
    if (!WindowArg(call, 0, window, code)) return code;
    std::string error;
    // Without a second argument the window is put on top; only a text IsFalse accepts turns that
    // off.
    return Done(call, X11SetOnTop(window, !call.HasArg(1) || !IsFalse(call.Arg(1)), error), error);
}

const BuiltinEntry kDesktopWindowBuiltins[] = {
    {"desktop.windows", WindowsHandler, 1, 1, 0},
    {"desktop.info", InfoHandler, 2, 2, 0},
    {"desktop.find", FindHandler, 2, 2, 0},
    {"desktop.wait", WaitHandler, 3, 3, 0},
    {"desktop.active", ActiveHandler, 0, 0, 0},
    {"desktop.pid", PidHandler, 1, 1, 0},
    {"desktop.activate", OnWindowHandler<X11ActivateWindow>, 1, 1, 0},
    {"desktop.close", OnWindowHandler<X11CloseWindow>, 1, 1, 0},
    {"desktop.minimize", OnWindowHandler<SetState<X11WindowState::Minimized>>, 1, 1, 0},
    {"desktop.maximize", OnWindowHandler<SetState<X11WindowState::Maximized>>, 1, 1, 0},
    {"desktop.restore", OnWindowHandler<SetState<X11WindowState::Normal>>, 1, 1, 0},
    {"desktop.move", MoveHandler, 3, 5, 0},
    {"desktop.ontop", OnTopHandler, 1, 2, 0},
};

// Registers under the same slot as desktop_input.cpp, whose DesktopInit creates the shared state,
// so no init function is given here.
PELK_MODULE((ModuleDef{ModuleSlot::Desktop, kDesktopWindowBuiltins}));

}  // namespace

bool ParseWindowText(std::string_view text, X11Window& out) {
    uint32_t value = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // "0x" and eight digits make 10 characters, the most that fits 32 bits; refusing longer
        // texts keeps the loop below from overflowing.
        if (text.size() > 10) return false;
        for (char c : text.substr(2)) {
            const int digit = HexDigitValue(c);
            if (digit < 0) return false;
            value = value * 16 + static_cast<uint32_t>(digit);
        }
    } else {
        int32_t number;
        // Decimal goes through a signed parse, so it reaches 2147483647; higher ids have to be
        // written in hex.
        if (!ParseInt(text, number) || number <= 0) return false;
        value = static_cast<uint32_t>(number);
    }
    out = value;
    return value != 0;
}

bool FindTopLevelWindow(std::string_view className, std::string_view title, bool wildcards, X11Window& out,
                        std::string& error) {
    std::vector<TopLevelWindow> windows;
    if (!X11ListWindows(windows, error)) return false;
    // The first match in the order X11ListWindows delivers wins. out is written only on a match.
    for (const TopLevelWindow& w : windows)
        if (Matches(w, className, title, wildcards)) {
            out = w.id;
            return true;
        }
    error = "No window matches.";
    return false;
}

}  // namespace pelk
