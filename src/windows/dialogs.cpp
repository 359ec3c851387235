// The input module: message boxes and the small modal dialogs with which a script asks the user. The
// script thread waits in the builtin while the toolkit runs the dialog on the main thread; a stop
// request closes it.
#include "windows/dialogs.h"

#include <algorithm>
#include <atomic>
#include <functional>

#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/call.h"
#include "runtime/errors.h"
#include "runtime/ini.h"
#include "runtime/module_table.h"
#include "runtime/records.h"
#include "runtime/values.h"
#include "windows/gui.h"

namespace pelk {

namespace {

// Limit on the variable's value when it becomes the starting text of an edit or combo. Only the
// shown copy is cut; the variable keeps its full value unless the user accepts.
constexpr size_t kMaxShownText = 1023;
constexpr int kMaxTypedText = 1024;
// The history of one variable lives in the keys option_0 to option_19 of its section.
constexpr int kHistorySize = 20;
// 64 MiB, the limit handed to the read of the settings file before a combo is shown.
constexpr size_t kMaxSettingsFile = 64u << 20;

// Process-wide: set once by the window module's init.
std::atomic<DialogOwnerFn> ownerSource{nullptr};

std::optional<DialogRect> Owner(RunContext& run) {
    DialogOwnerFn source = ownerSource.load();
    return source ? source(run) : std::nullopt;
}

// Several words share one flag, and MessageBoxHandler ORs the flags together, so words may come in
// any order and repeating one changes nothing. Which combinations make sense is decided later, in
// MessageBoxFromBits.
const KeywordTable kInputKeywords{
    {"abort", kMbAbort},
    {"retry", kMbRetry},
    {"ignore", kMbIgnore},
    {"cancel", kMbCancel},
    {"try", kMbTry},
    {"continue", kMbContinue},
    {"ok", kMbOk},
    {"yes", kMbYes},
    {"no", kMbNo},
    {"*", kMbInformation},
    {"i", kMbInformation},
    {"info", kMbInformation},
    {"information", kMbInformation},
    {"!", kMbWarning},
    {"warning", kMbWarning},
    {"x", kMbError},
    {"error", kMbError},
    {"?", kMbQuestion},
    {"question", kMbQuestion},
    {"1", kMbDefault1},
    {"button1", kMbDefault1},
    {"2", kMbDefault2},
    {"button2", kMbDefault2},
    {"3", kMbDefault3},
    {"button3", kMbDefault3},
};

// Fails in three ways, each before show is called: the main thread cannot be reached, the toolkit
// has no dialogs, or CanShow refuses because nobody could answer. The last check keeps the script
// thread from waiting on a dialog that would never close.
bool ShowOnGui(const std::function<void(DialogBackend&)>& show, std::string& error) {
    bool shown = false;
    RunOnGui(
        [&](GuiToolkit& gui) {
            DialogBackend* backend = gui.Dialogs();
            if (!backend) {
                error = "The window system offers no dialogs.";
                return;
            }
            if (!backend->CanShow(error)) return;
            show(*backend);
            shown = true;
        },
        error);
    return shown;
}

// Runs one dialog for a builtin; false after the failure is reported (code holds the handler's
// return). A run that is being stopped shows nothing: the dialog counts as cancelled.
bool Show(Call& call, const std::function<void(DialogBackend&)>& show, int& code) {
    // Returning true without calling show leaves the caller's answer untouched. Callers must
    // therefore pass in an empty optional, which they then read as a cancelled dialog.
    if (call.run.startup.abortEvent.IsSet()) return true;
    std::string error;
    if (ShowOnGui(show, error)) return true;
    code = call.Fail(kNoWindowSystem, error);
    return false;
}

// The caption of a dialog whose caption parameter is absent: the calling statement's file name.
std::string DefaultCaption(const Call& call) {
    return std::string(ScriptFileName(call.SourceFile()));
}

// Every dialog closes when the run is asked to stop and sits over the script's window when it has one.
DialogCommon CommonFor(RunContext& run, std::string caption) {
    DialogCommon common;
    common.caption = std::move(caption);
    common.cancelFd = run.startup.abortEvent.Fd();
    common.owner = Owner(run);
    return common;
}

// Only an absent caption gets the default; one given as an empty string is used as it is. File
// dialogs differ here, see AskFiles.
DialogCommon Common(Call& call, int captionArg) {
    return CommonFor(call.run,
                     call.HasArg(captionArg) ? std::string(call.Arg(captionArg)) : DefaultCaption(call));
}

// Keeps a variable that does not exist apart from one that holds an empty string.
std::optional<std::string_view> VarValue(Call& call, std::string_view name) {
    std::string_view value;
    if (!call.run.vars.Lookup(name, value)) return std::nullopt;
    return value;
}

// The starting selection of a list: the variable's index when it names an item, else the first.
int StartSelection(Call& call, std::string_view name, size_t count) {
    int32_t index = 0;
    const auto value = VarValue(call, name);
    if (!value || !ParseInt(*value, index) || index < 0 || static_cast<size_t>(index) >= count) return 0;
    return index;
}

// Each variable name has a history of its own: a combo for the variable city uses the section
// "combo_city".
std::string HistorySection(std::string_view variable) {
    return "combo_" + std::string(variable);
}

// Texts that would change other lines of the settings file are not remembered.
bool Storable(std::string_view section, std::string_view text) {
    return section.find_first_of("]\r\n") == std::string_view::npos &&
           text.find_first_of("\r\n") == std::string_view::npos;
}

// Lists shown to the user carry their items sorted as the system's sorted lists do.
void SortForDisplay(std::vector<std::string>& items) {
    // The sort is stable, so entries that differ only in case keep the order in which they were
    // stored.
    std::stable_sort(items.begin(), items.end(),
                     [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
}

// A path the dialog answered must fit a value; a longer one is reported, never cut.
bool FitsValue(Call& call, const std::string& path, int& code) {
    if (path.size() <= kMaxText) return true;
    code = call.RuntimeError("String overflow.");
    return false;
}

// An absent, empty or unconvertible directory yields an empty path, which the request defines as
// the current directory. A bad directory argument therefore does not fail the call.
std::string OsDirectory(Call& call, int i) {
    std::string path;
    if (!call.HasArg(i) || call.Arg(i).empty() || ToOsPath(call.Arg(i), path) != 0) return {};
    return path;
}

// Shows a file dialog whose filter, title and directory stand at filterArg and the two after it;
// false (code set) on a failure, nullopt answer when cancelled.
bool AskFiles(Call& call, FileRequest& request, int filterArg,
              std::optional<std::vector<std::string>>& answer, int& code) {
    const int titleArg = filterArg + 1, directoryArg = filterArg + 2;
    std::string caption = request.mode == FileRequest::Mode::Save ? "Save As" : "Open";
    // An empty title counts as absent here, which lets a script skip it and still pass a directory
    // after it.
    if (call.HasArg(titleArg) && !call.Arg(titleArg).empty()) caption = call.Arg(titleArg);
    const DialogCommon common = CommonFor(call.run, std::move(caption));
    request.filters = ConvertFileFilter(call.HasArg(filterArg) ? call.Arg(filterArg) : std::string_view());
    request.directory = OsDirectory(call, directoryArg);
    return Show(
        call, [&](DialogBackend& b) { answer = b.Files(common, request); }, code);
}

// input.openfile and input.savefile: the chosen path, or no value when the dialog was cancelled.
int AskOneFile(Call& call, FileRequest& request, int filterArg) {
    std::optional<std::vector<std::string>> answer;
    int code = kContinue;
    if (!AskFiles(call, request, filterArg, answer, code)) return code;
    // An accepted dialog with no names is treated like a cancelled one, which also makes the call
    // to front() below valid.
    if (!answer || answer->empty()) {
        call.SetNoValue();
        return kContinue;
    }
    // The length is checked before the result is set, so a path that is too long leaves no
    // shortened value behind.
    if (!FitsValue(call, answer->front(), code)) return code;
    call.SetResult(answer->front());
    return kContinue;
}

// input.messagebox and input.ask: the text at argument 0, the caption at 1.
bool AskMessageBox(Call& call, MessageBoxRequest request, std::optional<MessageButton>& answer, int& code) {
    request.text = call.Arg(0);
    const DialogCommon common = Common(call, 1);
    return Show(
        call, [&](DialogBackend& b) { answer = b.MessageBox(common, request); }, code);
}

// Handlers. Success leaves the error state alone: a failure recorded earlier stays visible.

int MessageBoxHandler(Call& call) {
    // Options start at argument 2, after text and caption. An unknown word fails the call before
    // anything is shown. "yes", "no" and "?" build the same box as AskHandler.
    uint32_t bits = 0;
    for (int i = 2; i < call.Argc(); ++i) {
        const int value = kInputKeywords.Find(call.Arg(i));
        if (value < 0) return call.Unrecognized(i);
        bits |= static_cast<uint32_t>(value);
    }
    std::optional<MessageButton> answer;
    int code = kContinue;
    if (!AskMessageBox(call, MessageBoxFromBits(bits), answer, code)) return code;
    // A box that ended without a button, for example because the run is being stopped, still gives
    // a result: the word "unknown".
    call.SetResult(AnswerWord(answer));
    return kContinue;
}

int AskHandler(Call& call) {
    std::optional<MessageButton> answer;
    int code = kContinue;
    if (!AskMessageBox(call, MessageBoxFromBits(kMbYes | kMbNo | kMbQuestion), answer, code)) return code;
    // No answer compares unequal to Yes, so a box closed by a stop request reads as false, just
    // like a click on No.
    call.SetResultBool(answer == MessageButton::Yes);
    return kContinue;
}

// The variable serves as both input and output: its value is the starting text, and it is written
// only when the user accepts. The boolean result tells a cancelled dialog from an accepted empty
// text.
int StringHandler(Call& call) {
    const std::string name(call.Arg(0));
    TextRequest request;
    request.text = VarValue(call, name).value_or("").substr(0, kMaxShownText);
    request.maxLength = kMaxTypedText;
    const DialogCommon common = Common(call, 1);
    std::optional<std::string> answer;
    int code = kContinue;
    if (!Show(
            call, [&](DialogBackend& b) { answer = b.Text(common, request); }, code))
        return code;
    if (answer) call.run.SetVar(name, *answer);
    call.SetResultBool(answer.has_value());
    return kContinue;
}

// What goes into the variable is the index of the chosen item, not its text, so the next call can
// start from the same item. Accepting with nothing selected stores -1 and still returns true;
// StartSelection turns that -1 into the first item next time.
int ChoiceHandler(Call& call, ChoiceRequest::Kind kind) {
    const std::string name(call.Arg(0));
    ChoiceRequest request;
    request.kind = kind;
    request.items = ArrayItems(call.run.vars, call.Arg(1));
    request.selection = StartSelection(call, name, request.items.size());
    const DialogCommon common = Common(call, 2);
    std::optional<int> answer;
    int code = kContinue;
    if (!Show(
            call, [&](DialogBackend& b) { answer = b.Choice(common, request); }, code))
        return code;
    if (answer) call.run.SetIntVar(name, *answer);
    call.SetResultBool(answer.has_value());
    return kContinue;
}

int ListHandler(Call& call) {
    return ChoiceHandler(call, ChoiceRequest::Kind::List);
}
int DropdownHandler(Call& call) {
    return ChoiceHandler(call, ChoiceRequest::Kind::Dropdown);
}

int SliderHandler(Call& call) {
    int32_t minimum, maximum;
    int code = kContinue;
    // IntArg puts the handler's return value in code when an argument is no integer, so nothing is
    // shown for bad limits.
    if (!call.IntArg(1, minimum, code) || !call.IntArg(2, maximum, code)) return code;
    const std::string name(call.Arg(0));
    std::optional<int32_t> value;
    int32_t parsed;
    // A missing or non-numeric variable leaves value empty, and the slider then starts at its
    // minimum.
    if (const auto text = VarValue(call, name); text && ParseInt(*text, parsed)) value = parsed;
    const SliderRequest request = SliderFromValues(value, minimum, maximum);
    const DialogCommon common = Common(call, 3);
    std::optional<int> answer;
    if (!Show(
            call, [&](DialogBackend& b) { answer = b.Slider(common, request); }, code))
        return code;
    if (answer) call.run.SetIntVar(name, *answer);
    call.SetResultBool(answer.has_value());
    return kContinue;
}

// Works like StringHandler, with a list of earlier answers added. That list is read from the
// settings file before the dialog opens and extended after it is accepted. Without a settings path
// the combo still works, with an empty list.
int ComboHandler(Call& call) {
    const std::string name(call.Arg(0));
    const std::string section = HistorySection(name);
    const std::string& settings = call.run.settingsPath;
    ComboRequest request;
    request.text = VarValue(call, name).value_or("").substr(0, kMaxShownText);
    request.maxLength = kMaxTypedText;
    if (!settings.empty()) {
        std::string text;
        int error;
        // Clearing the text makes a failed read count as an empty history, and drops any part that
        // was read before the failure.
        if (!ReadWholeFile(settings, text, error, kMaxSettingsFile)) text.clear();
        request.items = ReadComboHistory(IniText::Parse(text), section);
        // Only this copy is sorted. The file keeps the order of entry, on which AddToComboHistory
        // relies to find the oldest one.
        SortForDisplay(request.items);
    }
    const DialogCommon common = Common(call, 1);
    std::optional<std::string> answer;
    int code = kContinue;
    if (!Show(
            call, [&](DialogBackend& b) { answer = b.Combo(common, request); }, code))
        return code;
    if (answer) {
        // The history is a convenience: a settings file that cannot be written costs the entry only.
        if (!settings.empty() && !answer->empty() && Storable(section, *answer) &&
            MakeDirectories(DirectoryPart(settings), 0700)) {
            int error = 0;
            RewriteFileLocked(
                settings,
                [&](std::string& text) {
                    // The history is parsed again from the text handed in here, not taken from the
                    // items read earlier: the file may have changed while the dialog was open, and
                    // writing back the old state would undo that. Those items are also sorted and
                    // no longer show which is oldest.
                    IniText ini = IniText::Parse(text);
                    AddToComboHistory(ini, section, *answer);
                    text = ini.Serialize();
                    return true;
                },
                error);
        }
        // Set whether or not the history could be saved.
        call.run.SetVar(name, *answer);
    }
    call.SetResultBool(answer.has_value());
    return kContinue;
}

int OpenFileHandler(Call& call) {
    FileRequest request;
    request.mode = FileRequest::Mode::Open;
    return AskOneFile(call, request, 0);
}

int OpenFilesHandler(Call& call) {
    const std::string array(call.Arg(0));
    // The old array goes before the dialog opens, so after a cancelled or failed call the script
    // finds no paths left over from an earlier one.
    ArrayDestroy(call.run.vars, array);
    FileRequest request;
    request.mode = FileRequest::Mode::OpenSeveral;
    std::optional<std::vector<std::string>> answer;
    int code = kContinue;
    if (!AskFiles(call, request, 1, answer, code)) return code;
    if (!answer) {
        call.SetResultInt(0);
        return kContinue;
    }
    // All paths are checked before the first is appended, so one that is too long fails the call
    // without leaving half a list in the array.
    for (const std::string& path : *answer)
        if (!FitsValue(call, path, code)) return code;
    for (const std::string& path : *answer) ArrayAppend(call.run.vars, array, path);
    call.SetResultInt(static_cast<int64_t>(answer->size()));
    return kContinue;
}

// The proposed name comes first, which moves filter, title and directory one place along, to
// arguments 1 to 3.
int SaveFileHandler(Call& call) {
    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    if (call.HasArg(0)) ToOsPath(call.Arg(0), request.initialName);
    return AskOneFile(call, request, 1);
}

// The argument limits follow from the handlers: input.openfile takes up to the three arguments
// that AskFiles reads, while input.openfiles and input.savefile put one of their own in front. The
// message box and the question are each registered under two names with the same handler.
const BuiltinEntry kInputBuiltins[] = {
    {"input.messagebox", MessageBoxHandler, 1, 16, 0},
    {"messagebox", MessageBoxHandler, 1, 16, 0},
    {"input.ask", AskHandler, 1, 2, 0},
    {"ask", AskHandler, 1, 2, 0},
    {"input.string", StringHandler, 1, 2, 0},
    {"input.list", ListHandler, 2, 3, 0},
    {"input.slider", SliderHandler, 3, 4, 0},
    {"input.combo", ComboHandler, 1, 2, 0},
    {"input.dropdown", DropdownHandler, 2, 3, 0},
    {"input.openfile", OpenFileHandler, 0, 3, 0},
    {"input.openfiles", OpenFilesHandler, 1, 4, 0},
    {"input.savefile", SaveFileHandler, 0, 4, 0},
};

// The end-of-run report in the engine's own box. The text is already on standard error, so a box
// that cannot be shown loses nothing.
void ShowReportBox(RunContext& run, const std::string& title, const std::string& text) {
    const DialogCommon common = CommonFor(run, title);
    MessageBoxRequest request = MessageBoxFromBits(kMbOk | kMbError);
    request.text = text;
    std::optional<MessageButton> answer;
    std::string error;
    ShowMessageBox(common, request, answer, error);
}

void InputInit(RunContext&) {
    SetReportBox(ShowReportBox);
}

PELK_MODULE((ModuleDef{ModuleSlot::InputDialogs, kInputBuiltins, InputInit}));

}  // namespace

MessageBoxRequest MessageBoxFromBits(uint32_t bits) {
    using B = MessageButton;
    MessageBoxRequest r;
    // The button flags must match a set exactly. Any other combination, such as yes with ok, falls
    // to the default and shows a lone OK. Abort/Retry/Ignore and Yes/No set no escape button, so
    // those boxes need a click on one of their own buttons.
    switch (bits & kMbButtons) {
        case kMbAbort | kMbRetry | kMbIgnore:
            r.buttons = {B::Abort, B::Retry, B::Ignore};
            break;
        case kMbCancel | kMbTry | kMbContinue:
            r.buttons = {B::Cancel, B::TryAgain, B::Continue};
            r.escapeButton = B::Cancel;
            break;
        case kMbOk | kMbCancel:
            r.buttons = {B::Ok, B::Cancel};
            r.escapeButton = B::Cancel;
            break;
        case kMbRetry | kMbCancel:
            r.buttons = {B::Retry, B::Cancel};
            r.escapeButton = B::Cancel;
            break;
        case kMbYes | kMbNo:
            r.buttons = {B::Yes, B::No};
            break;
        case kMbYes | kMbNo | kMbCancel:
            r.buttons = {B::Yes, B::No, B::Cancel};
            r.escapeButton = B::Cancel;
            break;
        default:
            r.buttons = {B::Ok};
            r.escapeButton = B::Ok;
            break;
    }
    // When several icon flags are given the first in this order wins: with both warning and error
    // set, the warning is shown.
    if (bits & kMbInformation)
        r.icon = MessageIcon::Information;
    else if (bits & kMbWarning)
        r.icon = MessageIcon::Warning;
    else if (bits & kMbError)
        r.icon = MessageIcon::Error;
    else if (bits & kMbQuestion)
        r.icon = MessageIcon::Question;
    // The lowest button asked for wins, and no flag means the first. Yes and No with kMbDefault3
    // give index 2, which is outside the two buttons, so the default goes back to 0.
    size_t index = 0;
    if (!(bits & kMbDefault1)) {
        if (bits & kMbDefault2)
            index = 1;
        else if (bits & kMbDefault3)
            index = 2;
    }
    // The system makes the first button the default when the asked one does not exist.
    r.defaultButton = index < r.buttons.size() ? index : 0;
    return r;
}

// The words are also accepted as button keywords by MessageBoxHandler, so a script uses one
// vocabulary for asking and for testing the answer.
const char* AnswerWord(std::optional<MessageButton> answer) {
    if (!answer) return "unknown";
    switch (*answer) {
        case MessageButton::Ok:
            return "ok";
        case MessageButton::Cancel:
            return "cancel";
        case MessageButton::Abort:
            return "abort";
        case MessageButton::Retry:
            return "retry";
        case MessageButton::Ignore:
            return "ignore";
        case MessageButton::Yes:
            return "yes";
        case MessageButton::No:
            return "no";
        case MessageButton::TryAgain:
            return "try";
        case MessageButton::Continue:
            return "continue";
    }
    // Reached only by a value outside the enumerators; the switch has no default, which lets a
    // compiler warn when a new button lacks a word.
    return "unknown";
}

// The start is pulled into the range: 150 in 0 to 100 becomes 100, and no value becomes the
// minimum.
SliderRequest SliderFromValues(std::optional<int32_t> value, int32_t minimum, int32_t maximum) {
    SliderRequest r;
    r.minimum = minimum;
    r.maximum = maximum;
    int32_t position = value.value_or(minimum);
    if (position < minimum)
        position = minimum;
    else if (position > maximum)
        position = maximum;
    r.position = position;
    // A page is a twentieth of the range: 0 to 100 gives 5, and 0 to 10 gives 0, which is raised
    // to 1 so that paging still moves. The subtraction is done in 64 bits because the full int32_t
    // range would overflow 32; a twentieth of it, 214748364, fits an int again.
    const int64_t step = (static_cast<int64_t>(maximum) - minimum) / 20;
    r.pageStep = step < 1 ? 1 : static_cast<int>(step);
    return r;
}

// Reading stops at the first missing or empty key, so the entries must be numbered without gaps:
// with option_0, option_1 and option_3 present, two entries come back. The oldest is first.
std::vector<std::string> ReadComboHistory(const IniText& ini, std::string_view section) {
    std::vector<std::string> entries;
    for (int i = 0; i < kHistorySize; ++i) {
        std::optional<std::string> value = ini.Get(section, "option_" + std::to_string(i));
        if (!value || value->empty()) break;
        entries.push_back(std::move(*value));
    }
    return entries;
}

void AddToComboHistory(IniText& ini, std::string_view section, std::string_view text) {
    if (text.empty()) return;
    const std::vector<std::string> entries = ReadComboHistory(ini, section);
    // A text that is already known, ignoring case, leaves the history as it is: it keeps its old
    // spelling and does not become the newest entry.
    for (const std::string& entry : entries)
        if (EqualNoCase(entry, text)) return;
    size_t count = entries.size();
    // A full history drops its oldest entry: the value of option_1 moves to option_0 and so on up
    // to option_19, which then takes the new text. The values come from the copy in entries, so
    // overwriting keys on the way loses nothing. With 3 entries the new one simply becomes
    // option_3.
    if (count >= kHistorySize) {
        for (size_t i = 0; i + 1 < kHistorySize; ++i)
            ini.Set(section, "option_" + std::to_string(i), entries[i + 1]);
        count = kHistorySize - 1;
    }
    ini.Set(section, "option_" + std::to_string(count), text);
}

// The pointer is atomic because it is process-wide and Owner may read it from another thread.
// Storing null takes the owner away again.
void SetDialogOwnerSource(DialogOwnerFn source) {
    ownerSource.store(source);
}

// The way in for code that has no builtin call at hand. Unlike Show it does not look at the run's
// stop request first and reports nothing to a script: false comes with the reason in error, while
// true with an empty answer means the box closed without a button.
bool ShowMessageBox(const DialogCommon& common, const MessageBoxRequest& request,
                    std::optional<MessageButton>& answer, std::string& error) {
    return ShowOnGui([&](DialogBackend& b) { answer = b.MessageBox(common, request); }, error);
}

}  // namespace pelk
