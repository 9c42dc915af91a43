/*
 * Builds small valid PNG, JPEG and TGA files and damages them with changes aimed at each format's
 * own fields. The fixture functions return named files as strings; the mutate functions parse the
 * current bytes afresh, pick a case from the caller's generator and edit the string in place,
 * falling back to MutationSeries::mutateAnywhere when too little structure is left. No state is
 * kept between calls, so a changed file can be passed in again. mutatePng leaves checksums stale,
 * and sealPng has to run afterwards for a reader that checks them. sizesSaid reads the dimensions
 * from a file's bytes without decoding it.
 */
#pragma once
// What the picture mutation tests share: valid PNG, JPEG and TGA files made
// here (with libpng, libjpeg and LittleCMS, TGA byte by byte), the changes
// that know each format's structure, and the sizes a damaged file says it
// has.

#include "tests/libs/uia/PictureFiles.h"
#include "tests/support/MutationSeries.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace PictureMutation {

using namespace PictureFiles;

using Text = MutationSeries::Bytes; // the series' bytes

enum class Format { Png, Jpeg, Tga };

struct PictureFixture {
    std::string name;
    Format format = Format::Png;
    Text bytes;
};

inline Text text(const Bytes& b) { return Text(b.begin(), b.end()); }
inline Bytes bytesOf(const Text& t) { return Bytes(t.begin(), t.end()); }

inline uint32_t be32(const Text& b, size_t at) { return MutationSeries::word(b, at, true); }
// The casts to uint8_t matter where char is signed: a byte of 0xFF would otherwise widen to -1 and
// fill the high bits.
inline uint16_t be16(const Text& b, size_t at) { return uint16_t((uint8_t(b[at]) << 8) | uint8_t(b[at + 1])); }
inline void setBe16(Text& b, size_t at, uint16_t v)
{
    b[at] = char(v >> 8);
    b[at + 1] = char(v);
}
inline void setLe16(Text& b, size_t at, uint16_t v)
{
    b[at] = char(v);
    b[at + 1] = char(v >> 8);
}

// Pixel bytes with some structure (gradients and a pattern), `channels` a pixel.
inline Bytes pattern(int w, int h, int channels, int bytesPerChannel = 1)
{
    // The order is row, pixel, channel, byte, which is how the writers expect packed samples. Each
    // value wraps at 256: x 2, y 1, channel 1, byte 0 gives 58 + 13 + 71 + 3 = 145.
    Bytes out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                for (int k = 0; k < bytesPerChannel; ++k)
                    out.push_back(uint8_t(x * 29 + y * 13 + c * 71 + k * 5 + (x ^ y)));
    return out;
}

// ---- PNG ------------------------------------------------------------------

inline uint32_t pngCrc(const char* data, size_t size)
{
    // CRC-32 as PNG uses it, one bit at a time with the low bit first. The mask 0 - (crc & 1) is
    // all ones when the low bit is set and zero otherwise, so the polynomial is applied without a
    // branch.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint8_t(data[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A whole chunk takes 12 + length bytes: length, type, data and checksum, with the data starting
// at `at` + 8.
struct Chunk {
    size_t at;     // the length field
    uint32_t length;
};

// The chunks after the signature while whole ones follow.
inline std::vector<Chunk> pngChunks(const Text& b)
{
    std::vector<Chunk> out;
    size_t at = 8;
    while (at + 12 <= b.size()) {
        const uint32_t length = be32(b, at);
        // Written as a subtraction because the length may be as large as 0xFFFFFFFF; the loop
        // condition keeps the right side from going below zero. The first chunk that does not fit
        // ends the list, so whatever follows it is not seen.
        if (length > b.size() - at - 12) break;
        out.push_back({at, length});
        at += 12 + size_t(length);
    }
    return out;
}

// Every whole chunk's checksum made right again.
inline void sealPng(Text& b)
{
    // The checksum covers the type and the data but not the length. For a header chunk at 8 with
    // 13 bytes of data it is taken over bytes 12 to 28 and stored at 29. Only checksums are
    // written, so no chunk moves. Chunks from the first broken length onwards keep theirs.
    for (const Chunk& c : pngChunks(b))
        MutationSeries::setWord(b, c.at + 8 + c.length, pngCrc(b.data() + c.at + 4, 4 + size_t(c.length)), true);
}

// A palette image needs a paletteSize above zero, since the indexes are taken modulo it, and one
// no larger than the depth can index. `transparent` counts the leading palette entries given an
// alpha; `key` is for grey and RGB images.
inline PictureFixture pngFixture(std::string name, int w, int h, int colourType, int depth, bool interlaced = false,
                          int paletteSize = 0, int transparent = 0, bool key = false)
{
    PngLayout s;
    s.width = w;
    s.height = h;
    s.colourType = colourType;
    s.bitDepth = depth;
    s.interlaced = interlaced;
    const int channels = colourType == PNG_COLOR_TYPE_RGB         ? 3
                         : colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                   : 1;
    if (depth < 8) {
        // Packed indexes or grey levels below the palette's size.
        const size_t rowBytes = (size_t(w) * size_t(depth) + 7) / 8;
        // The limit keeps a value within its bits, and a palette index within the palette: with 12
        // entries at 4 bits the values are 0 to 11, although 15 would fit.
        const int limit = colourType == PNG_COLOR_TYPE_PALETTE ? paletteSize : (1 << depth);
        for (int y = 0; y < h; ++y) {
            // Each row starts on a new byte. It begins as zeros because the pixels are combined
            // with OR, which also leaves the padding bits at the end zero.
            Bytes row(rowBytes, 0);
            for (int x = 0; x < w; ++x) {
                const int v = (x + 2 * y) % limit;
                // The leftmost pixel goes in the highest bits: at depth 2, pixels 0 to 3 are
                // shifted by 6, 4, 2 and 0.
                row[size_t(x * depth / 8)] |= uint8_t(v << (8 - depth - (x * depth) % 8));
            }
            s.rows.insert(s.rows.end(), row.begin(), row.end());
        }
    } else if (colourType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < w * h; ++i) s.rows.push_back(uint8_t(i % paletteSize));
    } else {
        s.rows = pattern(w, h, channels, depth / 8);
    }
    for (int i = 0; i < paletteSize; ++i)
        s.palette.push_back({uint8_t(i * 7), uint8_t(255 - i * 3), uint8_t(i * i)});
    // Alphas climb from 0 in steps of 40, so six entries end at 200. Palette entries past the end
    // of tRNS count as opaque.
    for (int i = 0; i < transparent; ++i) s.paletteAlpha.push_back(uint8_t(i * 40));
    if (key) {
        s.hasKey = true;
        // Grey images read the grey field and RGB images the other three, so one value in all four
        // serves both.
        s.key.red = s.key.green = s.key.blue = s.key.gray = 3;
    }
    return {std::move(name), Format::Png, text(writePng(s))};
}

inline std::vector<PictureFixture> pngFixtures()
{
    return {
        pngFixture("PNG grey 8", 13, 9, PNG_COLOR_TYPE_GRAY, 8),
        pngFixture("PNG grey 2", 21, 5, PNG_COLOR_TYPE_GRAY, 2),
        pngFixture("PNG grey 16 with a key", 7, 6, PNG_COLOR_TYPE_GRAY, 16, false, 0, 0, true),
        pngFixture("PNG grey and alpha", 11, 7, PNG_COLOR_TYPE_GRAY_ALPHA, 8),
        pngFixture("PNG palette 4", 17, 6, PNG_COLOR_TYPE_PALETTE, 4, false, 12),
        pngFixture("PNG palette 8 with tRNS", 9, 9, PNG_COLOR_TYPE_PALETTE, 8, false, 200, 6),
        pngFixture("PNG palette 1 interlaced with tRNS", 19, 11, PNG_COLOR_TYPE_PALETTE, 1, true, 2, 1),
        pngFixture("PNG RGB 8", 12, 8, PNG_COLOR_TYPE_RGB, 8),
        pngFixture("PNG RGB 16 interlaced", 10, 10, PNG_COLOR_TYPE_RGB, 16, true),
        pngFixture("PNG RGBA 8 interlaced", 9, 13, PNG_COLOR_TYPE_RGB_ALPHA, 8, true),
        pngFixture("PNG RGBA 16", 6, 5, PNG_COLOR_TYPE_RGB_ALPHA, 16),
    };
}

// Widths and heights a crafted header gives: small, odd, at and beyond the
// caps (32768 a side, 512 MiB of pixels) and beyond what a size can hold.
inline uint32_t craftedDimension(std::mt19937& rng)
{
    // JPEG and TGA callers clamp the result to 65535, so for them the five values above that
    // collapse into it and about a quarter of the draws give the largest side.
    static constexpr uint32_t kValues[] = {0, 1, 2, 3, 7, 8, 9, 16, 17, 255, 256, 1000,
                                           4095, 4096, 30000, 32767, 32768, 32769, 65535, 65536,
                                           1000000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    return kValues[rng() % std::size(kValues)];
}

inline void mutatePng(Text& b, std::mt19937& rng)
{
    // The offsets describe the file as it is on entry. Each case makes its edit from them without
    // parsing again, so a second structural edit in the same case would work with stale positions.
    const std::vector<Chunk> chunks = pngChunks(b);
    // Also keeps the modulo below from dividing by zero.
    if (chunks.empty()) {
        MutationSeries::mutateAnywhere(b, rng);
        return;
    }
    const Chunk& c = chunks[rng() % chunks.size()];
    const size_t body = c.at + 8;
    switch (rng() % 9) {
    case 0:
    case 1: MutationSeries::mutateAnywhere(b, rng); break;
    // With the header chunk first, its data starts at 16: width at 16, height at 20, depth at 24,
    // colour type at 25, then compression, filter and interlace at 26 to 28.
    case 2: { // a header field
        switch (rng() % 4) {
        case 0: {
            // Large sizes mostly with a small other side, so that some fit
            // the caps and are allocated, and some do not.
            const uint32_t big = craftedDimension(rng);
            // Two draws in three give 1 to 8. A side of 32768 with 8 across is then 262144 pixels,
            // 1 MiB at four bytes each, while 32768 on both sides would need 4 GiB.
            const uint32_t other = rng() % 3 ? 1 + rng() % 8 : craftedDimension(rng);
            const bool wide = rng() % 2;
            MutationSeries::setWord(b, 16, wide ? big : other, true);
            MutationSeries::setWord(b, 20, wide ? other : big, true);
            break;
        }
        // The random entry is drawn whether or not it is picked, so this case uses up the same
        // number of generator values each time.
        case 1: b[24] = char(std::array<int, 7>{1, 2, 4, 8, 16, 3, int(rng() % 256)}[rng() % 7]); break; // depth
        case 2: b[25] = char(std::array<int, 7>{0, 2, 3, 4, 6, 1, int(rng() % 256)}[rng() % 7]); break; // colour type
        default: b[26 + rng() % 3] = char(rng() % 3); break; // compression, filter, interlace
        }
        break;
    }
    // A wrong length also moves the place where the next chunk is looked for, so later passes may
    // find fewer chunks.
    case 3: MutationSeries::changeWord(b, c.at, true, rng); break; // a chunk's length
    case 4:                                                          // bytes of a chunk's body
        // An empty chunk, such as the closing one, has no body to pick a byte from, and the modulo
        // would divide by zero.
        if (c.length > 0)
            for (uint32_t i = 0, n = 1 + rng() % 4; i < n; ++i) b[body + rng() % c.length] = char(rng());
        break;
    case 5: { // a chunk dropped or doubled
        // The copy includes the chunk's checksum, so a doubled chunk is as whole as its original
        // and stands straight after it.
        const Text copy = b.substr(c.at, 12 + size_t(c.length));
        if (rng() % 2) b.erase(c.at, copy.size());
        else b.insert(c.at + copy.size(), copy);
        break;
    }
    case 6: { // a transparency or palette chunk of another length put in anywhere
        // A palette takes three bytes an entry, so 255 makes 85 colours while 1, 2 and 256 do not
        // divide evenly. As transparency, 256 is one alpha for each possible index, and 300 to 899
        // is more than a palette can use.
        const uint32_t lengths[] = {0, 1, 2, 3, 6, 255, 256, uint32_t(300 + rng() % 600)};
        const uint32_t length = lengths[rng() % std::size(lengths)];
        // The last four bytes are the checksum, left at zero here.
        Text chunk(12 + length, '\0');
        MutationSeries::setWord(chunk, 0, length, true);
        std::memcpy(chunk.data() + 4, rng() % 2 ? "tRNS" : "PLTE", 4);
        for (uint32_t i = 0; i < length; ++i) chunk[8 + i] = char(rng());
        // Goes in before an existing chunk, so it may even come ahead of the header but never
        // after the last whole chunk.
        b.insert(chunks[rng() % chunks.size()].at, chunk);
        break;
    }
    case 7: // compressed data of garbage, past the stream's header
        // Offset 10 is the 8 bytes of length and type plus the 2 of the zlib header, which stay
        // intact so that decoding gets as far as the compressed data. Only the first data chunk
        // longer than 2 bytes is changed.
        for (const Chunk& d : chunks)
            if (std::memcmp(b.data() + d.at + 4, "IDAT", 4) == 0 && d.length > 2) {
                for (uint32_t i = 0, n = 1 + rng() % 40; i < n; ++i)
                    b[d.at + 10 + rng() % (d.length - 2)] = char(rng());
                break;
            }
        break;
    // Two changes in a row, each parsing the file again. One case in nine leads here, so a call
    // makes 2/9 further calls on average and the recursion dies out.
    default:
        mutatePng(b, rng);
        mutatePng(b, rng);
        break;
    }
}

// ---- JPEG -----------------------------------------------------------------

struct Segment {
    size_t at; // the marker's 0xFF
    uint8_t marker;
    // The field counts its own two bytes but not the marker, so a segment takes 2 + length bytes
    // and its payload starts at `at` + 4.
    size_t length; // the length field's value; 0 for a marker without one
};

// The markers of a file in order, entropy-coded data stepped over.
inline std::vector<Segment> jpegSegments(const Text& b)
{
    std::vector<Segment> out;
    // Steps over the two bytes of the start-of-image marker.
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (uint8_t(b[at]) != 0xFF) break;
        const uint8_t marker = uint8_t(b[at + 1]);
        if (marker == 0xD9) break;
        // Extra 0xFF bytes may pad the space before a marker; move on by one and look again.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker >= 0xD0 && marker <= 0xD7) {
            out.push_back({at, marker, 0});
            at += 2;
            continue;
        }
        const size_t length = be16(b, at + 2);
        if (length < 2 || at + 2 + length > b.size()) break;
        out.push_back({at, marker, length});
        at += 2 + length;
        if (marker == 0xDA) {
            // The scan's data runs to the next marker other than a stuffed 0
            // or a restart.
            while (at + 1 < b.size()) {
                // In scan data FF 00 is a plain 0xFF byte and FF D3 a restart marker, which is
                // recorded with length 0. Anything else, such as FF C4, ends the scan, and the
                // outer loop takes up from there, so files with several scans are followed to the
                // end.
                if (uint8_t(b[at]) == 0xFF) {
                    const uint8_t next = uint8_t(b[at + 1]);
                    if (next != 0 && !(next >= 0xD0 && next <= 0xD7)) break;
                    if (next >= 0xD0 && next <= 0xD7) out.push_back({at, next, 0});
                    at += 2;
                    continue;
                }
                ++at;
            }
        }
    }
    return out;
}

// C4, C8 and CC lie inside the range of frame markers but are not frames: Huffman tables, a
// reserved code and arithmetic conditioning.
inline bool isFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

inline PictureFixture jpegFixture(std::string name, JpegLayout layout)
{
    return {std::move(name), Format::Jpeg, text(writeJpeg(layout))};
}

inline JpegLayout jpegLayout(int w, int h, int components, J_COLOR_SPACE input, J_COLOR_SPACE stored)
{
    JpegLayout l;
    l.width = w;
    l.height = h;
    l.components = components;
    l.input = input;
    l.stored = stored;
    l.pixels = pattern(w, h, components);
    l.quality = 80;
    return l;
}

inline std::vector<PictureFixture> jpegFixtures()
{
    std::vector<PictureFixture> out;
    out.push_back(jpegFixture("JPEG grey", jpegLayout(19, 11, 1, JCS_GRAYSCALE, JCS_GRAYSCALE)));
    out.push_back(jpegFixture("JPEG YCbCr", jpegLayout(23, 17, 3, JCS_RGB, JCS_YCbCr)));
    JpegLayout profiled = jpegLayout(16, 16, 3, JCS_RGB, JCS_RGB);
    // Each piece's number and the count are single bytes, so the piece size must keep the count
    // within 255.
    profiled.app2 = iccChunks(linearRgbProfile(), 97);
    out.push_back(jpegFixture("JPEG RGB with a profile in APP2 pieces", profiled));
    out.push_back(jpegFixture("JPEG CMYK with the Adobe marker", jpegLayout(14, 10, 4, JCS_CMYK, JCS_CMYK)));
    JpegLayout cmykProfiled = jpegLayout(10, 9, 4, JCS_CMYK, JCS_CMYK);
    cmykProfiled.app2 = iccChunks(cmykProfile(), 300);
    out.push_back(jpegFixture("JPEG CMYK with a CMYK profile", cmykProfiled));
    out.push_back(jpegFixture("JPEG YCCK", jpegLayout(9, 18, 4, JCS_CMYK, JCS_YCCK)));
    JpegLayout progressive = jpegLayout(33, 21, 3, JCS_RGB, JCS_YCbCr);
    progressive.progressive = true;
    out.push_back(jpegFixture("JPEG progressive", progressive));
    JpegLayout progressiveProfiled = jpegLayout(12, 12, 3, JCS_RGB, JCS_RGB);
    progressiveProfiled.progressive = true;
    progressiveProfiled.app2 = iccChunks(srgbProfile(), 400);
    out.push_back(jpegFixture("JPEG progressive RGB with a profile", progressiveProfiled));
    JpegLayout restarts = jpegLayout(40, 24, 3, JCS_RGB, JCS_YCbCr);
    restarts.restartInterval = 1;
    out.push_back(jpegFixture("JPEG with restart markers", restarts));
    return out;
}

// Sampling factors a crafted frame header gives a component.
inline uint8_t craftedSampling(std::mt19937& rng)
{
    // The high four bits are the horizontal factor and the low four the vertical, so 0x41 is 4 by
    // 1. JPEG allows 1 to 4, which makes 0x00, 0x10 and 0x05 invalid.
    static constexpr uint8_t kValues[] = {0x11, 0x12, 0x21, 0x22, 0x41, 0x14, 0x44, 0x00, 0x10, 0x05, 0x31};
    return rng() % 4 ? kValues[rng() % std::size(kValues)] : uint8_t(rng());
}

inline void mutateJpeg(Text& b, std::mt19937& rng)
{
    const std::vector<Segment> segments = jpegSegments(b);
    // The lists point into `segments`, which must stay unchanged while they are in use; their
    // offsets hold only until `b` is edited.
    std::vector<const Segment*> frames, scans, profiles, tables, all;
    for (const Segment& s : segments) {
        // Segments too short for their fields (after an earlier change)
        // are changed only as segments.
        if (s.length == 0) continue;
        all.push_back(&s);
        // Eight bytes are the fixed part of a frame header: length, precision, height, width and
        // component count. Sixteen for a profile piece is the length field plus the 14 bytes
        // before its data.
        if (isFrameMarker(s.marker) && s.length >= 8) frames.push_back(&s);
        if (s.marker == 0xDA && s.length > 2) scans.push_back(&s);
        if (s.marker == 0xE2 && s.length >= 16) profiles.push_back(&s);
        if ((s.marker == 0xC4 || s.marker == 0xDB || s.marker == 0xDD) && s.length > 2) tables.push_back(&s);
    }
    // Without this, the front() below and the modulo over the scans would work on empty lists.
    if (frames.empty() || scans.empty()) {
        MutationSeries::mutateAnywhere(b, rng);
        return;
    }
    const Segment& frame = *frames.front();
    // The count byte may already have been changed, so it is held to the three-byte entries that
    // fit: a length of 17 leaves room for (17 - 8) / 3 = 3.
    const size_t components = std::min<size_t>(uint8_t(b[frame.at + 9]), (frame.length - 8) / 3);
    switch (rng() % 10) {
    case 0:
    case 1: MutationSeries::mutateAnywhere(b, rng); break;
    case 2: { // the frame's sizes: some fit the caps, some do not
        // Both sides large seldom: a frame that fits the caps decodes in
        // full from any data, seconds for the largest.
        const uint16_t big = uint16_t(std::min<uint32_t>(craftedDimension(rng), 65535));
        const uint16_t other =
            uint16_t(rng() % 8 ? 1 + rng() % 16 : std::min<uint32_t>(craftedDimension(rng), 65535));
        const bool wide = rng() % 2;
        setBe16(b, frame.at + 5, wide ? other : big); // height
        setBe16(b, frame.at + 7, wide ? big : other); // width
        break;
    }
    case 3: { // the frame's components: count, sampling factors, table numbers, precision
        switch (rng() % 4) {
        // Only the count changes, not the segment's length, so the two can now disagree.
        case 0: b[frame.at + 9] = char(rng() % 2 ? rng() % 6 : rng()); break;
        case 1:
            if (components) b[frame.at + 11 + 3 * (rng() % components)] = char(craftedSampling(rng));
            break;
        case 2:
            if (components) b[frame.at + 12 + 3 * (rng() % components)] = char(rng() % 6);
            break;
        default: b[frame.at + 4] = char(std::array<int, 4>{8, 12, 16, int(rng() % 256)}[rng() % 4]); break;
        }
        break;
    }
    case 4: { // a scan header: its component count, selectors, spectral range and approximation
        const Segment& scan = *scans[rng() % scans.size()];
        // Picks from the payload only: a scan of three components has length 12, giving the ten
        // bytes from `at` + 4 to `at` + 13.
        const size_t at = scan.at + 4 + rng() % (scan.length - 2);
        b[at] = char(rng() % 2 ? rng() % 16 : rng());
        break;
    }
    case 5: { // a table's bytes: Huffman counts and values, quantisation values, restart interval
        if (tables.empty()) break;
        const Segment& t = *tables[rng() % tables.size()];
        for (uint32_t i = 0, n = 1 + rng() % 3; i < n; ++i)
            b[t.at + 4 + rng() % (t.length - 2)] = char(rng() % 2 ? rng() % 20 : rng());
        break;
    }
    case 6: { // the embedded profile: marker numbers and counts, its own header and tag table
        if (profiles.empty()) {
            MutationSeries::mutateAnywhere(b, rng);
            break;
        }
        const Segment& p = *profiles[rng() % profiles.size()];
        const size_t data = p.at + 4 + 14; // after "ICC_PROFILE\0", number, count
        switch (rng() % 6) {
        // iccChunks numbers the pieces from 1, so 0 is out of range, and a repeated or too large
        // number breaks the sequence.
        case 0: b[p.at + 4 + 12] = char(std::array<int, 5>{0, 1, 2, 255, int(rng() % 8)}[rng() % 5]); break;
        case 1: b[p.at + 4 + 13] = char(std::array<int, 5>{0, 1, 2, 255, int(rng() % 8)}[rng() % 5]); break;
        case 2: // the profile's size, class, colour space or tag count
            // 132 bytes are the profile's 128-byte header and its tag count. Pieces of 97 bytes
            // have a length of 113, below the 148 needed, and get a random byte instead; pieces of
            // 300 have 316. In a piece after the first, the same offsets fall on other profile
            // bytes.
            if (p.length >= 14 + 2 + 132) {
                static constexpr size_t kFields[] = {0, 12, 16, 20, 128};
                MutationSeries::changeWord(b, data + kFields[rng() % std::size(kFields)], true, rng);
            } else if (p.length > 16) {
                b[data + rng() % (p.length - 16)] = char(rng());
            }
            break;
        case 3: // a tag's offset or size
            if (p.length >= 16 + 132 + 12) {
                // The count read here may be damaged, or may be other data in a later piece, so it
                // is limited to the 12-byte entries that fit: a length of 316 allows 168 / 12 =
                // 14.
                const uint32_t tags = std::min<uint32_t>(be32(b, data + 128), uint32_t((p.length - 16 - 132) / 12));
                // A tag entry is a signature, an offset and a size of four bytes each, so + 4 or +
                // 8 below picks one of the last two.
                const size_t tag = data + 132 + 12 * (tags ? rng() % tags : 0);
                if (tags) MutationSeries::changeWord(b, tag + 4 + 4 * (rng() % 2), true, rng);
            }
            break;
        case 4: // a profile that is not one
            // The marker, length, name, number and count stay, so the piece is still recognised
            // and the garbage gets as far as the profile reader.
            for (size_t i = data; i < p.at + 2 + p.length; ++i) b[i] = char(rng());
            break;
        default: { // a piece dropped, doubled, or moved before the frame header
            const Text copy = b.substr(p.at, 2 + p.length);
            switch (rng() % 3) {
            case 0: b.erase(p.at, copy.size()); break;
            case 1: b.insert(p.at, copy); break;
            default:
                // Only a piece behind the frame header is moved. Erasing it first leaves frame.at
                // valid, since that offset is lower.
                if (frame.at < p.at) {
                    b.erase(p.at, copy.size());
                    b.insert(frame.at, copy);
                }
                break;
            }
            break;
        }
        }
        break;
    }
    case 7: { // a segment's length
        const Segment& s = *all[rng() % all.size()];
        const uint16_t old = uint16_t(s.length);
        // 0 and 1 are less than the field's own size. One more or less makes a reader look for the
        // next marker a byte off, and the larger values can reach past the end of the file.
        const uint16_t choices[] = {0, 1, 2, uint16_t(old - 1), uint16_t(old + 1), uint16_t(old + 100), 0xFFFF,
                                    uint16_t(rng())};
        setBe16(b, s.at + 2, choices[rng() % std::size(choices)]);
        break;
    }
    case 8: { // a segment dropped or doubled, or a scan cut short
        const Segment& s = *all[rng() % all.size()];
        if (rng() % 3 == 0) {
            const Segment& scan = *scans[rng() % scans.size()];
            // Keeps the scan's header and up to 63 bytes after it; the min stops resize from
            // lengthening a file that is already shorter.
            b.resize(std::min(b.size(), scan.at + 2 + scan.length + rng() % 64));
            break;
        }
        // For a scan this is the header alone: doubling it puts a second header before the data,
        // and dropping it leaves the data without one.
        const Text copy = b.substr(s.at, 2 + s.length);
        if (rng() % 2) b.erase(s.at, copy.size());
        else b.insert(s.at + copy.size(), copy);
        break;
    }
    default:
        // One case in ten comes here, so a call makes 1/5 further calls on average and the nesting
        // ends.
        mutateJpeg(b, rng);
        mutateJpeg(b, rng);
        break;
    }
}

// ---- TGA ------------------------------------------------------------------

inline PictureFixture tgaFixture(std::string name, int w, int h, int depth, bool rle, uint8_t descriptor = 0,
                          uint8_t idLength = 0, uint16_t mapLength = 0)
{
    TgaHeader header;
    header.idLength = idLength;
    header.mapType = mapLength ? 1 : 0;
    header.mapLength = mapLength;
    // The 24 bits go with the three bytes an entry inserted below. An id of 5 and a map of 4
    // entries put 5 + 12 = 17 filler bytes before the pixels, which a reader must step over.
    header.mapEntryBits = mapLength ? 24 : 0;
    header.imageType = rle ? 10 : 2;
    header.width = uint16_t(w);
    header.height = uint16_t(h);
    header.depth = uint8_t(depth);
    header.descriptor = descriptor;
    Bytes out = tgaHeader(header);
    out.insert(out.end(), size_t(idLength) + size_t(mapLength) * 3, 0x5A);
    const int bytes = depth / 8;
    const Bytes pixels = pattern(w, h, bytes);
    if (!rle) {
        out.insert(out.end(), pixels.begin(), pixels.end());
    } else {
        // Runs of equal pixels and literal packets, both crossing rows.
        for (size_t at = 0, n = size_t(w) * size_t(h); at < n;) {
            // A packet head stores the count less one in seven bits, so 128 pixels is the most.
            // From pixel 0 the counts run 1, 8, 64, 128: the first two are literal, the third is a
            // run with head 0xBF, the fourth literal with head 0x7F.
            const size_t count = std::min<size_t>(n - at, 1 + (at * 7) % 128);
            if ((at / 3) % 2) {
                out.push_back(uint8_t(0x80 | (count - 1)));
                out.insert(out.end(), pixels.begin() + long(at * bytes), pixels.begin() + long((at + 1) * bytes));
            } else {
                out.push_back(uint8_t(count - 1));
                out.insert(out.end(), pixels.begin() + long(at * bytes), pixels.begin() + long((at + count) * bytes));
            }
            at += count;
        }
    }
    return {std::move(name), Format::Tga, text(out)};
}

inline std::vector<PictureFixture> tgaFixtures()
{
    return {
        tgaFixture("TGA 24 bottom-up", 13, 7, 24, false),
        tgaFixture("TGA 32 top-down", 9, 11, 32, false, 0x28),
        tgaFixture("TGA 16 with an id and a colour map", 10, 6, 16, false, 0, 5, 4),
        tgaFixture("TGA run-length 24", 31, 9, 24, true),
        tgaFixture("TGA run-length 32 top-down", 17, 17, 32, true, 0x20),
        tgaFixture("TGA run-length 16", 40, 3, 16, true),
    };
}

inline void mutateTga(Text& b, std::mt19937& rng)
{
    // The header is 18 bytes, and the cases below write to its fields without further checks.
    if (b.size() < 18) {
        MutationSeries::mutateAnywhere(b, rng);
        return;
    }
    switch (rng() % 5) {
    case 0:
    case 1: MutationSeries::mutateAnywhere(b, rng); break;
    case 2: { // the sizes
        const uint16_t big = uint16_t(std::min<uint32_t>(craftedDimension(rng), 65535));
        const uint16_t other = uint16_t(rng() % 3 ? 1 + rng() % 16 : std::min<uint32_t>(craftedDimension(rng), 65535));
        const bool wide = rng() % 2;
        setLe16(b, 12, wide ? big : other);
        setLe16(b, 14, wide ? other : big);
        break;
    }
    case 3: { // another field: id length, map type, image type, map length and entry size, depth, descriptor
        static constexpr size_t kFields[] = {0, 1, 2, 5, 7, 16, 17};
        const size_t at = kFields[rng() % std::size(kFields)];
        // The map length is the one two-byte field in the list, so it is written as a pair.
        if (at == 5) setLe16(b, 5, uint16_t(rng() % 2 ? rng() % 300 : rng()));
        else if (at == 16) b[at] = char(std::array<int, 6>{8, 15, 16, 24, 32, int(rng() % 256)}[rng() % 6]);
        else if (at == 2) b[at] = char(std::array<int, 7>{1, 2, 3, 9, 10, 11, int(rng() % 256)}[rng() % 7]);
        else b[at] = char(rng() % 2 ? rng() % 4 : rng());
        break;
    }
    default: // packet heads: every byte after the header may be one
        // A file with nothing after its header gets no changes, which also avoids a modulo by
        // zero. With the top bit set a head means a run: 0x85 repeats one pixel six times. In an
        // uncompressed file the same bytes are just pixels.
        for (uint32_t i = 0, n = b.size() > 18 ? 1 + rng() % 4 : 0; i < n; ++i)
            b[18 + rng() % (b.size() - 18)] = char(0x80 | rng());
        break;
    }
}


// The sizes a file of the format says it has (JPEG: any frame header's).
inline std::vector<std::pair<int64_t, int64_t>> sizesSaid(const Text& b, Format format)
{
    std::vector<std::pair<int64_t, int64_t>> out;
    switch (format) {
    case Format::Png:
        // Read from fixed places, whatever the first chunk's type is. The 64-bit pair keeps
        // 0xFFFFFFFF positive.
        if (b.size() >= 24) out.emplace_back(be32(b, 16), be32(b, 20));
        break;
    case Format::Jpeg:
        // Tries each byte position instead of using jpegSegments, which stops at the first broken
        // length while a decoder may search on for a marker. Payload bytes that look like a frame
        // header are therefore reported too. Height is stored before width, hence the swapped
        // offsets.
        for (size_t at = 0; at + 9 <= b.size(); ++at)
            if (uint8_t(b[at]) == 0xFF && isFrameMarker(uint8_t(b[at + 1])))
                out.emplace_back(be16(b, at + 7), be16(b, at + 5));
        break;
    case Format::Tga:
        if (b.size() >= 18)
            out.emplace_back(uint8_t(b[12]) | (uint8_t(b[13]) << 8), uint8_t(b[14]) | (uint8_t(b[15]) << 8));
        break;
    }
    return out;
}

} // namespace PictureMutation
