// The screen's pixels as the X server holds them: the root window's image, which shows every
// program's windows as they are on the screen.
#include <cstdlib>
#include <cstring>

#include "platform/x11_connection.h"
#include "platform/x11_desktop.h"

namespace pelk {

namespace {

// Bits per pixel of the depth in the server's image formats; 0 when it has none.
int BitsPerPixel(const xcb_setup_t* setup, uint8_t depth) {
    for (xcb_format_iterator_t it = Xcb().xcb_setup_pixmap_formats_iterator(setup); it.rem;
         Xcb().xcb_format_next(&it))
        if (it.data->depth == depth) return it.data->bits_per_pixel;
    // Callers compare the result with the size they need, so 0 simply fails that test.
    return 0;
}

}  // namespace

// The size comes from the connection's screen record; no request is made here for it.
bool X11ScreenSize(int& width, int& height, std::string& error) {
    return WithX11(error, [&](X11Connection& x) {
        width = x.screen->width_in_pixels;
        height = x.screen->height_in_pixels;
        return true;
    });
}

bool X11ReadScreen(int left, int top, int width, int height, std::vector<uint32_t>& pixels,
                   std::string& error) {
    return WithX11(error, [&](X11Connection& x) {
        const int screenWidth = x.screen->width_in_pixels, screenHeight = x.screen->height_in_pixels;
        // Subtracting from the screen size avoids left + width, which could overflow an int. On a
        // screen 1920 wide, a width of 100 allows left from 0 to 1820.
        if (width < 1 || height < 1 || left < 0 || top < 0 || left > screenWidth - width ||
            top > screenHeight - height) {
            error = "The rectangle is not inside the screen (" + std::to_string(screenWidth) + "x" +
                    std::to_string(screenHeight) + ").";
            return false;
        }
        const xcb_setup_t* setup = Xcb().xcb_get_setup(x.connection);
        // Depth and storage are separate: 24-bit colour is commonly stored in 32 bits. The copy
        // below needs one 32-bit little-endian word per pixel, so other layouts are turned away.
        if (x.screen->root_depth < 24 || BitsPerPixel(setup, x.screen->root_depth) != 32 ||
            setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
            error = "The screen's pixel format (depth " + std::to_string(x.screen->root_depth) +
                    ") cannot be read; only 24- and 32-bit true colour can.";
            return false;
        }
        xcb_get_image_reply_t* image = Xcb().xcb_get_image_reply(
            x.connection,
            Xcb().xcb_get_image(x.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, x.root, static_cast<int16_t>(left),
                                static_cast<int16_t>(top), static_cast<uint16_t>(width),
                                static_cast<uint16_t>(height), 0xFFFFFFFF),
            nullptr);
        if (!image) {
            error = "The X server refused to give the screen's pixels.";
            return false;
        }
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        // The copy reads count * 4 bytes, so the reply must hold that many: 100 x 50 pixels need
        // 20000 bytes.
        if (static_cast<size_t>(Xcb().xcb_get_image_data_length(image)) < count * 4) {
            std::free(image);
            error = "The X server gave fewer pixels than asked for.";
            return false;
        }
        pixels.resize(count);
        // At 32 bits per pixel the rows have no padding, so the whole image can be copied in one
        // piece.
        std::memcpy(pixels.data(), Xcb().xcb_get_image_data(image), count * 4);
        // At depth 24 the top byte carries no colour and its content is not defined; setting it
        // makes each pixel opaque, 0x00336699 becoming 0xFF336699.
        for (uint32_t& p : pixels) p |= 0xFF000000;
        std::free(image);
        return true;
    });
}

}  // namespace pelk
