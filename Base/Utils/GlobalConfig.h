#pragma once
// The program's fixed configuration: how many decks and sample decks it has,
// and the value lists of the loop and move controls (for each selectable
// size a display label, a one-letter code and the size in beats). Filled
// once on first use; nothing changes them afterwards.

#include "libs/gp/String.h"

#include <cstdint>
#include <vector>

class GlobalConfig {
public:
    // The object, created (and filled) on the first call.
    static GlobalConfig& instance();
    // Module exit: destroys the object; a later instance() makes a new one.
    static void destroy();

    // Track decks A..D (the preview deck, channel 4, is not counted).
    int32_t deckCount() const { return 4; }
    int32_t sampleDeckCount() const { return 4; }
    int32_t slotsPerSampleDeck() const { return 4; }
    // Sample decks times slots per sample deck.
    int32_t sampleSlotCount() const { return sampleDeckCount() * slotsPerSampleDeck(); }
    // The decks and the preview deck, whose channel index is deckCount().
    int32_t deckCountWithPreview() const { return deckCount() + 1; }
    // FX units 1..4 (the deck EQs, the limiter and the deck filters are the
    // mixer's own units 5..7, not counted here).
    int32_t effectUnitCount() const { return 4; }

    int32_t loopSizeCount() const { return m_loopSizeCount; }
    const std::vector<Hcy::GP::String>& loopSizeLabels() const { return m_loopSizeLabels; }
    const std::vector<Hcy::GP::String>& loopSizeCodes() const { return m_loopSizeCodes; }
    const std::vector<float>& loopSizeBeats() const { return m_loopSizeBeats; }

    // 13 entries; the last ("Loop") has no beat value, so the beat vector
    // holds one element fewer than the count.
    int32_t moveSizeCount() const { return m_moveSizeCount; }
    const std::vector<Hcy::GP::String>& moveSizeLabels() const { return m_moveSizeLabels; }
    const std::vector<Hcy::GP::String>& moveSizeCodes() const { return m_moveSizeCodes; }
    const std::vector<float>& moveSizeBeats() const { return m_moveSizeBeats; }

    GlobalConfig(const GlobalConfig&) = delete;
    GlobalConfig& operator=(const GlobalConfig&) = delete;

private:
    GlobalConfig();

    int32_t m_loopSizeCount = 0;
    std::vector<Hcy::GP::String> m_loopSizeLabels;
    std::vector<Hcy::GP::String> m_loopSizeCodes;
    std::vector<float> m_loopSizeBeats;
    int32_t m_moveSizeCount = 0;
    std::vector<Hcy::GP::String> m_moveSizeLabels;
    std::vector<Hcy::GP::String> m_moveSizeCodes;
    std::vector<float> m_moveSizeBeats;
};
