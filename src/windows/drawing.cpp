// The drawing builtins: parameters are checked here on the script thread, the pixels are changed by
// the window's drawing messages on the main thread.
#include "windows/drawing.h"

#include <optional>

#include "runtime/call.h"
#include "runtime/colour_text.h"
#include "runtime/module_table.h"
#include "runtime/values.h"
#include "windows/pane_args.h"
#include "windows/windows.h"

namespace pelk {

namespace {

// The cache reserves this many points up front in PolyHandler, and a further point beyond it is
// refused with an error.
constexpr size_t kMaxCachedPoints = 256;
// A longer face name is cut to this length, not rejected.
constexpr size_t kMaxFaceName = 31;

// The numbers must stay equal to the Direction enumerators, because the drawing messages cast them
// straight to that type.
const KeywordTable kDirections{{"up", 0}, {"down", 1}, {"left", 2}, {"right", 3}};
const KeywordTable kShapeModes{{"outline", 1}, {"fill", 2}};
// Numbering starts at 1, so ResizeHandler can reject everything below that. ApplyPaneRect relies
// on the values: 2 and 4 align to the image's right edge, 3 and 4 to its bottom edge.
const KeywordTable kCorners{{"topleft", 1}, {"topright", 2}, {"bottomleft", 3}, {"bottomright", 4}};
// The bottom and vcenter words carry the singleline bit 32 themselves, so "bottom" on its own
// gives 40 and a script need not add "singleline".
const KeywordTable kTextLayout{
    {"left", 0},
    {"top", 0},
    {"right", 2},
    {"center", 1},
    {"bottom", 8 | 32},
    {"vcenter", 4 | 32},
    {"wordbreak", 16},
    {"singleline", 32},
    {"expandtabs", 64},
    {"path_ellipsis", 0x4000},
    {"end_ellipsis", 0x8000},
    {"word_ellipsis", 0x40000},
};
// Weights; "normal" is the font's 400 here, whatever it means to the cursor builtins.
const KeywordTable kFontOptions{{"thin", 100},   {"light", 300},    {"normal", 400},
                                {"medium", 500}, {"bold", 700},     {"black", 900},
                                {"italic", -2},  {"underline", -3}, {"shadow", -4}};

// Packs the colour as 0x00RRGGBB, the layout the pane colours use: red 255, green 128, blue 0
// becomes 0xFF8000. On failure out is untouched and code holds the value the handler must return.
bool RgbArg(Call& call, int i, int& out, int& code) {
    Rgb rgb;
    if (ParseColourText(call.Arg(i), rgb)) {
        out = int((uint32_t(rgb.red) << 16) | (uint32_t(rgb.green) << 8) | rgb.blue);
        return true;
    }
    code = call.SyntaxError("Invalid RGB '%s'.", call.Arg(i));
    return false;
}

// An optional rectangle at argument i: absent leaves field null (the whole pane).
bool OptionalRectArg(Call& call, int i, PixelRect& rect, const PixelRect*& field, int& code) {
    if (call.Argc() <= i) return true;
    if (!RectArg(call, i, rect, code)) return false;
    field = &rect;
    return true;
}

// The outline and fill keywords from argument first on; no keyword is an outline.
bool ShapeMode(Call& call, int first, DrawBlock& block, int& code) {
    int mode = 0;
    for (int i = first; i < call.Argc(); ++i) {
        const int m = kShapeModes.Find(call.Arg(i));
        if (m < 0) {
            code = call.InvalidParameter(i);
            return false;
        }
        mode |= m;
    }
    if (first >= call.Argc()) mode = 1;
    block.outline = mode & 1;
    block.fill = mode & 2;
    return true;
}

// pane.color, pane.fillcolor and pane.keycolor.
int ColourHandler(Call& call, uint32_t message, uint32_t Pane::*field) {
    PaneTarget t;
    int code;
    if (!PaneArg(call, t, code)) return code;
    if (call.Argc() < 2) {
        uint32_t value = 0;
        // The value is copied out inside the callback and formatted afterwards. If the pane can no
        // longer be found, value stays 0 and the script reads black.
        WithWindowCore(call.run, [&](WindowCore& core) {
            if (Pane* p = core.FindPane(t.pane)) value = p->*field;
        });
        call.SetResult(FormatColourText({uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)}));
        return kContinue;
    }
    DrawBlock block;
    if (!RgbArg(call, 1, block.value, code)) return code;
    return SendToPane(call, t, message, block);
}

int PenColourHandler(Call& call) {
    return ColourHandler(call, kMsgColour, &Pane::color);
}
int FillColourHandler(Call& call) {
    return ColourHandler(call, kMsgFillColour, &Pane::fillColor);
}
int KeyColourHandler(Call& call) {
    return ColourHandler(call, kMsgKeyColour, &Pane::keyColor);
}

// pane.linewidth and pane.drawing: a pane and a number.
int NumberHandler(Call& call, uint32_t message) {
    PaneTarget t;
    DrawBlock block;
    int code;
    if (!PaneArg(call, t, code) || !NumericArg(call, 1, block.value, code)) return code;
    return SendToPane(call, t, message, block);
}

int LineWidthHandler(Call& call) {
    return NumberHandler(call, kMsgLineWidth);
}

// Collects a complete font from the face, the size and any option words, then sends it in one
// message. The first bad word returns before the send, so a failed call leaves the pane's font as
// it was.
int SetFontHandler(Call& call) {
    PaneTarget t;
    int code;
    if (!PaneArg(call, t, code)) return code;
    DrawBlock block;
    FontSpec& font = block.font;
    font.face = std::string(call.Arg(1).substr(0, kMaxFaceName));
    int32_t size;
    if (!NumericArg(call, 2, size, code, "Invalid font size '%s'.")) return code;
    font.height = -size;
    for (int i = 3; i < call.Argc(); ++i) {
        const std::string_view word = call.Arg(i);
        // Table words are tried first: a positive result is a weight, and the values from -2 down
        // are styles. What is left may be an "e" or "o" followed by a number, in either case. With
        // two weights, the later one wins.
        const int option = kFontOptions.Find(word);
        int32_t degrees;
        if (option > 0) {
            font.weight = option;
        } else if (option == -2) {
            font.italic = true;
        } else if (option == -3) {
            font.underline = true;
        } else if (option == -4) {
            // The shadow is a property of the pane and not of the font, so it travels beside the
            // FontSpec. The font message stores it every time, which means a call without "shadow"
            // switches an earlier shadow off.
            block.shadow = 1;
        } else if (!word.empty() && (word[0] == 'e' || word[0] == 'E')) {
            if (!ParseInt(word.substr(1), degrees)) return call.SyntaxError("Invalid escapement '%s'.", word);
            // Degrees are turned into tenths of a degree: "e45" is stored as 450.
            font.escapement = degrees * 10;
        } else if (!word.empty() && (word[0] == 'o' || word[0] == 'O')) {
            if (!ParseInt(word.substr(1), degrees))
                return call.SyntaxError("Invalid orientation '%s'.", word);
            font.orientation = degrees * 10;
        } else {
            return call.InvalidParameter(i);
        }
    }
    return SendToPane(call, t, kMsgFont, block);
}

// Without any layout word the value sent is the block's initial one. An unknown word returns
// before the send, so the pane keeps its earlier layout.
int AlignTextHandler(Call& call) {
    PaneTarget t;
    int code;
    if (!PaneArg(call, t, code)) return code;
    DrawBlock block;
    for (int i = 1; i < call.Argc(); ++i) {
        const int flags = kTextLayout.Find(call.Arg(i));
        if (flags < 0) return call.InvalidParameter(i);
        block.value += flags;
    }
    return SendToPane(call, t, kMsgTextFormat, block);
}

int SetTextHandler(Call& call) {
    PaneTarget t;
    int code;
    if (!PaneArg(call, t, code)) return code;
    DrawBlock block;
    block.text = std::string(call.Arg(1));
    return SendToPane(call, t, kMsgSetText, block);
}

// pane.pixel, pane.setpos and pane.setsize: a pane and two numbers.
int PairHandler(Call& call, uint32_t message) {
    PaneTarget t;
    int32_t x, y;
    int code;
    if (!PaneArg(call, t, code) || !NumericArg(call, 1, x, code) || !NumericArg(call, 2, y, code))
        return code;
    DrawBlock block;
    block.points = {{x, y}};
    return SendToPane(call, t, message, block);
}

int PixelHandler(Call& call) {
    return PairHandler(call, kMsgPixel);
}
int SetPosHandler(Call& call) {
    return PairHandler(call, kMsgSetPanePos);
}
int SetSizeHandler(Call& call) {
    return PairHandler(call, kMsgSetPaneSize);
}

// Here the block carries an address for the answer, and the main thread writes through it. The
// variables are set after the send, so this depends on the message having been handled by the time
// SendToPane returns.
int GetPairHandler(Call& call, uint32_t message) {
    PaneTarget t;
    int code;
    if (!PaneArg(call, t, code)) return code;
    PointBlock out;
    DrawBlock block;
    block.out = &out;
    SendToPane(call, t, message, block);
    call.run.SetIntVar(call.Arg(1), out.x);
    call.run.SetIntVar(call.Arg(2), out.y);
    return call.Succeed();
}

int GetPosHandler(Call& call) {
    return GetPairHandler(call, kMsgGetPanePos);
}
int GetSizeHandler(Call& call) {
    return GetPairHandler(call, kMsgGetPaneSize);
}

// Sends both end points in the order given, start first. The colour and pen width are not sent, as
// the message takes them from the pane when it draws.
int LineHandler(Call& call) {
    PaneTarget t;
    int32_t v[4];
    int code;
    if (!PaneArg(call, t, code)) return code;
    for (int i = 0; i < 4; ++i)
        if (!NumericArg(call, i + 1, v[i], code)) return code;
    DrawBlock block;
    block.points = {{v[0], v[1]}, {v[2], v[3]}};
    return SendToPane(call, t, kMsgLine, block);
}

// pane.fill, pane.clear and pane.invert: a pane and an optional rectangle.
int AreaHandler(Call& call, uint32_t message) {
    PaneTarget t;
    int code;
    if (!PaneArg(call, t, code)) return code;
    PixelRect rect;
    DrawBlock block;
    if (!OptionalRectArg(call, 1, rect, block.rect, code)) return code;
    return SendToPane(call, t, message, block);
}

int FillHandler(Call& call) {
    return AreaHandler(call, kMsgFill);
}
int ClearHandler(Call& call) {
    return AreaHandler(call, kMsgClear);
}
int InvertHandler(Call& call) {
    return AreaHandler(call, kMsgInvert);
}

int EllipseHandler(Call& call) {
    PaneTarget t;
    PixelRect r;
    DrawBlock block;
    int code;
    if (!PaneArg(call, t, code) || !RectArg(call, 1, r, code) || !ShapeMode(call, 2, block, code))
        return code;
    // An ellipse is described by two opposite corners of its bounding box, the same form
    // CircleHandler produces.
    block.points = {{r.left, r.top}, {r.right, r.bottom}};
    return SendToPane(call, t, kMsgEllipse, block);
}

int CircleHandler(Call& call) {
    PaneTarget t;
    int32_t v[3];
    DrawBlock block;
    int code;
    if (!PaneArg(call, t, code)) return code;
    for (int i = 0; i < 3; ++i)
        if (!NumericArg(call, i + 1, v[i], code, "Invalid numeric parameter '%s'.")) return code;
    if (!ShapeMode(call, 4, block, code)) return code;
    // The box is worked out in 64 bits, because centre plus radius may not fit in 32. Centre 10
    // with radius 4 gives the edges 6 and 14, while centre 2147483647 with radius 1 has its far
    // edge held at 2147483647.
    const int64_t cx = v[0], cy = v[1], r = v[2];
    auto narrow = [](int64_t x) { return int(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)); };
    block.points = {{narrow(cx - r), narrow(cy - r)}, {narrow(cx + r), narrow(cy + r)}};
    return SendToPane(call, t, kMsgEllipse, block);
}

// Three uses share this builtin: one argument empties the cache, two numbers after the name's
// first slot add a point, and otherwise the cached points are drawn on a pane. The first argument
// is not looked at when clearing or adding.
int PolyHandler(Call& call) {
    std::vector<std::pair<int, int>>& cache = PointCache(call.run);
    if (call.Argc() == 1) {
        cache.clear();
        return call.Succeed();
    }
    int32_t x, y;
    // Both values must parse as numbers. A call such as pane, "outline", "fill" also has three
    // arguments, but its words fail to parse and it goes on to the drawing branch.
    if (call.Argc() == 3 && ParseInt(call.Arg(1), x) && ParseInt(call.Arg(2), y)) {
        if (cache.size() >= kMaxCachedPoints) return call.SyntaxError("Point cache is full.");
        if (cache.capacity() < kMaxCachedPoints) cache.reserve(kMaxCachedPoints);
        cache.emplace_back(x, y);
        return call.Succeed();
    }
    PaneTarget t;
    DrawBlock block;
    int code;
    if (!PaneArg(call, t, code) || !ShapeMode(call, 1, block, code)) return code;
    if (cache.size() < 2) return call.SyntaxError("Less than 2 points are cached.");
    // The points are copied and the cache is kept, so the same polygon can be drawn again, for
    // example on another pane, until a script clears it.
    block.points = cache;
    return SendToPane(call, t, kMsgPolygon, block);
}

// The rectangle is the third argument, so a script that wants one has to name a direction as well.
// Without a direction the block's initial one is sent.
int GradientHandler(Call& call) {
    PaneTarget t;
    int code;
    if (!PaneArg(call, t, code)) return code;
    DrawBlock block;
    if (call.Argc() > 1) {
        block.direction = kDirections.Find(call.Arg(1));
        if (block.direction < 0) return call.InvalidParameter(1);
    }
    PixelRect rect;
    if (!OptionalRectArg(call, 2, rect, block.rect, code)) return code;
    return SendToPane(call, t, kMsgGradient, block);
}

int HitTestHandler(Call& call) {
    PaneTarget t;
    int code;
    if (!PaneArg(call, t, code)) return code;
    DrawBlock block;
    // The switch becomes 1 or 0: whatever IsFalse does not count as false turns alpha hit testing
    // on.
    block.value = !IsFalse(call.Arg(1));
    return SendToPane(call, t, kMsgHitTest, block);
}

// Checks pane, rectangle, image, corner and duration in that order, so the first bad argument is
// the one reported. Whether the image is large enough is decided later by the message, which needs
// the pane's current size.
int ResizeHandler(Call& call) {
    PaneTarget t;
    PixelRect rect;
    DrawBlock block;
    int code;
    if (!PaneArg(call, t, code) || !RectArg(call, 1, rect, code) || !PaneImage(call, 2, block.image, code))
        return code;
    block.rect = &rect;
    block.corner = kCorners.Find(call.Arg(3));
    if (block.corner < 1) return call.InvalidParameter(3);
    if (call.Argc() > 4 && !NumericArg(call, 4, block.milliseconds, code)) return code;
    return SendToPane(call, t, kMsgResizePane, block);
}

// Takes a distance, a direction, a wrap switch and an optional duration. The distance is not
// compared with the pane here; the message ignores one below 1 or as large as the pane's extent.
int ScrollHandler(Call& call) {
    PaneTarget t;
    DrawBlock block;
    int code;
    if (!PaneArg(call, t, code) || !NumericArg(call, 1, block.value, code)) return code;
    block.direction = kDirections.Find(call.Arg(2));
    if (block.direction < 0) return call.InvalidParameter(2);
    block.wrap = !IsFalse(call.Arg(3));
    if (call.Argc() > 4 && !NumericArg(call, 4, block.milliseconds, code)) return code;
    return SendToPane(call, t, kMsgScroll, block);
}

int BltHandler(Call& call) {
    PaneTarget t;
    PixelRect to, from;
    DrawBlock block;
    int code;
    if (!PaneArg(call, t, code) || !RectArg(call, 1, to, code) || !PaneImage(call, 2, block.image, code) ||
        !RectArg(call, 3, from, code))
        return code;
    block.rect = &to;
    block.source = &from;
    // Full opacity applies when the script gives none. Other numbers pass through unchanged and
    // are held to 0..255 when the message is handled.
    block.value = 255;
    if (call.Argc() > 4 && !NumericArg(call, 4, block.value, code)) return code;
    return SendToPane(call, t, kMsgBlit, block);
}

// pane.setimage and pane.setmask: an image and an optional source rectangle.
int ImageHandler(Call& call, uint32_t message) {
    PaneTarget t;
    PixelRect from;
    DrawBlock block;
    int code;
    if (!PaneArg(call, t, code) || !PaneImage(call, 1, block.image, code) ||
        !OptionalRectArg(call, 2, from, block.source, code))
        return code;
    return SendToPane(call, t, message, block);
}

int SetImageHandler(Call& call) {
    return ImageHandler(call, kMsgSetImage);
}
int SetMaskHandler(Call& call) {
    return ImageHandler(call, kMsgSetMask);
}

int DrawingHandler(Call& call) {
    return NumberHandler(call, kMsgDrawingMode);
}

// The two numbers after each handler are its smallest and largest argument counts, pane included.
// Handlers read their required arguments without a count test, so the table and the code must
// change together. For pane.aligntext, 13 is the pane plus the twelve layout words.
const BuiltinEntry kDrawingBuiltins[] = {
    {"pane.color", PenColourHandler, 1, 2, 0},    {"pane.fillcolor", FillColourHandler, 1, 2, 0},
    {"pane.keycolor", KeyColourHandler, 1, 2, 0}, {"pane.linewidth", LineWidthHandler, 2, 2, 0},
    {"pane.setfont", SetFontHandler, 3, 8, 0},    {"pane.aligntext", AlignTextHandler, 1, 13, 0},
    {"pane.settext", SetTextHandler, 2, 2, 0},    {"pane.pixel", PixelHandler, 3, 3, 0},
    {"pane.line", LineHandler, 5, 5, 0},          {"pane.fill", FillHandler, 1, 2, 0},
    {"pane.clear", ClearHandler, 1, 2, 0},        {"pane.invert", InvertHandler, 1, 2, 0},
    {"pane.ellipse", EllipseHandler, 2, 4, 0},    {"pane.circle", CircleHandler, 4, 6, 0},
    {"pane.poly", PolyHandler, 1, 3, 0},          {"pane.gradient", GradientHandler, 1, 3, 0},
    {"pane.hittest", HitTestHandler, 2, 2, 0},    {"pane.getpos", GetPosHandler, 3, 3, 0},
    {"pane.setpos", SetPosHandler, 3, 3, 0},      {"pane.getsize", GetSizeHandler, 3, 3, 0},
    {"pane.setsize", SetSizeHandler, 3, 3, 0},    {"pane.resize", ResizeHandler, 4, 5, 0},
    {"pane.scroll", ScrollHandler, 4, 5, 0},      {"pane.blt", BltHandler, 4, 5, 0},
    {"pane.setimage", SetImageHandler, 2, 3, 0},  {"pane.setmask", SetMaskHandler, 2, 3, 0},
    {"pane.drawing", DrawingHandler, 2, 2, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Windows, kDrawingBuiltins}));

}  // namespace
}  // namespace pelk
