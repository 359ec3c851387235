#pragma once
// Pane drawing on the core: the two pixel modes and their switches, and every pixel operation that
// works on a pane's buffer directly. Shapes and text arrive as coverage masks from the toolkit.
#include <cstdint>
#include <string>
#include <vector>

#include "windows/pixels.h"
#include "windows/window_core.h"

namespace pelk {

enum class Direction { Up = 0, Down = 1, Left = 2, Right = 3 };

// The rectangle clipped to the pane; null is the whole pane.
PixelRect ClipToPane(const Pane& pane, const PixelRect* rect);

// An image-mode pane becomes a key-colour pane filled with the key colour.
void EnterKeyColourMode(Pane& pane);
// A key-colour pane becomes an image pane of transparent pixels.
void EnterImageMode(Pane& pane);
// The mode switch of pane.drawing: 0 image mode, 2 opaque key-colour mode, any other key-colour mode.
void SetDrawingMode(Pane& pane, int mode);

void FillPixels(Pane& pane, const PixelRect& rect, uint32_t argb);
// The pane's transparent value: the key colour or 0.
void ClearPixels(Pane& pane, const PixelRect& rect);
void InvertPixels(Pane& pane, const PixelRect& rect);
// Two-colour linear gradient in straight colours with alpha 0 (the key-colour conversion makes it
// opaque).
void GradientPixels(Pane& pane, const PixelRect& rect, Direction direction);
// Moves the content n pixels; the rows or columns leaving one side come back on the other when wrap is
// set, else the vacated ones become transparent. Nothing happens for n < 1 or n at least the extent.
void ScrollPixels(Pane& pane, int n, Direction direction, bool wrap);

// The image's part scaled to the whole pane, which becomes an image pane showing nothing else.
void ShowImage(Pane& pane, const PixelBuffer& image, const PixelRect& from);

// Takes the pane's transparency from the alpha of the image (scaled to the whole pane).
void MaskPixels(Pane& pane, const PixelBuffer& image, const PixelRect& from);

// The background of pane.settext: the pen colour (0x00RRGGBB) with its value moved 50 points away.
uint32_t TextBackground(uint32_t rgb);

// Writes a straight colour (0x00RRGGBB) into a key-colour pane where the mask covers it. Partial
// coverage blends toward what is there, in straight colours; alpha stays 0 for the conversion.
void PaintCoverage(Pane& pane, const CoverageMask& mask, uint32_t rgb);

}  // namespace pelk
