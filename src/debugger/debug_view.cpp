/*
 * Keeps the text, flags, selection and current line of a debugger view, and carries breakpoints
 * and the watch list between sessions through files beside the script. Changes to lines pass
 * through DebugView, which updates its own state first and then tells the listener, if one is set.
 * Flag vectors are filled outside the view: MarkCodeLines sets the has-code bits, and
 * LoadBreakpoints then adds saved breakpoints to those lines only. The stamp must be created
 * before breakpoints are loaded and must last until Save, since both compare file times with it.
 */
#include "debugger/debug_view.h"

#include <algorithm>

#include "platform/files.h"
#include "runtime/program.h"
#include "runtime/text.h"
#include "storage/file_layer.h"

namespace pelk {

void DebugView::Changed(int index) {
    if (listener_) listener_->LineChanged(index);
}

// Sorting, the status texts and the listener survive a clear. The listener is told last, so it
// finds the view already empty.
void DebugView::Clear() {
    lines_.clear();
    longestLine_ = 0;
    selected_ = -1;
    currentLine_ = -1;
    fileName_.clear();
    loaded_ = false;
    if (listener_) listener_->LinesReset();
}

int DebugView::AddLine(std::string_view text) {
    if (LineCount() >= kMaxLines) return -1;
    text = text.substr(0, kMaxLineText);
    auto at = lines_.end();
    if (sorted_) {
        // Searching for the upper bound puts a line after those that compare equal: adding "b" to
        // "A", "B", "C" gives index 2.
        at = std::upper_bound(
            lines_.begin(), lines_.end(), text,
            [](std::string_view t, const DebugLine& line) { return CompareNoCase(t, line.text) < 0; });
    }
    const int index = static_cast<int>(at - lines_.begin());
    lines_.insert(at, DebugLine{std::string(text), 0});
    longestLine_ = std::max(longestLine_, text.size());
    if (currentLine_ >= index) ++currentLine_;
    if (listener_) listener_->LineInserted(index);
    Select(index);
    return index;
}

void DebugView::Select(int index) {
    if (index < 0 || index >= LineCount()) return;
    selected_ = index;
    if (listener_) listener_->LineSelected(index);
    // Indexes count from 0 but the status shows line numbers from 1, so index 0 reads "1".
    if (kind_ == ViewKind::Source) SetStatus(0, std::to_string(index + 1));
}

void DebugView::SetStatus(int part, std::string_view text) {
    // Masking keeps the part within the two-element array: 2 maps to 0 and 3 to 1.
    status_[part & 1] = text;
    if (listener_) listener_->StatusChanged(part & 1);
}

void DebugView::SetFile(std::string_view fileName, bool loaded) {
    fileName_ = fileName;
    loaded_ = loaded;
}

void DebugView::SetFlags(int index, uint8_t flags) {
    // Unchanged flags return early, which spares the listener needless calls when ClearBreakpoints
    // walks the whole view.
    if (index < 0 || index >= LineCount() || lines_[index].flags == flags) return;
    lines_[index].flags = flags;
    Changed(index);
}

bool DebugView::MoveCurrentLine(int index) {
    if (currentLine_ >= 0 && currentLine_ < LineCount())
        SetFlags(currentLine_, lines_[currentLine_].flags & ~kLineCurrent);
    // The old mark is gone before the new index is checked, so passing -1 simply removes the mark
    // and returns false.
    currentLine_ = -1;
    if (index < 0 || index >= LineCount()) return false;
    currentLine_ = index;
    SetFlags(index, lines_[index].flags | kLineCurrent);
    Select(index);
    return (lines_[index].flags & kLineBreakpoint) != 0;
}

bool DebugView::ToggleBreakpoint(int index) {
    if (index < 0 || index >= LineCount() || !(lines_[index].flags & kLineHasCode)) return false;
    // Exclusive-or flips just the breakpoint bit: 0x4 becomes 0x5 and then 0x4 again, and a
    // current-line mark is kept.
    SetFlags(index, lines_[index].flags ^ kLineBreakpoint);
    return true;
}

void DebugView::ClearBreakpoints() {
    for (int i = 0; i < LineCount(); ++i) SetFlags(i, lines_[i].flags & ~kLineBreakpoint);
}

bool DebugView::AnyBreakpoint() const {
    return std::any_of(lines_.begin(), lines_.end(),
                       [](const DebugLine& l) { return l.flags & kLineBreakpoint; });
}

bool ReadSourceLines(std::string_view path, std::vector<std::string>& lines) {
    IOFile file;
    if (!IOOpen(file, path, OM_READ, kDefaultIOBuffer, 0)) return false;
    std::string line;
    while (IOReadLine(file, line, DebugView::kMaxLineText + 1)) {
        std::string shown;
        // Tabs are widened after the line has been read, so the result can be longer than what was
        // read; AddLine cuts it again to kMaxLineText.
        for (char c : line) {
            if (c == '\t')
                shown += "   ";
            else
                shown += c;
        }
        lines.push_back(std::move(shown));
    }
    IOClose(file);
    return true;
}

void MarkCodeLines(const Program& program, std::string_view fileName, std::vector<uint8_t>& flags) {
    const std::string* file = nullptr;
    for (const std::string& known : program.Files())
        if (EqualNoCase(known, fileName)) file = &known;
    if (!file) return;
    for (uint8_t& f : flags) f &= ~kLineHasCode;
    for (const Instruction& ins : program.instructions) {
        if (ins.file != file || ins.line < 1 || static_cast<size_t>(ins.line) > flags.size()) continue;
        flags[ins.line - 1] |= kLineHasCode;
    }
}

namespace side_files {

namespace {

bool ModifiedTime(const std::string& path, uint64_t& modified) {
    FileStatus status;
    int error;
    if (!StatPath(path, status, error)) return false;
    modified = status.modified;
    return true;
}

bool Exists(const std::string& path) {
    uint64_t ignored;
    return ModifiedTime(path, ignored);
}

void Remove(const std::string& path) {
    int error;
    RemoveFile(path, error);
}

// By the replace rule, so that a failed write never leaves half a file behind.
void Write(const std::string& path, std::string_view data) {
    FileReplacement out;
    int error;
    if (!out.Begin(path, error)) return;
    if (WriteFile(out.Fd(), data.data(), data.size(), error)) out.Commit(0644, error);
}

}  // namespace

std::string WatchPath(const std::string& script) {
    return script + "-wch";
}
std::string BreakPath(const std::string& script) {
    return script + "-brk";
}
std::string StampPath(const std::string& script) {
    return script + "-dbg";
}

void CreateStamp(const std::string& script) {
    uint64_t modified;
    if (!ModifiedTime(script, modified)) return;
    Write(StampPath(script), "");
    int error;
    // The time is set after the write, since writing would itself give the stamp a new
    // modification time.
    SetFileTimes(StampPath(script), nullptr, &modified, error);
}

std::string ReadWatchList(const std::string& script) {
    std::string text;
    int error;
    if (!ReadWholeFile(WatchPath(script), text, error)) return {};
    // Only the first line counts; without a line break, find_first_of gives npos and the whole
    // text is kept.
    text = text.substr(0, text.find_first_of("\r\n"));
    return text.substr(0, 1023);
}

void LoadBreakpoints(const std::string& script, std::vector<uint8_t>& flags) {
    uint64_t breaks, stamp;
    if (!ModifiedTime(BreakPath(script), breaks)) return;
    // The stamp holds the script's own time, so a script edited after the breakpoints were saved
    // makes them the older file. A missing stamp leaves nothing to compare with, and the file is
    // deleted too.
    if (!ModifiedTime(StampPath(script), stamp) || breaks <= stamp) {
        Remove(BreakPath(script));
        return;
    }
    std::string bytes;
    int error;
    if (!ReadWholeFile(BreakPath(script), bytes, error)) return;
    // Only the breakpoint bit of each byte counts, so a damaged file cannot fake other marks.
    for (size_t i = 0; i < bytes.size() && i < flags.size(); ++i)
        if (flags[i] & kLineHasCode) flags[i] |= static_cast<uint8_t>(bytes[i]) & kLineBreakpoint;
}

void Save(const std::string& script, const std::vector<DebugLine>& lines, const std::string& watchList) {
    // An empty list is still written over an existing file, otherwise the old watch list would
    // return next session.
    if (!watchList.empty() || Exists(WatchPath(script))) Write(WatchPath(script), watchList);
    // Removed up front, so no old breakpoints remain when the script has changed or no breakpoint
    // is set.
    Remove(BreakPath(script));
    uint64_t scriptTime, stampTime;
    const bool unchanged = ModifiedTime(script, scriptTime) && ModifiedTime(StampPath(script), stampTime) &&
                           scriptTime == stampTime;
    const bool any =
        std::any_of(lines.begin(), lines.end(), [](const DebugLine& l) { return l.flags & kLineBreakpoint; });
    if (unchanged && any) {
        std::string bytes;
        // Every line gets a byte, keeping position equal to line index: a breakpoint on the second
        // of three lines gives 0, 1, 0.
        for (const DebugLine& line : lines) bytes += (line.flags & kLineBreakpoint) ? '\1' : '\0';
        Write(BreakPath(script), bytes);
    }
    // Comes last because the unchanged test above needs the stamp's time.
    Remove(StampPath(script));
}

}  // namespace side_files

}  // namespace pelk
