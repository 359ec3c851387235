/*
 * Holds the per-pixel blend rules and the buffer operations built on them. DrawPane, ApplyOpacity
 * and ConvertKeyColour work out which pixels are concerned and hand whole runs to the chosen span
 * set, which must give the same results as the rules here. StretchInto samples pixel by pixel, and
 * Coverage uses the set's run finder to turn alpha into rectangles. The callers must keep each
 * buffer's pixel vector in step with its width and height, since rows are found by width alone.
 */
#include "windows/pixels.h"

#include <algorithm>

#include "windows/pixel_spans.h"

namespace pelk {

uint32_t Premultiply(uint32_t p) {
    const uint32_t a = Alpha(p);
    if (a == 255) return p;
    // With alpha 128 a red of 200 becomes 200 * 128 / 255 = 100; with alpha 0 every channel
    // becomes 0.
    return Argb(a, Red(p) * a / 255, Green(p) * a / 255, Blue(p) * a / 255);
}

void ConvertKeyColour(PixelBuffer& pane, uint32_t keyColour) {
    // The mask gives the key alpha 0, and the compare takes all 32 bits: a pixel of the key's
    // colour stays transparent only if its own alpha is 0 too.
    ChosenPixelSpans().keyColour(pane.pixels.data(), pane.pixels.size(), keyColour & 0xFFFFFF);
}

namespace {

// Standard premultiplied "over": the destination keeps its share 255 - a of every channel, so an
// empty destination adds nothing and a translucent one is not darkened twice.
uint32_t Over(uint32_t a, uint32_t r, uint32_t g, uint32_t b, uint32_t d) {
    // The callers pass channels no larger than a, and the destination's share is at most 255 - a,
    // so no sum passes 255 and carries into the next channel.
    const uint32_t rest = 255 - a;
    return Argb(a + Div255(Alpha(d) * rest), r + Div255(Red(d) * rest), g + Div255(Green(d) * rest),
                b + Div255(Blue(d) * rest));
}

}  // namespace

uint32_t BlendStraight(uint32_t s, uint32_t opacity, uint32_t d) {
    // The opacity goes into the coverage first: alpha 255 at opacity 128 gives a = 128, and a red
    // of 200 then adds 200 * 128 / 255 = 100.
    const uint32_t a = Div255(Alpha(s) * opacity);
    return Over(a, Div255(Red(s) * a), Div255(Green(s) * a), Div255(Blue(s) * a), d);
}

uint32_t BlendPremultiplied(uint32_t s, uint32_t opacity, uint32_t d) {
    const uint32_t a = Div255(Alpha(s) * opacity);
    // A premultiplied channel never exceeds its alpha; clamping keeps a malformed one from wrapping.
    auto channel = [&](uint32_t c) { return std::min(Div255(c * opacity), a); };
    return Over(a, channel(Red(s)), channel(Green(s)), channel(Blue(s)), d);
}

void DrawPane(PixelBuffer& window, const PixelBuffer& pane, int x, int y, uint32_t opacity, PaneDraw mode) {
    if (opacity == 0) return;
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    // The sums are 64-bit so that a far-off position cannot overflow. A pane 50 wide at x = -10 in
    // a window 30 wide gives x0 = 0 and x1 = 30, read from pane column 10 on.
    const int x1 = static_cast<int>(std::min<int64_t>(window.width, int64_t(x) + pane.width));
    const int y1 = static_cast<int>(std::min<int64_t>(window.height, int64_t(y) + pane.height));
    // A negative difference would turn into a huge count below.
    if (x1 <= x0) return;
    const size_t count = size_t(x1 - x0);
    const PixelSpans& spans = ChosenPixelSpans();
    for (int wy = y0; wy < y1; ++wy) {
        const uint32_t* src = &pane.pixels[size_t(wy - y) * size_t(pane.width) + size_t(x0 - x)];
        uint32_t* dst = &window.pixels[size_t(wy) * size_t(window.width) + size_t(x0)];
        switch (mode) {
            case PaneDraw::Opaque:
                spans.opaque(dst, src, count, opacity);
                break;
            case PaneDraw::KeyColour:
                spans.straight(dst, src, count, opacity);
                break;
            case PaneDraw::Premultiplied:
                spans.premultiplied(dst, src, count, opacity);
                break;
        }
    }
}

void StretchInto(PixelBuffer& dst, const PixelBuffer& src, const PixelRect& from) {
    const int fw = from.Width(), fh = from.Height();
    if (dst.Empty() || fw <= 0 || fh <= 0) return;
    // The source column of every destination column, found once instead of at every pixel; outside
    // the image the stretch reads nothing and the pane keeps a transparent pixel there.
    constexpr size_t kOutside = SIZE_MAX;
    std::vector<size_t> columns(size_t(dst.width));
    for (int x = 0; x < dst.width; ++x) {
        // The division maps each column to its nearest source to the left: 3 source columns from
        // 10 on, stretched to 6, give 10, 10, 11, 11, 12, 12.
        const int64_t sx = from.left + int64_t(x) * fw / dst.width;
        columns[size_t(x)] = sx >= 0 && sx < src.width ? size_t(sx) : kOutside;
    }
    for (int y = 0; y < dst.height; ++y) {
        const int64_t sy = from.top + int64_t(y) * fh / dst.height;
        uint32_t* out = &dst.At(0, y);
        if (sy < 0 || sy >= src.height) {
            std::fill(out, out + dst.width, 0u);
            continue;
        }
        const uint32_t* in = src.pixels.data() + size_t(sy) * size_t(src.width);
        for (size_t x = 0; x < columns.size(); ++x) out[x] = columns[x] == kOutside ? 0 : in[columns[x]];
    }
}

void ApplyOpacity(const PixelBuffer& in, uint32_t opacity, PixelBuffer& out) {
    out.width = in.width;
    out.height = in.height;
    out.pixels.resize(in.pixels.size());
    if (opacity >= 255) {
        std::copy(in.pixels.begin(), in.pixels.end(), out.pixels.begin());
        return;
    }
    ChosenPixelSpans().scale(out.pixels.data(), in.pixels.data(), in.pixels.size(), opacity);
}

std::vector<PixelRect> Coverage(const PixelBuffer& buffer) {
    if (buffer.Empty()) return {};
    std::vector<PixelRect> done;
    std::vector<PixelRect> open;  // runs of the previous row, still growing downwards
    std::vector<PixelRect> row, next;
    const CoverageRun sameCoverage = ChosenPixelSpans().coverageRun;
    const size_t width = size_t(buffer.width);
    for (int y = 0; y < buffer.height; ++y) {
        row.clear();
        const uint32_t* line = &buffer.pixels[size_t(y) * width];
        for (size_t x = sameCoverage(line, width, false); x < width;
             x += sameCoverage(line + x, width - x, false)) {
            const size_t start = x;
            // x now stands one past the run, which is the exclusive right edge; the loop step then
            // skips the gap after it.
            x += sameCoverage(line + x, width - x, true);
            row.push_back({int(start), y, int(x), y + 1});
        }
        next.clear();
        size_t j = 0;
        // Both lists are sorted by left edge, so one pass pairs them. An open rectangle with no
        // run of the same left and right edges in this row is finished; one that shares only the
        // left edge is closed by a later run or by the loop after this one.
        for (PixelRect& run : row) {
            while (j < open.size() && open[j].left < run.left) done.push_back(open[j++]);
            if (j < open.size() && open[j].left == run.left && open[j].right == run.right) {
                open[j].bottom = y + 1;
                next.push_back(open[j++]);
            } else {
                next.push_back(run);
            }
        }
        while (j < open.size()) done.push_back(open[j++]);
        open.swap(next);
    }
    // What is still open reaches the last row.
    done.insert(done.end(), open.begin(), open.end());
    return done;
}

}  // namespace pelk
