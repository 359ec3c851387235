// The system module: processor, memory, power, hardware profile and version records, and shut-down.
#include "system/system_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "platform/environment.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/values.h"

namespace pelk {

namespace {

// The query built-ins gather facts from the kernel's text files and platform calls, and write them
// to variables named after their first argument: with "m", the total memory lands in
// "m.totalphys". Those that can fail do so before their first SetField, so a failed call leaves
// the variables as they were. Shut-down instead maps a keyword to a systemctl or loginctl command
// line and runs it. The state holds just what tests replace, and SystemInit must have stored it
// before State is called.
struct SystemState : ModuleState {
    std::string systemctl = "systemctl";
    std::string loginctl = "loginctl";
    std::string powerSupplies = "/sys/class/power_supply";
};

SystemState& State(Call& call) {
    return call.run.State<SystemState>(ModuleSlot::System);
}

// kForce shares the table so that one lookup serves both arguments; ShutdownHandler refuses it as
// the first and takes nothing else as the second.
enum ShutdownKind { kSuspend = 0, kHibernate, kLogoff, kPoweroff, kReboot, kShutdown, kForce };

const KeywordTable kSystemKeywords{
    {"suspend", kSuspend}, {"hibernate", kHibernate}, {"logoff", kLogoff}, {"poweroff", kPoweroff},
    {"reboot", kReboot},   {"shutdown", kShutdown},   {"force", kForce}};

// The field may hold dots of its own: "os.major" under "v" becomes "v.os.major".
void SetField(Call& call, std::string_view field, std::string_view value) {
    std::string name(call.Arg(0));
    name += '.';
    name += field;
    call.run.vars.Set(name, value);
}

void SetField(Call& call, std::string_view field, uint64_t value) {
    SetField(call, field, std::to_string(value));
}

// Cuts the end only. Files under /sys end their value with a newline, which would make comparisons
// such as "Mains" fail.
std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// "Name:   1234 kB" lines into numbers (/proc/meminfo pads with spaces, /proc/self/status with a tab).
std::map<std::string, uint64_t> ParseKbTable(const std::string& text) {
    std::map<std::string, uint64_t> table;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            // Reading stops at the first character that is no digit, so the unit is dropped and
            // "VmSize:  2048 kB" gives 2048. A line whose value is text is kept with 0, and a name
            // that comes twice keeps its last value.
            uint64_t value = 0;
            size_t i = colon + 1;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9')
                value = value * 10 + (line[i++] - '0');
            table[std::string(line.substr(0, colon))] = value;
        }
        start = end + 1;
    }
    return table;
}

int ProcessorInfoHandler(Call& call) {
    std::string machine = GetKernelName().machine;
    // The four-character test takes i386 to i686 as "intel"; a machine name outside the three
    // cases stays "unknown".
    const char* architecture = "unknown";
    if (machine == "x86_64")
        architecture = "amd64";
    else if (machine == "ia64")
        architecture = "intel64";
    else if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86")
        architecture = "intel";
    SetField(call, "architecture", architecture);
    SetField(call, "processormask", AffinityMask());
    SetField(call, "numprocessors", static_cast<uint64_t>(OnlineProcessors()));
    return call.Succeed();
}

int MemStatusHandler(Call& call) {
    std::string text;
    if (!ReadSmallFile("/proc/meminfo", text)) return call.Fail(1, "GlobalMemoryStatusEx error.");
    auto info = ParseKbTable(text);
    // Looking up a missing name yields 0, so the test below catches a table without this line as
    // well as a zero, and keeps the division for the load from failing.
    uint64_t total = info["MemTotal"];
    if (total == 0) return call.Fail(1, "GlobalMemoryStatusEx error.");
    // Older kernels have no MemAvailable. The name is looked for, rather than its value tested, so
    // that a true 0 is kept.
    uint64_t available = info.count("MemAvailable") ? info["MemAvailable"] : info["MemFree"];
    // The process's address space: its limit, else the 128 TiB of a 64-bit user space.
    uint64_t limit = AddressSpaceLimit();
    // The limit comes in bytes, with 0 for none, while the fields are in kB. Without a limit, a
    // 64-bit process gets 2^47 / 1024 = 137438953472 and a 32-bit one 3145728, which is 3 GiB.
    uint64_t totalVirtual =
        limit ? limit / 1024 : (sizeof(void*) == 8 ? (uint64_t{1} << 47) / 1024 : 3u << 20);
    std::string status;
    // Stays 0 when the status can't be read, and then all of the address space counts as
    // available.
    uint64_t used = 0;
    if (ReadSmallFile("/proc/self/status", status)) used = ParseKbTable(status)["VmSize"];
    // The numbers are unsigned, so available is capped at total to keep the difference from
    // wrapping. With 8000 in total and 2000 available the load is 75.
    SetField(call, "memoryload", (total - std::min(available, total)) * 100 / total);
    SetField(call, "totalphys", total);
    SetField(call, "availphys", available);
    SetField(call, "totalpagefile", total + info["SwapTotal"]);
    SetField(call, "availpagefile", available + info["SwapFree"]);
    SetField(call, "totalvirtual", totalVirtual);
    SetField(call, "availvirtual", totalVirtual - std::min(used, totalVirtual));
    SetField(call, "availextendedvirtual", uint64_t{0});
    return call.Succeed();
}

int PowerStatusHandler(Call& call) {
    const std::string& dir = State(call).powerSupplies;
    bool haveMains = false, online = false, haveBattery = false, charging = false, discharging = false;
    // -1 means that no battery told its charge; with several batteries the highest one counts.
    int capacity = -1;
    for (const std::string& name : ListDirectory(dir)) {
        std::string base = dir + "/" + name + "/", type, value;
        if (!ReadSmallFile(base + "type", type)) continue;
        type = Trim(type);
        if (type == "Mains") {
            haveMains = true;
            if (ReadSmallFile(base + "online", value) && Trim(value) == "1") online = true;
        } else if (type == "Battery") {
            // An empty battery bay is skipped before haveBattery is set. A battery without this
            // file counts as present.
            if (ReadSmallFile(base + "present", value) && Trim(value) == "0") continue;
            haveBattery = true;
            int32_t percent;
            if (ReadSmallFile(base + "capacity", value) && ParseInt(Trim(value), percent))
                capacity = std::max(capacity, std::clamp(percent, 0, 100));
            if (ReadSmallFile(base + "status", value)) {
                value = Trim(value);
                charging = charging || value == "Charging";
                discharging = discharging || value == "Discharging";
            }
        }
    }
    // No supply at all is a desktop on the mains.
    const char* ac = "online";
    // A mains supply decides by itself, and one that is online is enough. Without one the
    // batteries are asked, and one discharging outweighs another charging.
    if (haveMains)
        ac = online ? "online" : "offline";
    else if (haveBattery)
        ac = discharging ? "offline" : (charging ? "online" : "unknown");
    int flag = 128;
    if (haveBattery) {
        flag = 0;
        if (capacity > 66) flag |= 1;
        // The lower bound keeps the unknown charge of -1 from counting as a low one.
        if (capacity >= 0 && capacity < 33) flag |= 2;
        if (capacity >= 0 && capacity < 5) flag |= 4;
        if (charging) flag |= 8;
    }
    const char* battery = "unknown";
    switch (flag) {
        case 1:
            battery = "high";
            break;
        case 2:
            battery = "low";
            break;
        case 4:
            battery = "critical";
            break;
        case 8:
            battery = "charging";
            break;
        case 128:
            battery = "n/a";
            break;
    }
    SetField(call, "acpower", ac);
    SetField(call, "battery", battery);
    SetField(call, "batterylife",
             haveBattery && capacity >= 0 ? std::to_string(capacity) : std::string("unknown"));
    return call.Succeed();
}

int HwProfileHandler(Call& call) {
    std::string id;
    // The second place is tried only when the first can't be read.
    if (!ReadSmallFile("/etc/machine-id", id) && !ReadSmallFile("/var/lib/dbus/machine-id", id))
        return call.Fail(1, "GetCurrentHwProfile error.");
    id = Trim(id);
    // The cuts below need exactly 32 characters, grouped 8-4-4-4-12:
    // 0123456789abcdef0123456789abcdef becomes {01234567-89ab-cdef-0123-456789abcdef}. Only the
    // length is checked, after Trim has taken off the newline.
    if (id.size() != 32) return call.Fail(1, "GetCurrentHwProfile error.");
    std::string guid = "{" + id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" +
                       id.substr(16, 4) + "-" + id.substr(20) + "}";
    SetField(call, "dockstatus", "unknown");
    SetField(call, "profileguid", guid);
    SetField(call, "profilename", "Default");
    return call.Succeed();
}

int OsVersionHandler(Call& call) {
    KernelName kernel = GetKernelName();
    if (kernel.release.empty()) return call.Fail(1, "GetVersionEx error.");
    // Up to three numbers parted by dots are read, and the first other character ends the reading.
    // "12.34.5-x" gives 12, 34 and 5, while "12.34-x" leaves the build at 0.
    uint64_t numbers[3] = {0, 0, 0};
    size_t i = 0;
    for (int n = 0; n < 3 && i < kernel.release.size(); ++n) {
        while (i < kernel.release.size() && kernel.release[i] >= '0' && kernel.release[i] <= '9')
            numbers[n] = numbers[n] * 10 + (kernel.release[i++] - '0');
        if (i >= kernel.release.size() || kernel.release[i] != '.') break;
        ++i;
    }
    SetField(call, "os.major", numbers[0]);
    SetField(call, "os.minor", numbers[1]);
    SetField(call, "os.name", "unknown");  // the table names only the other system's versions
    SetField(call, "os.build", numbers[2]);
    SetField(call, "servicepack.major", uint64_t{0});
    SetField(call, "servicepack.minor", uint64_t{0});
    SetField(call, "servicepack.name", "");
    return call.Succeed();
}

int ShutdownHandler(Call& call) {
    int kind = kSystemKeywords.Find(call.Arg(0));
    if (kind < 0 || kind == kForce) return call.Unrecognized(0);
    bool force = false;
    if (call.HasArg(1)) {
        if (kSystemKeywords.Find(call.Arg(1)) != kForce) return call.Unrecognized(1);
        // Only the systemctl commands change with this; a forced logoff runs the same command as a
        // plain one.
        force = true;
    }
    SystemState& state = State(call);
    std::vector<std::string> argv;
    switch (kind) {
        case kSuspend:
            argv = {state.systemctl, "suspend"};
            break;
        case kHibernate:
            argv = {state.systemctl, "hibernate"};
            break;
        case kReboot:
            argv = {state.systemctl, "reboot"};
            break;
        case kPoweroff:
        case kShutdown:
            argv = {state.systemctl, "poweroff"};
            break;
        case kLogoff: {
            // With a session id just that session ends. Without one loginctl ends the user by
            // number, which closes all of that user's sessions.
            const std::optional<std::string> session = GetEnvironmentVariable("XDG_SESSION_ID");
            if (session && !session->empty())
                argv = {state.loginctl, "terminate-session", *session};
            else
                argv = {state.loginctl, "terminate-user", std::to_string(UserId())};
            break;
        }
    }
    // Forced: programs holding inhibitor locks are not asked.
    if (force && kind != kLogoff) argv.push_back("--check-inhibitors=no");
    SpawnRequest request;
    request.argv = std::move(argv);
    request.env = CopyEnvironment();
    int status = 0;
    int error = RunProgram(request, call.run.startup.abortEvent, status);
    // An abort while the program runs is not reported as a failure of the request.
    if (error == ECANCELED) return kContinue;  // aborted
    // A program that could not be run and one that ended with a nonzero status fail alike; the
    // message depends on whether a sleep or a shut-down was asked for.
    if (error || status != 0)
        return call.Fail(1, kind == kSuspend || kind == kHibernate ? "SetSystemPowerState error."
                                                                   : "ExitWindowsEx error.");
    return call.Succeed();
}

const BuiltinEntry kSystemBuiltins[] = {
    {"system.getprocessorinfo", ProcessorInfoHandler, 1, 1, 0},
    {"system.getpowerstatus", PowerStatusHandler, 1, 1, 0},
    {"system.shutdown", ShutdownHandler, 1, 2, 0},
    {"system.getmemstatus", MemStatusHandler, 1, 1, 0},
    {"system.gethwprofile", HwProfileHandler, 1, 1, 0},
    {"system.getosversion", OsVersionHandler, 1, 1, 0},
};

void SystemInit(RunContext& run) {
    run.SetState(ModuleSlot::System, std::make_unique<SystemState>());
}

PELK_MODULE((ModuleDef{ModuleSlot::System, kSystemBuiltins, SystemInit}));

}  // namespace

void SetPowerCommands(RunContext& run, std::string systemctl, std::string loginctl) {
    SystemState& state = run.State<SystemState>(ModuleSlot::System);
    state.systemctl = std::move(systemctl);
    state.loginctl = std::move(loginctl);
}

// PowerStatusHandler adds the slashes itself, so the path needs none at its end.
void SetPowerSupplyDirectory(RunContext& run, std::string directory) {
    run.State<SystemState>(ModuleSlot::System).powerSupplies = std::move(directory);
}

}  // namespace pelk
