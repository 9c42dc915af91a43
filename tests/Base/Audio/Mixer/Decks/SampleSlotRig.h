#pragma once
// The sample slots of the tests are the program's own: the sample decks the
// deck channels' parts build (four slots per channel, slot index deck * 4 +
// slot). Helpers here give a slot audio in memory, read back what it holds,
// and name the audio a copy out of a test deck brings.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/SampleDeck.h"
#include "Base/Audio/Mixer/Decks/SamplePlayer.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Audio/Streams/MemoryAudioStream.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"

namespace SampleSlotTest {

// Slot `index` (0..15) of the mixer deck's channels.
inline std::shared_ptr<SamplePlayer> slotOf(MixerDeck& deck, int32_t index)
{
    auto& channel = static_cast<MixerDeckChannel&>(*deck.getChannel(index / SampleDeck::kSlots));
    return channel.getSampleDeck()->getSlot(index % SampleDeck::kSlots);
}

// `frames` of a stream at `rate` whose frame n holds n / 65536 on the left
// and its negative on the right.
inline std::shared_ptr<MemoryAudioStream> rampStream(uint32_t frames, uint32_t rate = 44100)
{
    auto stream = std::make_shared<MemoryAudioStream>(rate);
    stream->resize(frames);
    for (uint32_t n = 0; n < frames; ++n) {
        stream->leftData()[n] = float(n) / 65536.0f;
        stream->rightData()[n] = -float(n) / 65536.0f;
    }
    return stream;
}

inline ContentEntryTrackCue loopCue(double startMs, double lengthMs)
{
    ContentEntryTrackCue cue;
    cue.setType(ContentEntryTrackCue::TypeLoop);
    cue.setStart(startMs);
    cue.setLength(lengthMs);
    return cue;
}

// The slot holds `lengthMs` of a ramp in memory, as a copy out of a deck
// would leave it (key, cue from `startMs`, tempo); true when it took it.
inline bool loadRamp(SamplePlayer& slot, uint32_t key, double startMs, double lengthMs, double tempo = 120.0)
{
    const uint32_t frames = uint32_t(lengthMs * 44.1 + 0.5);
    return slot.loadFromDeck(rampStream(frames), key, loopCue(startMs, lengthMs), tempo) == 0;
}

// The audio the slot plays, when it is held in memory.
inline std::shared_ptr<MemoryAudioStream> heldAudio(SamplePlayer& slot)
{
    return std::dynamic_pointer_cast<MemoryAudioStream>(slot.getAudioStream());
}

// The gain of the fades a slot puts on frame i of a sample `frames` long.
inline float fadeGain(uint32_t i, uint32_t frames)
{
    const uint32_t fromEnd = frames - 1 - i;
    double g = 1.0;
    if (i < SamplePlayer::kFadeFrames) g *= std::sqrt(double(i) / SamplePlayer::kFadeFrames);
    if (fromEnd < SamplePlayer::kFadeFrames) g *= std::sqrt(double(fromEnd) / SamplePlayer::kFadeFrames);
    return float(g);
}

// The program's folder table for the scope, its loops folder at `folder`
// (not made here).
struct LoopsFolder {
    explicit LoopsFolder(const std::string& folder) : path(folder)
    {
        initSettingsRegistry();
        SettingsStore store;
        store.setValue("Browser.Dir.Loops", SettingValue(Hcy::GP::W(folder)));
        paths.readSettings(store);
    }
    // The names of the files in the folder, sorted.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& item : std::filesystem::directory_iterator(path, error))
            names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    SorvanePaths paths;
    std::string path;
};

} // namespace SampleSlotTest
