/*
 * Builds the mixer deck for the engine and then ties each channel to the deck's load thread, so an
 * unload posted by a channel comes back to that same channel.
 */
#include "Base/App/AppMixerDeck.h"

#include "Base/Audio/Mixer/Decks/DeckChannelParts.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/MixerDeck.h"

namespace AppMixerDeck {

std::unique_ptr<MixerDeckInterface> make()
{
    // The parts are only asked while the mixer deck is built.
    const DeckChannelParts parts(DeckChannelParts::LoopRecorderMaker{});
    return std::make_unique<MixerDeck>(parts);
}

ChannelRequests::ChannelRequests(MixerDeck& deck) : m_deck(deck)
{
    m_deck.setLoadRequestHandler(this);
    for (int32_t i = 0; i <= MixerDeck::kPreviewIndex; ++i)
        if (auto* channel = dynamic_cast<MixerDeckChannel*>(m_deck.getChannel(i)))
            channel->setLoadThread(&m_deck.loadThread(), i);
}

void ChannelRequests::executeLoadRequest(const LoadRequest& request)
{
    // The same inclusive range the constructor's loop covers, so the preview's requests pass and
    // other indexes are dropped.
    if (request.index < 0 || request.index > MixerDeck::kPreviewIndex) return;
    if (auto* channel = dynamic_cast<MixerDeckChannel*>(m_deck.getChannel(request.index)))
        channel->executeUnloadRequest(request);
}

} // namespace AppMixerDeck
