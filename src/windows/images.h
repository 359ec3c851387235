#pragma once
// Images, icons and waves named by file name, loaded once per run into the resource cache, and the one
// bitmap writer.
#include <string>
#include <string_view>

#include "windows/pixels.h"

namespace pelk {

class RunContext;

struct Resource {
    enum class Kind { Image, Icon, Wave };
    Kind kind = Kind::Image;
    PixelBuffer image;  // images and icons: premultiplied
    std::string bytes;  // waves: the whole file
};

// A bitmap file's bytes (with its 14-byte file header) to premultiplied pixels. The signature is only
// checked for files: a gizmo member is trusted to be a bitmap by its extension. False for anything
// malformed, never reading outside the bytes.
bool DecodeBitmap(std::string_view file, bool checkSignature, PixelBuffer& out);
// The 32-bit bitmap file of a buffer, its pixels as they are.
std::string EncodeAlphaBitmap(const PixelBuffer& buffer);
// Writes it through a temporary file beside the target; false when any step fails.
bool SaveAlphaBitmap(const std::string& osPath, const PixelBuffer& buffer);

// A JPEG file to opaque pixels; false when it cannot be decoded.
bool DecodeJpeg(std::string_view file, PixelBuffer& out);

// The cached resource of that name, loading it on first use; null when the name has no or an
// unsupported extension or the load fails (nothing is cached then). Script thread only.
const Resource* LoadResource(RunContext& run, std::string_view name);
// Removes one entry; an unknown name is ignored.
void FreeResource(RunContext& run, std::string_view name);

}  // namespace pelk
