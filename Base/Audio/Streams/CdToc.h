#pragma once
// The table of contents (TOC) and the CD-Text of an audio CD, built from
// what a drive answers.
//
// Units: a CD frame (sector) is 1/75 s and holds 2352 bytes, 588 stereo
// 16-bit frames at 44100 Hz. TOC addresses are absolute frames counted from
// the start of the disc's program area less its 2-second pre-gap, so track 1
// usually starts at 00:02:00 and a track's first sector (LBA) is its start
// in frames less 150. In the TOC record times are "packed MSF" words: byte 0
// minutes, byte 1 seconds, byte 2 frames.
//
// Pure functions; no thread concerns.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr int32_t kCdFramesPerSecond = 75;
constexpr int32_t kCdFramesPerMinute = 60 * kCdFramesPerSecond;
// The pre-gap before the first track: LBA 0 is MSF 00:02:00.
constexpr int32_t kCdPregapFrames = 150;
constexpr uint32_t kCdSectorBytes = 2352;
constexpr uint32_t kCdSectorAudioFrames = 588;
constexpr uint32_t kCdSampleRate = 44100;
constexpr int32_t kCdMaxTracks = 99;
// The number the TOC gives its lead-out descriptor.
constexpr uint8_t kCdLeadOutTrack = 0xAA;
// Control bit of a data track in a TOC descriptor.
constexpr uint8_t kCdControlData = 0x04;
// What the last audio track of an enhanced CD loses from the end of its
// session (the lead-out address is one past the track's last frame, and the
// drives' own length of such a track comes out this much shorter).
constexpr int32_t kCdSessionEndTrim = 149;

uint32_t packMsf(int32_t frames);
int32_t msfToFrames(uint32_t packed);
uint32_t makeMsf(uint32_t minutes, uint32_t seconds, uint32_t frames);
// Whole seconds of a packed MSF length, rounded to nearest: the frames as
// samples at 44100 Hz (frames x 588 + seconds x 44100 + minutes x 2646000)
// divided by 44100.
int32_t msfToRoundedSeconds(uint32_t packed);

// The TOC as a drive gives it: the first and last track numbers and one
// descriptor per track followed by the lead-out's. At most 100 descriptors
// are kept (99 tracks and the lead-out); more are dropped when it is filled.
struct CdRawToc {
    struct Descriptor {
        uint8_t track = 0;   // track number, kCdLeadOutTrack for the lead-out
        uint8_t control = 0; // the control nibble (kCdControlData for data)
        uint32_t address = 0; // packed MSF
    };
    static constexpr int32_t kMaxDescriptors = kCdMaxTracks + 1;

    int32_t firstTrack = 0;
    int32_t lastTrack = 0;
    int32_t descriptorCount = 0;
    std::array<Descriptor, kMaxDescriptors> descriptors{};
    // Absolute frame of the first session's lead-out on a disc of more than
    // one session (an enhanced CD); -1 when the drive did not tell.
    int32_t firstSessionLeadOut = -1;

    // Appends a descriptor; false (dropped) once 100 are held.
    bool add(uint8_t track, uint8_t control, uint32_t address);
};

// CD-Text: 16 pack types (0x80 + index: 0 title, 1 performer, ..., 15) by
// 99 entries (0 the disc, n track n), each a narrow text as the disc holds it.
// The texts are those of one block (language), in the character code that
// block's size information gives (decodeCdText).
struct CdTextTable {
    static constexpr int32_t kTypes = 16;
    static constexpr int32_t kEntries = 99;
    // Character codes of the size information.
    static constexpr int32_t kIso8859_1 = 0x00;
    static constexpr int32_t kAscii = 0x01;
    static constexpr int32_t kMsJis = 0x80;
    static constexpr int32_t kNoCode = -1; // the block has no size information
    std::array<std::array<std::string, kEntries>, kTypes> entries;
    int32_t characterCode = kNoCode;
};

// The text of an entry in the block's character code: ISO-8859-1 byte for
// byte, ASCII (a byte above 0x7F becomes U+FFFD), MS-JIS (Shift-JIS with
// Microsoft's extensions) through ICU. UTF-8 only where no code says how the
// bytes are written (no size information, or a code this reader does not
// know) and the bytes are valid UTF-8; otherwise ISO-8859-1, the format's
// default.
std::u16string decodeCdText(const std::string& bytes, int32_t characterCode);

struct CdToc {
    int32_t trackCount = 0;
    // Index 0..trackCount-1: the tracks; index trackCount: the lead-out.
    std::array<uint32_t, CdRawToc::kMaxDescriptors> start{};
    std::array<uint32_t, CdRawToc::kMaxDescriptors> length{};
    // Created by the first CD-Text read that holds a pack.
    std::unique_ptr<CdTextTable> text;

    // The track's first sector (LBA), its length in sectors.
    int32_t firstSector(int32_t track) const { return msfToFrames(start[size_t(track)]) - kCdPregapFrames; }
    int32_t lengthSectors(int32_t track) const { return msfToFrames(length[size_t(track)]); }
};

// Builds the TOC: the track count is the last track number; each track's
// start is its descriptor's address and its length the distance to the next
// descriptor; a data track gets length 0. When there is more than one track
// and the last data track is not the first one (an enhanced CD: audio
// session, then a data session), the count drops by one and the track
// before it ends at the first session's lead-out less 149 frames (length 0
// when the drive did not give that lead-out). A disc whose only track has
// length 0 gets count 0.
// False, with an empty TOC, when the first track number is not 1, the last
// is outside 1..99 or descriptors are missing.
bool buildCdToc(const CdRawToc& raw, CdToc& toc);

// Reads the CD-Text packs of a READ TOC (format 5) answer: a 4-byte header
// whose first two bytes (big-endian) count the bytes after them, then 18-byte
// packs. Pack byte 0 is the type (0x80 + index; an index of 16 or more is
// skipped), the low 7 bits of byte 1 the track of the pack's first text,
// byte 3 the block (bits 4-6) and whether its characters take two bytes
// (bit 7), bytes 4-15 twelve text bytes. Only the packs of the lowest block
// that holds text are read: a second language's texts would be appended to
// the first's. The text is cut at each 0 byte (a pair of them for two-byte
// characters) and at the end of the twelve bytes; each piece is appended
// to its entry and the track advances after each piece. Tracks above
// `trackCount` (and above 98) are ignored; a pack cut short at the end is
// ignored. The block's character code is the first text byte of its size
// information pack (type 0x8F, track 0). Creates the table on the first
// pack that is used.
void parseCdText(const uint8_t* data, size_t size, int32_t trackCount, CdToc& toc);
