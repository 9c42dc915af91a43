#pragma once
// Cover pictures for the cover-art tests: ARGB pictures drawn here, and JPEG
// and PNG files of them written with libjpeg and libpng (the PNG writer of
// the picture readers' tests); cache files read back byte by byte.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "libs/uia/Picture.h"
#include "tests/libs/uia/PictureFiles.h"
#include "tests/support/TempDir.h"

namespace CoverFixtures {

using Bytes = std::vector<uint8_t>;
using Hcy::UIA::Picture;

// A picture with gradients and a little noise: every resize of it shows
// whether rows, columns and channels land where they belong.
inline std::unique_ptr<Picture> scene(int32_t width, int32_t height, uint32_t seed = 1, bool opaque = true)
{
    auto p = std::make_unique<Picture>();
    if (!p->resize(width, height, true)) std::abort();
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t noise = rng() & 15;
            const uint32_t r = uint32_t((x * 255) / std::max(1, width - 1));
            const uint32_t g = uint32_t((y * 255) / std::max(1, height - 1));
            const uint32_t b = (seed * 37 + noise * 8 + uint32_t(x ^ y)) & 0xFF;
            const uint32_t a = opaque ? 255u : uint32_t(rng() & 0xFF);
            p->row(y)[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    return p;
}

inline std::unique_ptr<Picture> uniform(int32_t width, int32_t height, uint32_t colour)
{
    auto p = std::make_unique<Picture>();
    if (!p->resize(width, height, true)) std::abort();
    p->fill(colour);
    return p;
}

enum class JpegHeader { Jfif, Exif, None };

// A baseline JPEG of the picture's RGB; its first marker after SOI is
// APP0 "JFIF" (FF D8 FF E0), APP1 "Exif" (FF D8 FF E1) or the quantisation
// table (FF D8 FF DB).
inline Bytes jpegOf(const Picture& picture, JpegHeader header = JpegHeader::Jfif, int quality = 90)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(picture.width());
    c.image_height = JDIMENSION(picture.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.write_JFIF_header = header == JpegHeader::Jfif ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    if (header == JpegHeader::Exif) {
        static const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif, sizeof exif);
    }
    Bytes row(size_t(picture.width()) * 3);
    while (c.next_scanline < c.image_height) {
        const uint32_t* p = picture.row(int32_t(c.next_scanline));
        for (int32_t x = 0; x < picture.width(); ++x) {
            row[size_t(x) * 3] = uint8_t(p[x] >> 16);
            row[size_t(x) * 3 + 1] = uint8_t(p[x] >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(p[x]);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

inline Bytes pngOf(const Picture& picture)
{
    std::vector<uint32_t> argb(picture.pixels(), picture.pixels() + size_t(picture.width()) * size_t(picture.height()));
    return PictureFiles::writePngRgba(picture.width(), picture.height(), argb);
}

// PNG bytes with other sizes in their header (the header's CRC made again).
inline Bytes withPngSize(Bytes png, uint32_t width, uint32_t height)
{
    for (int i = 0; i < 4; ++i) {
        png[size_t(16 + i)] = uint8_t(width >> (24 - 8 * i));
        png[size_t(20 + i)] = uint8_t(height >> (24 - 8 * i));
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 12; i < 29; ++i) {
        crc ^= png[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) png[size_t(29 + i)] = uint8_t(crc >> (24 - 8 * i));
    return png;
}

// JPEG bytes whose frame header (SOF0) announces other sizes.
inline Bytes withJpegSize(Bytes jpeg, uint16_t width, uint16_t height)
{
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
    std::abort();
}

// What our readers make of image bytes.
inline std::unique_ptr<Picture> decoded(const Bytes& bytes)
{
    PictureFiles::BytesStream in(bytes);
    auto p = std::make_unique<Picture>();
    if (!p->load(in.stream(), false)) return nullptr;
    return p;
}

inline Bytes readFile(const std::filesystem::path& path)
{
    const std::string text = TestSupport::TempDir::read(path);
    return Bytes(text.begin(), text.end());
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A cache file as the cache writes one.
inline Bytes cacheFileOf(uint8_t version, uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels)
{
    Bytes out = {version};
    for (uint32_t v : {width, height})
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    for (uint32_t p : pixels)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(p >> (8 * i)));
    return out;
}

// The pixels of a picture as a vector, for comparisons.
inline std::vector<uint32_t> pixelsOf(const Picture& picture)
{
    return std::vector<uint32_t>(picture.pixels(), picture.pixels() + size_t(picture.width()) * size_t(picture.height()));
}

} // namespace CoverFixtures
