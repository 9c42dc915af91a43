/*
 * Assembles the mixer's channels and loop recorder from the factories stored at construction. A
 * channel builds its track deck through the player factory, then its player is tagged with a bit
 * derived from the channel index; a deck channel also gets its sample deck afterwards.
 */
#include "Base/Audio/Mixer/Decks/DeckChannelParts.h"

#include "Base/Audio/Mixer/Decks/LoopRecorder.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/SampleDeck.h"
#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"
#include "Base/Audio/Mixer/Decks/UnifiedMacroLayer.h"

namespace {

void markPlayer(MixerDeckChannel& channel, int32_t index)
{
    // A deck without a player is left unmarked. Index 0 gives 16 << 0 = 16, index 3 gives 128 and
    // the preview's index 4 gives 256, so no two channels share a bit.
    if (std::shared_ptr<TrackPlayer> player = channel.getTrackDeck()->getPlayer())
        player->setDeckMask(DeckChannelParts::deckBit(index));
}

} // namespace

TrackDeck::PlayerFactory DeckChannelParts::trackPlayers(JobThread* jobs)
{
    // The job thread is captured as a plain pointer, so it must outlive every use of this factory.
    return [jobs](TrackDeck& deck) -> std::shared_ptr<TrackPlayer> {
        return std::make_shared<TrackPlayerWithDB>(static_cast<Controllable*>(&deck), TrackPlayer::ReaderOption::Track,
                                                   jobs);
    };
}

DeckChannelParts::DeckChannelParts(TrackDeck::PlayerFactory makePlayer, LoopRecorderMaker makeLoopRecorder,
                                   CallbackSink* appSinks)
    : m_makePlayer(std::move(makePlayer)), m_makeLoopRecorder(std::move(makeLoopRecorder)), m_appSinks(appSinks)
{
}

std::shared_ptr<MixerDeckChannelInterface> DeckChannelParts::createDeckChannel(int32_t index,
                                                                               const char16_t* name) const
{
    auto channel = std::make_shared<UnifiedMacroLayer>(name, m_makePlayer, m_appSinks);
    markPlayer(*channel, index);
    // The sample deck needs the channel's address, so it can be made only once the channel exists.
    channel->setSampleDeck(std::make_shared<SampleDeck>(name, SampleDeck::kSlots, channel.get(), channel.get()));
    return channel;
}

std::shared_ptr<MixerDeckChannelInterface> DeckChannelParts::createPreviewChannel() const
{
    auto channel = std::make_shared<MixerDeckChannel>(u"Preview", nullptr, false, m_makePlayer);
    channel->getTrackDeck()->setPlayOnLoad(true);
    channel->getTrackDeck()->setStopAtEnd(true);
    markPlayer(*channel, kPreviewIndex);
    return channel;
}

std::shared_ptr<LoopRecorderInterface> DeckChannelParts::createLoopRecorder() const
{
    return m_makeLoopRecorder ? m_makeLoopRecorder() : std::make_shared<LoopRecorder>();
}
