// Pane compositor benchmark: megapixels per second of a window's fade step and of the compose of three
// translucent panes, beside memcpy of the same bytes (what the memory allows), at 1920x1080, with the
// widest span loops the processor runs or (--baseline) those every processor of its kind runs.
//     build/bench/bench_compositor [--frames N] [--baseline]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "windows/pixel_spans.h"
#include "windows/pixels.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kPixels = double(kWidth) * kHeight;

// Median seconds of one call of work over the frames (after a warm-up call).
double Seconds(int frames, const std::function<void(int)>& work) {
    work(0);
    std::vector<double> times;
    for (int frame = 0; frame < frames; ++frame) {
        const auto start = std::chrono::steady_clock::now();
        work(frame);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(times.begin(), times.begin() + frames / 2, times.end());
    return times[size_t(frames) / 2];
}

// A pane of premultiplied pixels whose alpha and colours vary along the rows, with transparent stripes.
pelk::PixelBuffer TestPane(uint32_t seed) {
    pelk::PixelBuffer pane(kWidth, kHeight);
    for (size_t i = 0; i < pane.pixels.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t a = (i / 97) % 5 == 0 ? 0 : (seed >> 24) | 0x20;
        const uint32_t r = ((seed >> 16) & 0xFF) * a / 255, g = ((seed >> 8) & 0xFF) * a / 255,
                       b = seed % (a + 1);
        pane.pixels[i] = pelk::Argb(a, r, g, b);
    }
    return pane;
}

void Report(const char* what, double seconds, double pixels, double memcpySeconds) {
    std::printf("%-34s %9.2f ms %9.0f Mpx/s %6.0f%% of memcpy\n", what, seconds * 1e3, pixels / seconds / 1e6,
                100.0 * memcpySeconds / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 50;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--frames" && i + 1 < argc) {
            frames = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--baseline") {
            pelk::UsePixelSpans(*pelk::RunnablePixelSpans().front());
        } else {
            std::fprintf(stderr, "usage: %s [--frames N] [--baseline]\n", argv[0]);
            return 2;
        }
    }

    pelk::PixelBuffer window(kWidth, kHeight), faded;
    const pelk::PixelBuffer panes[3] = {TestPane(1), TestPane(2), TestPane(3)};
    pelk::PixelBuffer keyed = TestPane(4);
    pelk::ConvertKeyColour(keyed, 0xFF00FF);

    // memcpy of one window's bytes, and of three panes' bytes into the window.
    std::vector<uint32_t> copy(window.pixels.size());
    const double copyOne =
        Seconds(frames, [&](int) { std::memcpy(copy.data(), panes[0].pixels.data(), copy.size() * 4); });
    const double copyThree = Seconds(frames, [&](int) {
        for (const pelk::PixelBuffer& pane : panes)
            std::memcpy(copy.data(), pane.pixels.data(), copy.size() * 4);
    });

    // A fade step: the window's pixels times its opacity, at another opacity each frame.
    for (size_t i = 0; i < window.pixels.size(); ++i) window.pixels[i] = panes[0].pixels[i] | 0xFF000000u;
    const double fade =
        Seconds(frames, [&](int frame) { pelk::ApplyOpacity(window, 1 + frame % 254, faded); });
    const double mask = Seconds(frames, [&](int) { pelk::Coverage(faded); });
    // A key-colour pane whose transparent stripes hold the key colour, converted as a window does after
    // drawing into it (in place: every frame does the same work).
    pelk::PixelBuffer toConvert = panes[2];
    for (uint32_t& p : toConvert.pixels)
        if (!pelk::Alpha(p)) p = 0xFF00FF;
    const double keyColour = Seconds(frames, [&](int) { pelk::ConvertKeyColour(toConvert, 0xFF00FF); });

    // A pane made from an image of a quarter of the window's pixels, stretched to the window.
    pelk::PixelBuffer image(kWidth / 2, kHeight / 2);
    std::copy(panes[1].pixels.begin(), panes[1].pixels.begin() + long(image.pixels.size()),
              image.pixels.begin());
    const double stretch = Seconds(frames, [&](int) {
        pelk::StretchInto(window, image, {0, 0, image.width, image.height});
    });

    // Compose as a window does it: cleared, then each pane drawn over what is below.
    auto compose = [&](pelk::PaneDraw mode, const pelk::PixelBuffer& top) {
        return Seconds(frames, [&](int frame) {
            std::fill(window.pixels.begin(), window.pixels.end(), 0u);
            pelk::DrawPane(window, panes[0], 0, 0, 255, pelk::PaneDraw::Premultiplied);
            pelk::DrawPane(window, panes[1], 0, 0, 200 - frame % 100, pelk::PaneDraw::Premultiplied);
            pelk::DrawPane(window, top, 0, 0, 128, mode);
        });
    };
    const double premultiplied = compose(pelk::PaneDraw::Premultiplied, panes[2]);
    const double withKeyColour = compose(pelk::PaneDraw::KeyColour, keyed);
    const double opaque = Seconds(frames, [&](int) {
        std::fill(window.pixels.begin(), window.pixels.end(), 0u);
        for (const pelk::PixelBuffer& pane : panes)
            pelk::DrawPane(window, pane, 0, 0, 255, pelk::PaneDraw::Opaque);
    });

    std::printf("%dx%d, median of %d frames, %s span loops\n", kWidth, kHeight, frames,
                pelk::ChosenPixelSpans().name);
    Report("memcpy, one window", copyOne, kPixels, copyOne);
    Report("fade step (opacity)", fade, kPixels, copyOne);
    Report("input mask of the faded window", mask, kPixels, copyOne);
    Report("key-colour conversion of a pane", keyColour, kPixels, copyOne);
    Report("image stretched to twice its size", stretch, kPixels, copyOne);
    Report("memcpy, three panes", copyThree, 3 * kPixels, copyThree);
    Report("compose three panes with alpha", premultiplied, 3 * kPixels, copyThree);
    Report("the same, the top pane key-colour", withKeyColour, 3 * kPixels, copyThree);
    Report("the same, three opaque panes", opaque, 3 * kPixels, copyThree);
    return 0;
}
