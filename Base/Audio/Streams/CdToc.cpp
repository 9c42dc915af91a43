#include "Base/Audio/Streams/CdToc.h"

#include <algorithm>

#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

uint32_t packMsf(int32_t frames)
{
    if (frames < 0) frames = 0;
    const uint32_t f = uint32_t(frames);
    const uint32_t minutes = std::min<uint32_t>(f / uint32_t(kCdFramesPerMinute), 255u);
    return makeMsf(minutes, (f / uint32_t(kCdFramesPerSecond)) % 60u, f % uint32_t(kCdFramesPerSecond));
}

uint32_t makeMsf(uint32_t minutes, uint32_t seconds, uint32_t frames)
{
    return (minutes & 0xFFu) | ((seconds & 0xFFu) << 8) | ((frames & 0xFFu) << 16);
}

int32_t msfToFrames(uint32_t packed)
{
    const int32_t minutes = int32_t(packed & 0xFFu);
    const int32_t seconds = int32_t((packed >> 8) & 0xFFu);
    const int32_t frames = int32_t((packed >> 16) & 0xFFu);
    return minutes * kCdFramesPerMinute + seconds * kCdFramesPerSecond + frames;
}

int32_t msfToRoundedSeconds(uint32_t packed)
{
    const int64_t minutes = int64_t(packed & 0xFFu);
    const int64_t seconds = int64_t((packed >> 8) & 0xFFu);
    const int64_t frames = int64_t((packed >> 16) & 0xFFu);
    const int64_t samples = frames * kCdSectorAudioFrames + seconds * kCdSampleRate + minutes * 60 * kCdSampleRate;
    return int32_t((samples + kCdSampleRate / 2) / kCdSampleRate);
}

bool CdRawToc::add(uint8_t track, uint8_t control, uint32_t address)
{
    if (descriptorCount >= kMaxDescriptors) return false;
    descriptors[size_t(descriptorCount++)] = Descriptor{track, control, address};
    return true;
}

bool buildCdToc(const CdRawToc& raw, CdToc& toc)
{
    toc.trackCount = 0;
    toc.start.fill(0);
    toc.length.fill(0);
    toc.text.reset();
    // Track numbers name the descriptors from 1 on and a disc holds at most
    // 99 tracks: anything else would index past the tracks the drive gave.
    if (raw.firstTrack != 1 || raw.lastTrack < 1 || raw.lastTrack > kCdMaxTracks) return false;
    const int32_t count = raw.lastTrack;
    if (raw.descriptorCount < count + 1) return false;

    for (int32_t i = 0; i <= count; ++i) toc.start[size_t(i)] = raw.descriptors[size_t(i)].address;
    int32_t dataTrack = -1;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t frames = msfToFrames(toc.start[size_t(i) + 1]) - msfToFrames(toc.start[size_t(i)]);
        // A descriptor before its predecessor is no length at all.
        toc.length[size_t(i)] = packMsf(std::max(frames, 0));
        if (raw.descriptors[size_t(i)].control & kCdControlData) {
            toc.length[size_t(i)] = 0;
            dataTrack = i;
        }
    }
    int32_t tracks = count;
    if (tracks > 1 && dataTrack > 0) {
        // An enhanced CD: the data session after the audio one is no track
        // of ours, and the last audio track ends with its own session, not
        // at the data track's start two and a half minutes later.
        --tracks;
        const int32_t last = dataTrack - 1;
        // A data track there stays unplayable, and a session end the drive
        // gave past the data track's start would play data as audio.
        int32_t frames = 0;
        if (raw.firstSessionLeadOut >= 0 && !(raw.descriptors[size_t(last)].control & kCdControlData)) {
            const int32_t end =
                std::min(raw.firstSessionLeadOut - kCdSessionEndTrim, msfToFrames(toc.start[size_t(dataTrack)]));
            frames = std::max(end - msfToFrames(toc.start[size_t(last)]), 0);
        }
        toc.length[size_t(last)] = packMsf(frames);
    }
    if (tracks == 1 && toc.length[0] == 0) tracks = 0;
    toc.trackCount = tracks;
    return true;
}

void parseCdText(const uint8_t* data, size_t size, int32_t trackCount, CdToc& toc)
{
    constexpr size_t kHeader = 4;
    constexpr size_t kPack = 18;
    constexpr uint8_t kSizeInformation = 0x8F;
    if (!data || size < kHeader) return;
    // The header counts the bytes after its length field; a drive that
    // claims more than it handed over is read only as far as it did.
    const size_t told = (size_t(data[0]) << 8 | data[1]) + 2;
    const size_t end = std::min(size, told);
    auto blockOf = [](const uint8_t* pack) { return (pack[3] >> 4) & 7; };

    int block = 8;
    for (size_t at = kHeader; at + kPack <= end; at += kPack)
        if (data[at] >= 0x80 && data[at] < kSizeInformation) block = std::min(block, blockOf(data + at));
    int32_t code = CdTextTable::kNoCode;
    for (size_t at = kHeader; at + kPack <= end; at += kPack) {
        const uint8_t* pack = data + at;
        if (pack[0] == kSizeInformation && (pack[1] & 0x7F) == 0 && blockOf(pack) == block) {
            code = pack[4];
            break;
        }
    }

    for (size_t at = kHeader; at + kPack <= end; at += kPack) {
        const uint8_t* pack = data + at;
        if (pack[0] < 0x80 || blockOf(pack) != block) continue;
        const int32_t type = pack[0] - 0x80;
        if (type >= CdTextTable::kTypes) continue;
        int32_t track = pack[1] & 0x7F;
        // Two-byte characters end with a pair of zero bytes; a zero byte of
        // their own never starts a pair.
        const size_t step = (pack[3] & 0x80) ? 2 : 1;
        const uint8_t* text = pack + 4;
        size_t pieceStart = 0;
        for (size_t i = 0; i <= 12; i += step) {
            const bool ends = i == 12 || (text[i] == 0 && (step == 1 || text[i + 1] == 0));
            if (!ends) continue;
            if (track <= trackCount && track < CdTextTable::kEntries) {
                if (!toc.text) toc.text = std::make_unique<CdTextTable>();
                std::string& entry = toc.text->entries[size_t(type)][size_t(track)];
                // A zero byte left inside a two-byte piece (a damaged pack)
                // is no character: it would end the name on its way on.
                for (size_t k = pieceStart; k < i; ++k)
                    if (text[k] != 0) entry.push_back(char(text[k]));
            }
            ++track;
            pieceStart = i + step;
        }
    }
    if (toc.text) toc.text->characterCode = code;
}

namespace {

bool validUtf8(const std::string& bytes)
{
    int32_t at = 0;
    const int32_t length = int32_t(bytes.size());
    while (at < length) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), at, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::u16string fromLatin1(const std::string& bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) out.push_back(char16_t(b));
    return out;
}

std::u16string fromMsJis(const std::string& bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("windows-31j", &status);
    if (U_FAILURE(status) || !converter) return std::u16string(bytes.size(), u'\uFFFD');
    // Two bytes make at most one unit, one byte at most one.
    std::u16string out(bytes.size() + 1, u'\0');
    status = U_ZERO_ERROR;
    const int32_t units = ucnv_toUChars(converter, out.data(), int32_t(out.size()), bytes.data(), int32_t(bytes.size()), &status);
    ucnv_close(converter);
    if (U_FAILURE(status)) return std::u16string(bytes.size(), u'\uFFFD');
    out.resize(size_t(units));
    return out;
}

} // namespace

std::u16string decodeCdText(const std::string& bytes, int32_t characterCode)
{
    switch (characterCode) {
    case CdTextTable::kIso8859_1: return fromLatin1(bytes);
    case CdTextTable::kAscii: {
        std::u16string out;
        for (unsigned char b : bytes) out.push_back(b < 0x80 ? char16_t(b) : u'\uFFFD');
        return out;
    }
    case CdTextTable::kMsJis: return fromMsJis(bytes);
    default: break;
    }
    if (validUtf8(bytes)) {
        std::u16string out;
        int32_t at = 0;
        const int32_t length = int32_t(bytes.size());
        while (at < length) {
            UChar32 c;
            U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), at, length, c);
            if (c > 0xFFFF) {
                out.push_back(char16_t(U16_LEAD(c)));
                out.push_back(char16_t(U16_TRAIL(c)));
            } else {
                out.push_back(char16_t(c));
            }
        }
        return out;
    }
    return fromLatin1(bytes);
}
