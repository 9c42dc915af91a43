#pragma once
// What the mixer deck is built from, as far as the decks go: the four deck
// channels "Channel A".."Channel D" (unified macro layers: a track, a live
// and a sample deck of four slots each, and the jog wheel) and the
// preview channel "Preview" (a track deck only, which plays as soon as
// something is loaded and stops at the end of it). Each channel's track
// player carries the deck bit 16 << the channel's index. The loop recorder
// comes from the maker handed in; without one it is the program's
// (LoopRecorder).
//
// Threads: the mixer deck's constructor (GUI thread).

#include <functional>
#include <memory>

#include "Base/Audio/Mixer/Decks/TrackDeck.h"
#include "Base/Audio/Mixer/MixerDeckInterface.h"

class CallbackSink;
class JobThread;

class DeckChannelParts : public MixerDeckParts {
public:
    static constexpr int32_t kPreviewIndex = 4;
    static constexpr uint32_t kFirstDeckBit = 16;

    using LoopRecorderMaker = std::function<std::shared_ptr<LoopRecorderInterface>()>;

    // The channels' players: collection-linked track players (`jobs` runs
    // their key-lock jobs; null: the process-wide job thread).
    static TrackDeck::PlayerFactory trackPlayers(JobThread* jobs = nullptr);

    // appSinks: the application's settings listeners, where the deck
    // channels' jog layer registers its bend sensitivity (null: none).
    DeckChannelParts(TrackDeck::PlayerFactory makePlayer, LoopRecorderMaker makeLoopRecorder,
                     CallbackSink* appSinks = nullptr);
    // With the collection-linked track players.
    explicit DeckChannelParts(LoopRecorderMaker makeLoopRecorder, CallbackSink* appSinks = nullptr)
        : DeckChannelParts(trackPlayers(), std::move(makeLoopRecorder), appSinks)
    {
    }

    std::shared_ptr<MixerDeckChannelInterface> createDeckChannel(int32_t index, const char16_t* name) const override;
    std::shared_ptr<MixerDeckChannelInterface> createPreviewChannel() const override;
    std::shared_ptr<LoopRecorderInterface> createLoopRecorder() const override;

    // The deck bit of the channel at that index.
    static uint32_t deckBit(int32_t index) { return kFirstDeckBit << index; }

private:
    TrackDeck::PlayerFactory m_makePlayer;
    LoopRecorderMaker m_makeLoopRecorder;
    CallbackSink* m_appSinks; // not owned
};
