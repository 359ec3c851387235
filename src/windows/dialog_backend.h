#pragma once
// The toolkit's side of the input dialogs: plain requests in, the user's answer out. The input module
// builds the requests on the script thread; the backend runs each dialog modally on the main thread.
// The placement and filter rules below are the engine's own and need no toolkit.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PelkDialogTable;

namespace pelk {

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButton { Ok, Cancel, Abort, Retry, Ignore, Yes, No, TryAgain, Continue };

struct DialogRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// What every dialog shares.
struct DialogCommon {
    std::string caption;
    // The frame of the window the dialog belongs to; none: the desktop.
    std::optional<DialogRect> owner;
    // Readable (POLLIN) while the run is asked to stop: an open dialog closes as if cancelled.
    // -1: nothing to watch.
    int cancelFd = -1;
};

struct MessageBoxRequest {
    std::string text;
    std::vector<MessageButton> buttons;  // in the order shown
    MessageIcon icon = MessageIcon::None;
    size_t defaultButton = 0;  // index into buttons
    // Pressed by Escape and the window's close; none: the box can only be answered with a button.
    std::optional<MessageButton> escapeButton;
};

struct TextRequest {
    std::string text;  // the edit's starting text
    int maxLength = 1024;
};

struct ComboRequest {
    std::string text;                // the edit part's starting text
    std::vector<std::string> items;  // the drop-down list, in the order shown
    int maxLength = 1024;
};

struct ChoiceRequest {
    enum class Kind { List, Dropdown } kind = Kind::List;
    std::vector<std::string> items;
    int selection = 0;  // -1: none
};

struct SliderRequest {
    int minimum = 0, maximum = 0, position = 0, pageStep = 1;
};

struct FileFilter {
    std::string description;
    std::vector<std::string> patterns;
};

struct FileRequest {
    enum class Mode { Open, OpenSeveral, Save } mode = Mode::Open;
    std::string directory;    // OS path; empty: the current directory
    std::string initialName;  // Save: the proposed name
    std::vector<FileFilter> filters;
};

// A shown dialog as its widgets hold it, for tests that answer dialogs instead of a person.
struct DialogView {
    enum class Kind { Message, String, List, Slider, Combo, Dropdown, Open, OpenSeveral, Save } kind;
    std::string caption;
    std::string text;                  // message text, edit or combo text, slider label
    std::vector<std::string> buttons;  // captions, in order
    int defaultButton = -1;            // index into buttons, -1: none
    int escapeButton = -1;
    MessageIcon icon = MessageIcon::None;
    bool buttonImages = false;  // OK and Cancel carry the engine's images
    std::vector<std::string> items;
    int selection = -1;
    int maxLength = 0;
    int minimum = 0, maximum = 0, position = 0, pageStep = 0;
    std::vector<std::string> filters;  // the toolkit's filter texts
    std::string directory;
    bool confirmOverwrite = false;
    bool modal = false;
    int x = 0, y = 0, width = 0, height = 0;
};

struct DialogAnswer {
    enum class Action {
        Accept,    // fill the widgets from the fields below, then press OK (a box: its default button)
        Cancel,    // press Cancel (a box: Escape)
        Press,     // a box: press buttons[button]
        LeaveOpen  // do nothing: the dialog stays open until something else closes it
    } action = Action::Accept;
    int button = -1;
    std::optional<std::string> text;
    std::optional<int> selection;
    std::optional<int> position;
    std::vector<std::string> files;  // file dialogs: names typed into the name field
};

// Called on the main thread once the dialog shows.
using DialogAnswerer = std::function<DialogAnswer(const DialogView&)>;

class DialogBackend {
  public:
    virtual ~DialogBackend() = default;
    // Every call runs the dialog modally and returns once it closes; nullopt: cancelled or closed.
    virtual std::optional<MessageButton> MessageBox(const DialogCommon& common,
                                                    const MessageBoxRequest& r) = 0;
    virtual std::optional<std::string> Text(const DialogCommon& common, const TextRequest& r) = 0;
    virtual std::optional<std::string> Combo(const DialogCommon& common, const ComboRequest& r) = 0;
    // The selected index (-1 when nothing is selected).
    virtual std::optional<int> Choice(const DialogCommon& common, const ChoiceRequest& r) = 0;
    virtual std::optional<int> Slider(const DialogCommon& common, const SliderRequest& r) = 0;
    // Full paths, in the order given.
    virtual std::optional<std::vector<std::string>> Files(const DialogCommon& common,
                                                          const FileRequest& r) = 0;
    // Tests only: answers every dialog from now on; an empty function gives them back to the user.
    virtual void SetAnswerer(DialogAnswerer answerer) = 0;
    // False, with the reason, when nobody could answer a dialog (no display and no test answerer):
    // the dialog would wait for ever.
    virtual bool CanShow(std::string& reason) const = 0;
};

// The backend of the toolkit plugin's dialog table.
std::unique_ptr<DialogBackend> MakeDialogLink(const PelkDialogTable& table);

// The script's filter text ("description|pattern|..."), with the engine's "All Files" pair appended,
// as the list of filters the dialog offers. A pair ends the list when its description is empty (the
// double terminator of the system's form); patterns are separated by ';'. "*.*" matches every name.
std::vector<FileFilter> ConvertFileFilter(std::string_view scriptFilter);

// Where a file dialog opens: centred on the screen without an owner; otherwise at the owner's
// top-left corner plus (64, 64), moved left or up to end before the screen's right and bottom edges,
// but never left of or above 0.
void PlaceFileDialog(const DialogRect* owner, DialogRect& dialog, const DialogRect& screen);

}  // namespace pelk
