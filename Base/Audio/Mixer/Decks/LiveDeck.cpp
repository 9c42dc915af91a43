/*
 * Feeds the live input to the channel through one graph edge.
 */
#include "Base/Audio/Mixer/Decks/LiveDeck.h"

#include "Base/Audio/Mixer/MixerStream.h"

LiveDeck::LiveDeck(const Hcy::GP::String& ownerName, MixerDeckChannel* channel, Controllable* parent)
    : DeckBase(kLiveDeckName, ownerName, channel, parent)
{
}

bool LiveDeck::attachToGraph(Graph<MixerStream>& graph, const DeckNodeInfo& nodeInfo)
{
    if (!nodeInfo.liveInput || !nodeInfo.target) return false;
    // The edge holds a callback into this deck, so the deck must outlive it.
    return graph.connect(nodeInfo.liveInput, [this] { return activeGain(); }, nodeInfo.target);
}
