#pragma once
// The overview stripe of a deck's track, a deck wave display of the
// stripe kind with its own form resource per variant and a few buttons:
//
//   variant 0: form 866, marker sheet 259; button 302 plays and shows
//              "Deck Play"
//   variant 1: form 7960; variants 2: 7680; 3: 640 (marker sheet 44):
//              button 1 jumps to the start, button 3 toggles "Key Lock"
//              (right button: "Key On")
//
// The form id is resource id + deck; the stripe is widget 9.
//
// With "Wavedisplay.Stripeview" 1 on a deck that a timecode input steers,
// the stripe shows the span of the medium after the mark less the span
// before it instead of the whole track.
//
// GUI thread.

#include "Base/GUI/Panels/DeckWaveDisplayBase.h"

#include <cstdint>
#include <memory>

class DeckStripeForm : public DeckWaveDisplayBase {
public:
    static constexpr int32_t kStripeWidget = 9;
    static constexpr const char* kStripeViewKey = "Wavedisplay.Stripeview";
    static constexpr int32_t kAssignDeckToScratchControl = 5153;
    static constexpr int32_t kKeyLockControl = 400;
    static constexpr int32_t kKeyOnControl = 405;
    static constexpr int32_t kJumpToStartControl = 103;
    static int32_t resourceFor(int32_t variant)
    {
        static constexpr int32_t resources[] = {866, 7960, 7680, 640};
        return variant >= 0 && variant < 4 ? resources[variant] : 640;
    }

    DeckStripeForm(PanelEngine* engine, std::shared_ptr<TrackPlayer> player, int32_t variant, int32_t deck);

    bool handleEvent(int32_t type, void* event) override;
    void readSettings(SettingsStore& store) override;
    // The display length for the stripe view, then the base's tick.
    void update() override;
    bool stripeView() const { return m_stripeView; }

private:
    void applyDisplayLength();

    bool m_stripeView = false;
};
