/*
 * Encodes a picture to PNG bytes with libpng and decodes PNG bytes with the windowing library's
 * reader. The encoder first flattens the pixels into tightly packed rows, then libpng hands its
 * output to a callback that appends it to the result. Errors inside libpng arrive as a long jump,
 * which the encoder turns into an exception.
 */
#include "cmake/ResourceCompiler/PngFile.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/MemoryStorage.h"

#include <png.h>

#include <csetjmp>
#include <stdexcept>

namespace ResourceCompiler {

namespace {

void writeError(png_structp png, png_const_charp message)
{
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    // libpng does not allow an error handler to return; the jump lands at the setjmp in encodePng,
    // which reads the message stored here.
    png_longjmp(png, 1);
}

void writeWarning(png_structp, png_const_charp) {}

void appendBytes(png_structp png, png_bytep data, size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

} // namespace

Bytes encodePng(const Hcy::UIA::Picture& picture)
{
    const int32_t width = picture.width();
    const int32_t height = picture.height();
    if (width <= 0 || height <= 0 || !picture.hasPixels()) throw std::runtime_error("an empty picture has no PNG");
    bool opaque = true;
    // The break below leaves only the inner loop, so the outer condition tests the flag as well.
    for (int32_t y = 0; y < height && opaque; ++y)
        for (int32_t x = 0; x < width; ++x)
            if ((picture.pixel(x, y) >> 24) != 0xFF) {
                opaque = false;
                break;
            }
    const int channels = opaque ? 3 : 4;
    std::vector<png_byte> rows(size_t(width) * size_t(height) * size_t(channels));
    for (int32_t y = 0; y < height; ++y) {
        // With width 3 and 3 channels, row 2 starts at byte 2 * 3 * 3 = 18.
        png_byte* out = rows.data() + size_t(y) * size_t(width) * size_t(channels);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t p = picture.pixel(x, y);
            *out++ = png_byte(p >> 16);
            *out++ = png_byte(p >> 8);
            *out++ = png_byte(p);
            if (!opaque) *out++ = png_byte(p >> 24);
        }
    }

    Bytes file;
    std::string error;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, writeError, writeWarning);
    if (!png) throw std::runtime_error("libpng could not start");
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rowPointers(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) rowPointers[size_t(y)] = rows.data() + size_t(y) * size_t(width) * size_t(channels);
    // The vectors and the string are built before this point, so a jump back here skips none of
    // their destructors.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng: " + error);
    }
    png_set_write_fn(png, &file, appendBytes, flushNothing);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    png_write_image(png, rowPointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return file;
}

bool decodePng(const Bytes& bytes, Hcy::UIA::Picture& picture)
{
    if (bytes.empty()) return false;
    // The reader reads from a stream; the storage borrows the bytes.
    Bytes copy = bytes;
    // Declared after the copy and thus destroyed before it, so the borrowed bytes outlive the
    // storage and the stream.
    Hcy::GP::MemoryStorage storage;
    storage.attach(Hcy::GP::StorageModeRead, copy.data(), uint32_t(copy.size()));
    Hcy::GP::Stream stream(&storage);
    return picture.readPNG(stream, true);
}

} // namespace ResourceCompiler
