#pragma once
// The GUI toolkit plugin (libpelk_qt.so) and the engine meet at these versioned C tables and nothing
// else: the engine hands PelkToolkitOpen its host table and gets the toolkit's table back. Only plain C
// types cross: texts as pointer and length, the engine's objects as opaque handles, callbacks with a
// context. Every call is made on the main thread. A text handed over is valid during the call only,
// unless its entry says otherwise; a text given back goes through a PelkTextSink, which copies it.
//
// Adding an entry: append it at the end of its table, never between others, so that every older
// entry keeps its place; a side reads an entry the other side may lack only when the table's size
// reaches past it (offsetof(T, entry) < table->size). Changing what an entry means, or removing one,
// raises kPelkToolkitVersion instead: a plugin of another version is refused with a clear error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" {

inline constexpr uint32_t kPelkToolkitVersion = 1;

struct PelkText {
    const char* data;
    size_t size;
};
typedef void (*PelkTextSink)(void* context, const char* data, size_t size);

struct PelkRect {
    int x, y, width, height;
};

// An image: width * height pixels 0xAARRGGBB (premultiplied), row by row from the top.
struct PelkPixels {
    int width, height;
    const uint32_t* pixels;
};
typedef void (*PelkPixelSink)(void* context, const PelkPixels* image);
// 8-bit coverage, width * height values row by row; 255 is a pixel fully inside the shape.
typedef void (*PelkCoverageSink)(void* context, int width, int height, const uint8_t* values);

// What the engine offers the plugin.
struct PelkHostTable {
    uint32_t version;
    uint32_t size;
    const char* engineVersion;
    // The main thread's request queue, which the toolkit's loop keeps serving: servePending whenever
    // queueFd is readable, until quitRequested.
    int (*queueFd)(void);
    void (*servePending)(void);
    int (*quitRequested)(void);
    // Called inside a request: once the current requests are served, the main thread runs loop.
    void (*handOver)(void (*loop)(void* context), void* context);
    // 1 with the value given to sink when the variable is set.
    int (*getEnvironment)(const char* name, PelkTextSink sink, void* context);
    void (*setEnvironment)(const char* name, const char* value);
    // The per-user temporary directory (mode 0700), empty when there is none.
    void (*userTempDir)(PelkTextSink sink, void* context);
    // 1 while a thread of the process has that name.
    int (*threadRunning)(const char* name);
    // Where a file dialog opens (owner null: none), given the dialog's size and the screen.
    void (*placeFileDialog)(const PelkRect* owner, PelkRect* dialog, const PelkRect* screen);
};

// Windows. A window is the plugin's handle (0: none); keyPressed's modifiers are these bits.
inline constexpr uint32_t kPelkShift = 1, kPelkCtrl = 2, kPelkAlt = 4, kPelkCaps = 8;

// The engine's side: the toolkit reports user activity through these (see window_backend.h).
struct PelkWindowSink {
    uint32_t size;
    void (*closeRequested)(void* context, uintptr_t window);
    void (*contextMenuRequested)(void* context, uintptr_t window);
    void (*menuChosen)(void* context, uintptr_t window, int id);
    void (*focusChanged)(void* context, uintptr_t window, int gained);
    void (*keyChanged)(void* context, uintptr_t window, uint32_t keyCode, int down);
    void (*filesDropped)(void* context, uintptr_t window, const PelkText* paths, size_t count);
    void (*screensChanged)(void* context);
    void (*mousePressed)(void* context, uintptr_t window, int x, int y, int ctrl);
    void (*mouseMoved)(void* context, uintptr_t window, int x, int y);
    void (*mouseReleased)(void* context, uintptr_t window, int x, int y);
    void (*wheelTurned)(void* context, uintptr_t window, int screenX, int screenY, int delta);
    void (*keyPressed)(void* context, uintptr_t window, uint32_t keyCode, uint32_t modifiers);
    void (*timerFired)(void* context, uintptr_t window, int timer);
};

struct PelkMenuEntry {
    int kind;  // a MenuEntry::Kind
    int id;
    PelkText text;
    int checked, disabled;
    const PelkMenuEntry* children;  // a submenu's
    size_t childCount;
};

struct PelkShape {
    int kind;           // a ShapeSpec::Kind
    const int* points;  // x, y pairs
    size_t pointCount;
    int penWidth;
};

struct PelkFont {
    PelkText face;
    int height, weight, italic, underline, escapement, orientation;
};

struct PelkWindowSpec {
    PelkText title;
    int x, y, width, height;
    int taskbar, topmost;
    const PelkPixels* icon;  // null: the engine's own
};

struct PelkScreen {
    PelkRect geometry, available;
};

// The calls of WindowBackend (window_backend.h), in its order and with its meaning.
struct PelkWindowTable {
    uint32_t size;
    void (*setSink)(const PelkWindowSink* sink, void* context);  // sink null: none
    uintptr_t (*create)(const PelkWindowSpec* spec);
    void (*destroy)(uintptr_t window);
    void (*show)(uintptr_t window);
    void (*flush)(uintptr_t window, int x, int y, const PelkPixels* image);
    void (*setInputMask)(uintptr_t window, const PelkRect* rects, size_t count);
    void (*setTitle)(uintptr_t window, const char* title, size_t size);
    void (*setTopmost)(uintptr_t window, int topmost);
    void (*setTaskbar)(uintptr_t window, int taskbar);
    void (*setEnabled)(uintptr_t window, int enabled);
    void (*setAcceptDrops)(uintptr_t window, int accept);
    void (*activate)(uintptr_t window);
    void (*popupMenu)(uintptr_t window, const PelkMenuEntry* entries, size_t count);
    // 1 with the chosen id, 0 when the menu was dismissed.
    int (*trackMenu)(uintptr_t window, int x, int y, const PelkMenuEntry* entries, size_t count, int cancelFd,
                     int* chosen);
    void (*setCursor)(uintptr_t window, int shape, int visible);  // shape: a CursorShape
    void (*postClose)(uintptr_t window);
    void (*startTimer)(uintptr_t window, int timer, int periodMs);
    void (*stopTimer)(uintptr_t window, int timer);
    void (*captureMouse)(uintptr_t window, int capture);
    void (*coverShape)(const PelkShape* shape, int pen, int width, int height, PelkCoverageSink sink,
                       void* context);
    void (*coverText)(const char* text, size_t size, const PelkFont* font, uint32_t format, int width,
                      int height, PelkCoverageSink sink, void* context);
    // Fills at most max screens, the primary first; the number there are.
    size_t (*screens)(PelkScreen* out, size_t max);
    void (*virtualDesktop)(PelkRect* out);
    void (*cursorPosition)(int* x, int* y);
    // 1 held, 0 not held, -1 unknown.
    int (*modifierDown)(uint32_t keyCode);
    // 1 to 20, 0 when the platform has none.
    int (*mouseSpeed)(void);
    int (*setMouseSpeed)(int speed);
    void (*setClipboardText)(const char* text, size_t size);
    // 1 with the text given to sink, 0 when the clipboard holds none.
    int (*clipboardText)(PelkTextSink sink, void* context);
    int (*decodeIcon)(const char* bytes, size_t size, PelkPixelSink sink, void* context);
    void (*fatalBox)(const char* text, size_t textSize, const char* caption, size_t captionSize);
    void (*informationBox)(const char* text, size_t textSize, const char* caption, size_t captionSize);
};

// Dialogs (dialog_backend.h has the meaning of every field; enums are passed as their numbers).
struct PelkDialogCommon {
    PelkText caption;
    const PelkRect* owner;  // null: the desktop
    int cancelFd;
};

struct PelkMessageBoxRequest {
    PelkText text;
    const int* buttons;
    size_t buttonCount;
    int icon;
    size_t defaultButton;
    int escapeButton;  // -1: none
};

struct PelkTextRequest {
    PelkText text;
    int maxLength;
};

struct PelkComboRequest {
    PelkText text;
    const PelkText* items;
    size_t itemCount;
    int maxLength;
};

struct PelkChoiceRequest {
    int kind;
    const PelkText* items;
    size_t itemCount;
    int selection;
};

struct PelkSliderRequest {
    int minimum, maximum, position, pageStep;
};

struct PelkFileFilter {
    PelkText description;
    const PelkText* patterns;
    size_t patternCount;
};

struct PelkFileRequest {
    int mode;
    PelkText directory;
    PelkText initialName;
    const PelkFileFilter* filters;
    size_t filterCount;
};

struct PelkDialogView {
    int kind;
    PelkText caption, text;
    const PelkText* buttons;
    size_t buttonCount;
    int defaultButton, escapeButton, icon, buttonImages;
    const PelkText* items;
    size_t itemCount;
    int selection, maxLength, minimum, maximum, position, pageStep;
    const PelkText* filters;
    size_t filterCount;
    PelkText directory;
    int confirmOverwrite, modal, x, y, width, height;
};

struct PelkDialogAnswer {
    int action;
    int button;
    int hasText;
    PelkText text;
    int hasSelection, selection;
    int hasPosition, position;
    const PelkText* files;
    size_t fileCount;
};
// The engine's answerer fills answer; its texts stay valid until the answerer is called again.
typedef void (*PelkDialogAnswerer)(void* context, const PelkDialogView* view, PelkDialogAnswer* answer);

// Every dialog runs modally and returns once it closes: 1 with the answer, 0 cancelled or closed.
struct PelkDialogTable {
    uint32_t size;
    int (*messageBox)(const PelkDialogCommon* common, const PelkMessageBoxRequest* request, int* button);
    int (*text)(const PelkDialogCommon* common, const PelkTextRequest* request, PelkTextSink sink,
                void* context);
    int (*combo)(const PelkDialogCommon* common, const PelkComboRequest* request, PelkTextSink sink,
                 void* context);
    int (*choice)(const PelkDialogCommon* common, const PelkChoiceRequest* request, int* index);
    int (*slider)(const PelkDialogCommon* common, const PelkSliderRequest* request, int* position);
    // Every chosen path, in order, to sink.
    int (*files)(const PelkDialogCommon* common, const PelkFileRequest* request, PelkTextSink sink,
                 void* context);
    void (*setAnswerer)(PelkDialogAnswerer answerer, void* context);  // null: the user answers
    int (*canShow)(PelkTextSink reason, void* context);
};

// The debugger. The session is the engine's; its texts stay valid until the session next changes.
typedef struct PelkDebugSession PelkDebugSession;

struct PelkDebugCommand {
    int id;
    const char* label;    // null without a menu item
    const char* keys;     // "Ctrl+Shift+F9"
    int image;            // -1: none
    const char* tooltip;  // null without a toolbar button
};

struct PelkDebugFont {
    PelkText face;
    int height, weight, italic, underline, strikeOut;
};

struct PelkDebugListener {
    uint32_t size;
    void (*stateChanged)(void* context);
    void (*beep)(void* context);
};

struct PelkDebugViewListener {
    uint32_t size;
    void (*linesReset)(void* context);
    void (*lineInserted)(void* context, int index);
    void (*lineChanged)(void* context, int index);
    void (*lineSelected)(void* context, int index);
    void (*statusChanged)(void* context, int part);
};

// The session's calls (debugger_session.h); view is 1 for the source view, 2 for the output view.
struct PelkDebugSessionTable {
    uint32_t size;
    const PelkDebugCommand* commands;
    size_t commandCount;
    size_t maxWatchList, maxCommandLine;
    void (*setListener)(PelkDebugSession* session, const PelkDebugListener* listener, void* context);
    void (*setViewListener)(PelkDebugSession* session, int view, const PelkDebugViewListener* listener,
                            void* context);
    PelkText (*title)(PelkDebugSession* session);
    int (*enabled)(PelkDebugSession* session, int command);
    size_t (*recentCount)(PelkDebugSession* session);
    PelkText (*recent)(PelkDebugSession* session, size_t index);
    int (*execute)(PelkDebugSession* session, int command);
    int (*load)(PelkDebugSession* session, const char* path, size_t size);
    void (*startEditor)(PelkDebugSession* session, const char* path, size_t size);
    void (*activateSourceLine)(PelkDebugSession* session, int index);
    void (*close)(PelkDebugSession* session);
    PelkText (*watchList)(PelkDebugSession* session);
    void (*setWatchList)(PelkDebugSession* session, const char* text, size_t size);
    PelkText (*commandLine)(PelkDebugSession* session);
    void (*setCommandLine)(PelkDebugSession* session, const char* text, size_t size);
    void (*font)(PelkDebugSession* session, PelkDebugFont* out);
    void (*setFont)(PelkDebugSession* session, const PelkDebugFont* font);
    int (*lineCount)(PelkDebugSession* session, int view);
    PelkText (*line)(PelkDebugSession* session, int view, int index, uint8_t* flags);
    size_t (*longestLine)(PelkDebugSession* session, int view);
    PelkText (*status)(PelkDebugSession* session, int view, int part);
    void (*select)(PelkDebugSession* session, int view, int index);
};

// The calls of DebuggerBackend (debugger_backend.h).
struct PelkDebuggerTable {
    uint32_t size;
    // The session and its table stay valid until the frame has closed.
    int (*openFrame)(const PelkDebugSessionTable* calls, PelkDebugSession* session, int timedPicture,
                     PelkTextSink error, void* context);
    void (*closeFrame)(void);
    int (*trigger)(int command);
    int (*actionEnabled)(int command);
    void (*doubleClickSourceLine)(int index);
    void (*windowTitle)(PelkTextSink sink, void* context);
    int (*grabSourceLine)(int index, PelkPixelSink sink, void* context);
};

// The tray icon (tray_backend.h): the process's one icon in the desktop's tray.
struct PelkTraySink {
    uint32_t size;
    void (*clicked)(void* context, int click);  // a TrayClick
    void (*menuChosen)(void* context, int id);
};

struct PelkTraySpec {
    const PelkPixels* icon;  // null: the toolkit's own
    PelkText toolTip;
    const PelkMenuEntry* menu;
    size_t menuCount;
};

struct PelkTrayTable {
    uint32_t size;
    // Why the desktop shows no tray icons now; nothing given to sink when it does.
    void (*unavailable)(PelkTextSink sink, void* context);
    // The sink and its context stay in use until hide.
    void (*show)(const PelkTraySpec* spec, const PelkTraySink* sink, void* context);
    void (*hide)(void);
};

// What the plugin gives the engine.
struct PelkToolkitTable {
    uint32_t version;
    uint32_t size;
    // Starts the toolkit's application object and hands the main loop over to it; 0 with the reason.
    int (*start)(PelkTextSink error, void* context);
    // 1 from the start until the toolkit's loop has ended; the parts below work only meanwhile.
    int (*running)(void);
    // Why no person sees the toolkit's windows; nothing given to sink when there is a display.
    void (*noDisplay)(PelkTextSink sink, void* context);
    const PelkWindowTable* windows;
    const PelkDialogTable* dialogs;
    const PelkDebuggerTable* debugger;
    const PelkTrayTable* tray;
};

// The plugin's one exported symbol: null when it cannot work with that host table (another version).
const PelkToolkitTable* PelkToolkitOpen(const PelkHostTable* host);
typedef const PelkToolkitTable* (*PelkToolkitOpenFn)(const PelkHostTable* host);
}

// Both sides' helpers for the tables' texts (each side compiles its own copy).
namespace pelk {

inline PelkText CText(std::string_view s) {
    return {s.data(), s.size()};
}
inline std::string FromC(const PelkText& t) {
    return std::string(t.data, t.size);
}
inline std::vector<PelkText> CTexts(const std::vector<std::string>& list) {
    std::vector<PelkText> texts;
    for (const std::string& s : list) texts.push_back(CText(s));
    return texts;
}
inline std::vector<std::string> FromC(const PelkText* texts, size_t count) {
    std::vector<std::string> list;
    for (size_t i = 0; i < count; ++i) list.push_back(FromC(texts[i]));
    return list;
}
inline void GiveText(PelkTextSink sink, void* context, std::string_view text) {
    sink(context, text.data(), text.size());
}
// A PelkTextSink: assigns the text to the std::string at text.
inline void AssignText(void* text, const char* data, size_t size) {
    static_cast<std::string*>(text)->assign(data, size);
}

}  // namespace pelk
