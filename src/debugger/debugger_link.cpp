// The debugger backend of the toolkit plugin: the frame lives in the plugin and reaches the session
// only through the C session table below, over an opaque handle.
#include <array>
#include <tuple>

#include "debugger/debugger_backend.h"
#include "debugger/debugger_session.h"
#include "windows/toolkit_table.h"

struct PelkDebugSession {
    explicit PelkDebugSession(pelk::DebuggerSession& s) : session(s) {}
    pelk::DebuggerSession& session;

    // The frame's listeners, as the session's.
    struct Listener final : pelk::DebuggerListener {
        const PelkDebugListener* calls = nullptr;
        void* context = nullptr;
        void StateChanged() override { calls->stateChanged(context); }
        void Beep() override { calls->beep(context); }
    } listener;
    struct ViewListener final : pelk::DebugViewListener {
        const PelkDebugViewListener* calls = nullptr;
        void* context = nullptr;
        void LinesReset() override { calls->linesReset(context); }
        void LineInserted(int index) override { calls->lineInserted(context, index); }
        void LineChanged(int index) override { calls->lineChanged(context, index); }
        void LineSelected(int index) override { calls->lineSelected(context, index); }
        void StatusChanged(int part) override { calls->statusChanged(context, part); }
    };
    std::array<ViewListener, 2> viewListeners;
};

namespace pelk {

namespace {

DebugView& ViewOf(PelkDebugSession* s, int view) {
    return view == static_cast<int>(ViewKind::Source) ? s->session.Source() : s->session.Output();
}

std::vector<PelkDebugCommand> CommandTable() {
    std::vector<PelkDebugCommand> commands;
    for (const DebugCommandInfo& c : DebugCommands())
        commands.push_back({c.id, c.label, c.keys, c.image, c.tooltip});
    return commands;
}

const PelkDebugSessionTable& SessionTable() {
    static const std::vector<PelkDebugCommand> commands = CommandTable();
    static const PelkDebugSessionTable table = {
        sizeof(PelkDebugSessionTable),
        commands.data(),
        commands.size(),
        DebuggerSession::kMaxWatchList,
        kMaxCommandLine,
        [](PelkDebugSession* s, const PelkDebugListener* calls, void* context) {
            s->listener.calls = calls;
            s->listener.context = context;
            s->session.SetListener(calls ? &s->listener : nullptr);
        },
        [](PelkDebugSession* s, int view, const PelkDebugViewListener* calls, void* context) {
            auto& listener = s->viewListeners[view == static_cast<int>(ViewKind::Source) ? 0 : 1];
            listener.calls = calls;
            listener.context = context;
            ViewOf(s, view).SetListener(calls ? &listener : nullptr);
        },
        [](PelkDebugSession* s) { return CText(s->session.Title()); },
        [](PelkDebugSession* s, int command) { return s->session.Enabled(command) ? 1 : 0; },
        [](PelkDebugSession* s) { return s->session.RecentFiles().size(); },
        [](PelkDebugSession* s, size_t index) { return CText(s->session.RecentFiles().at(index)); },
        [](PelkDebugSession* s, int command) { return s->session.Execute(command) ? 1 : 0; },
        [](PelkDebugSession* s, const char* path, size_t size) {
            return s->session.Load(std::string(path, size)) ? 1 : 0;
        },
        [](PelkDebugSession* s, const char* path, size_t size) {
            s->session.StartEditor(std::string(path, size));
        },
        [](PelkDebugSession* s, int index) { s->session.ActivateSourceLine(index); },
        [](PelkDebugSession* s) { s->session.Close(); },
        [](PelkDebugSession* s) { return CText(s->session.WatchList()); },
        [](PelkDebugSession* s, const char* text, size_t size) {
            s->session.SetWatchList({text, size});
        },
        [](PelkDebugSession* s) { return CText(s->session.CommandLineText()); },
        [](PelkDebugSession* s, const char* text, size_t size) {
            s->session.SetCommandLineText({text, size});
        },
        [](PelkDebugSession* s, PelkDebugFont* out) {
            const LogFont& f = s->session.Font();
            *out = {CText(f.faceName), f.height, f.weight, f.italic, f.underline, f.strikeOut};
        },
        [](PelkDebugSession* s, const PelkDebugFont* font) {
            LogFont f = s->session.Font();
            f.faceName.assign(font->face.data, font->face.size);
            f.height = font->height;
            f.weight = font->weight;
            f.italic = static_cast<uint8_t>(font->italic);
            f.underline = static_cast<uint8_t>(font->underline);
            f.strikeOut = static_cast<uint8_t>(font->strikeOut);
            s->session.SetFont(f);
        },
        [](PelkDebugSession* s, int view) { return ViewOf(s, view).LineCount(); },
        [](PelkDebugSession* s, int view, int index, uint8_t* flags) {
            const DebugLine& line = ViewOf(s, view).Lines().at(static_cast<size_t>(index));
            *flags = line.flags;
            return CText(line.text);
        },
        [](PelkDebugSession* s, int view) { return ViewOf(s, view).LongestLine(); },
        [](PelkDebugSession* s, int view, int part) { return CText(ViewOf(s, view).Status(part)); },
        [](PelkDebugSession* s, int view, int index) { ViewOf(s, view).Select(index); },
    };
    return table;
}

void CopyPixels(void* context, const PelkPixels* image) {
    auto& [pixels, width, height] = *static_cast<std::tuple<std::vector<uint32_t>&, int&, int&>*>(context);
    width = image->width;
    height = image->height;
    pixels.assign(image->pixels, image->pixels + static_cast<size_t>(width) * static_cast<size_t>(height));
}

class DebuggerLink final : public DebuggerBackend {
  public:
    explicit DebuggerLink(const PelkDebuggerTable& table) : t_(table) {}

    bool OpenFrame(DebuggerSession& session, bool timedPicture, std::string& error) override {
        auto handle = std::make_unique<PelkDebugSession>(session);
        if (!t_.openFrame(&SessionTable(), handle.get(), timedPicture, AssignText, &error)) return false;
        // One frame at a time: the frame of the handle replaced here has gone.
        session_ = std::move(handle);
        return true;
    }
    void CloseFrame() override { t_.closeFrame(); }
    bool Trigger(int command) override { return t_.trigger(command) != 0; }
    bool ActionEnabled(int command) const override { return t_.actionEnabled(command) != 0; }
    void DoubleClickSourceLine(int index) override { t_.doubleClickSourceLine(index); }
    std::string WindowTitle() const override {
        std::string title;
        t_.windowTitle(AssignText, &title);
        return title;
    }
    bool GrabSourceLine(int index, std::vector<uint32_t>& pixels, int& width, int& height) override {
        std::tuple<std::vector<uint32_t>&, int&, int&> out{pixels, width, height};
        return t_.grabSourceLine(index, CopyPixels, &out) != 0;
    }

  private:
    const PelkDebuggerTable& t_;
    // The session as the open frame holds it.
    std::unique_ptr<PelkDebugSession> session_;
};

}  // namespace

std::unique_ptr<DebuggerBackend> MakeDebuggerLink(const PelkDebuggerTable& table) {
    return std::make_unique<DebuggerLink>(table);
}

}  // namespace pelk
