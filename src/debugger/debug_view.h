#pragma once
// The lines of one debugger view (the source view or the output view) and the side files that keep a
// script's breakpoints and watch list from one debugging session to the next. No widget code: the
// window shows a DebugView through a DebugViewListener.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

class Program;

enum DebugLineFlags : uint8_t {
    kLineBreakpoint = 0x1,
    kLineCurrent = 0x2,
    kLineHasCode = 0x4,
};

struct DebugLine {
    std::string text;
    uint8_t flags = 0;
};

enum class ViewKind { Source = 1, Output = 2 };

// What the window hears from a view; every call is made on the main thread.
class DebugViewListener {
  public:
    virtual ~DebugViewListener() = default;
    virtual void LinesReset() = 0;
    virtual void LineInserted(int index) = 0;
    virtual void LineChanged(int index) = 0;
    virtual void LineSelected(int index) = 0;
    virtual void StatusChanged(int part) = 0;
};

// What the frame hears from the session (main thread).
class DebuggerListener {
  public:
    virtual ~DebuggerListener() = default;
    virtual void StateChanged() = 0;  // title, enabled commands, recent files
    virtual void Beep() = 0;
};

class DebugView {
  public:
    static constexpr int kMaxLines = 32767;
    static constexpr size_t kMaxLineText = 1023;

    explicit DebugView(ViewKind kind) : kind_(kind) {}

    ViewKind Kind() const { return kind_; }
    const std::vector<DebugLine>& Lines() const { return lines_; }
    int LineCount() const { return static_cast<int>(lines_.size()); }
    int Selected() const { return selected_; }
    int CurrentLine() const { return currentLine_; }
    size_t LongestLine() const { return longestLine_; }
    bool Loaded() const { return loaded_; }
    const std::string& FileName() const { return fileName_; }
    const std::string& Status(int part) const { return status_[part & 1]; }
    void SetListener(DebugViewListener* listener) { listener_ = listener; }

    void Clear();
    // Appends the line (or, while sorted, places it in case-insensitive order) and selects it; -1 when
    // the view is full.
    int AddLine(std::string_view text);
    void SetSorted(bool sorted) { sorted_ = sorted; }
    void Select(int index);
    void SetStatus(int part, std::string_view text);

    // Source view: the file shown, with its lines and flags.
    void SetFile(std::string_view fileName, bool loaded);
    void SetFlags(int index, uint8_t flags);
    // Moves the current-line mark; true when the new current line holds a breakpoint.
    bool MoveCurrentLine(int index);
    // Toggles the breakpoint of a line that has code; false when the line has none.
    bool ToggleBreakpoint(int index);
    void ClearBreakpoints();
    bool AnyBreakpoint() const;

  private:
    void Changed(int index);

    ViewKind kind_;
    bool sorted_ = false;
    size_t longestLine_ = 0;
    std::vector<DebugLine> lines_;
    int selected_ = -1;
    int currentLine_ = -1;
    std::string fileName_;
    bool loaded_ = false;
    std::string status_[2];
    DebugViewListener* listener_ = nullptr;
};

// Reads a source file for the view: at most 1,023 characters a line, tabs as three spaces. False when
// the file cannot be opened.
bool ReadSourceLines(std::string_view path, std::vector<std::string>& lines);

// Sets the has-code flag on every line for which the program holds an instruction from that file (a
// file name the program does not know leaves the flags alone).
void MarkCodeLines(const Program& program, std::string_view fileName, std::vector<uint8_t>& flags);

// The side files of a script at fullPath: path + "-wch" (the watch list), "-brk" (one byte per line,
// 1 for a breakpoint) and "-dbg" (a stamp carrying the script's last-write time).
namespace side_files {
std::string WatchPath(const std::string& script);
std::string BreakPath(const std::string& script);
std::string StampPath(const std::string& script);

// When the script is loaded: the stamp takes the script's last-write time.
void CreateStamp(const std::string& script);
// The saved watch list; empty when there is none.
std::string ReadWatchList(const std::string& script);
// ORs the saved breakpoints into the flags of lines with code when the breakpoint file is newer than
// the stamp; an older one belongs to an earlier version of the script and is deleted.
void LoadBreakpoints(const std::string& script, std::vector<uint8_t>& flags);
// When the view is cleared: the watch list (when not empty or already saved), the breakpoints (only
// while the script is unchanged since it was loaded) and the stamp's removal.
void Save(const std::string& script, const std::vector<DebugLine>& lines, const std::string& watchList);
}  // namespace side_files

}  // namespace pelk
