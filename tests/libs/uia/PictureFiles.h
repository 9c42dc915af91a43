#pragma once
// Picture files written by the tests: PNG through libpng, JPEG through
// libjpeg, ICC profiles through LittleCMS, TGA byte by byte; and streams over
// bytes in memory to read them back.

#include "libs/gp/BinaryStream.h"
#include "libs/gp/MemoryStorage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>

namespace PictureFiles {

using Bytes = std::vector<uint8_t>;

// A stream reading bytes held by the caller (a copy of them: the storage
// ends exactly where the bytes end).
class BytesStream {
public:
    explicit BytesStream(const Bytes& bytes, size_t offset = 0)
        : m_bytes(std::make_unique<uint8_t[]>(bytes.empty() ? 1 : bytes.size()))
    {
        if (!bytes.empty()) std::memcpy(m_bytes.get(), bytes.data(), bytes.size());
        m_storage.attach(Hcy::GP::StorageModeRead, m_bytes.get(), uint32_t(bytes.size()));
        m_storage.seek64(int64_t(offset), Hcy::GP::SeekFromStart);
        m_stream.setStorage(&m_storage);
    }
    Hcy::GP::Stream& stream() { return m_stream; }
    Hcy::GP::MemoryStorage& storage() { return m_storage; }

private:
    std::unique_ptr<uint8_t[]> m_bytes;
    Hcy::GP::MemoryStorage m_storage;
    Hcy::GP::Stream m_stream;
};

// ---- PNG ------------------------------------------------------------------

struct PngLayout {
    int width = 0;
    int height = 0;
    int colourType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    Bytes rows; // packed as the file stores them, row after row
    std::vector<png_color> palette;
    Bytes paletteAlpha;           // tRNS of a palette image
    bool hasKey = false;          // tRNS of a grey or RGB image
    png_color_16 key{};
    bool interlaced = false;
};

inline void pngWriteError(png_structp, png_const_charp message)
{
    std::fprintf(stderr, "test PNG writer: %s\n", message);
    std::abort();
}

inline Bytes writePng(const PngLayout& layout)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngWriteError, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(layout.width), png_uint_32(layout.height), layout.bitDepth, layout.colourType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!layout.palette.empty()) png_set_PLTE(png, info, layout.palette.data(), int(layout.palette.size()));
    if (!layout.paletteAlpha.empty())
        png_set_tRNS(png, info, layout.paletteAlpha.data(), int(layout.paletteAlpha.size()), nullptr);
    if (layout.hasKey) png_set_tRNS(png, info, nullptr, 0, const_cast<png_color_16*>(&layout.key));
    png_write_info(png, info);
    const size_t rowBytes = layout.rows.size() / size_t(layout.height);
    std::vector<png_bytep> rows(size_t(layout.height));
    for (int y = 0; y < layout.height; ++y) rows[size_t(y)] = const_cast<png_bytep>(layout.rows.data() + size_t(y) * rowBytes);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// An 8-bit RGBA image from 0xAARRGGBB words, by libpng's simplified writer.
inline Bytes writePngRgba(int width, int height, const std::vector<uint32_t>& argb)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_BGRA; // the bytes of little-endian 0xAARRGGBB words
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, argb.data(), 0, nullptr);
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, argb.data(), 0, nullptr)) std::abort();
    out.resize(size);
    return out;
}

// ---- ICC profiles ---------------------------------------------------------

inline Bytes saveProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes out(size);
    cmsSaveProfileToMem(profile, out.data(), &size);
    cmsCloseProfile(profile);
    return out;
}

inline Bytes srgbProfile()
{
    return saveProfile(cmsCreate_sRGBProfile());
}

// sRGB primaries with linear tone curves: mid grey 128 comes out near 188
// in sRGB, a change no decoder makes by chance.
inline Bytes linearRgbProfile()
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    return saveProfile(profile);
}

// A small CMYK output profile: Lab from CMYK through a 2-point table
// (white less each ink, black darkening all) and back, enough for
// LittleCMS to build a CMYK to sRGB transform.
inline Bytes cmykProfile()
{
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsUInt16Number toLab[16 * 3];
    for (int i = 0; i < 16; ++i) {
        // Inks c, m, y, k at 0 or full; L from the ink count, a and b
        // leaning by the colour inks.
        const int c = (i >> 3) & 1, m = (i >> 2) & 1, y = (i >> 1) & 1, k = i & 1;
        const double lightness = k ? 10.0 : 95.0 - 25.0 * (c + m + y);
        cmsCIELab lab = {lightness, 40.0 * (m - c), 40.0 * (y - c)};
        cmsFloat2LabEncoded(toLab + 3 * i, &lab);
    }
    cmsPipeline* forward = cmsPipelineAlloc(nullptr, 4, 3);
    cmsPipelineInsertStage(forward, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 4, 3, toLab));
    cmsWriteTag(profile, cmsSigAToB0Tag, forward);
    cmsPipelineFree(forward);
    cmsUInt16Number fromLab[8 * 4] = {};
    for (int i = 0; i < 8; ++i) fromLab[4 * i + 3] = uint16_t(i & 4 ? 0 : 0xFFFF); // dark Lab to black ink
    cmsPipeline* backward = cmsPipelineAlloc(nullptr, 3, 4);
    cmsPipelineInsertStage(backward, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 3, 4, fromLab));
    cmsWriteTag(profile, cmsSigBToA0Tag, backward);
    cmsPipelineFree(backward);
    cmsCIEXYZ white = {0.9642, 1.0, 0.8249};
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, &white);
    return saveProfile(profile);
}

// APP2 payloads "ICC_PROFILE\0", sequence number, count, data.
inline std::vector<Bytes> iccChunks(const Bytes& profile, size_t chunkSize)
{
    std::vector<Bytes> chunks;
    const size_t count = (profile.size() + chunkSize - 1) / chunkSize;
    for (size_t i = 0; i < count; ++i) {
        Bytes c = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(i + 1), uint8_t(count)};
        const size_t begin = i * chunkSize, end = std::min(profile.size(), begin + chunkSize);
        c.insert(c.end(), profile.begin() + long(begin), profile.begin() + long(end));
        chunks.push_back(std::move(c));
    }
    return chunks;
}

// ---- JPEG -----------------------------------------------------------------

struct JpegLayout {
    int width = 0;
    int height = 0;
    int components = 3;
    J_COLOR_SPACE input = JCS_RGB;   // what `pixels` hold
    J_COLOR_SPACE stored = JCS_YCbCr; // what the file stores
    Bytes pixels;                     // components bytes a pixel
    int quality = 95;
    std::vector<Bytes> app2;          // written in this order
    bool progressive = false;
    int restartInterval = 0;          // MCUs between restart markers; 0 for none
    bool adobeMarker = true;          // CMYK and YCCK: the Adobe marker (inverted inks)
};

inline Bytes writeJpeg(const JpegLayout& layout)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(layout.width);
    c.image_height = JDIMENSION(layout.height);
    c.input_components = layout.components;
    c.in_color_space = layout.input;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, layout.stored);
    if (!layout.adobeMarker) c.write_Adobe_marker = FALSE;
    jpeg_set_quality(&c, layout.quality, TRUE);
    if (layout.progressive) jpeg_simple_progression(&c);
    c.restart_interval = unsigned(layout.restartInterval);
    jpeg_start_compress(&c, TRUE);
    for (const Bytes& m : layout.app2) jpeg_write_marker(&c, JPEG_APP0 + 2, m.data(), unsigned(m.size()));
    const size_t stride = size_t(layout.width) * size_t(layout.components);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(layout.pixels.data() + c.next_scanline * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// libjpeg's own decode of a file, as 0xFFRRGGBB words (grey repeated), with
// the reader's settings (no fancy upsampling, no block smoothing).
inline std::vector<uint32_t> plainJpegDecode(const Bytes& file, int* width = nullptr, int* height = nullptr)
{
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = d.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    d.do_fancy_upsampling = FALSE;
    d.do_block_smoothing = FALSE;
    jpeg_start_decompress(&d);
    std::vector<uint32_t> out;
    Bytes row(size_t(d.output_width) * size_t(d.output_components));
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
        for (JDIMENSION x = 0; x < d.output_width; ++x) {
            const uint8_t* p = row.data() + x * JDIMENSION(d.output_components);
            const uint32_t red = p[0], green = d.output_components == 1 ? p[0] : p[1],
                           blue = d.output_components == 1 ? p[0] : p[2];
            out.push_back(0xFF000000u | (red << 16) | (green << 8) | blue);
        }
    }
    if (width) *width = int(d.output_width);
    if (height) *height = int(d.output_height);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

// ---- TGA ------------------------------------------------------------------

struct TgaHeader {
    uint8_t idLength = 0;
    uint8_t mapType = 0;
    uint8_t imageType = 2;
    uint16_t mapFirst = 0;
    uint16_t mapLength = 0;
    uint8_t mapEntryBits = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t depth = 24;
    uint8_t descriptor = 0;
};

inline Bytes tgaHeader(const TgaHeader& h)
{
    auto le = [](uint16_t v) { return std::array<uint8_t, 2>{uint8_t(v), uint8_t(v >> 8)}; };
    Bytes out = {h.idLength, h.mapType, h.imageType};
    for (uint16_t v : {h.mapFirst, h.mapLength}) {
        auto b = le(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    out.push_back(h.mapEntryBits);
    for (uint16_t v : {uint16_t(0), uint16_t(0), h.width, h.height}) {
        auto b = le(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    out.push_back(h.depth);
    out.push_back(h.descriptor);
    return out;
}

inline Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace PictureFiles
