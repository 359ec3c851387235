// JPEG through libjpeg (libjpeg-turbo), from the file's bytes. The library is opened at the first
// JPEG image: a script that shows none never loads it.
#include <csetjmp>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include "platform/lazy_library.h"
#include "windows/images.h"

namespace pelk {

namespace {

// clang-format off
#define PELK_JPEG_FUNCTIONS(X) \
    X(jpeg_std_error) X(jpeg_CreateDecompress) X(jpeg_destroy_decompress) X(jpeg_mem_src) \
    X(jpeg_read_header) X(jpeg_start_decompress) X(jpeg_read_scanlines) X(jpeg_finish_decompress)
// clang-format on
PELK_LIBRARY_TABLE(JpegApi, PELK_JPEG_FUNCTIONS);

LazyLibrary<JpegApi> jpegLibrary("libjpeg.so.62");

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void SilentMessage(j_common_ptr) {}

// Only plain locals live across setjmp here: the pixel buffer is filled through a pointer.
bool DecodeInto(const JpegApi& jpeg, std::string_view file, PixelBuffer* out,
                std::vector<unsigned char>* row) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg.jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    error.manager.output_message = SilentMessage;
    if (setjmp(error.jump)) {
        jpeg.jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg.jpeg_CreateDecompress(&info, JPEG_LIB_VERSION, sizeof info);
    jpeg.jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.data()),
                      static_cast<unsigned long>(file.size()));
    jpeg.jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg.jpeg_start_decompress(&info);
    if (info.output_width > 32768 || info.output_height > 32768 ||
        uint64_t(info.output_width) * info.output_height > (uint64_t(1) << 26)) {
        jpeg.jpeg_destroy_decompress(&info);
        return false;
    }
    *out = PixelBuffer(int(info.output_width), int(info.output_height));
    row->resize(size_t(info.output_width) * 3);
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        unsigned char* line = row->data();
        jpeg.jpeg_read_scanlines(&info, &line, 1);
        for (int x = 0; x < out->width; ++x)
            out->At(x, y) = Argb(255, line[x * 3], line[x * 3 + 1], line[x * 3 + 2]);
    }
    jpeg.jpeg_finish_decompress(&info);
    jpeg.jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool DecodeJpeg(std::string_view file, PixelBuffer& out) {
    PixelBuffer image;
    std::vector<unsigned char> row;
    const JpegApi* jpeg = jpegLibrary.Load();
    if (!jpeg || !DecodeInto(*jpeg, file, &image, &row)) return false;
    out = std::move(image);
    return true;
}

}  // namespace pelk
