#pragma once
// Shape and text coverage rendered by the toolkit into 8-bit masks; the core writes the colours.
#include "windows/window_backend.h"

namespace pelk {

void QtCoverShape(const ShapeSpec& shape, bool pen, int width, int height, CoverageMask& out);
void QtCoverText(const std::string& text, const FontSpec* font, uint32_t format, int width, int height,
                 CoverageMask& out);

}  // namespace pelk
