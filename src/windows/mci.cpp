// Media commands as strings ("open a.wav alias ding", "play ding from 0 notify"), interpreted here over
// wave playback; each device plays on its own thread and reports completions and signals as events.
#include "windows/mci.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio.h"
#include "platform/event.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/text.h"
#include "runtime/values.h"
#include "system/sound.h"
#include "windows/windows.h"

namespace pelk {

namespace {

// Runs media command strings against a table of open wave devices and plays each device's sound on
// a thread of its own. The builtin handler checks the window and hands the string to Execute,
// which splits it into words, takes out the notify and wait flags, finds the device by its folded
// name and calls it. A new play, a pause, a stop or a seek joins the running thread before it
// touches the play's state. Completions and signals travel back through the shared event queue to
// the window given with the command.
constexpr size_t kMaxWaveFile = 256u << 20;
constexpr size_t kAnswerLimit = 1023;

// The outcome a notification carries: a play that reached its end or another command that
// succeeded, a play replaced by a newer one, or a play cut short by a stop, a seek or the closing
// of its device.
enum NotifyFlag : uintptr_t {
    kNotifySuccessful = 1,
    kNotifySuperseded = 2,
    kNotifyAborted = 4,
};
enum class TimeFormat { Milliseconds, Samples, Bytes };

std::string Fold(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(FoldAscii((unsigned char)c));
    return out;
}

// Words separated by blanks; a word in double quotes may hold blanks.
std::vector<std::string> Words(std::string_view command) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < command.size()) {
        if (command[i] == ' ' || command[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        // A quote counts only at the start of a word: "a b"c gives the words a b and c, while a"b
        // c" gives a"b and c". A quote never closed takes the rest of the command.
        if (command[i] == '"') {
            const size_t end = command.find('"', i + 1);
            word = std::string(command.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
            i = end == std::string_view::npos ? command.size() : end + 1;
        } else {
            const size_t end = command.find_first_of(" \t", i);
            word = std::string(command.substr(i, end == std::string_view::npos ? end : end - i));
            i = end == std::string_view::npos ? command.size() : end;
        }
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace

const char* MciErrorText(int error) {
    switch (error) {
        case kMciOk:
            return "";
        case kMciUnknownCommand:
            return "The specified command is not recognized.";
        case kMciBadParameter:
            return "A parameter of the command is not recognized.";
        case kMciNotOpen:
            return "The specified device is not open.";
        case kMciUnsupportedType:
            return "Only wave audio (type waveaudio) can be played on this system.";
        case kMciBadFile:
            return "The file cannot be read or is not a PCM wave file.";
        case kMciOutOfRange:
            return "The position is out of range.";
        case kMciAliasInUse:
            return "The device name is already being used.";
        case kMciMissingParameter:
            return "The command is missing a parameter.";
        default:
            return "Unknown media error.";
    }
}

// One open wave and its play state. The play thread and the commanding thread share the two
// atomics, and the mutex guards the pending notification and the signal list. end_ is written only
// while no play thread runs; paused_ and format belong to the commanding thread alone.
class MciDevice {
  public:
    MciDevice(std::shared_ptr<EventQueue> queue, std::shared_ptr<const Wave> wave, bool silent)
        : queue_(std::move(queue)), wave_(std::move(wave)), silent_(silent) {}
    // The thread has to be joined before the members it uses go away, and a std::thread still
    // joinable at its destruction ends the process.
    ~MciDevice() { Halt(kNotifyAborted); }

    uint64_t Frames() const { return wave_->frames.size() / wave_->FrameBytes(); }
    uint64_t Position() const { return position_.load(); }
    const char* Mode() const { return playing_.load() ? "playing" : paused_ ? "paused" : "stopped"; }

    // Frames to the time format and back.
    uint64_t ToUnits(uint64_t frames) const {
        switch (format) {
            case TimeFormat::Samples:
                return frames;
            case TimeFormat::Bytes:
                return frames * wave_->FrameBytes();
            default:
                // Rounds down, so a round trip can lose a unit: at 44100 Hz, 1 ms becomes frame
                // 44, and frame 44 reads back as 0 ms. A reported length therefore never lies past
                // the end when given back as a position.
                return frames * 1000 / uint64_t(wave_->format.rate);
        }
    }
    uint64_t FromUnits(uint64_t units) const {
        switch (format) {
            case TimeFormat::Samples:
                return units;
            case TimeFormat::Bytes:
                // A byte offset inside a frame moves back to the frame's start: at 4 bytes a
                // frame, 10 gives frame 2.
                return units / wave_->FrameBytes();
            default:
                return units * uint64_t(wave_->format.rate) / 1000;
        }
    }

    // Takes frames that Execute has checked: from <= to <= Frames(). A notification still pending
    // from an earlier play, running or paused, is sent as superseded before the new one is stored.
    // Equal bounds write no sound but still report success.
    void Play(uint64_t from, uint64_t to, uintptr_t notifyWindow) {
        Halt(kNotifySuperseded);
        paused_ = false;
        position_ = from;
        end_ = to;
        Start(notifyWindow);
    }
    void Pause() {
        if (!playing_) return;
        // Taken before the halt, so a play that reaches its end at this very moment finds nothing
        // to post. The notification then goes out once, after the resumed play.
        const uintptr_t pending = TakeNotify();
        Halt(0);
        notifyWindow_ = pending;  // kept for the resumed play
        paused_ = true;
    }
    void Resume() {
        if (!paused_) return;
        paused_ = false;
        const uintptr_t pending = TakeNotify();
        Start(pending);
    }
    // Also ends a paused play: no thread is left to join, but the notification Pause kept is sent
    // as aborted. The position stays where it was.
    void Stop() {
        Halt(kNotifyAborted);
        paused_ = false;
    }
    void Seek(uint64_t frame) {
        Halt(kNotifyAborted);
        paused_ = false;
        position_ = std::min(frame, Frames());
    }
    // Signals last as long as the device and fire again on each play that passes their frame;
    // adding the same one twice posts two events. The lock allows adding during a play.
    void AddSignal(uint64_t frame, uintptr_t value, uintptr_t window) {
        std::lock_guard lock(mutex_);
        signals_.push_back({frame, value, window});
    }
    // Posts the completion of a command that was not a play.
    void Notify(uintptr_t window, uintptr_t flag) {
        if (window) EventPost(*queue_, {kEventMciNotify, window, 0, flag, 0});
    }
    // Waits until the play ends or abort is set.
    void Wait(Event* abort) {
        // done_ starts out unset, so waiting on a device that never played would block for good.
        if (!thread_.joinable()) return;
        // An abort ends only the wait; the sound plays on.
        if (abort)
            WaitAny({&done_, abort}, kWaitForever);
        else
            WaitAny({&done_}, kWaitForever);
    }

    TimeFormat format = TimeFormat::Milliseconds;

  private:
    struct Signal {
        uint64_t frame;
        uintptr_t value, window;
    };

    // Reads and clears in one locked step, so the play thread and a halting command cannot both
    // post the same notification: the second gets 0, which Notify ignores.
    uintptr_t TakeNotify() {
        std::lock_guard lock(mutex_);
        return std::exchange(notifyWindow_, 0);
    }

    // thread_ must not be joinable here, since assigning over a joinable thread ends the process.
    // Play halts first, and Resume runs only after Pause has joined it.
    void Start(uintptr_t notifyWindow) {
        {
            std::lock_guard lock(mutex_);
            notifyWindow_ = notifyWindow;
        }
        // Both events are manual-reset and keep their state from the last play: a stale stop_
        // would end the new play at once, and a stale done_ would let Wait return early.
        stop_.Reset();
        done_.Reset();
        playing_ = true;
        thread_ = std::thread([this] {
            Run();
            playing_ = false;
            // A stopped play leaves its notification to whoever stopped it.
            if (!stop_.IsSet()) Notify(TakeNotify(), kNotifySuccessful);
            // Set last, so a waiting command returns only after the completion is in the queue.
            done_.Set();
        });
    }

    // Ends the play; a notification still pending gets the flag (0: none, it is kept by the caller).
    void Halt(uintptr_t flag) {
        // A play that ended by itself still has a joinable thread. The join collects it, and
        // TakeNotify then finds 0 because the thread has already posted.
        if (thread_.joinable()) {
            stop_.Set();
            thread_.join();
        }
        playing_ = false;
        const uintptr_t pending = flag ? TakeNotify() : 0;
        Notify(pending, flag);
    }

    void Run() {
        const Wave& wave = *wave_;
        std::unique_ptr<PcmOutput> out = silent_ ? nullptr : PcmOutput::Open(wave.format);
        const size_t frameBytes = wave.FrameBytes();
        // At 44100 Hz this is 883 frames. The added 1 keeps the chunk above zero for rates below
        // 50, where the loop would otherwise never advance.
        const uint64_t chunk = uint64_t(wave.format.rate) / 50 + 1;  // 20 ms
        while (!stop_.IsSet()) {
            const uint64_t at = position_.load();
            if (at >= end_) break;
            const uint64_t count = std::min(chunk, end_ - at);
            if (out) {
                // When the output fails in the middle of a play, the silent branch times the
                // remaining chunks, so position, signals and completion still arrive.
                if (!out->Write(wave.frames.data() + at * frameBytes, count)) out.reset();
            } else if (WaitAny({&stop_}, int64_t(count * 1000 / uint64_t(wave.format.rate))) == 0) {
                // The silent sink takes the sound's time; a stop ends that wait.
                break;
            }
            position_ = at + count;
            PostSignals(at, at + count);
        }
        if (out) out->Finish(stop_);
    }

    void PostSignals(uint64_t from, uint64_t to) {
        std::lock_guard lock(mutex_);
        // The range is half-open: with chunks 0 to 883 and 883 to 1766, a signal at frame 883
        // fires only with the second. It is posted once its whole chunk has been handed over.
        for (const Signal& s : signals_)
            if (s.frame >= from && s.frame < to && s.window)
                EventPost(*queue_, {kEventMciSignal, s.window, 0, s.value, 0});
    }

    std::shared_ptr<EventQueue> queue_;
    std::shared_ptr<const Wave> wave_;
    bool silent_;
    std::thread thread_;
    Event stop_{Event::Reset::Manual};
    Event done_{Event::Reset::Manual};
    std::atomic<bool> playing_{false};
    bool paused_ = false;
    // The first frame not yet handed to the output. It outlives a stop, and a play without "from"
    // begins here.
    std::atomic<uint64_t> position_{0};
    uint64_t end_ = 0;
    std::mutex mutex_;
    uintptr_t notifyWindow_ = 0;
    std::vector<Signal> signals_;
};

MciSession::MciSession(std::shared_ptr<EventQueue> queue, bool silent)
    : queue_(std::move(queue)), silent_(silent) {}
// Defined here because the header only declares MciDevice, and the map's unique_ptrs need the
// complete type to delete it.
MciSession::~MciSession() = default;

// Returns kMciOk or an error number. Parameters are checked before a device is touched, so a
// failed command changes nothing; only a successful open or status fills the answer.
int MciSession::Execute(std::string_view command, uintptr_t window, std::string& answer, Event* abort) {
    answer.clear();
    std::vector<std::string> words = Words(command);
    if (words.empty()) return kMciUnknownCommand;
    const std::string verb = Fold(words[0]);
    if (words.size() < 2)
        return verb == "open" || verb == "play" || verb == "stop" || verb == "close" || verb == "status" ||
                       verb == "set" || verb == "seek" || verb == "pause" || verb == "resume" ||
                       verb == "signal"
                   ? kMciMissingParameter
                   : kMciUnknownCommand;
    // The flags after the device: "notify", "wait" and keyword-value pairs.
    bool notify = false, wait = false;
    std::vector<std::string> rest;
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string word = Fold(words[i]);
        if (word == "notify")
            notify = true;
        else if (word == "wait")
            wait = true;
        else
            rest.push_back(word);
    }
    const uintptr_t notifyWindow = notify ? window : 0;
    // Takes the first key that has a word after it and removes both from rest. Whatever remains is
    // unknown or repeated, and the commands refuse it: "play ding from 0 from 5" leaves "from 5"
    // and fails.
    auto value = [&](const char* key, std::string& out) {
        for (size_t i = 0; i + 1 < rest.size(); ++i)
            if (rest[i] == key) {
                out = rest[i + 1];
                rest.erase(rest.begin() + long(i), rest.begin() + long(i) + 2);
                return true;
            }
        return false;
    };

    if (verb == "open") {
        std::string element = words[1], type, alias;
        if (const size_t bang = element.find('!'); bang != std::string::npos) {
            type = Fold(element.substr(0, bang));
            element = element.substr(bang + 1);
        }
        // Aliases keep their spelling for the answer, but the flags were folded; take them again.
        for (size_t i = 2; i + 1 < words.size(); ++i) {
            const std::string key = Fold(words[i]);
            if (key == "type") type = Fold(words[i + 1]);
            if (key == "alias") alias = words[i + 1];
        }
        std::string ignored;
        value("type", ignored);
        value("alias", ignored);
        if (!rest.empty()) return kMciBadParameter;
        // Without a type the name must end in .wav; with type waveaudio any name will do and the
        // contents decide.
        if (type.empty()) {
            const std::string name = Fold(element);
            if (!name.ends_with(".wav")) return kMciUnsupportedType;
        } else if (type != "waveaudio") {
            return kMciUnsupportedType;
        }
        // Without an alias the file name itself, folded, becomes the device's name.
        const std::string key = Fold(alias.empty() ? element : alias);
        if (devices_.count(key)) return kMciAliasInUse;
        std::string file;
        int error = 0;
        auto wave = std::make_shared<Wave>();
        if (!ReadWholeFile(ToOsPath(element), file, error, kMaxWaveFile) || !ParseWave(file, *wave) ||
            wave->FrameBytes() == 0)
            return kMciBadFile;
        auto device = std::make_unique<MciDevice>(queue_, std::move(wave), silent_);
        device->Notify(notifyWindow, kNotifySuccessful);
        devices_[key] = std::move(device);
        answer = FormatInt(int64_t(devices_.size()));
        return kMciOk;
    }

    const std::string name = Fold(words[1]);
    // Handled before the lookup, so it succeeds with nothing open. Interrupted plays report
    // aborted from their destructors; the command itself posts nothing, even with "notify".
    if (verb == "close" && name == "all") {
        devices_.clear();
        return kMciOk;
    }
    if (verb != "play" && verb != "stop" && verb != "pause" && verb != "resume" && verb != "seek" &&
        verb != "status" && verb != "set" && verb != "close" && verb != "signal")
        return kMciUnknownCommand;
    auto found = devices_.find(name);
    if (found == devices_.end()) return kMciNotOpen;
    MciDevice& device = *found->second;
    // Turns "start", "end" or a number in the device's time format into a frame. The end itself is
    // allowed: for one second at 44100 Hz, 1000 ms is accepted, while 1001 ms gives frame 44144
    // and is refused.
    auto position = [&](const std::string& text, uint64_t& frame) {
        if (text == "start") return frame = 0, true;
        if (text == "end") return frame = device.Frames(), true;
        int32_t units;
        if (!ParseInt(text, units) || units < 0) return false;
        frame = device.FromUnits(uint64_t(units));
        return frame <= device.Frames();
    };

    if (verb == "close") {
        // Erasing destroys the device, so the aborted event of an interrupted play comes before
        // the success of the close. The reference device dangles from here on, hence the direct
        // post to the queue.
        devices_.erase(found);
        if (notifyWindow) EventPost(*queue_, {kEventMciNotify, notifyWindow, 0, kNotifySuccessful, 0});
        return kMciOk;
    }
    if (verb == "play") {
        std::string fromText, toText;
        uint64_t from = device.Position(), to = device.Frames();
        // A play that had reached the end starts over. Otherwise the current position is the
        // default, and it also counts against an explicit "to": at 2000 ms, "play ding to 500" is
        // out of range.
        if (from >= to) from = 0;
        if (value("from", fromText) && !position(fromText, from)) return kMciOutOfRange;
        if (value("to", toText) && !position(toText, to)) return kMciOutOfRange;
        if (!rest.empty()) return kMciBadParameter;
        if (from > to) return kMciOutOfRange;
        device.Play(from, to, notifyWindow);
        if (wait) device.Wait(abort);
        return kMciOk;
    }
    if (verb == "stop" || verb == "pause" || verb == "resume") {
        if (!rest.empty()) return kMciBadParameter;
        if (verb == "stop")
            device.Stop();
        else if (verb == "pause")
            device.Pause();
        else
            device.Resume();
        device.Notify(notifyWindow, kNotifySuccessful);
        return kMciOk;
    }
    if (verb == "seek") {
        std::string toText;
        uint64_t frame;
        if (!value("to", toText)) {
            if (rest.size() == 1 && (rest[0] == "start" || rest[0] == "end")) {
                toText = rest[0];
                rest.clear();
            } else {
                return kMciMissingParameter;
            }
        }
        if (!rest.empty()) return kMciBadParameter;
        if (!position(toText, frame)) return kMciOutOfRange;
        device.Seek(frame);
        device.Notify(notifyWindow, kNotifySuccessful);
        return kMciOk;
    }
    if (verb == "signal") {
        std::string atText, user;
        uint64_t frame;
        if (!value("at", atText)) return kMciMissingParameter;
        if (!position(atText, frame)) return kMciOutOfRange;
        int32_t userValue = int32_t(device.ToUnits(frame));
        if (value("uservalue", user) && !ParseInt(user, userValue)) return kMciBadParameter;
        if (!rest.empty()) return kMciBadParameter;
        // Uses the command's window whether or not "notify" was given. With window 0 the signal is
        // stored but never posted.
        device.AddSignal(frame, uintptr_t(userValue), window);
        return kMciOk;
    }
    if (verb == "set") {
        if (rest.size() != 3 || rest[0] != "time" || rest[1] != "format") return kMciBadParameter;
        if (rest[2] == "milliseconds" || rest[2] == "ms")
            device.format = TimeFormat::Milliseconds;
        else if (rest[2] == "samples")
            device.format = TimeFormat::Samples;
        else if (rest[2] == "bytes")
            device.format = TimeFormat::Bytes;
        else
            return kMciBadParameter;
        device.Notify(notifyWindow, kNotifySuccessful);
        return kMciOk;
    }
    // status
    std::string item;
    for (const std::string& w : rest) item += (item.empty() ? "" : " ") + w;
    if (item == "mode")
        answer = device.Mode();
    else if (item == "length")
        answer = FormatInt(int64_t(device.ToUnits(device.Frames())));
    else if (item == "position")
        answer = FormatInt(int64_t(device.ToUnits(device.Position())));
    else if (item == "ready")
        answer = "true";
    else if (item == "time format")
        answer = device.format == TimeFormat::Samples ? "samples"
                 : device.format == TimeFormat::Bytes ? "bytes"
                                                      : "milliseconds";
    else
        return item.empty() ? kMciMissingParameter : kMciBadParameter;
    device.Notify(notifyWindow, kNotifySuccessful);
    return kMciOk;
}

namespace {

int CommandHandler(Call& call) {
    RunContext& run = call.run;
    uintptr_t window = 0;
    if (!call.Arg(0).empty()) {
        window = ValidWindow(run, call.Arg(0));
        if (!window) return call.SyntaxError("Invalid window '%s'.", call.Arg(0));
    }
    std::string answer;
    const int error = MciOf(run).Execute(call.Arg(1), window, answer, &run.startup.abortEvent);
    if (answer.size() > kAnswerLimit) answer.resize(kAnswerLimit);
    // Set before the error check; a failed command has left the answer empty.
    call.SetResult(answer);
    if (error) return call.Fail(error, MciErrorText(error));
    return call.Succeed();
}

const BuiltinEntry kMciBuiltins[] = {
    {"mci.command", CommandHandler, 2, 2, 0},
    {"mci", CommandHandler, 2, 2, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Windows, kMciBuiltins}));

}  // namespace

}  // namespace pelk
