// The resource cache and the image builtins: images, icons and waves loaded once per run, each named
// by the hidden variable "res?<name>" that holds the handle of its entry.
#include "windows/images.h"

#include <memory>
#include <unordered_map>

#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/text.h"
#include "runtime/values.h"
#include "storage/gizmo_archive.h"
#include "windows/gui.h"
#include "windows/window_backend.h"

namespace pelk {

namespace {

// 256 MiB, the most that is read from one file.
constexpr size_t kMaxResourceFile = 256u << 20;
constexpr std::string_view kPrefix = "res?";

struct ImagesState : ModuleState {
    // Each resource has its own allocation, so pointers handed out by LoadResource survive growth
    // of the map and end only when the entry is erased.
    std::unordered_map<uintptr_t, std::unique_ptr<Resource>> entries;
    // Counts up and is not reused, so a handle left over from a freed entry finds nothing instead
    // of another resource.
    uintptr_t nextHandle = 0x52000;
};

ImagesState& StateOf(RunContext& run) {
    return run.State<ImagesState>(ModuleSlot::Image);
}

// The text after the last dot in lower case: "a.b.BMP" gives "bmp". The result is empty without a
// dot or when the dot comes last. A dot in a directory counts too, but "dir.x/file" gives
// "x/file", which matches no known type.
std::string Extension(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
    return ext;
}

// Relative names are found next to the script, whatever the current directory is by now.
std::string FilePath(RunContext& run, std::string_view name) {
    std::string path = ToOsPath(name);
    // An empty path is passed on unchanged so that ReadFileBytes can refuse it instead of reading
    // the script's directory.
    if (path.empty() || path[0] == '/') return path;
    return run.scriptDirectory + (run.scriptDirectory.ends_with('/') ? "" : "/") + path;
}

bool ReadFileBytes(RunContext& run, std::string_view name, std::string& bytes) {
    const std::string path = FilePath(run, name);
    int error;
    return !path.empty() && ReadWholeFile(path, bytes, error, kMaxResourceFile);
}

bool ReadGizmoMember(RunContext& run, std::string_view name, std::string& bytes) {
    const char* gizmo = run.vars.Get("gizmo.path");
    // Without a gizmo path, or with an empty one, this is false and the caller goes on to the
    // file.
    return gizmo && *gizmo && GizmoLoadMember(gizmo, std::string(name), bytes);
}

bool DecodeIconBytes(const std::string& bytes, PixelBuffer& out) {
    bool ok = false;
    std::string error;
    // Icons are decoded by the toolkit, so the first one loads the plugin and waits for the main
    // thread. If that fails, or there is no window backend, ok stays false and the error text is
    // dropped.
    RunOnGui(
        [&](GuiToolkit& toolkit) {
            if (WindowBackend* backend = toolkit.Windows()) ok = backend->DecodeIcon(bytes, out);
        },
        error);
    return ok;
}

// Looks in the gizmo first and then on disk; the file is also tried when the member exists but
// does not decode. JPEG images come from disk only.
std::unique_ptr<Resource> Load(RunContext& run, std::string_view name, const std::string& ext) {
    auto resource = std::make_unique<Resource>();
    std::string bytes;
    if (ext == "bmp") {
        if (ReadGizmoMember(run, name, bytes) && DecodeBitmap(bytes, false, resource->image)) return resource;
        if (ReadFileBytes(run, name, bytes) && DecodeBitmap(bytes, true, resource->image)) return resource;
    } else if (ext == "jpg" || ext == "jpeg") {
        if (ReadFileBytes(run, name, bytes) && DecodeJpeg(bytes, resource->image)) return resource;
    } else if (ext == "ico") {
        resource->kind = Resource::Kind::Icon;
        if (ReadGizmoMember(run, name, bytes) && DecodeIconBytes(bytes, resource->image)) return resource;
        if (ReadFileBytes(run, name, bytes) && DecodeIconBytes(bytes, resource->image)) return resource;
    } else if (ext == "wav") {
        resource->kind = Resource::Kind::Wave;
        // Waves are kept as raw bytes and are not checked here.
        if (ReadGizmoMember(run, name, resource->bytes) || ReadFileBytes(run, name, resource->bytes))
            return resource;
    }
    return nullptr;
}

// A hit needs both the variable and the entry its value names. If the value does not parse or its
// entry is gone, this is a miss and LoadResource loads the resource again.
Resource* Cached(RunContext& run, std::string_view variable) {
    uintptr_t handle;
    const char* value = run.vars.Get(variable);
    if (!value || !ParsePtr(value, handle)) return nullptr;
    ImagesState& state = StateOf(run);
    auto found = state.entries.find(handle);
    return found == state.entries.end() ? nullptr : found->second.get();
}

void FreeVariable(RunContext& run, std::string_view variable) {
    uintptr_t handle;
    if (const char* value = run.vars.Get(variable); value && ParsePtr(value, handle))
        StateOf(run).entries.erase(handle);
    // Removed even when its value names no entry, so no stale name stays behind.
    run.vars.Remove(variable);
}

int ImageSizeHandler(Call& call) {
    const Resource* image = LoadResource(call.run, call.Arg(0));
    // A wave loads successfully but has no pixels to measure, so it is reported like a failed
    // load.
    if (!image || image->kind == Resource::Kind::Wave) return call.Fail(1, "Error loading image.");
    call.run.SetIntVar(call.Arg(1), image->image.width);
    call.run.SetIntVar(call.Arg(2), image->image.height);
    return call.Succeed();
}

int SupportedHandler(Call& call) {
    // The added dot lets a bare "bmp" through Extension; ".bmp" and "photo.bmp" give the same
    // result.
    const std::string ext = Extension(std::string(".") + std::string(call.Arg(0)));
    // Must list the same extensions as Load.
    call.SetResultBool(ext == "bmp" || ext == "wav" || ext == "ico" || ext == "jpg" || ext == "jpeg");
    return kContinue;
}

int FreeHandler(Call& call) {
    if (call.Argc() > 0) {
        FreeResource(call.run, call.Arg(0));
        return kContinue;
    }
    // Without an argument every cached resource goes, found through the variables' common prefix.
    for (const std::string& variable : call.run.vars.NamesWithPrefix(kPrefix))
        FreeVariable(call.run, variable);
    return kContinue;
}

const BuiltinEntry kImageBuiltins[] = {
    {"image.size", ImageSizeHandler, 3, 3, 0},
};

const BuiltinEntry kResourceBuiltins[] = {
    {"resource.supported", SupportedHandler, 1, 1, 0},
    {"resource.free", FreeHandler, 0, 1, 0},
};

void ImagesInit(RunContext& run) {
    // StateOf depends on this having run, for the resource builtins as well, although they are
    // registered under another slot.
    run.SetState(ModuleSlot::Image, std::make_unique<ImagesState>());
}

PELK_MODULE((ModuleDef{ModuleSlot::Image, kImageBuiltins, ImagesInit}));
PELK_MODULE((ModuleDef{ModuleSlot::Settings, kResourceBuiltins}));

}  // namespace

const Resource* LoadResource(RunContext& run, std::string_view name) {
    // The name is used as written, so "a.bmp" and "./a.bmp" are loaded and cached separately.
    std::string variable(kPrefix);
    variable += name;
    if (const Resource* cached = Cached(run, variable)) return cached;
    const std::string ext = Extension(name);
    if (ext.empty()) return nullptr;
    std::unique_ptr<Resource> loaded = Load(run, name, ext);
    if (!loaded) return nullptr;
    ImagesState& state = StateOf(run);
    const uintptr_t handle = state.nextHandle++;
    // Taken before the move, after which loaded is null.
    const Resource* result = loaded.get();
    state.entries.emplace(handle, std::move(loaded));
    run.SetPtrVar(variable, handle);
    return result;
}

// Pointers obtained earlier from LoadResource for this name must not be used afterwards.
void FreeResource(RunContext& run, std::string_view name) {
    std::string variable(kPrefix);
    variable += name;
    FreeVariable(run, variable);
}

}  // namespace pelk
