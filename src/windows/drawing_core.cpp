// The drawing messages on the main thread: each works on one pane of the window and recomposes.
#include <algorithm>

#include "windows/drawing.h"
#include "windows/window_core.h"

namespace pelk {

namespace {

// This is 67108864 pixels, so a pane of 8192 by 8192 is just allowed. SetPaneSize and ResizePane
// both apply it before a buffer is allocated.
constexpr int64_t kMaxPanePixels = int64_t(1) << 26;

// The message carries the address of a block that is a local variable of the sending handler. It
// may be used while the message is being handled, but no pointer into it may be kept.
const DrawBlock& BlockOf(intptr_t lParam) {
    return *reinterpret_cast<const DrawBlock*>(lParam);
}

PixelRect WholeImage(const DrawBlock& b) {
    return b.source ? *b.source : PixelRect{0, 0, b.image->width, b.image->height};
}

// The shape of a line, ellipse or polygon message, drawn with the pane's pen.
ShapeSpec ShapeOf(const Pane& pane, const DrawBlock& b, ShapeSpec::Kind kind) {
    ShapeSpec shape;
    shape.kind = kind;
    shape.points = b.points;
    shape.penWidth = pane.lineWidth;
    return shape;
}

}  // namespace

// Finds the pane again on this thread and also checks that it belongs to the window that got the
// message. Null means there is nothing to do, and callers must test for it before touching the
// pane.
Pane* WindowCore::PaneOf(Window& w, intptr_t lParam) {
    Pane* pane = FindPane(BlockOf(lParam).pane);
    return pane && pane->window == &w ? pane : nullptr;
}

// Stores the pen colour for later drawing and leaves existing pixels alone, so there is nothing to
// recompose. The mask drops the top byte, since drawing code adds the alpha it needs.
intptr_t WindowCore::Colour(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l)) p->color = uint32_t(BlockOf(l).value) & 0xFFFFFF;
    return 0;
}

intptr_t WindowCore::FillColour(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l)) p->fillColor = uint32_t(BlockOf(l).value) & 0xFFFFFF;
    return 0;
}

intptr_t WindowCore::KeyColour(Window& w, uintptr_t, intptr_t l) {
    Pane* p = PaneOf(w, l);
    if (!p) return 0;
    p->keyColor = uint32_t(BlockOf(l).value) & 0xFFFFFF;
    // In key-colour mode the transparent pixels hold the old key as their value and would stop
    // matching the new one. The pane is therefore cleared to the new key, which discards its
    // drawing. In image mode the key is just remembered.
    if (p->flags & kKeyColorMode) {
        ClearPixels(*p, ClipToPane(*p, nullptr));
        Compose(w);
    }
    return 0;
}

intptr_t WindowCore::LineWidth(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l)) p->lineWidth = BlockOf(l).value;
    return 0;
}

intptr_t WindowCore::TextFormat(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l)) p->textFormat = uint32_t(BlockOf(l).value);
    return 0;
}

intptr_t WindowCore::TextShadow(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l)) p->textShadow = BlockOf(l).value;
    return 0;
}

// Replaces the whole font and the shadow switch together, so nothing carries over from an earlier
// font. Text already drawn stays as it is, because the pane holds pixels and not the string.
intptr_t WindowCore::Font(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l)) {
        p->font = BlockOf(l).font;
        p->textShadow = BlockOf(l).shadow;
    }
    return 0;
}

intptr_t WindowCore::HitTest(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l)) {
        if (BlockOf(l).value)
            p->flags |= kAlphaHitTest;
        else
            p->flags &= ~kAlphaHitTest;
    }
    return 0;
}

// Replaces the pane's content with the text. It is drawn on a temporary background, and whatever
// still has that colour afterwards becomes the key colour.
intptr_t WindowCore::SetText(Window& w, uintptr_t, intptr_t l) {
    Pane* p = PaneOf(w, l);
    if (!p) return 0;
    const DrawBlock& b = BlockOf(l);
    EnterKeyColourMode(*p);
    p->flags |= kPixelsChanged;
    // The background is derived from the pen colour so that the two differ clearly in brightness.
    // Partly covered edge pixels then blend between these two colours and not toward the key
    // colour.
    const uint32_t background = TextBackground(p->color);
    FillPixels(*p, ClipToPane(*p, nullptr), background);
    // '&' is printed as it is.
    const uint32_t format = p->textFormat | 0x800;
    const FontSpec* font = p->font ? &*p->font : nullptr;
    CoverageMask mask;
    backend_.CoverText(b.text, font, format, p->bits.width, p->bits.height, mask);
    // The shadow is painted first in the fill colour and the whole buffer is moved one pixel down
    // and right. The same mask is then painted unmoved on top, leaving the shadow below and to the
    // right of the letters. The row and column vacated by the moves already hold the key colour.
    if (p->textShadow) {
        PaintCoverage(*p, mask, p->fillColor);
        ScrollPixels(*p, 1, Direction::Down, false);
        ScrollPixels(*p, 1, Direction::Right, false);
    }
    PaintCoverage(*p, mask, p->color);
    // The comparison covers all 32 bits. It works because the background and the painted pixels
    // both have alpha 0.
    for (uint32_t& px : p->bits.pixels)
        if (px == background) px = p->keyColor & 0xFFFFFF;
    Compose(w);
    return 0;
}

intptr_t WindowCore::Pixel(Window& w, uintptr_t, intptr_t l) {
    Pane* p = PaneOf(w, l);
    if (!p) return 0;
    EnterKeyColourMode(*p);
    const auto [x, y] = BlockOf(l).points.at(0);
    // A point outside the pane is ignored, though the switch to key-colour mode above has taken
    // place by then. The pixel is written with full alpha, unlike shapes and text, which leave
    // alpha 0.
    if (x >= 0 && y >= 0 && x < p->bits.width && y < p->bits.height)
        p->bits.At(x, y) = 0xFF000000u | p->color;
    Compose(w);
    return 0;
}

// Works in whichever mode the pane is in, because a fully opaque pixel is the same in straight and
// premultiplied form.
intptr_t WindowCore::Fill(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l)) {
        FillPixels(*p, ClipToPane(*p, BlockOf(l).rect), 0xFF000000u | p->fillColor);
        Compose(w);
    }
    return 0;
}

intptr_t WindowCore::Clear(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l)) {
        ClearPixels(*p, ClipToPane(*p, BlockOf(l).rect));
        Compose(w);
    }
    return 0;
}

intptr_t WindowCore::Invert(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l)) {
        InvertPixels(*p, ClipToPane(*p, BlockOf(l).rect));
        Compose(w);
    }
    return 0;
}

intptr_t WindowCore::Gradient(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l)) {
        EnterKeyColourMode(*p);
        GradientPixels(*p, ClipToPane(*p, BlockOf(l).rect), Direction(BlockOf(l).direction));
        // Gradient pixels have alpha 0, and this flag marks them as waiting for the key-colour
        // conversion.
        p->flags |= kPixelsChanged;
        Compose(w);
    }
    return 0;
}

// Common end of the line, ellipse and polygon messages. The fill goes first so that the outline
// lies over its edge; the other order would let the fill cover the inner part of the pen stroke.
void WindowCore::DrawShape(Window& w, Pane& p, const ShapeSpec& shape, bool outline, bool fill) {
    EnterKeyColourMode(p);
    CoverageMask mask;
    if (fill) {
        backend_.CoverShape(shape, false, p.bits.width, p.bits.height, mask);
        PaintCoverage(p, mask, p.fillColor);
    }
    if (outline) {
        backend_.CoverShape(shape, true, p.bits.width, p.bits.height, mask);
        PaintCoverage(p, mask, p.color);
    }
    p.flags |= kPixelsChanged;
    Compose(w);
}

intptr_t WindowCore::Line(Window& w, uintptr_t, intptr_t l) {
    // A line has no inside, so the fill is switched off and the pen colour alone is used.
    if (Pane* p = PaneOf(w, l)) DrawShape(w, *p, ShapeOf(*p, BlockOf(l), ShapeSpec::Kind::Line), true, false);
    return 0;
}

intptr_t WindowCore::Ellipse(Window& w, uintptr_t, intptr_t l) {
    const DrawBlock& b = BlockOf(l);
    if (Pane* p = PaneOf(w, l)) DrawShape(w, *p, ShapeOf(*p, b, ShapeSpec::Kind::Ellipse), b.outline, b.fill);
    return 0;
}

intptr_t WindowCore::Polygon(Window& w, uintptr_t, intptr_t l) {
    const DrawBlock& b = BlockOf(l);
    if (Pane* p = PaneOf(w, l)) DrawShape(w, *p, ShapeOf(*p, b, ShapeSpec::Kind::Polygon), b.outline, b.fill);
    return 0;
}

intptr_t WindowCore::GetPanePos(Window& w, uintptr_t, intptr_t l) {
    // Writes into the sender's own PointBlock. If the pane is not found in this window, the
    // sender's initial values remain.
    if (Pane* p = PaneOf(w, l)) *BlockOf(l).out = {p->x, p->y};
    return 0;
}

intptr_t WindowCore::SetPanePos(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l)) {
        p->x = BlockOf(l).points.at(0).first;
        p->y = BlockOf(l).points.at(0).second;
        Compose(w);
    }
    return 0;
}

intptr_t WindowCore::GetPaneSize(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l)) *BlockOf(l).out = {p->width, p->height};
    return 0;
}

intptr_t WindowCore::SetPaneSize(Window& w, uintptr_t, intptr_t l) {
    Pane* p = PaneOf(w, l);
    if (!p) return 0;
    const auto [width, height] = BlockOf(l).points.at(0);
    // The product is taken in 64 bits, since 70000 by 70000 would overflow 32. A refused size
    // leaves the pane and its pixels untouched.
    if (width < 1 || height < 1 || int64_t(width) * height > kMaxPanePixels) return 0;
    p->width = width;
    p->height = height;
    // Old content is not carried over: the new buffer starts out transparent, as the key colour in
    // key-colour mode and as 0 otherwise.
    p->bits = PixelBuffer(width, height, (p->flags & kKeyColorMode) ? (p->keyColor & 0xFFFFFF) : 0u);
    Compose(w);
    return 0;
}

// Gives the pane a new place and size and fills it with an unscaled part of the image, aligned to
// the chosen corner. A rectangle without area is skipped.
void WindowCore::ApplyPaneRect(Window& w, Pane& p, const PixelRect& r, const PixelBuffer& image, int corner) {
    const int width = r.Width(), height = r.Height();
    if (width < 1 || height < 1) return;
    --w.updateCount;
    p.x = r.left;
    p.y = r.top;
    p.width = width;
    p.height = height;
    p.bits = PixelBuffer(width, height, 0);
    // With an image 100 wide, a pane 60 wide and a right-hand corner, left is 40, so the pane
    // shows columns 40 to 99. Pixels that would fall outside the image stay transparent.
    const int left = (corner == 2 || corner == 4) ? image.width - width : 0;
    const int top = (corner == 3 || corner == 4) ? image.height - height : 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (left + x >= 0 && top + y >= 0 && left + x < image.width && top + y < image.height)
                p.bits.At(x, y) = image.At(left + x, top + y);
    ++w.updateCount;
    Compose(w);
}

intptr_t WindowCore::ResizePane(Window& w, uintptr_t, intptr_t l) {
    Pane* p = PaneOf(w, l);
    if (!p) return 0;
    const DrawBlock& b = BlockOf(l);
    EnterImageMode(*p);
    const PixelRect target = *b.rect;
    const PixelBuffer& image = *b.image;
    if (target.Width() < 1 || target.Height() < 1 ||
        int64_t(target.Width()) * target.Height() > kMaxPanePixels)
        return 0;
    // The image is cropped and never stretched, so it has to cover both the starting and the final
    // size. Going from 50 by 20 to 30 by 40 takes an image of at least 50 by 40.
    if (image.width < std::max(p->width, target.Width()) ||
        image.height < std::max(p->height, target.Height()))
        return 0;
    const PixelRect start{p->x, p->y, p->x + p->width, p->y + p->height};
    Animate(
        b.milliseconds,
        [&](double f) {
            // Each edge moves on its own and is cut to a whole pixel: from 10 to 21 at f = 0.5
            // gives 15. The closing callback applies the exact target, so this rounding does not
            // affect the final place.
            auto edge = [f](int from, int to) { return int((to - from) * f + from); };
            ApplyPaneRect(w, *p,
                          {edge(start.left, target.left), edge(start.top, target.top),
                           edge(start.right, target.right), edge(start.bottom, target.bottom)},
                          image, b.corner);
        },
        [&] { ApplyPaneRect(w, *p, target, image, b.corner); });
    return 0;
}

intptr_t WindowCore::Scroll(Window& w, uintptr_t, intptr_t l) {
    Pane* p = PaneOf(w, l);
    if (!p) return 0;
    const DrawBlock& b = BlockOf(l);
    const Direction direction = Direction(b.direction);
    const int n = b.value;
    const int extent =
        (direction == Direction::Up || direction == Direction::Down) ? p->bits.height : p->bits.width;
    // ScrollPixels has the same limits, but testing the full distance here avoids starting an
    // animation that would move nothing or push everything out.
    if (n < 1 || n >= extent) return 0;
    int done = 0;
    Animate(
        b.milliseconds,
        [&](double f) {
            // The fraction gives a total distance, and just the part not yet moved is scrolled.
            // With n = 10, f = 0.25 moves 2 and f = 0.5 moves 3 more; the closing callback then
            // moves the remaining 5.
            const int target = int(n * f);
            if (target <= done) return;
            ScrollPixels(*p, target - done, direction, b.wrap);
            done = target;
            Compose(w);
        },
        [&] {
            ScrollPixels(*p, n - done, direction, b.wrap);
            Compose(w);
        });
    return 0;
}

intptr_t WindowCore::Blit(Window& w, uintptr_t, intptr_t l) {
    Pane* p = PaneOf(w, l);
    if (!p) return 0;
    const DrawBlock& b = BlockOf(l);
    // Blending needs premultiplied image pixels. A key-colour pane is emptied by this switch,
    // while an image pane keeps its content and the new part is laid over it.
    EnterImageMode(*p);
    BlendScaled(p->bits, *b.rect, *b.image, WholeImage(b), uint32_t(std::clamp(b.value, 0, 255)));
    Compose(w);
    return 0;
}

intptr_t WindowCore::SetImage(Window& w, uintptr_t, intptr_t l) {
    Pane* p = PaneOf(w, l);
    if (!p) return 0;
    const DrawBlock& b = BlockOf(l);
    ShowImage(*p, *b.image, WholeImage(b));
    Compose(w);
    return 0;
}

intptr_t WindowCore::SetMask(Window& w, uintptr_t, intptr_t l) {
    Pane* p = PaneOf(w, l);
    if (!p) return 0;
    const DrawBlock& b = BlockOf(l);
    // A pending conversion has to run before the mask, as it sets alpha from the key colour and
    // would otherwise overwrite the mask's alpha. Clearing the flag records that it is done.
    if ((p->flags & kKeyColorMode) && (p->flags & kPixelsChanged)) {
        ConvertKeyColour(p->bits, p->keyColor);
        p->flags &= ~kPixelsChanged;
    }
    MaskPixels(*p, *b.image, WholeImage(b));
    Compose(w);
    return 0;
}

intptr_t WindowCore::DrawingMode(Window& w, uintptr_t, intptr_t l) {
    if (Pane* p = PaneOf(w, l)) SetDrawingMode(*p, BlockOf(l).value);
    return 0;
}

}  // namespace pelk
