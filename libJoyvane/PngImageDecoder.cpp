#include "PngImageDecoder.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

namespace Joyvane {

namespace {

// The pixels the window's decoder would allocate refuse a picture beyond this, before its
// rows are read (Qt's image reader allocation limit, in MiB).
constexpr uint64_t allocationLimit = uint64_t{256} << 20;

void ReadFromDevice(png_structp png, png_bytep data, png_size_t length) {
    auto* device = static_cast<QIODevice*>(png_get_io_ptr(png));
    while (length > 0) {
        const qint64 taken = device->read(reinterpret_cast<char*>(data), length);
        if (taken <= 0) {
            png_error(png, "Read Error");
        }
        data += taken;
        length -= static_cast<png_size_t>(taken);
    }
}

void IgnoreWarning(png_structp, png_const_charp) {}

// The bits per pixel of the picture the window's decoder makes from this PNG.
int DecodedDepth(png_structp png, png_infop info) {
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const bool transparent = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colorType == PNG_COLOR_TYPE_GRAY && !transparent) {
        return bitDepth == 1 ? 1 : bitDepth == 16 ? 16 : 8;
    }
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        return bitDepth == 1 ? 1 : 8;
    }
    return bitDepth == 16 ? 64 : 32;
}

bool WithinAllocationLimit(uint32_t width, uint32_t height, int depth) {
    const uint64_t bytesPerLine = ((uint64_t{width} * static_cast<uint64_t>(depth) + 31) >> 5) << 2;
    return bytesPerLine * height <= allocationLimit;
}

// Reads every row of every pass and the chunks after them, as a full decode does; false on
// any error libpng reports. What changes after setjmp lives in the caller, so that a jump back
// finds it intact.
bool ReadWholePicture(png_structp png, png_infop info, std::vector<png_byte>& row,
                      png_uint_32& width, png_uint_32& height) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    if (!WithinAllocationLimit(width, height, DecodedDepth(png, info))) {
        return false;
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, row.data(), nullptr);
        }
    }
    png_read_end(png, nullptr);
    return true;
}

} // namespace

std::shared_ptr<Image> PngImageDecoder::Decode(QIODevice& source) const {
    png_byte signature[8];
    if (source.read(reinterpret_cast<char*>(signature), sizeof signature) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0) {
        return std::make_shared<Image>(0, 0);
    }
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, IgnoreWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    std::vector<png_byte> row;
    bool decoded = false;
    if (info != nullptr) {
        png_set_read_fn(png, &source, ReadFromDevice);
        png_set_sig_bytes(png, sizeof signature);
        decoded = ReadWholePicture(png, info, row, width, height);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!decoded) {
        return std::make_shared<Image>(0, 0);
    }
    return std::make_shared<Image>(static_cast<int>(width), static_cast<int>(height));
}

} // namespace Joyvane
