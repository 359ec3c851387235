// The colour module: colour texts built from red, green and blue or from hue, saturation and value,
// and taken apart again.
#include <cmath>
#include <string>

#include "runtime/call.h"
#include "runtime/colour_text.h"
#include "runtime/module_table.h"
#include "runtime/program.h"
#include "runtime/values.h"

namespace pelk {
namespace {

uint8_t LowByte(int32_t value) {
    return static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFu);
}

// The low 8 bits of the component truncated toward zero, computed on the double so that values
// beyond the integers (or not numbers at all) mask without undefined conversions.
uint8_t ComponentByte(double unit) {
    double value = std::trunc(unit * 255);
    if (!std::isfinite(value)) return 0;
    double low = std::fmod(value, 256.0);
    if (low < 0) low += 256.0;
    return static_cast<uint8_t>(low);
}

int RgbHandler(Call& call) {
    int32_t c[3];
    int code;
    for (int i = 0; i < 3; ++i)
        if (!call.IntArg(i, c[i], code)) return code;
    call.SetResult(FormatColourText(Rgb{LowByte(c[0]), LowByte(c[1]), LowByte(c[2])}));
    return kContinue;
}

int HsvHandler(Call& call) {
    double hue, saturation, value;
    int code;
    if (!call.FloatArg(0, hue, code) || !call.FloatArg(1, saturation, code) || !call.FloatArg(2, value, code))
        return code;
    const double s = saturation / 100, v = value / 100;
    double r, g, b;
    if (s == 0) {
        r = g = b = v;
    } else {
        double h = hue / 360 * 6;
        if (h == 6) h = 0;
        // The sector stays a double: a hue far out of range must not be converted to an integer.
        const double i = std::trunc(h);
        const double f = h - i;
        const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
        if (i == 0) {
            r = v, g = t, b = p;
        } else if (i == 1) {
            r = q, g = v, b = p;
        } else if (i == 2) {
            r = p, g = v, b = t;
        } else if (i == 3) {
            r = p, g = q, b = v;
        } else if (i == 4) {
            r = t, g = p, b = v;
        } else {
            r = v, g = p, b = q;
        }
    }
    call.SetResult(FormatColourText(Rgb{ComponentByte(r), ComponentByte(g), ComponentByte(b)}));
    return kContinue;
}

// Components are read as "0x" and their two digits; digits that are not hexadecimal give 0.
int Component(Call& call, size_t at) {
    std::string_view text = call.Arg(0);
    if (text.size() != 6) return call.SyntaxError("Invalid RGB '%s'.", text);
    char hex[4] = {'0', 'x', text[at], text[at + 1]};
    int32_t value;
    if (!ParseInt(std::string_view(hex, 4), value)) value = 0;
    call.SetResultInt(value);
    return kContinue;
}

int RedHandler(Call& call) {
    return Component(call, 0);
}
int GreenHandler(Call& call) {
    return Component(call, 2);
}
int BlueHandler(Call& call) {
    return Component(call, 4);
}

struct Hsv {
    double hue = 0, saturation = 0, value = 0;
};

// A text of another length than six is black.
Hsv ReadHsv(std::string_view text) {
    Hsv out;
    Rgb rgb;
    if (!ParseColourText(text, rgb)) return out;
    const double r = rgb.red / 255.0, g = rgb.green / 255.0, b = rgb.blue / 255.0;
    const double max = std::fmax(r, std::fmax(g, b)), min = std::fmin(r, std::fmin(g, b));
    const double delta = max - min;
    out.value = max * 100;
    if (delta == 0) return out;
    const double dr = ((max - r) / 6 + delta / 2) / delta;
    const double dg = ((max - g) / 6 + delta / 2) / delta;
    const double db = ((max - b) / 6 + delta / 2) / delta;
    double h;
    if (r == max)
        h = db - dg;
    else if (g == max)
        h = 1.0 / 3 + dr - db;
    else
        h = 2.0 / 3 + dg - dr;
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
    out.hue = h * 360;
    out.saturation = delta / max * 100;
    return out;
}

int HueHandler(Call& call) {
    call.SetResultFloat(ReadHsv(call.Arg(0)).hue);
    return kContinue;
}
int SaturationHandler(Call& call) {
    call.SetResultFloat(ReadHsv(call.Arg(0)).saturation);
    return kContinue;
}
int ValueHandler(Call& call) {
    call.SetResultFloat(ReadHsv(call.Arg(0)).value);
    return kContinue;
}

const BuiltinEntry kColourBuiltins[] = {
    {"color.rgb", RgbHandler, 3, 3, 0},
    {"color.hsv", HsvHandler, 3, 3, 0},
    {"color.red", RedHandler, 1, 1, 0},
    {"color.green", GreenHandler, 1, 1, 0},
    {"color.blue", BlueHandler, 1, 1, 0},
    {"color.hue", HueHandler, 1, 1, 0},
    {"color.saturation", SaturationHandler, 1, 1, 0},
    {"color.value", ValueHandler, 1, 1, 0},
};

PELK_MODULE((ModuleDef{ModuleSlot::Colours, kColourBuiltins}));

}  // namespace
}  // namespace pelk
