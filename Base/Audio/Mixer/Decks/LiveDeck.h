#pragma once
// The deck that plays the channel's live audio input. It is wired once: an
// edge from the input into the channel whose gain is 1.0 while the deck is
// the channel's active deck and 0.0 otherwise, so switching the channel to
// or away from it never changes the graph. It loads nothing.

#include "Base/Audio/Mixer/Decks/DeckBase.h"

#include <atomic>

class LiveDeck : public DeckBase {
public:
    LiveDeck(const Hcy::GP::String& ownerName, MixerDeckChannel* channel, Controllable* parent);

    // One edge liveInput -> target with activeGain; false (nothing wired)
    // when either node is missing or the graph refuses the edge.
    bool attachToGraph(Graph<MixerStream>& graph, const DeckNodeInfo& nodeInfo) override;
    void setActive(bool active) override { m_active.store(active, std::memory_order_release); }
    bool canLoad(const MediaReference&) override { return false; }
    bool load(const MediaReference&, Controllable*) override { return false; }
    void unload(Controllable*) override {}
    bool hasContent() const override { return false; }

    bool isActive() const { return m_active.load(std::memory_order_acquire); }
    // The gain of the input's edge: read by the renderer every block.
    float activeGain() const { return isActive() ? 1.0f : 0.0f; }

private:
    std::atomic<bool> m_active{false};
};
