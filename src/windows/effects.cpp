// Effects: fades of windows and panes, panning, transitions, rotation and colour shifts. The timed ones
// run on the main thread as loops that flush every step before sleeping, so the builtin returns only
// when the picture is final.
#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/clock.h"
#include "platform/event.h"
#include "runtime/call.h"
#include "runtime/module_table.h"
#include "runtime/startup.h"
#include "runtime/values.h"
#include "windows/drawing.h"
#include "windows/images.h"
#include "windows/pane_args.h"
#include "windows/window_core.h"
#include "windows/windows.h"

namespace pelk {

namespace {

// Pause between two steps. The real interval is this plus the time the step itself takes, which
// Animate allows for by reading the clock.
constexpr int kStepMs = 10;

// Clamping comes before the narrowing, which would otherwise wrap: 300 gives 255 here instead of
// 44, and -5 gives 0.
uint8_t ClampOpacity(int value) {
    return uint8_t(std::clamp(value, 0, 255));
}

// The result is cut toward zero, not rounded: from 10 to 0 at f = 0.25 the sum is 7.5 and the
// result 7. At f = 0 it is exactly a.
int Lerp(int a, int b, double f) {
    return int(std::trunc(double(b - a) * f + a));
}

// The pane an effect message names, when it is one of the window's.
Pane* PaneIn(WindowCore& core, const Window& w, uintptr_t handle) {
    Pane* pane = core.FindPane(handle);
    // A pane of another window counts as not found, so an effect cannot change one window's pane
    // and then compose a different window.
    return pane && pane->window == &w ? pane : nullptr;
}

// Hexcone model: hue 0 to 360 degrees, saturation and value 0 to 100.
void ToHsv(uint32_t r, uint32_t g, uint32_t b, double& h, double& s, double& v) {
    const double rf = r / 255.0, gf = g / 255.0, bf = b / 255.0;
    const double high = std::max({rf, gf, bf}), low = std::min({rf, gf, bf}), delta = high - low;
    v = high * 100;
    // Black would divide by zero, so its saturation is set to 0.
    s = high > 0 ? delta / high * 100 : 0;
    // Greys have no hue and a delta of 0, so they must be caught before the divisions below. In
    // the red case the added 6 keeps the hue from going negative: (255, 0, 128) gives about -0.5 +
    // 6 = 5.5, or 330 degrees.
    if (delta <= 0)
        h = 0;
    else if (high == rf)
        h = 60 * std::fmod((gf - bf) / delta + 6, 6);
    else if (high == gf)
        h = 60 * ((bf - rf) / delta + 2);
    else
        h = 60 * ((rf - gf) / delta + 4);
}

// Inverse of ToHsv, for a hue that is not negative. Hue 120 with s and v at 100 gives sector 2, f
// = 0, p = 0 and t = 0, so case 2 yields pure green.
void FromHsv(double h, double s, double v, uint32_t& r, uint32_t& g, uint32_t& b) {
    s /= 100;
    v /= 100;
    double rf = v, gf = v, bf = v;
    // Without saturation all three channels stay at v and the hue does not matter.
    if (s > 0) {
        const double sector = std::fmod(h, 360) / 60;
        const int i = int(sector);
        const double f = sector - i;
        const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
        switch (i) {
            case 0:
                rf = v, gf = t, bf = p;
                break;
            case 1:
                rf = q, gf = v, bf = p;
                break;
            case 2:
                rf = p, gf = v, bf = t;
                break;
            case 3:
                rf = p, gf = q, bf = v;
                break;
            case 4:
                rf = t, gf = p, bf = v;
                break;
            // Sector 5, hues from 300 up to 360.
            default:
                rf = v, gf = p, bf = q;
                break;
        }
    }
    // Fractions are dropped: a channel of 0.5 gives 127.5 and is stored as 127.
    auto channel = [](double c) { return uint32_t(std::clamp(int(c * 255), 0, 255)); };
    r = channel(rf);
    g = channel(gf);
    b = channel(bf);
}

}  // namespace

// Works backwards: each target pixel looks up the source pixel that lands on it, so the turned
// picture has no holes. Positive angles turn clockwise with y running down: at 90 degrees around
// (10, 10), target (11, 10) reads source (10, 9), the pixel above the centre.
void RotatePixels(PixelBuffer& pixels, double degrees, int cx, int cy) {
    const double radians = degrees * 0.017453292519943295;
    const double c = std::cos(radians), s = std::sin(radians);
    // A second buffer is needed because source pixels are still read after their own places have
    // been computed. The size stays the same, so corners that turn past the edge are lost.
    PixelBuffer turned(pixels.width, pixels.height);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x) {
            const double sx = std::trunc(cx + (x - cx) * c + (y - cy) * s);
            const double sy = std::trunc(cy + (y - cy) * c - (x - cx) * s);
            // The test is made on the doubles, before the conversion to int, since a far centre
            // could give values an int cannot hold. Targets whose source lies outside keep the new
            // buffer's initial value.
            if (sx >= 0 && sy >= 0 && sx < pixels.width && sy < pixels.height)
                turned.At(x, y) = pixels.At(int(sx), int(sy));
        }
    pixels = std::move(turned);
}

// Shifts the colour of each pixel in place and leaves its alpha as it was. Hue wraps around, while
// saturation and value stop at 0 and 100.
void ShiftHsv(PixelBuffer& pixels, bool premultiplied, double hue, double saturation, double value) {
    for (uint32_t& p : pixels.pixels) {
        const uint32_t a = Alpha(p);
        uint32_t r = Red(p), g = Green(p), b = Blue(p);
        if (premultiplied) {
            // A fully transparent pixel has no colour to recover, and dividing by its alpha would
            // fail.
            if (a == 0) {
                r = g = b = 0;
            } else {
                // Recovers the plain colour, since hue and saturation shifts are meant for that
                // and not for the scaled channels. A stored 64 at alpha 128 becomes 127; the
                // minimum catches channels larger than their alpha.
                r = std::min(255u, r * 255 / a);
                g = std::min(255u, g * 255 / a);
                b = std::min(255u, b * 255 / a);
            }
        }
        double h, s, v;
        ToHsv(r, g, b, h, s, v);
        // A shift of any size lands in 0 to 360, and 360 is 0.
        h = std::fmod(h + hue, 360);
        // fmod keeps the sign of its first operand, so a hue of 30 shifted by -60 arrives as -30
        // and becomes 330.
        if (h < 0) h += 360;
        // Adding 360 to a tiny negative hue can round to 360 itself.
        if (h >= 360) h = 0;
        s = std::clamp(s + saturation, 0.0, 100.0);
        v = std::clamp(v + value, 0.0, 100.0);
        FromHsv(h, s, v, r, g, b);
        if (premultiplied) {
            // Scales back by the same alpha. Both divisions cut off, so 127 at alpha 128 returns
            // as 63 where 64 was stored, and repeated shifts can darken a pixel slightly.
            r = r * a / 255;
            g = g * a / 255;
            b = b * a / 255;
        }
        p = Argb(a, r, g, b);
    }
}

// Calls step with f from 0 upward but never with 1, then finish exactly once, so finish must set
// the exact end state itself. A duration of 0 or less goes straight to finish, and an abort skips
// the remaining steps but still ends there.
void WindowCore::Animate(int milliseconds, const std::function<void(double)>& step,
                         const std::function<void()>& finish) {
    if (milliseconds > 0) {
        // Shared by all calls, as only differences between readings count. A clock supplied in the
        // timing configuration takes its place.
        static const ElapsedClock clock;
        const EffectTiming& timing = config_.timing;
        auto now = [&] { return timing.now ? timing.now() : clock.ElapsedMs(); };
        auto stopped = [&] { return config_.startup && config_.startup->abortEvent.IsSet(); };
        const double start = now();
        // Progress comes from elapsed time, not from a count of steps: 250 ms into 1000 ms, f is
        // 0.25. Slow steps therefore make the motion coarser instead of stretching it.
        for (double f = 0; !stopped() && f < 1; f = (now() - start) / milliseconds) {
            step(f);
            if (timing.sleep)
                timing.sleep(kStepMs);
            else if (config_.startup)
                AbortableSleep(config_.startup->abortEvent, kStepMs);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        }
    }
    finish();
}

intptr_t WindowCore::WindowFade(Window& w, uintptr_t opacity, intptr_t milliseconds) {
    const uint8_t target = ClampOpacity(int(intptr_t(opacity)));
    // Taken before the first step, because the steps overwrite w.alpha and each must start from
    // the original value. The lambdas can capture locals by reference since Animate returns only
    // after finish has run.
    const int from = w.alpha;
    Animate(
        int(milliseconds),
        [&](double f) {
            // Both ends lie in 0 to 255 and f stays below 1, so the cast loses nothing: 255 to 0
            // at half time gives 127.
            w.alpha = uint8_t(Lerp(from, target, f));
            Push(w);
        },
        [&] {
            w.alpha = target;
            Push(w);
        });
    return 0;
}

intptr_t WindowCore::PaneFade(Window& w, uintptr_t, intptr_t lParam) {
    // lParam carries the address of the block that PaneFadeHandler filled.
    const auto& b = *reinterpret_cast<const PaneFadeBlock*>(lParam);
    Pane* pane = PaneIn(*this, w, b.pane);
    // A missing pane gives the same 0 as a finished fade, so the result does not tell the two
    // apart.
    if (!pane) return 0;
    const uint8_t target = ClampOpacity(b.opacity);
    const int from = pane->alpha;
    Animate(
        b.milliseconds,
        [&](double f) {
            pane->alpha = uint8_t(Lerp(from, target, f));
            Compose(w);
        },
        [&] {
            pane->alpha = target;
            Compose(w);
        });
    return 0;
}

intptr_t WindowCore::PanImage(Window& w, uintptr_t, intptr_t lParam) {
    const auto& b = *reinterpret_cast<const PanImageBlock*>(lParam);
    Pane* pane = PaneIn(*this, w, b.pane);
    if (!pane || !b.image) return 0;
    // Comes before the rectangle check, so an empty rectangle draws nothing but has already
    // switched the pane's mode.
    EnterImageMode(*pane);
    if (b.from.Width() < 1 || b.from.Height() < 1 || b.to.Width() < 1 || b.to.Height() < 1) return 0;
    auto show = [&](const PixelRect& source) {
        ShowImage(*pane, *b.image, source);
        Compose(w);
    };
    Animate(
        b.milliseconds,
        [&](double f) {
            // Each edge moves on its own, so the view can zoom while it pans: a source 100 wide
            // going to 200 wide is 150 wide halfway.
            show({Lerp(b.from.left, b.to.left, f), Lerp(b.from.top, b.to.top, f),
                  Lerp(b.from.right, b.to.right, f), Lerp(b.from.bottom, b.to.bottom, f)});
        },
        [&] { show(b.to); });
    return 0;
}

intptr_t WindowCore::Transition(Window& w, uintptr_t, intptr_t lParam) {
    const auto& b = *reinterpret_cast<const TransitionBlock*>(lParam);
    Pane* pane = PaneIn(*this, w, b.pane);
    if (!pane || !b.image) return 0;
    EnterImageMode(*pane);
    const PixelBuffer& image = *b.image;
    // A copy, because every step clears pane->bits and draws the old picture into it again.
    const PixelBuffer old = pane->bits;
    const int W = pane->width, H = pane->height, IW = image.width, IH = image.height;
    auto step = [&](double f) {
        PixelBuffer& dst = pane->bits;
        // Blending onto the previous step's picture would let it show through transparent places,
        // so each step starts empty.
        std::fill(dst.pixels.begin(), dst.pixels.end(), 0u);
        switch (b.kind) {
            case kTransitionUp: {
                // The same fraction measured in pane rows (s) and image rows (t), as the image is
                // scaled to the pane. With H = 200, IH = 100 and f = 0.25, s is 50 and t is 25:
                // old rows 50 to 200 move to the top, and the image's first 25 rows fill the
                // lowest 50.
                const int s = int(H * f), t = int(IH * f);
                BlendScaled(dst, {0, 0, W, H - s}, old, {0, s, W, H}, 255);
                BlendScaled(dst, {0, H - s, W, H}, image, {0, 0, IW, t}, 255);
                break;
            }
            case kTransitionDown: {
                // The image enters from above with its last rows first, so its lower edge stays
                // against the old picture's upper edge.
                const int s = int(H * f), t = int(IH * f);
                BlendScaled(dst, {0, s, W, H}, old, {0, 0, W, H - s}, 255);
                BlendScaled(dst, {0, 0, W, s}, image, {0, IH - t, IW, IH}, 255);
                break;
            }
            case kTransitionLeft: {
                // As for up, but along the width: the image's left columns enter at the right
                // edge.
                const int s = int(W * f), t = int(IW * f);
                BlendScaled(dst, {0, 0, W - s, H}, old, {s, 0, W, H}, 255);
                BlendScaled(dst, {W - s, 0, W, H}, image, {0, 0, t, IH}, 255);
                break;
            }
            case kTransitionRight: {
                const int s = int(W * f), t = int(IW * f);
                BlendScaled(dst, {s, 0, W, H}, old, {0, 0, W - s, H}, 255);
                BlendScaled(dst, {0, 0, s, H}, image, {IW - t, 0, IW, IH}, 255);
                break;
            }
            default:
                BlendScaled(dst, {0, 0, W, H}, old, {0, 0, W, H}, 255);
                // The old picture stays at full strength and the image is laid over it with
                // growing opacity, 127 at f = 0.5.
                BlendScaled(dst, {0, 0, W, H}, image, {0, 0, IW, IH}, uint32_t(std::trunc(f * 255)));
                break;
        }
        Compose(w);
    };
    Animate(b.milliseconds < 1 ? 0 : b.milliseconds, step, [&] {
        // Draws the whole image, since the last step stops short of f = 1 and can leave a strip of
        // the old picture.
        ShowImage(*pane, image, {0, 0, IW, IH});
        Compose(w);
    });
    return 0;
}

intptr_t WindowCore::Rotate(Window& w, uintptr_t, intptr_t lParam) {
    const auto& b = *reinterpret_cast<const RotateBlock*>(lParam);
    Pane* pane = PaneIn(*this, w, b.pane);
    if (!pane) return 0;
    // Turns the pane's current pixels, so a second call adds to the first and does not bring back
    // corners already lost.
    RotatePixels(pane->bits, b.angle, b.cx, b.cy);
    Compose(w);
    return 0;
}

intptr_t WindowCore::Hsv(Window& w, uintptr_t, intptr_t lParam) {
    const auto& b = *reinterpret_cast<const HsvBlock*>(lParam);
    Pane* pane = PaneIn(*this, w, b.pane);
    if (!pane) return 0;
    // Pixels of a pane in key colour mode are shifted as stored, without dividing by alpha first.
    // As with Rotate, the changes of successive calls add up.
    ShiftHsv(pane->bits, !(pane->flags & kKeyColorMode), b.hue, b.saturation, b.value);
    Compose(w);
    return 0;
}

namespace {

// Builtins.

bool FloatValue(Call& call, int i, double& out, int& code) {
    // The argument helpers share one pattern: on false, code holds what the handler must return.
    if (ParseFloat(call.Arg(i), out)) return true;
    code = call.SyntaxError("Invalid numeric value '%s'.", call.Arg(i));
    return false;
}

// Accepts icons as well as images, but no waves. The pointer leads into the run's resource cache
// and is valid only until that entry is freed.
bool ImageArg(Call& call, int i, const PixelBuffer*& image, int& code) {
    const Resource* resource = LoadResource(call.run, call.Arg(i));
    if (resource && resource->kind != Resource::Kind::Wave) {
        image = &resource->image;
        return true;
    }
    code = call.Fail(1, "Error loading image '" + std::string(call.Arg(i)) + "'.");
    return false;
}

// The optional duration at argument i (0 when absent).
bool Duration(Call& call, int i, int32_t& ms, int& code) {
    ms = 0;
    // Without a duration ms stays 0, which makes Animate show the final state at once.
    return !call.HasArg(i) || NumericArg(call, i, ms, code);
}

int WindowFadeHandler(Call& call) {
    const uintptr_t window = ValidWindow(call.run, call.Arg(0));
    if (!window) return call.SyntaxError("Invalid window '%s'.", call.Arg(0));
    int32_t opacity, ms;
    int code;
    // Arguments are checked from left to right, and the first bad one decides the error.
    if (!NumericArg(call, 1, opacity, code) || !Duration(call, 2, ms, code)) return code;
    // The opacity is not checked for range here, as WindowFade clamps it. Going through intptr_t
    // keeps the sign, so -1 arrives as -1 and ends as 0.
    SendWindowMessage(call.run, window, kMsgWindowFade, uintptr_t(intptr_t(opacity)), ms);
    return call.Succeed();
}

int PaneFadeHandler(Call& call) {
    PaneTarget t;
    PaneFadeBlock block;
    int code;
    if (!PaneArg(call, t, code) || !NumericArg(call, 1, block.opacity, code) ||
        !Duration(call, 2, block.milliseconds, code))
        return code;
    // Message and block type must match, because the window method casts the address back to its
    // block type without a check.
    return SendToPane(call, t, kMsgPaneFade, block);
}

int PanImageHandler(Call& call) {
    PaneTarget t;
    PanImageBlock block;
    int code;
    if (!PaneArg(call, t, code) || !ImageArg(call, 1, block.image, code) ||
        !RectArg(call, 2, block.from, code) || !RectArg(call, 3, block.to, code) ||
        !Duration(call, 4, block.milliseconds, code))
        return code;
    return SendToPane(call, t, kMsgPanImage, block);
}

// "fade" has no case of its own in Transition and is drawn by the default branch.
const KeywordTable kTransitionKeywords{
    {"up", kTransitionUp},       {"down", kTransitionDown}, {"left", kTransitionLeft},
    {"right", kTransitionRight}, {"fade", kTransitionFade},
};

int TransitionHandler(Call& call) {
    PaneTarget t;
    TransitionBlock block;
    int code;
    if (!PaneArg(call, t, code) || !ImageArg(call, 1, block.image, code)) return code;
    block.kind = kTransitionKeywords.Find(call.Arg(2));
    if (block.kind < 0) return call.InvalidParameter(2);
    // Unlike in the fades, the duration is required here.
    if (!NumericArg(call, 3, block.milliseconds, code)) return code;
    return SendToPane(call, t, kMsgTransition, block);
}

int RotateHandler(Call& call) {
    PaneTarget t;
    RotateBlock block;
    int code;
    // The angle is in degrees and may have a fraction; the centre is in whole pane pixels.
    if (!PaneArg(call, t, code) || !FloatValue(call, 1, block.angle, code) ||
        !NumericArg(call, 2, block.cx, code) || !NumericArg(call, 3, block.cy, code))
        return code;
    return SendToPane(call, t, kMsgRotate, block);
}

int HsvHandler(Call& call) {
    PaneTarget t;
    HsvBlock block;
    int code;
    // Hue is a shift in degrees; the other two are points on the 0 to 100 scale, so +20 on a
    // saturation of 90 stops at 100.
    if (!PaneArg(call, t, code) || !FloatValue(call, 1, block.hue, code) ||
        !FloatValue(call, 2, block.saturation, code) || !FloatValue(call, 3, block.value, code))
        return code;
    return SendToPane(call, t, kMsgHsv, block);
}

// The first two numbers are the least and most arguments. Handlers read the required ones without
// testing for them, so the counts must agree with the indexes used above.
const BuiltinEntry kEffectBuiltins[] = {
    {"window.fadeto", WindowFadeHandler, 2, 3, 0}, {"window.alpha", WindowFadeHandler, 2, 3, 0},
    {"pane.fadeto", PaneFadeHandler, 2, 3, 0},     {"pane.alpha", PaneFadeHandler, 2, 3, 0},
    {"pane.panimage", PanImageHandler, 4, 5, 0},   {"pane.transition", TransitionHandler, 4, 4, 0},
    {"pane.rotate", RotateHandler, 4, 4, 0},       {"pane.hsv", HsvHandler, 4, 4, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Windows, kEffectBuiltins}));

}  // namespace

}  // namespace pelk
