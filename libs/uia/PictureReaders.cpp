// Picture file readers: PNG through libpng, JPEG through libjpeg with colour
// management by LittleCMS, TGA read here.
//
// libpng and libjpeg report fatal errors by calling a handler that must not
// return; ours leave by longjmp to a setjmp in a small function that holds
// nothing with a destructor (a longjmp skips destructors). Everything that
// owns memory (the library structures, the colour objects, the row lists)
// belongs to the caller of that function, which frees it on every path.
//
// Dimensions come from outside (cover art): every reader checks them against
// the picture's caps before the decoder allocates for the image, and the
// readers never take more bytes than the stream holds.
#include "libs/uia/Picture.h"

#include "libs/gp/BinaryStream.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <lcms2.h>
#include <png.h>

static_assert(std::endian::native == std::endian::little, "pixels are stored as little-endian words");

namespace Hcy::UIA {

namespace {

bool sizeAllowed(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= uint64_t(Picture::kMaxDimension)
        && height <= uint64_t(Picture::kMaxDimension)
        && width * height <= (Picture::kMaxBufferBytes - size_t(Picture::kHeaderSize)) / 4;
}

bool anyAlphaBelowOpaque(const Picture& picture)
{
    const uint32_t* p = picture.pixels();
    const size_t n = size_t(picture.width()) * size_t(picture.height());
    uint32_t all = 0xFF000000u;
    for (size_t i = 0; i < n; ++i) all &= p[i];
    return (all & 0xFF000000u) != 0xFF000000u;
}

// ---- PNG ---------------------------------------------------------------

void pngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngReadData(png_structp png, png_bytep data, size_t length)
{
    auto* stream = static_cast<GP::Stream*>(png_get_io_ptr(png));
    while (length > 0) {
        const uint32_t want = uint32_t(std::min<size_t>(length, 1u << 30));
        if (stream->read(data, want) != want) png_error(png, "the stream ended inside the image");
        data += want;
        length -= want;
    }
}

struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colourType = 0;
};

// Reads the header and sets the transformations that turn every accepted
// colour type into BGRA bytes (0xAARRGGBB words).
bool pngReadHeader(png_structp png, png_infop info, PngHeader* header)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    int depth = 0;
    png_get_IHDR(png, info, &header->width, &header->height, &depth, &header->colourType, nullptr, nullptr, nullptr);
    if (header->colourType == PNG_COLOR_TYPE_PALETTE) {
        // Indexes are read as bytes and looked up here: libpng would turn an
        // index beyond the palette into black without a word, and such a
        // file is damaged. The lookup gives what palette-to-RGB with the
        // transparency table, a filler and BGR order give.
        if (depth < 8) png_set_packing(png);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        return sizeAllowed(header->width, header->height) && png_get_rowbytes(png, info) == size_t(header->width);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    switch (header->colourType) {
    case PNG_COLOR_TYPE_GRAY:
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_set_gray_to_rgb(png);
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(png);
        break;
    case PNG_COLOR_TYPE_RGB:
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_set_bgr(png);
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        png_set_bgr(png);
        break;
    default:
        return false;
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Rows are read straight into the picture: anything but 4 bytes a pixel
    // would overrun them.
    return sizeAllowed(header->width, header->height) && png_get_rowbytes(png, info) == size_t(header->width) * 4;
}

bool pngReadPixels(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

// Turns the index bytes at the start of every row into 0xAARRGGBB words,
// from the end of the row backwards so that no index is overwritten before
// it is read. False when an index lies beyond the palette.
bool pngExpandPalette(png_structp png, png_infop info, Picture& picture)
{
    png_colorp palette = nullptr;
    int entries = 0;
    if (!png_get_PLTE(png, info, &palette, &entries) || entries <= 0) return false;
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (!png_get_tRNS(png, info, &alpha, &alphas, nullptr)) alphas = 0;
    uint32_t table[256];
    for (int i = 0; i < entries && i < 256; ++i)
        table[i] = (uint32_t(i < alphas ? alpha[i] : 0xFF) << 24) | (uint32_t(palette[i].red) << 16)
                 | (uint32_t(palette[i].green) << 8) | palette[i].blue;
    for (int32_t y = 0; y < picture.height(); ++y) {
        uint32_t* row = picture.row(y);
        const uint8_t* index = reinterpret_cast<const uint8_t*>(row);
        for (int32_t x = picture.width() - 1; x >= 0; --x) {
            if (index[x] >= entries) return false;
            row[x] = table[index[x]];
        }
    }
    return true;
}

struct PngStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// ---- JPEG --------------------------------------------------------------

constexpr size_t kJpegBufferSize = 512;

struct JpegErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr common)
{
    std::longjmp(reinterpret_cast<JpegErrorManager*>(common->err)->jump, 1);
}

// Warnings (a stream that ends early, damaged entropy data) go nowhere: the
// reader's result says what came of the image.
void jpegOutputMessage(j_common_ptr) {}

struct JpegSource {
    jpeg_source_mgr manager;
    GP::Stream* stream;
    int64_t remaining; // bytes left in the storage, -1 when unknown
    bool ended;
    JOCTET buffer[kJpegBufferSize];
};

void jpegInitSource(j_decompress_ptr) {}
void jpegTermSource(j_decompress_ptr) {}

[[noreturn]] void jpegFail(j_decompress_ptr decompressor)
{
    decompressor->err->msg_code = JERR_FILE_READ;
    decompressor->err->error_exit(reinterpret_cast<j_common_ptr>(decompressor));
    std::abort(); // error_exit never returns
}

boolean jpegFillInput(j_decompress_ptr decompressor)
{
    auto* source = reinterpret_cast<JpegSource*>(decompressor->src);
    GP::IStorage* storage = source->stream->storage();
    size_t got = 0;
    if (!source->ended && source->remaining != 0) {
        if (!storage || storage->hasFailed()) jpegFail(decompressor);
        const size_t want = source->remaining > 0 ? std::min<size_t>(kJpegBufferSize, size_t(source->remaining))
                                                  : kJpegBufferSize;
        got = source->stream->read(source->buffer, uint32_t(want));
        if (source->remaining > 0) {
            // The bytes are known to be there: fewer means the storage failed.
            if (got != want) jpegFail(decompressor);
            source->remaining -= int64_t(got);
        } else if (got < want) {
            source->ended = true;
        }
    }
    if (got == 0) {
        // The data has ended: an end-of-image marker ends the image where
        // it is; the decoder leaves the missing rows as they are.
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
        source->ended = true;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = got;
    return TRUE;
}

void jpegSkipInput(j_decompress_ptr decompressor, long count)
{
    auto* source = reinterpret_cast<JpegSource*>(decompressor->src);
    if (count <= 0) return;
    if (size_t(count) <= source->manager.bytes_in_buffer) {
        source->manager.next_input_byte += count;
        source->manager.bytes_in_buffer -= size_t(count);
        return;
    }
    int64_t rest = count - int64_t(source->manager.bytes_in_buffer);
    source->manager.bytes_in_buffer = 0;
    if (source->ended) return;
    if (source->remaining >= 0) {
        rest = std::min(rest, source->remaining);
        source->remaining -= rest;
    }
    if (GP::IStorage* storage = source->stream->storage()) storage->seek64(rest, GP::SeekFromCurrent);
}

// A progressive file may repeat its scans (the decoder only warns), and
// every scan visits every block of its components whether it carries data
// or not: a few kilobytes of repeated scan headers over a large picture
// keep the decoder busy for minutes. Encoders write about ten scans, a
// tuned progression a few dozen; a file of more is refused.
constexpr int kMaxJpegScans = 100;

// The decoder calls this between rows of input; it stops the read once the
// file has gone past kMaxJpegScans.
void jpegProgress(j_common_ptr common)
{
    auto* decompressor = reinterpret_cast<j_decompress_ptr>(common);
    if (decompressor->input_scan_number > kMaxJpegScans) {
        common->err->msg_code = JERR_BAD_PROGRESSION;
        common->err->error_exit(common);
    }
}

// Ink to screen without a profile: each of C, M, Y taken away from white
// and darkened by K, the naive conversion common decoders use. Files with
// the Adobe marker store every ink inverted (255 is no ink), as Adobe's
// programs write them; libjpeg hands YCCK over as such CMYK too.
void cmykToScreen(const JSAMPLE* ink, uint32_t* out, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, ink += 4) {
        uint32_t c = ink[0], m = ink[1], y = ink[2], k = ink[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        // Now 255 - ink: a channel is (255 - ink) * (255 - K) / 255, rounded.
        const uint32_t r = (c * k + 127) / 255, g = (m * k + 127) / 255, b = (y * k + 127) / 255;
        out[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
}

struct JpegJob {
    jpeg_decompress_struct decompressor{};
    JpegErrorManager error{};
    JpegSource source{};
    jpeg_progress_mgr progress{};
    bool created = false;
    std::vector<uint8_t> profile;
    cmsHPROFILE fileProfile = nullptr;
    cmsHPROFILE screenProfile = nullptr;
    cmsHTRANSFORM transform = nullptr;

    ~JpegJob()
    {
        if (transform) cmsDeleteTransform(transform);
        if (fileProfile) cmsCloseProfile(fileProfile);
        if (screenProfile) cmsCloseProfile(screenProfile);
        if (created) jpeg_destroy_decompress(&decompressor);
    }
};

bool jpegDecode(JpegJob* job, Picture* picture, GP::Stream* stream)
{
    j_decompress_ptr d = &job->decompressor;
    d->err = jpeg_std_error(&job->error.manager);
    job->error.manager.error_exit = jpegErrorExit;
    job->error.manager.output_message = jpegOutputMessage;
    if (setjmp(job->error.jump)) return false;
    jpeg_create_decompress(d);
    job->created = true;
    // A progressive or multi-scan file keeps every coefficient of the image
    // in memory until its last scan (2 bytes a sample, up to 8 bytes a
    // pixel with four components): a file of a few hundred bytes claiming a
    // size inside the picture's caps would have the decoder take more than
    // the picture itself may. Its working memory shares the picture's cap
    // (narrowed below once the size is known); a file that needs more fails
    // in jpeg_start_decompress.
    d->mem->max_memory_to_use = long(Picture::kMaxBufferBytes);
    job->progress.progress_monitor = jpegProgress;
    d->progress = &job->progress;

    JpegSource& source = job->source;
    source.stream = stream;
    source.remaining = -1;
    if (GP::IStorage* storage = stream->storage()) {
        const int64_t position = storage->getPosition64();
        const int64_t size = GP::storageSize64(*storage);
        if (position >= 0 && size >= position) source.remaining = size - position;
    }
    source.manager.init_source = jpegInitSource;
    source.manager.fill_input_buffer = jpegFillInput;
    source.manager.skip_input_data = jpegSkipInput;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = jpegTermSource;
    d->src = &source.manager;

    jpeg_save_markers(d, JPEG_APP0 + 2, 0xFFFF);
    if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK) return false;

    cmsUInt32Number pixelType = 0;
    cmsColorSpaceSignature profileSpace = cmsSigRgbData;
    bool useProfile = false, inverted = false;
    switch (d->jpeg_color_space) {
    case JCS_GRAYSCALE:
        d->out_color_space = JCS_GRAYSCALE;
        pixelType = PT_GRAY;
        profileSpace = cmsSigGrayData;
        break;
    case JCS_RGB:
        d->out_color_space = JCS_RGB;
        pixelType = PT_RGB;
        profileSpace = cmsSigRgbData;
        useProfile = true;
        break;
    case JCS_YCbCr:
        d->out_color_space = JCS_RGB;
        pixelType = PT_RGB;
        profileSpace = cmsSigRgbData;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        d->out_color_space = JCS_CMYK;
        pixelType = PT_CMYK;
        profileSpace = cmsSigCmykData;
        useProfile = true;
        inverted = d->saw_Adobe_marker != 0;
        break;
    default:
        return false;
    }
    if (!sizeAllowed(d->image_width, d->image_height)) return false;
    // The cap holds for the whole decode: the picture and the decoder's
    // working memory together, not each on its own (a progressive file
    // claiming 32768 x 4095 took both, near a gigabyte). 0 would mean
    // no limit, so at least one byte is left to the decoder.
    const size_t pictureBytes = size_t(Picture::kHeaderSize) + size_t(d->image_width) * d->image_height * 4;
    d->mem->max_memory_to_use = long(std::max<size_t>(Picture::kMaxBufferBytes - std::min(pictureBytes, Picture::kMaxBufferBytes), 1));

    const cmsUInt32Number inputFormat = COLORSPACE_SH(pixelType) | CHANNELS_SH(cmsUInt32Number(d->num_components))
                                      | BYTES_SH(1) | FLAVOR_SH(inverted ? 1 : 0);
    // CMYK without a profile: no transform would put ink into screen
    // colours (it copied C, M, Y into R, G, B and dropped K), so the
    // conversion is done by hand below, as common decoders do it.
    bool cmykByHand = false;
    if (useProfile && Picture::readICCProfile(d, job->profile)) {
        job->fileProfile = cmsOpenProfileFromMem(job->profile.data(), cmsUInt32Number(job->profile.size()));
        if (!job->fileProfile || cmsGetColorSpace(job->fileProfile) != profileSpace) return false;
        job->screenProfile = cmsCreate_sRGBProfile();
        if (!job->screenProfile) return false;
        job->transform = cmsCreateTransform(job->fileProfile, inputFormat, job->screenProfile, TYPE_BGRA_8,
                                            INTENT_PERCEPTUAL, 0);
    } else if (profileSpace == cmsSigCmykData) {
        cmykByHand = true;
    } else {
        job->transform = cmsCreateTransform(nullptr, inputFormat, nullptr, TYPE_BGRA_8, INTENT_PERCEPTUAL,
                                            cmsFLAGS_NULLTRANSFORM);
    }
    if (!job->transform && !cmykByHand) return false;

    d->do_fancy_upsampling = FALSE;
    d->do_block_smoothing = FALSE;
    jpeg_start_decompress(d);
    if (int(d->output_components) != d->num_components) return false;
    if (!picture->resize(int32_t(d->output_width), int32_t(d->output_height), true)) return false;
    picture->fill(0xFFFFFFFF);
    JSAMPARRAY row = d->mem->alloc_sarray(reinterpret_cast<j_common_ptr>(d), JPOOL_IMAGE,
                                          d->output_width * JDIMENSION(d->output_components), 1);
    while (d->output_scanline < d->output_height) {
        const JDIMENSION y = d->output_scanline;
        if (jpeg_read_scanlines(d, row, 1) != 1) return false;
        if (cmykByHand) cmykToScreen(row[0], picture->row(int32_t(y)), d->output_width, inverted);
        else cmsDoTransform(job->transform, row[0], picture->row(int32_t(y)), d->output_width);
    }
    jpeg_finish_decompress(d);
    return true;
}

// ---- TGA ---------------------------------------------------------------

uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

// One stored pixel as 0xAARRGGBB.
uint32_t tgaPixel(const uint8_t* p, int bytes)
{
    switch (bytes) {
    case 2: {
        const uint32_t w = le16(p);
        if (w == 0) return 0;
        return 0xFF000000u | (((w >> 10) & 0x1F) << 19) | (((w >> 5) & 0x1F) << 11) | ((w & 0x1F) << 3);
    }
    case 3:
        return 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    default:
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
}

} // namespace

bool Picture::load(GP::Stream& stream, bool detectAlpha)
{
    GP::IStorage* storage = stream.storage();
    const int64_t start = storage ? storage->getPosition64() : -1;
    auto rewind = [&] {
        if (storage && start >= 0) storage->seek64(start, GP::SeekFromStart);
    };
    if (readPNG(stream, detectAlpha)) return true;
    rewind();
    if (readJPEG(stream, detectAlpha)) return true;
    rewind();
    return readTGA(stream, detectAlpha);
}

bool Picture::readPNG(GP::Stream& stream, bool detectAlpha)
{
    PngStructs s;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!s.png) return false;
    s.info = png_create_info_struct(s.png);
    if (!s.info) return false;
    png_set_read_fn(s.png, &stream, pngReadData);
    PngHeader header;
    if (!pngReadHeader(s.png, s.info, &header)) return false;
    if (!resize(int32_t(header.width), int32_t(header.height), true)) return false;
    std::vector<png_bytep> rows(header.height);
    for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = reinterpret_cast<png_bytep>(row(int32_t(y)));
    if (!pngReadPixels(s.png, rows.data())) return false;
    if (header.colourType == PNG_COLOR_TYPE_PALETTE && !pngExpandPalette(s.png, s.info, *this)) return false;
    const bool alphaType = header.colourType == PNG_COLOR_TYPE_PALETTE
                        || header.colourType == PNG_COLOR_TYPE_GRAY_ALPHA
                        || header.colourType == PNG_COLOR_TYPE_RGB_ALPHA;
    setHasAlpha(detectAlpha && alphaType && anyAlphaBelowOpaque(*this));
    return true;
}

bool Picture::readJPEG(GP::Stream& stream, bool detectAlpha)
{
    JpegJob job;
    if (!jpegDecode(&job, this, &stream)) return false;
    if (detectAlpha) setHasAlpha(false);
    return true;
}

bool Picture::readICCProfile(jpeg_decompress_struct* decompressor, std::vector<uint8_t>& profile)
{
    static constexpr char kSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', '\0'};
    profile.clear();
    const jpeg_saved_marker_ptr none = nullptr;
    jpeg_saved_marker_ptr chunks[256] = {};
    int count = -1;
    for (jpeg_saved_marker_ptr m = decompressor->marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 2 || m->data_length < 14
            || std::memcmp(m->data, kSignature, sizeof kSignature) != 0)
            continue;
        const int sequence = m->data[12], total = m->data[13];
        if (count < 0) count = total;
        else if (total != count) return false;
        if (sequence == 0 || sequence > count || chunks[sequence] != none) return false;
        chunks[sequence] = m;
    }
    if (count <= 0) return false;
    size_t size = 0;
    for (int i = 1; i <= count; ++i) {
        if (!chunks[i]) return false;
        size += chunks[i]->data_length - 14;
    }
    profile.reserve(size);
    for (int i = 1; i <= count; ++i)
        profile.insert(profile.end(), chunks[i]->data + 14, chunks[i]->data + chunks[i]->data_length);
    return !profile.empty();
}

bool Picture::readTGA(GP::Stream& stream, bool detectAlpha)
{
    uint8_t header[18];
    if (stream.read(header, sizeof header) != sizeof header) return false;
    const uint8_t idLength = header[0], mapType = header[1], imageType = header[2];
    const uint16_t mapLength = le16(header + 5);
    const uint8_t mapEntryBits = header[7];
    const uint16_t width = le16(header + 12), height = le16(header + 14);
    const uint8_t depth = header[16], descriptor = header[17];
    GP::IStorage* storage = stream.storage();
    if (!storage) return false;
    const uint32_t skip = idLength + (mapType == 1 ? uint32_t(mapLength) * ((mapEntryBits + 7u) / 8u) : 0u);
    if (skip > 0) {
        storage->seek64(skip, GP::SeekFromCurrent);
        if (storage->hasFailed()) return false;
    }
    if (imageType != 2 && imageType != 10) return false;
    if (depth != 16 && depth != 24 && depth != 32) return false;
    if (!sizeAllowed(width, height)) return false;
    if (!resize(width, height, true)) return false;
    if (detectAlpha) setHasAlpha(false);

    const int bytes = depth / 8;
    const size_t total = size_t(width) * height;
    uint32_t* out = pixels();
    if (imageType == 2) {
        std::vector<uint8_t> line(size_t(width) * size_t(bytes));
        for (int32_t y = 0; y < height; ++y) {
            if (stream.read(line.data(), uint32_t(line.size())) != line.size()) return false;
            uint32_t* dst = out + size_t(y) * width;
            for (int32_t x = 0; x < width; ++x) dst[x] = tgaPixel(line.data() + size_t(x) * bytes, bytes);
        }
    } else {
        uint8_t packet[128 * 4];
        size_t done = 0;
        while (done < total) {
            uint8_t head;
            if (stream.read(&head, 1) != 1) return false;
            const size_t count = std::min<size_t>((head & 0x7F) + 1, total - done);
            if (head >= 128) {
                if (stream.read(packet, uint32_t(bytes)) != uint32_t(bytes)) return false;
                std::fill_n(out + done, count, tgaPixel(packet, bytes));
            } else {
                const uint32_t length = uint32_t(count) * uint32_t(bytes);
                if (stream.read(packet, length) != length) return false;
                for (size_t i = 0; i < count; ++i) out[done + i] = tgaPixel(packet + i * size_t(bytes), bytes);
            }
            done += count;
        }
    }
    if (detectAlpha) {
        if (bytes == 2 && std::find(out, out + total, 0u) != out + total) setHasAlpha(true);
        if (bytes == 4 && anyAlphaBelowOpaque(*this)) setHasAlpha(true);
    }
    if ((descriptor & 0x20) == 0) flipVertical();
    return true;
}

} // namespace Hcy::UIA
