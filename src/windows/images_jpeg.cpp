// JPEG through libjpeg (libjpeg-turbo), from the file's bytes.
#include <csetjmp>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include "windows/images.h"

namespace pelk {

namespace {

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void SilentMessage(j_common_ptr) {}

// Only plain locals live across setjmp here: the pixel buffer is filled through a pointer.
bool DecodeInto(std::string_view file, PixelBuffer* out, std::vector<unsigned char>* row) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    error.manager.output_message = SilentMessage;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.data()),
                 static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    if (info.output_width > 32768 || info.output_height > 32768 ||
        uint64_t(info.output_width) * info.output_height > (uint64_t(1) << 26)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    *out = PixelBuffer(int(info.output_width), int(info.output_height));
    row->resize(size_t(info.output_width) * 3);
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        unsigned char* line = row->data();
        jpeg_read_scanlines(&info, &line, 1);
        for (int x = 0; x < out->width; ++x)
            out->At(x, y) = Argb(255, line[x * 3], line[x * 3 + 1], line[x * 3 + 2]);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool DecodeJpeg(std::string_view file, PixelBuffer& out) {
    PixelBuffer image;
    std::vector<unsigned char> row;
    if (!DecodeInto(file, &image, &row)) return false;
    out = std::move(image);
    return true;
}

}  // namespace pelk
