// The shell module: opening programs and documents, shortcuts as Desktop Entry files, the wallpaper.
#include "system/shell.h"

#include <cerrno>
#include <map>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/values.h"
#include "system/registry_store.h"

namespace pelk {

namespace {

// Runs the shell functions scripts call: launching programs and documents, writing and reading
// link files, and keeping the wallpaper. Execute picks between starting a program directly and
// handing the item to the opener, and returns 0 or a small error code that its handler turns into
// a message. CreateLinkHandler stores a link twice in one text, as standard Desktop Entry keys and
// as X-Pelk keys, and ReadLink prefers the second set. ShellState holds the names of the two
// outside programs; ShellInit must have stored it in the run before a handler or SetShellPrograms
// asks for it.
struct ShellState : ModuleState {
    std::string opener = "xdg-open";
    std::string gsettings = "gsettings";
};

ShellState& State(Call& call) {
    return call.run.State<ShellState>(ModuleSlot::Shell);
}

// The three window states come first and side by side because WindowArg accepts a word by the
// range kMinimized to kNormal. A new word that is no window state belongs after kNormal.
enum ShellKeyword { kMinimized = 0, kMaximized, kNormal, kAssociations, kSettings };

const KeywordTable kShellKeywords{{"minimize", kMinimized}, {"minimized", kMinimized},
                                  {"maximize", kMaximized}, {"maximized", kMaximized},
                                  {"normal", kNormal},      {"associations", kAssociations},
                                  {"settings", kSettings}};

// The shell's answers of 32 or less.
constexpr unsigned kFileNotFound = 2;
constexpr unsigned kPathNotFound = 3;
// SpawnError gives this for EACCES, when the program was found but the system refused to run it.
constexpr unsigned kAccessDenied = 5;
// Also the catch-all: an unsupported verb, an opener that cannot be found, and spawn errors other
// than ENOENT and EACCES end up here.
constexpr unsigned kNoAssociation = 31;

constexpr size_t kMaxLinkFile = 1u << 20;
constexpr char kWallpaperKey[] = "Control Panel\\Desktop";

// A window parameter: empty is normal; -1 when it is no window state.
int WindowArg(Call& call, int i) {
    // An empty argument counts as left out, so a script can skip the window state and still give
    // the arguments after it.
    if (!call.HasArg(i) || call.Arg(i).empty()) return kNormal;
    int value = kShellKeywords.Find(call.Arg(i));
    // The table also holds the words for shell.notify, so being found is not enough: "settings"
    // has a value above kNormal and gives -1.
    return value >= kMinimized && value <= kNormal ? value : -1;
}

// A command line into arguments: blanks separate, double quotes group, \" is a quote.
std::vector<std::string> SplitCommandLine(std::string_view text) {
    std::vector<std::string> args;
    std::string current;
    // have records that an argument has begun, which an empty current cannot tell. It is what lets
    // "" through as an empty argument: a "b c" "" gives three arguments, the last one empty.
    bool inQuotes = false, have = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // This test must come before the one for a plain quote. A backslash before another
        // character stays as it is, so C:\dir\x needs no doubling.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            current += '"';
            have = true;
            ++i;
        } else if (c == '"') {
            inQuotes = !inQuotes;
            have = true;
        } else if (!inQuotes && (c == ' ' || c == '\t')) {
            if (have) args.push_back(std::move(current));
            current.clear();
            have = false;
        } else {
            current += c;
            have = true;
        }
    }
    // The last argument has no blank after it to push it. A quote left open ends here too, and its
    // text is kept as one argument.
    if (have) args.push_back(std::move(current));
    return args;
}

unsigned SpawnError(int error) {
    return error == ENOENT ? kFileNotFound : error == EACCES ? kAccessDenied : kNoAssociation;
}

// Returns as soon as SpawnProcess has answered; there is no wait for the program to end, so its
// exit code does not reach the script.
unsigned Launch(const std::vector<std::string>& argv, const std::string& directory) {
    SpawnRequest request;
    request.argv = argv;
    request.directory = directory;
    request.env = CopyEnvironment();
    std::shared_ptr<ProcessRecord> child;
    int error = SpawnProcess(request, child);
    return error ? SpawnError(error) : 0;
}

// Adding "/." makes the lookup succeed for a directory and fail for a regular file, so one
// existence test answers both questions.
bool IsDirectory(const std::string& path) {
    return FileExists(path + "/.");
}

// The colon must stand at index 2 or later, which keeps drive paths such as C:/x out, and before
// the first slash, which keeps dir/a:b out. Without a slash find returns npos, larger than the
// colon's index, so mailto:someone passes.
bool LooksLikeUrl(std::string_view text) {
    size_t colon = text.find(':');
    return colon != std::string_view::npos && colon > 1 && text.find('/') > colon;
}

unsigned Execute(ShellState& state, std::string_view verb, std::string_view file, std::string_view parameters,
                 std::string_view directory) {
    std::string path = ToOsPath(file);
    std::string dir = directory.empty() ? std::string() : ToOsPath(directory);
    // Checked before the verb and the file, so a missing working directory is reported as 3
    // whatever else is wrong with the call.
    if (!dir.empty() && !IsDirectory(dir)) return kPathNotFound;
    bool open = verb.empty() || EqualNoCase(verb, "open");
    if (EqualNoCase(verb, "explore")) {
        if (!IsDirectory(path)) return kFileNotFound;
        if (!FindProgram(state.opener)) return kNoAssociation;
        return Launch({state.opener, path}, dir);
    }
    if (!open) return kNoAssociation;
    // The directory test comes first so that a folder goes on to the opener below instead of being
    // run. A program found here is started directly, and this is the one branch that passes the
    // parameters on.
    if (!IsDirectory(path) && FindProgram(path)) {
        std::vector<std::string> argv{path};
        for (std::string& arg : SplitCommandLine(parameters)) argv.push_back(std::move(arg));
        return Launch(argv, dir);
    }
    // The URL test looks at the text as the script wrote it, not at the converted path. A name
    // that is neither program, file nor URL gives 2 even when the opener is missing too.
    if (!FileExists(path) && !LooksLikeUrl(file)) return kFileNotFound;
    if (!FindProgram(state.opener)) return kNoAssociation;
    return Launch({state.opener, FileExists(path) ? path : std::string(file)}, dir);
}

int ExecuteHandler(Call& call) {
    int window = WindowArg(call, 4);
    // A bad window word is refused before Execute runs, so nothing has been started when the
    // script sees the error.
    if (window < 0) return call.Unrecognized(4);
    std::string_view parameters = call.HasArg(2) ? call.Arg(2) : std::string_view();
    std::string_view directory = call.HasArg(3) ? call.Arg(3) : std::string_view();
    unsigned code = Execute(State(call), call.Arg(0), call.Arg(1), parameters, directory);
    if (code != 0) {
        std::string message = "ShellExecute(" + std::string(call.Arg(0)) + "," + std::string(call.Arg(1)) +
                              ") error " + std::to_string(code) + ".";
        return call.Fail(1, message);
    }
    return call.Succeed();
}

int NotifyHandler(Call& call) {
    int what = kShellKeywords.Find(call.Arg(0));
    // The window words are in the same table, so the result is compared with the two accepted
    // values; "normal" is found but refused.
    if (what != kAssociations && what != kSettings) return call.Unrecognized(0);
    // Desktops here watch their files themselves; there is nobody to tell.
    return call.Succeed();
}

// Desktop Entry values: backslash escapes for the characters a line cannot hold.
std::string EscapeValue(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case ' ':
                // Only a leading blank is escaped, because ReadLink strips blanks after the equals
                // sign. The text " a b" is stored as \sa b and comes back whole.
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

std::string UnescapeValue(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the end is kept. Otherwise the backslash and its next character are
        // taken together, so an escaped backslash followed by n gives a backslash and an n, not a
        // line break. An unknown escape yields the character itself.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 's' ? ' ' : c;
    }
    return out;
}

// One argument of an Exec line.
std::string QuoteExecArg(std::string_view arg) {
    // The argument is put in quotes even when it has no blanks. Inside them the four special
    // characters get a backslash, and % is doubled because a single one starts a field code in an
    // Exec line: 50% becomes "50%%".
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// ReadLink accepts exactly these three words in X-Pelk-ShowCommand, so both places must change
// together.
const char* WindowName(int window) {
    return window == kMinimized ? "minimized" : window == kMaximized ? "maximized" : "normal";
}

int CreateLinkHandler(Call& call) {
    auto arg = [&](int i) { return call.HasArg(i) ? call.Arg(i) : std::string_view(); };
    int window = WindowArg(call, 4);
    if (window < 0) return call.Unrecognized(4);
    int32_t iconIndex = 0;
    int code;
    // An empty index keeps 0; text that IntArg rejects ends the call with the code IntArg set,
    // before a file is written.
    if (!arg(7).empty() && !call.IntArg(7, iconIndex, code)) return code;

    std::string target(call.Arg(1));
    std::string exec = QuoteExecArg(ToOsPath(target));
    for (const std::string& a : SplitCommandLine(arg(2))) exec += " " + QuoteExecArg(a);
    std::string description(arg(5));
    std::string name = description.empty() ? FileNamePart(ToOsPath(target)) : description;

    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + EscapeValue(name) + "\n";
    if (!description.empty()) text += "Comment=" + EscapeValue(description) + "\n";
    // Two layers of escaping meet here. QuoteExecArg doubled each backslash for the Exec syntax,
    // and EscapeValue doubles it again for the line, so one backslash in an argument is four in
    // the file.
    text += "Exec=" + EscapeValue(exec) + "\n";
    if (!arg(3).empty()) text += "Path=" + EscapeValue(ToOsPath(arg(3))) + "\n";
    if (!arg(6).empty()) text += "Icon=" + EscapeValue(ToOsPath(arg(6))) + "\n";
    text += "Terminal=false\n";
    // The fields as the script gave them, so that reading the link back returns them exactly.
    text += "X-Pelk-Target=" + EscapeValue(target) + "\n";
    // The arguments are kept as one string because the Exec line has lost their original spacing
    // and quotes.
    text += "X-Pelk-Arguments=" + EscapeValue(arg(2)) + "\n";
    text += "X-Pelk-WorkingDirectory=" + EscapeValue(arg(3)) + "\n";
    text += std::string("X-Pelk-ShowCommand=") + WindowName(window) + "\n";
    text += "X-Pelk-Description=" + EscapeValue(description) + "\n";
    text += "X-Pelk-IconFile=" + EscapeValue(arg(6)) + "\n";
    text += "X-Pelk-IconIndex=" + std::to_string(iconIndex) + "\n";

    int error = 0;
    // The test for an empty target stands first, so no file is written for it; ReadLink would
    // refuse such a link as well.
    if (target.empty() || !ReplaceFileContents(ToOsPath(call.Arg(0)), text, DefaultFileMode(), error))
        return call.Fail(1, "CreateLink(" + std::string(call.Arg(0)) + ") failed.");
    return call.Succeed();
}

// Everything is text so that LinkPropertiesHandler can assign fields by position. The defaults for
// window and iconIndex remain for entries without X-Pelk keys, which give neither.
struct LinkFields {
    std::string target, arguments, directory, window = "normal", description, iconFile, iconIndex = "0";
};

bool ReadLink(const std::string& path, LinkFields& link) {
    std::string text;
    int error = 0;
    if (!ReadWholeFile(path, text, error, kMaxLinkFile)) return false;
    std::map<std::string, std::string> keys;
    bool inEntry = false, sawEntry = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        // Moved on before the checks below, since several of them continue the loop and would
        // otherwise read the same line again.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            sawEntry = sawEntry || inEntry;
            continue;
        }
        size_t eq = line.find('=');
        if (!inEntry || eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        // emplace keeps the first value when a key is repeated. Splitting at the first '=' leaves
        // later ones in the value.
        keys.emplace(std::string(key), UnescapeValue(value));
    }
    if (!sawEntry) return false;
    if (keys.count("X-Pelk-Target")) {
        link.target = keys["X-Pelk-Target"];
        link.arguments = keys["X-Pelk-Arguments"];
        link.directory = keys["X-Pelk-WorkingDirectory"];
        const std::string& show = keys["X-Pelk-ShowCommand"];
        link.window = show == "normal" || show == "minimized" || show == "maximized" ? show : "unknown";
        link.description = keys["X-Pelk-Description"];
        link.iconFile = keys["X-Pelk-IconFile"];
        int32_t index = 0;
        // Parsed and printed again, so a damaged index reads as "0" instead of reaching the
        // script.
        link.iconIndex = ParseInt(keys["X-Pelk-IconIndex"], index) ? std::to_string(index) : "0";
        return !link.target.empty();
    }
    // A Desktop Entry written by someone else: its Exec line gives the target and the arguments.
    std::vector<std::string> exec = SplitCommandLine(keys["Exec"]);
    if (exec.empty()) return false;
    link.target = exec[0];
    // Joined with single blanks: an Exec of app -x  file gives the target app and the arguments -x
    // file.
    for (size_t i = 1; i < exec.size(); ++i) link.arguments += (i > 1 ? " " : "") + exec[i];
    link.directory = keys["Path"];
    link.description = keys["Comment"];
    link.iconFile = keys["Icon"];
    return true;
}

int LinkPropertiesHandler(Call& call) {
    LinkFields link;
    if (!ReadLink(ToOsPath(call.Arg(0)), link)) return call.Fail(1, "LinkProperties failed.");
    const std::string* fields[] = {&link.target,      &link.arguments, &link.directory, &link.window,
                                   &link.description, &link.iconFile,  &link.iconIndex};
    // fields[i - 1] pairs argument 1 with the target and argument 7 with the icon index. An empty
    // variable name skips its field, and no variable is touched when ReadLink has failed.
    for (int i = 1; i < call.Argc() && i <= 7; ++i)
        if (!call.Arg(i).empty()) call.run.vars.Set(call.Arg(i), *fields[i - 1]);
    return call.Succeed();
}

int WallpaperHandler(Call& call) {
    if (call.Argc() == 0) {
        std::string current;
        if (!RegReadString(RegRoot::CurrentUser, kWallpaperKey, "Wallpaper", current)) current.clear();
        call.SetResult(current);
        return call.Succeed();
    }
    // An empty argument means no wallpaper and stays empty; the call without arguments above is
    // the one that reads the current value.
    std::string path = call.Arg(0).empty() ? std::string() : FullPath(call.Arg(0));
    // Stored before the desktop is told and whether or not gsettings exists, so a later call
    // without arguments reads the path from the registry.
    RegWriteString(RegRoot::CurrentUser, kWallpaperKey, "Wallpaper", path);
    ShellState& state = State(call);
    if (!state.gsettings.empty() && FindProgram(state.gsettings)) {
        std::string uri = path.empty() ? std::string() : "file://" + path;
        SpawnRequest request;
        request.env = CopyEnvironment();
        request.quietOutput = true;
        for (const char* key : {"picture-uri", "picture-uri-dark"}) {
            request.argv = {state.gsettings, "set", "org.gnome.desktop.background", key, uri};
            int status = 0;
            RunProgram(request, call.run.startup.abortEvent, status);
        }
    }
    call.SetResult(path);
    return call.Succeed();
}

const BuiltinEntry kShellBuiltins[] = {
    {"shell.execute", ExecuteHandler, 2, 5, 0},
    {"shell.notify", NotifyHandler, 1, 1, 0},
    {"shell.createlink", CreateLinkHandler, 2, 8, 0},
    {"shell.linkproperties", LinkPropertiesHandler, 2, 8, 0},
    {"shell.wallpaper", WallpaperHandler, 0, 1, 0},
};

void ShellInit(RunContext& run) {
    run.SetState(ModuleSlot::Shell, std::make_unique<ShellState>());
}

PELK_MODULE((ModuleDef{ModuleSlot::Shell, kShellBuiltins, ShellInit}));

}  // namespace

void SetShellPrograms(RunContext& run, std::string opener, std::string gsettings) {
    ShellState& state = run.State<ShellState>(ModuleSlot::Shell);
    state.opener = std::move(opener);
    state.gsettings = std::move(gsettings);
}

}  // namespace pelk
