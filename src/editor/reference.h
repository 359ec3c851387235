#pragma once
// The builtin reference for editors: one entry per builtin and statement name, taken from the
// reference pages when the engine is built (tools/reference-entries), so the installed engine needs
// no documentation folder to answer.
#include <span>
#include <string_view>

namespace pelk {

struct ReferenceEntry {
    const char* name;
    const char* params;   // as the page writes them: "text, start [, end]"; empty for none
    const char* summary;  // one line, plain text
    const char* text;     // the whole entry as Markdown
};

std::span<const ReferenceEntry> ReferenceEntries();
// The entry of a name (without regard to case), or null.
const ReferenceEntry* FindReference(std::string_view name);

}  // namespace pelk
