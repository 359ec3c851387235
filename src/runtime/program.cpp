#include "runtime/program.h"

#include "runtime/text.h"

namespace pelk {

bool NeedsExpansion(std::string_view text) {
    size_t first = text.find('%');
    return first != std::string_view::npos && text.find('%', first + 1) != std::string_view::npos;
}

Instruction& Program::Append(const BuiltinEntry* entry, std::vector<std::string> args, const std::string* file,
                             int line, uint32_t extraFlags) {
    Instruction& ins = instructions.emplace_back();
    ins.argc = static_cast<int>(args.size());
    ins.expandMask = extraFlags;
    for (int i = 0; i < ins.argc && i < 16; ++i)
        if (NeedsExpansion(args[i])) ins.expandMask |= 1u << i;
    ins.args = std::move(args);
    ins.entry = entry;
    ins.file = file;
    ins.line = line;
    return ins;
}

const std::string* Program::InternFile(std::string_view name) {
    for (const std::string& f : files_)
        if (EqualNoCase(f, name)) return &f;
    if (static_cast<int>(files_.size()) >= kMaxFiles) return nullptr;
    return &files_.emplace_back(name);
}

}  // namespace pelk
