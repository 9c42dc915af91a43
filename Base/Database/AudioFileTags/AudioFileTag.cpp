/*
 * Ties one codec object per tag class to the application's file types and supplies the text and
 * number conversions for values read from tags. Registration hands out the addresses of the codecs
 * in the unnamed namespace, which last for the program's run, while each call works on a tag
 * object of its own. Unregistering puts null in their place for the same types.
 */
#include "Base/Database/AudioFileTags/AudioFileTag.h"

#include "Base/Database/AudioFileTags/MP4QtTag.h"
#include "Base/Database/AudioFileTags/TagLibId3v2FileTag.h"
#include "Base/Database/AudioFileTags/TagLibXiphCommentTag.h"
#include "Base/Database/AudioFileTags/WMATag.h"
#include "Base/Database/AudioFileTags/WavTag.h"
#include "Base/Database/ContentEntryTrack.h"

#include <climits>

using Hcy::GP::String;

namespace {

AudioFileTagCodec<ID3Tag> g_id3Codec;
AudioFileTagCodec<AIFFTag> g_aiffCodec;
AudioFileTagCodec<FLACTag> g_flacCodec;
AudioFileTagCodec<VorbisTag> g_vorbisCodec;
AudioFileTagCodec<WMATag> g_wmaCodec;
AudioFileTagCodec<WavTag> g_wavCodec;
AudioFileTagCodec<MP4QtTag> g_mp4Codec;

char16_t withDiaeresis(char16_t letter)
{
    switch (letter) {
    case u'A': return u'\u00C4';
    case u'O': return u'\u00D6';
    case u'U': return u'\u00DC';
    case u'a': return u'\u00E4';
    case u'o': return u'\u00F6';
    case u'u': return u'\u00FC';
    default: return letter;
    }
}

} // namespace

// Defined here because the template in the header sees ContentEntryTrack only as a forward
// declaration and cannot call asTrack itself.
SmartPtr<ContentEntryTrack> audioFileTagTrackRef(ContentEntryTrack& track) { return track.asTrack(); }

void registerAudioFileTags(const Hcy::GP::FileType* mp3, const Hcy::GP::FileType* aiff, const Hcy::GP::FileType* flac,
                           const Hcy::GP::FileType* oggVorbis, const Hcy::GP::FileType* wma,
                           const Hcy::GP::FileType* wav, const Hcy::GP::FileType* mp4)
{
    registerTagCodec(mp3, &g_id3Codec);
    registerTagCodec(aiff, &g_aiffCodec);
    registerTagCodec(flac, &g_flacCodec);
    registerTagCodec(oggVorbis, &g_vorbisCodec);
    registerTagCodec(wma, &g_wmaCodec);
    registerTagCodec(wav, &g_wavCodec);
    registerTagCodec(mp4, &g_mp4Codec);
}

void unregisterAudioFileTags(const Hcy::GP::FileType* mp3, const Hcy::GP::FileType* aiff,
                             const Hcy::GP::FileType* flac, const Hcy::GP::FileType* oggVorbis,
                             const Hcy::GP::FileType* wma, const Hcy::GP::FileType* wav,
                             const Hcy::GP::FileType* mp4)
{
    for (const Hcy::GP::FileType* type : {mp3, aiff, flac, oggVorbis, wma, wav, mp4}) registerTagCodec(type, nullptr);
}

// The first character that is no digit ends the scan, so "12/15" gives 12 and "-5" gives 0. The
// clamp in each round keeps the 64-bit value from overflowing however many digits follow.
uint32_t leadingDigits(const std::string& text)
{
    size_t i = text.find_first_not_of(" \t\n\r\f\v");
    uint64_t value = 0;
    for (; i != std::string::npos && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + uint64_t(text[i] - '0');
        if (value > UINT32_MAX) value = UINT32_MAX;
    }
    return uint32_t(value);
}

int32_t bitrateFromKbps(int64_t kbps)
{
    if (kbps <= 0) return 0;
    // 2147483 is the highest rate whose product still fits, as 2147483000; from 2147484 on the
    // result is INT32_MAX.
    if (kbps > INT32_MAX / 1000) return INT32_MAX;
    return int32_t(kbps * 1000);
}

void cleanTagText(String& text)
{
    // In place: the text never grows, so each unit is written at or before
    // where it was read (no second text per field of every read).
    size_t kept = 0;
    bool blank = true;
    // For u, U+0308, b the u goes to index 0, the mark turns it into ü, and b moves down to index
    // 1, leaving kept at 2. A text of marks alone leaves blank true and so becomes empty.
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\u0308') {
            // Decomposed umlauts (as some taggers on other systems write
            // them) become the precomposed letters the search and the
            // sorting know; the mark is dropped after any other letter.
            if (kept > 0) text[kept - 1] = withDiaeresis(text[kept - 1]);
            continue;
        }
        const char16_t out = c < 32 ? u' ' : c;
        blank = blank && out == u' ';
        text[kept++] = out;
    }
    text.resize(blank ? 0 : kept);
}
