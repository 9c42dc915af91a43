#include "Base/Audio/Streams/CdToc.h"

#include <algorithm>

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
    if (!data || size < kHeader) return;
    // The header counts the bytes after its length field; a drive that
    // claims more than it handed over is read only as far as it did.
    const size_t told = (size_t(data[0]) << 8 | data[1]) + 2;
    const size_t end = std::min(size, told);
    for (size_t at = kHeader; at + kPack <= end; at += kPack) {
        const uint8_t* pack = data + at;
        if (pack[0] < 0x80) continue;
        const int32_t type = pack[0] - 0x80;
        if (type >= CdTextTable::kTypes) continue;
        int32_t track = pack[1] & 0x7F;
        const uint8_t* text = pack + 4;
        size_t pieceStart = 0;
        for (size_t i = 0; i <= 12; ++i) {
            const bool ends = i == 12 || text[i] == 0;
            if (!ends) continue;
            if (track <= trackCount && track < CdTextTable::kEntries) {
                if (!toc.text) toc.text = std::make_unique<CdTextTable>();
                toc.text->entries[size_t(type)][size_t(track)].append(reinterpret_cast<const char*>(text) + pieceStart,
                                                                    i - pieceStart);
            }
            ++track;
            pieceStart = i + 1;
        }
    }
}
