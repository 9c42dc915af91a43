#pragma once
// The master section: the master volume, snap and quantise, and the loop
// recorder (dry/wet, size, source, record, play, delete, undo and redo).
//
// The displays follow the loop recorder's "State" and "Undo State"
// (loopRecorderDisplays); a "State" above 4 changes none of them, and the
// size switch works only while the recorder is empty. With an external
// mixer ("Mixer Mode" not 0) the dry/wet knob reads "GAIN" and the source
// menu is greyed out.
//
// GUI thread.

#include "Base/GUI/Panels/PanelKnobs.h"

#include <cstdint>

namespace MasterControls {
constexpr int32_t kMasterVolume = 6;
constexpr int32_t kMixerMode = 75;
constexpr int32_t kLoopRecorderRecord = 280;
constexpr int32_t kLoopRecorderSize = 281;
constexpr int32_t kLoopRecorderDryWet = 282;
constexpr int32_t kLoopRecorderPlayPause = 283;
constexpr int32_t kLoopRecorderDel = 284;
constexpr int32_t kSourceSelect = 285;
constexpr int32_t kBeatPosition = 286;
constexpr int32_t kLoopRecorderUndoRedo = 287;
constexpr int32_t kUndoState = 288;
constexpr int32_t kState = 289;
constexpr int32_t kSnapMode = 2311;
constexpr int32_t kQuantOn = 2313;
} // namespace MasterControls

// What the loop recorder's displays show: visible and enabled of DELETE (9),
// UNDO (11), REDO (12) and the progress displays 140, 141, 143, 144, and
// whether the size switch (34) is enabled.
struct LoopRecorderDisplays {
    struct Look {
        bool visible, enabled;
        friend bool operator==(const Look&, const Look&) = default;
    };
    Look del, undo, redo, progress140, progress141, progress143, progress144;
    bool sizeEnabled;
    friend bool operator==(const LoopRecorderDisplays&, const LoopRecorderDisplays&) = default;
};

class MasterForm : public KnobPanelForm {
public:
    static constexpr int32_t kResource = 131;
    static constexpr int32_t kDryWetKey = 139;
    static constexpr int32_t kSourceMenuKey = 6;
    explicit MasterForm(PanelEngine* engine, int32_t variant = 0);

    // False for a state above 4 (nothing changes).
    static bool loopRecorderDisplays(int32_t state, int32_t undoState, LoopRecorderDisplays& out);

    void onControlChanged(::Control& control, int32_t channel, const ControlValue& value) override;

private:
    void showLoopRecorder();
};
