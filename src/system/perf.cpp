// The perf module: a small catalogue of performance counters over the kernel's statistics, with the
// query, collect and format cycle scripts know.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/machine.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/records.h"
#include "runtime/values.h"

namespace pelk {

namespace {

// Status codes of the counter library, as scripts receive them.
constexpr int32_t Status(uint32_t code) {
    // Scripts receive codes as signed numbers, so those with the top bit set come out negative:
    // 0x800007D0 is -2147481648. None of them can be confused with 0, which means success here.
    return static_cast<int32_t>(code);
}
constexpr int32_t kNoMachine = Status(0x800007D0);
constexpr int32_t kNoInstance = Status(0x800007D1);
constexpr int32_t kNoObject = Status(0xC0000BB8);
constexpr int32_t kNoCounter = Status(0xC0000BB9);
constexpr int32_t kInvalidData = Status(0xC0000BBA);
constexpr int32_t kBadCounterName = Status(0xC0000BC0);
constexpr int32_t kNoData = Status(0x800007D5);

// The four Cpu sources and DiskTime are running totals that Sample stores in busy and total. The
// others are read as they stand and go to instant.
enum class Source {
    CpuBusy,
    CpuIdle,
    CpuUser,
    CpuSystem,
    Committed,
    CommittedBytes,
    CommitLimit,
    AvailBytes,
    AvailKb,
    AvailMb,
    DiskTime,
    Processes,
    Threads,
    UpTime
};

// The rate flag must agree with the branch Sample takes for the source. Value reads busy and total
// when it is set and instant when it is not, so a wrong flag would report numbers that were never
// filled in.
struct CounterDef {
    const char* name;
    Source source;
    bool rate;  // needs two samples
};

// An object with hasInstances set also needs a branch in Instances, which knows its objects by
// name. Without one, Expand finds no path for it.
struct ObjectDef {
    const char* name;
    bool hasInstances;
    std::vector<CounterDef> counters;
};

// The list is built once and stays unchanged for the life of the process. Counter keeps pointers
// to its elements, so it must not be altered after the first use.
const std::vector<ObjectDef>& Catalogue() {
    static const std::vector<ObjectDef> objects = {
        {"Processor",
         true,
         {{"% Processor Time", Source::CpuBusy, true},
          {"% Idle Time", Source::CpuIdle, true},
          {"% User Time", Source::CpuUser, true},
          {"% Privileged Time", Source::CpuSystem, true}}},
        {"Memory",
         false,
         {{"% Committed Bytes In Use", Source::Committed, false},
          {"Committed Bytes", Source::CommittedBytes, false},
          {"Commit Limit", Source::CommitLimit, false},
          {"Available Bytes", Source::AvailBytes, false},
          {"Available KBytes", Source::AvailKb, false},
          {"Available MBytes", Source::AvailMb, false}}},
        {"LogicalDisk", true, {{"% Disk Time", Source::DiskTime, true}}},
        {"System",
         false,
         {{"Processes", Source::Processes, false},
          {"Threads", Source::Threads, false},
          {"System Up Time", Source::UpTime, false}}},
    };
    return objects;
}

// One reading of everything the catalogue draws on.
struct Snapshot {
    // Running totals in kernel ticks. A single reading says nothing about load; only the
    // difference between two does.
    struct Cpu {
        uint64_t user = 0, system = 0, idle = 0, total = 0;
    };
    std::map<std::string, Cpu> cpus;             // "_Total", "0", "1", ...
    std::map<std::string, uint64_t> diskBusyMs;  // by device, and "_Total" summed
    // Sample divides the summed busy time by this, so that "_Total" becomes an average over the
    // disks.
    int diskCount = 0;
    std::map<std::string, uint64_t> memKb;
    double upSeconds = 0;
    uint64_t processes = 0, threads = 0;
    // When the snapshot was taken, in milliseconds. It is the elapsed time that disk busy time is
    // measured against.
    uint64_t atMs = 0;
};

// Splits at spaces and treats a run of them as one, so "cpu  10 20" gives three words. The words
// are views into line, so its text must outlive them.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Calls fn with a view of each line, without its newline. A last line with no newline is still
// passed, an empty line arrives as an empty view, and an empty text makes no call.
template <class Fn>
void ForEachLine(const std::string& text, Fn fn) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        fn(std::string_view(text.data() + start, end - start));
        start = end + 1;
    }
}

// Reads leading digits and stops at the first other character, so a unit or newline behind the
// number does no harm. A word without leading digits gives 0.
uint64_t Number(std::string_view word) {
    uint64_t v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

// Whole disks only: partitions would count the same busy time twice.
std::vector<std::string> Disks() {
    std::vector<std::string> disks;
    // /sys/block lists whole devices, not their partitions. Loop and RAM devices are left out as
    // well.
    for (const std::string& name : ListDirectory("/sys/block"))
        if (name.rfind("loop", 0) != 0 && name.rfind("ram", 0) != 0) disks.push_back(name);
    // TakeSnapshot looks names up with binary_search, which needs this order.
    std::sort(disks.begin(), disks.end());
    return disks;
}

// Expects a fresh Snapshot, because processes is counted up from what is there. Only an unreadable
// /proc/stat makes it fail; when another source cannot be read, its values stay at zero or absent.
bool TakeSnapshot(Snapshot& s) {
    std::string text;
    if (!ReadSmallFile("/proc/stat", text)) return false;
    ForEachLine(text, [&](std::string_view line) {
        // Takes the summary line "cpu" as well as "cpu0", "cpu1" and so on; other lines are
        // skipped.
        if (line.rfind("cpu", 0) != 0) return;
        auto w = Words(line);
        if (w.size() < 5) return;
        Snapshot::Cpu cpu;
        uint64_t fields[8] = {};
        // The columns are user, nice, system, idle, iowait, irq, softirq and steal. The guest
        // columns after them are left out, since the kernel already counts that time in user and
        // nice.
        for (size_t i = 1; i < w.size() && i <= 8; ++i) fields[i - 1] = Number(w[i]);
        cpu.user = fields[0] + fields[1];
        cpu.system = fields[2] + fields[5] + fields[6];
        cpu.idle = fields[3] + fields[4];
        // Steal counts only towards the total. For "cpu 100 5 40 800 20 3 2 10", user is 105,
        // system 45, idle 820 and total 980.
        cpu.total = cpu.user + cpu.system + cpu.idle + fields[7];
        // The summary line becomes "_Total", while "cpu3" becomes "3", the names Instances offers.
        std::string name = w[0] == "cpu" ? "_Total" : std::string(w[0].substr(3));
        s.cpus[name] = cpu;
    });
    if (ReadSmallFile("/proc/meminfo", text)) {
        ForEachLine(text, [&](std::string_view line) {
            size_t colon = line.find(':');
            if (colon == std::string_view::npos) return;
            auto w = Words(line.substr(colon + 1));
            // The key is the text before the colon and the unit is dropped: "MemAvailable:  8000
            // kB" stores 8000 under "MemAvailable".
            if (!w.empty()) s.memKb[std::string(line.substr(0, colon))] = Number(w[0]);
        });
    }
    std::vector<std::string> disks = Disks();
    s.diskCount = static_cast<int>(disks.size());
    // Set even when there are no disks, so that sampling the "_Total" instance finds an entry.
    s.diskBusyMs["_Total"] = 0;
    if (ReadSmallFile("/proc/diskstats", text)) {
        ForEachLine(text, [&](std::string_view line) {
            auto w = Words(line);
            if (w.size() < 13) return;
            std::string name(w[2]);
            if (!std::binary_search(disks.begin(), disks.end(), name)) return;
            // Word 2 is the device name and word 12 the milliseconds the device has spent doing
            // I/O since boot.
            s.diskBusyMs[name] = Number(w[12]);
            s.diskBusyMs["_Total"] += Number(w[12]);
        });
    }
    if (ReadSmallFile("/proc/uptime", text)) {
        double up = 0;
        auto w = Words(text);
        if (!w.empty() && ParseFloat(w[0], up)) s.upSeconds = up;
    }
    if (ReadSmallFile("/proc/loadavg", text)) {
        auto w = Words(text);
        if (w.size() >= 4) {
            size_t slash = w[3].find('/');
            // The fourth word is running/existing, so "2/345" means 345 threads.
            if (slash != std::string_view::npos) s.threads = Number(w[3].substr(slash + 1));
        }
    }
    // A directory in /proc whose name is all digits stands for one process.
    for (const std::string& name : ListDirectory("/proc"))
        if (!name.empty() && name[0] >= '1' && name[0] <= '9' &&
            name.find_first_not_of("0123456789") == std::string::npos)
            ++s.processes;
    s.atMs = TickMs();
    return true;
}

// object and def point into Catalogue. They have no initial value, so AddHandler must set both
// before the counter is sampled.
struct Counter {
    std::string path;
    const ObjectDef* object;
    const CounterDef* def;
    std::string instance;
    int samples = 0;
    double busy[2] = {}, total[2] = {};  // rate counters: [previous, current]
    double instant = 0;
};

// Takes a sample; false when the instance has gone.
bool Sample(Counter& c, const Snapshot& s) {
    double busy = 0, total = 0;
    switch (c.def->source) {
        case Source::CpuBusy:
        case Source::CpuIdle:
        case Source::CpuUser:
        case Source::CpuSystem: {
            auto found = s.cpus.find(c.instance);
            // Returns before anything is shifted, so a counter whose instance has gone keeps its
            // earlier samples and count.
            if (found == s.cpus.end()) return false;
            const Snapshot::Cpu& cpu = found->second;
            busy = c.def->source == Source::CpuBusy   ? double(cpu.user + cpu.system)
                   : c.def->source == Source::CpuIdle ? double(cpu.idle)
                   : c.def->source == Source::CpuUser ? double(cpu.user)
                                                      : double(cpu.system);
            total = double(cpu.total);
            break;
        }
        case Source::DiskTime: {
            auto found = s.diskBusyMs.find(c.instance);
            if (found == s.diskBusyMs.end()) return false;
            // The sum over several disks can grow faster than the clock. With 3 disks, 600 ms more
            // busy time in 1000 ms becomes 200 of 1000, or 20 %. The lower bound of 1 avoids a
            // division by zero.
            int disks = c.instance == "_Total" ? std::max(s.diskCount, 1) : 1;
            busy = double(found->second) / disks;
            total = double(s.atMs);
            break;
        }
        default: {
            // A key the kernel did not report counts as 0, so the memory counters fall back to 0
            // instead of failing.
            auto mem = [&](const char* key) {
                auto f = s.memKb.find(key);
                return f == s.memKb.end() ? 0.0 : double(f->second);
            };
            switch (c.def->source) {
                case Source::Committed:
                    // The check avoids dividing by a missing or zero limit. 3000000 kB committed
                    // of 12000000 kB gives 25.
                    c.instant = mem("CommitLimit") > 0 ? 100.0 * mem("Committed_AS") / mem("CommitLimit") : 0;
                    break;
                case Source::CommittedBytes:
                    c.instant = mem("Committed_AS") * 1024;
                    break;
                case Source::CommitLimit:
                    c.instant = mem("CommitLimit") * 1024;
                    break;
                case Source::AvailBytes:
                    c.instant = mem("MemAvailable") * 1024;
                    break;
                case Source::AvailKb:
                    c.instant = mem("MemAvailable");
                    break;
                case Source::AvailMb:
                    c.instant = mem("MemAvailable") / 1024;
                    break;
                case Source::Processes:
                    c.instant = double(s.processes);
                    break;
                case Source::Threads:
                    c.instant = double(s.threads);
                    break;
                case Source::UpTime:
                    c.instant = s.upSeconds;
                    break;
                default:
                    break;
            }
        }
    }
    // The current reading becomes the previous one before the new one is stored; in the other
    // order both slots would hold the same sample. Counters that fill instant shift zeros, which
    // Value never reads.
    c.busy[0] = c.busy[1], c.total[0] = c.total[1];
    c.busy[1] = busy, c.total[1] = total;
    ++c.samples;
    return true;
}

// The formatted value, or a status.
int32_t Value(const Counter& c, double& value) {
    // An instant counter can be read after one sample, a rate only after two, since it is the
    // change between them. Until then the status is kInvalidData and value stays untouched.
    if (!c.def->rate) {
        if (c.samples < 1) return kInvalidData;
        value = c.instant;
        return 0;
    }
    if (c.samples < 2) return kInvalidData;
    double dt = c.total[1] - c.total[0];
    double db = c.busy[1] - c.busy[0];
    // Busy going from 100 to 150 while the total goes from 1000 to 1200 gives 100 * 50 / 200 = 25.
    // Two samples with no time between them give 0, and the clamp holds the result within 0 to
    // 100.
    value = dt > 0 ? std::clamp(100.0 * db / dt, 0.0, 100.0) : 0.0;
    return 0;
}

bool Glob(std::string_view pattern, std::string_view text) {
    // star is the place of the last '*' in the pattern, and mark the text position up to which it
    // has swallowed characters.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || FoldAscii(pattern[p]) == FoldAscii(text[t]))) {
            ++p, ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last '*' takes one more character and matching resumes behind it.
            // With "*b" and "abb", the first 'b' uses up the pattern too early, so the star grows
            // to "ab" and the final 'b' matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// hasInstance tells an empty pair of parentheses from none at all, which instance alone could not.
struct ParsedPath {
    std::string object, instance, counter;
    bool hasInstance = false;
};

// "[\\machine]\Object[(Instance)]\Counter"; a status when it is not of that form or names another machine.
int32_t ParsePath(std::string_view path, ParsedPath& out) {
    if (path.rfind("\\\\", 0) == 0) {
        size_t end = path.find('\\', 2);
        if (end == std::string_view::npos) return kBadCounterName;
        std::string_view machine = path.substr(2, end - 2);
        if (machine != "." && !EqualNoCase(machine, "localhost") && !EqualNoCase(machine, HostName()))
            return kNoMachine;
        // Cuts the machine name but leaves the backslash before the object, so both forms continue
        // alike.
        path.remove_prefix(end);
    }
    if (path.empty() || path[0] != '\\') return kBadCounterName;
    path.remove_prefix(1);
    size_t open = path.find('(');
    size_t slash = path.find('\\');
    if (slash == std::string_view::npos) return kBadCounterName;
    // A parenthesis opens an instance only when it comes before the first backslash; a later one
    // belongs to the counter name.
    if (open != std::string_view::npos && open < slash) {
        // Looks for the parenthesis together with the backslash behind it, so an instance may
        // itself contain ')'. In "Processor(_Total)\% Idle Time", open is 9 and close 16, which
        // makes the instance the 6 characters from 10, and slash 17.
        size_t close = path.find(")\\", open);
        if (close == std::string_view::npos) return kBadCounterName;
        out.object = path.substr(0, open);
        out.instance = path.substr(open + 1, close - open - 1);
        out.hasInstance = true;
        slash = close + 1;
    } else {
        out.object = path.substr(0, slash);
    }
    out.counter = path.substr(slash + 1);
    if (out.object.empty() || out.counter.empty()) return kBadCounterName;
    return 0;
}

// "_Total" comes first, and AddHandler relies on that when it takes element 0. An object without
// instances gives an empty list.
std::vector<std::string> Instances(const ObjectDef& object, const Snapshot& s) {
    std::vector<std::string> names;
    if (std::string_view(object.name) == "Processor") {
        names.push_back("_Total");
        std::vector<int> cpus;
        for (const auto& [name, cpu] : s.cpus)
            if (name != "_Total") cpus.push_back(static_cast<int>(Number(name)));
        // The map orders its names as text, with "10" before "2"; sorting them as numbers restores
        // the processor order.
        std::sort(cpus.begin(), cpus.end());
        for (int cpu : cpus) names.push_back(std::to_string(cpu));
    } else if (std::string_view(object.name) == "LogicalDisk") {
        names.push_back("_Total");
        for (const std::string& disk : Disks()) names.push_back(disk);
    }
    return names;
}

// Builds a path ParsePath can read back, such as \LogicalDisk(sda)\% Disk Time. A null instance
// leaves the parentheses out.
std::string JoinPath(const ObjectDef& object, const std::string* instance, const CounterDef& counter) {
    std::string path = std::string("\\") + object.name;
    if (instance) path += "(" + *instance + ")";
    return path + "\\" + counter.name;
}

// Every catalogue path the pattern matches, or a status when none does.
int32_t Expand(const ParsedPath& pattern, const Snapshot& s, std::vector<std::string>& paths) {
    // The status records how far the best match got: no object, then an object but no counter,
    // then both but no fitting instance. It is returned only if no path was found.
    int32_t status = kNoObject;
    for (const ObjectDef& object : Catalogue()) {
        if (!Glob(pattern.object, object.name)) continue;
        if (status == kNoObject) status = kNoCounter;
        for (const CounterDef& counter : object.counters) {
            if (!Glob(pattern.counter, counter.name)) continue;
            if (status == kNoCounter) status = kNoInstance;
            if (!object.hasInstances) {
                // The pattern must have parentheses exactly when the object has instances. Both
                // \Processor\% Idle Time and \Memory(x)\Commit Limit therefore end in kNoInstance.
                if (!pattern.hasInstance) paths.push_back(JoinPath(object, nullptr, counter));
                continue;
            }
            if (!pattern.hasInstance) continue;
            for (const std::string& instance : Instances(object, s))
                if (Glob(pattern.instance, instance)) paths.push_back(JoinPath(object, &instance, counter));
        }
    }
    return paths.empty() ? status : 0;
}

// Handles start at 1 and are not given out twice, so a handle left in a script variable after its
// counter was erased finds nothing instead of another counter.
struct PerfState : ModuleState {
    bool queryOpen = false;
    std::map<uintptr_t, Counter> counters;
    uintptr_t nextHandle = 1;
};

PerfState& State(Call& call) {
    return call.run.State<PerfState>(ModuleSlot::Perf);
}

// The script's variables map a path to its handle under this name. The handlers must build it from
// the same text, since the counter is found again only through it.
std::string VarName(std::string_view path) {
    return "perf?" + std::string(path);
}

// Goes from path to variable to handle to counter, and gives null if any step fails. The pointer
// leads into the map and holds until that counter is erased.
Counter* FindCounter(Call& call, std::string_view path, uintptr_t* handleOut = nullptr) {
    const char* text = call.run.vars.Get(VarName(path));
    uintptr_t handle = 0;
    if (!text || !ParsePtr(text, handle)) return nullptr;
    auto& counters = State(call).counters;
    auto found = counters.find(handle);
    if (found == counters.end()) return nullptr;
    if (handleOut) *handleOut = handle;
    return &found->second;
}

int AddHandler(Call& call) {
    PerfState& state = State(call);
    // Opens the query before the path is checked, so it stays open even when adding the counter
    // fails.
    state.queryOpen = true;
    // Adding the same path again succeeds and keeps the existing counter with its samples.
    if (FindCounter(call, call.Arg(0))) return call.Succeed();
    ParsedPath parsed;
    int32_t status = ParsePath(call.Arg(0), parsed);
    // Expand would accept wildcards, but a counter stands for a single path, so they are refused
    // here and left to perf.search.
    if (status == 0 && (parsed.object.find_first_of("*?") != std::string::npos ||
                        parsed.counter.find_first_of("*?") != std::string::npos ||
                        parsed.instance.find_first_of("*?") != std::string::npos))
        status = kBadCounterName;
    Snapshot snapshot;
    if (!TakeSnapshot(snapshot)) return call.Fail(kNoData, "PdhCollectQueryData error.");
    std::vector<std::string> paths;
    // Serves as the check that the counter exists: status 0 means paths has at least one entry,
    // and that the object and counter sought below are in the catalogue.
    if (status == 0) status = Expand(parsed, snapshot, paths);
    if (status != 0) return call.Fail(status, "PdhAddCounter error.");
    Counter counter;
    counter.path = paths[0];
    for (const ObjectDef& object : Catalogue())
        if (EqualNoCase(object.name, parsed.object)) {
            counter.object = &object;
            for (const CounterDef& def : object.counters)
                if (EqualNoCase(def.name, parsed.counter)) counter.def = &def;
        }
    // Expand lets an instance through only for objects that have them, so the list is not empty
    // here. The loop below then replaces "_Total" with the instance asked for, in the catalogue's
    // own spelling.
    counter.instance = parsed.hasInstance ? Instances(*counter.object, snapshot)[0] : std::string();
    for (const std::string& instance : Instances(*counter.object, snapshot))
        if (EqualNoCase(instance, parsed.instance)) counter.instance = instance;
    // This first sample is the baseline for a rate, so a single perf.collect afterwards is enough
    // for perf.query to give a value.
    Sample(counter, snapshot);
    uintptr_t handle = state.nextHandle++;
    state.counters.emplace(handle, std::move(counter));
    call.run.SetPtrVar(VarName(call.Arg(0)), handle);
    return call.Succeed();
}

int DeleteHandler(Call& call) {
    PerfState& state = State(call);
    if (!state.queryOpen) return call.Fail(1, "Invalid delete for performance counter.");
    uintptr_t handle = 0;
    // A path that was never added is passed over, and the call still succeeds as long as the query
    // is open.
    if (FindCounter(call, call.Arg(0), &handle)) {
        state.counters.erase(handle);
        call.run.vars.Remove(VarName(call.Arg(0)));
    }
    // Deleting the last counter closes the query, so perf.collect fails until perf.add opens it
    // again.
    if (state.counters.empty()) state.queryOpen = false;
    return call.Succeed();
}

int CollectHandler(Call& call) {
    PerfState& state = State(call);
    if (!state.queryOpen) return call.Fail(1, "Invalid collect for performance counters.");
    Snapshot snapshot;
    if (!TakeSnapshot(snapshot)) return call.Fail(kNoData, "PdhCollectQueryData error.");
    // The counters share one snapshot, so their values belong to the same moment. One whose
    // instance has gone is passed over and keeps its last samples.
    for (auto& [handle, counter] : state.counters) Sample(counter, snapshot);
    return call.Succeed();
}

// Works only on stored samples and takes none itself, so repeated queries give the same value
// until the next perf.collect.
int QueryHandler(Call& call) {
    Counter* counter = State(call).queryOpen ? FindCounter(call, call.Arg(0)) : nullptr;
    if (!counter) return call.Fail(1, "Invalid query for performance counter.");
    double value = 0;
    int32_t status = Value(*counter, value);
    if (status != 0) {
        // A counter without enough samples gives 0 as the result and its status as the error code,
        // unlike an unknown counter, which fails.
        call.SetResultFloat(0);
        return call.SetErrorCode(status);
    }
    call.SetResultFloat(value);
    return call.Succeed();
}

int SearchHandler(Call& call) {
    std::string array(call.Arg(1));
    // Emptied before the path is parsed, so a failed search does not leave earlier matches behind.
    ArrayDestroy(call.run.vars, array);
    ParsedPath parsed;
    int32_t status = ParsePath(call.Arg(0), parsed);
    Snapshot snapshot;
    // The snapshot supplies the processor names that Expand matches the instance pattern against.
    if (status == 0 && !TakeSnapshot(snapshot)) status = kNoData;
    std::vector<std::string> paths;
    if (status == 0) status = Expand(parsed, snapshot, paths);
    if (status != 0) {
        call.SetResult("0");
        return call.SetErrorCode(status);
    }
    for (const std::string& path : paths) ArrayAppend(call.run.vars, array, path);
    ArraySetSize(call.run.vars, array, static_cast<int32_t>(paths.size()));
    call.SetResultInt(static_cast<int64_t>(paths.size()));
    return call.Succeed();
}

// The numbers are indexes into kPaths in CounterHandler, so the two lists must keep the same
// order: "disk" is 2 and picks the third path.
const KeywordTable kPerfKeywords{{"cpu", 0}, {"memory", 1}, {"disk", 2}};

int CounterHandler(Call& call) {
    static const char* const kPaths[] = {"\\Processor(_Total)\\% Processor Time",
                                         "\\Memory\\% Committed Bytes In Use",
                                         "\\LogicalDisk(_Total)\\% Disk Time"};
    int which = kPerfKeywords.Find(call.Arg(0));
    if (which < 0) return call.InvalidParameter(0);
    call.SetResult(kPaths[which]);
    return call.Succeed();
}

const BuiltinEntry kPerfBuiltins[] = {
    {"perf.add", AddHandler, 1, 1, 0},         {"perf.delete", DeleteHandler, 1, 1, 0},
    {"perf.collect", CollectHandler, 0, 0, 0}, {"perf.query", QueryHandler, 1, 1, 0},
    {"perf.search", SearchHandler, 2, 2, 0},   {"perf.counter", CounterHandler, 1, 1, 0},
};

void PerfInit(RunContext& run) {
    run.SetState(ModuleSlot::Perf, std::make_unique<PerfState>());
}

// The module's exit closes an open query.
void PerfCleanup(RunContext& run) {
    // Uses FindState and checks for null, so cleanup does nothing when no state is there. Handles
    // still held in script variables find no counter afterwards.
    if (PerfState* state = run.FindState<PerfState>(ModuleSlot::Perf)) {
        state->counters.clear();
        state->queryOpen = false;
    }
}

PELK_MODULE((ModuleDef{ModuleSlot::Perf, kPerfBuiltins, PerfInit, PerfCleanup}));

}  // namespace

}  // namespace pelk
