/*
 * Looks up a reference entry by scanning them all, ignoring case; first match wins.
 */
#include "editor/reference.h"

#include "runtime/text.h"

namespace pelk {

const ReferenceEntry* FindReference(std::string_view name) {
    for (const ReferenceEntry& entry : ReferenceEntries())
        if (EqualNoCase(entry.name, name)) return &entry;
    return nullptr;
}

}  // namespace pelk
