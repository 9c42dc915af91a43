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
constexpr int32_t kAutoMasterMode = 60;
constexpr int32_t kClockIntExt = 62;
constexpr int32_t kMasterTempo = 64;
constexpr int32_t kMasterTempoSelect = 69;
constexpr int32_t kMasterTempoClockSend = 2468;
constexpr int32_t kMasterTempoBeatTap = 2469;
constexpr int32_t kMasterTempoTick = 2470;
constexpr int32_t kMasterTempoBeatTapEngaged = 2471;
constexpr int32_t kMasterTempoClockSyncMidi = 2473;
constexpr int32_t kMasterTempoPitchBendUp = 2476;
constexpr int32_t kMasterTempoPitchBendDown = 2477;
constexpr int32_t kMasterPanelLeft = 4230;
constexpr int32_t kMasterPanelRight = 4231;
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

    // The loop display as a drag source: a left press over it (key 3 or
    // 140-144) arms a drag and is taken; a press elsewhere that no widget
    // takes arms it too; the next move starts an in-process drag of the
    // loop recorder's payload (copy or link) with a picture of the panel's
    // widgets.
    bool handleEvent(int32_t type, void* event) override;
    bool dragArmed() const { return m_dragArmed; }
    // Drags started so far (tests count them).
    int32_t dragsStarted() const { return m_dragsStarted; }

private:
    void showLoopRecorder();
    void startLoopDrag();

    bool m_dragArmed = false;
    int32_t m_dragsStarted = 0;
};

// The master clock: auto master, internal and external clock, the tempo
// with its steps and bends, tap, tick and the MIDI clock send. The tempo
// controls work only with the internal clock ("Clock Int/Ext" 3). When the
// settings say "Sync.MIDI.SendClock" is off, a running clock send stops
// (back to its default) and its switch is greyed out.
class MasterClockForm : public KnobPanelForm {
public:
    static constexpr int32_t kResource = 115;
    static constexpr int32_t kInternalKey = 41;
    static constexpr int32_t kClockSendKey = 31;
    static constexpr const char* kSendClockSetting = "Sync.MIDI.SendClock";
    explicit MasterClockForm(PanelEngine* engine);
    ~MasterClockForm() override;

    // "Auto Master Mode": the internal switch's mode and state frames.
    void onControlChanged(::Control& control, int32_t channel, const ControlValue& value) override;
    // The settings were applied (any thread's notification, run here).
    void readSettings(SettingsStore& store) override;
};

// The strips that choose what the left and right master areas show: key 7
// the effect unit (0), key 9 the master clock (left) or the recorder
// (right) (1).
class MasterAreaSwitchL : public KnobPanelForm {
public:
    static constexpr int32_t kResource = 725;
    explicit MasterAreaSwitchL(PanelEngine* engine);
};

class MasterAreaSwitchR : public KnobPanelForm {
public:
    static constexpr int32_t kResource = 726;
    explicit MasterAreaSwitchR(PanelEngine* engine);
};
