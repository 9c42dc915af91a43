#pragma once
// The waveform stripe of the browser's preview player: a deck wave display
// of the stripe kind on the preview deck's track player, where a click
// seeks (the preview has no cue gestures) and the end of the track never
// blinks (the preview is not played to an audience). Its own form resource
// holds only the stripe (widget 1); the player hosts it in its widget 9.
//
// Drags over it and drops on it are left to the preview player, which
// decides what a dropped file or deck does to the preview.
//
// GUI thread.

#include "Base/GUI/Panels/DeckWaveDisplayBase.h"

#include <cstdint>
#include <memory>

class PreviewPlayerStripeForm : public DeckWaveDisplayBase {
public:
    static constexpr int32_t kResource = 274;
    static constexpr int32_t kStripeWidget = 1;
    // The deck after the four playing ones.
    static constexpr int32_t kPreviewDeck = 4;

    PreviewPlayerStripeForm(PanelEngine* engine, std::shared_ptr<TrackPlayer> player, int32_t variant);

    bool handleEvent(int32_t type, void* event) override;
};
