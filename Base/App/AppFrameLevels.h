#pragma once
// The main window's meter tick reads the mixer deck through this: its
// level and clip readings, which the audio thread publishes as relaxed
// atomics (LevelMeter). No lock, no allocation.
//
// GUI thread.

#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/GUI/Frame/FrameLevelTick.h"

class AppFrameLevels final : public FrameLevelSource {
public:
    explicit AppFrameLevels(const MixerDeck& deck) : m_deck(deck) {}
    const MixerDeck& deck() const { return m_deck; }

    void deckLevel(int32_t deck, bool postFader, float& left, float& right) const override
    {
        m_deck.getChannelLevel(deck, postFader, left, right);
    }
    void monitorLevel(float& left, float& right) const override { m_deck.getMonitorLevel(left, right); }
    void masterLevel(float& left, float& right) const override { m_deck.getMasterLevel(left, right); }
    void masterClip(int32_t& left, int32_t& right) const override { m_deck.getMasterClip(left, right); }
    void recordLevel(float& left, float& right) const override { m_deck.getRecordLevel(left, right); }
    void recordClip(int32_t& left, int32_t& right) const override { m_deck.getRecordClip(left, right); }

private:
    const MixerDeck& m_deck;
};
