#pragma once
// The header across the top of the main window, three panels:
//
//   HeaderLeftForm    form 109  the product logo; a click opens the About
//                               window
//   HeaderCenterForm  form 110  master level meters and clip lamps, the CPU
//                               meter, the battery (blinking while it
//                               charges), controller, MIDI, audio and
//                               recorder lamps, the audio indicator and the
//                               clock
//   HeaderRightForm   form 108  the layout selector ("L1" to "L4"), browser
//                               only, cruise mode, preferences, full screen
//                               and the logo
//
// The centre header runs a timer of its own (500 ms): while "Charger
// Connected" is 1 the charging display toggles on every firing (visible
// 500 ms, hidden 500 ms), otherwise it stays hidden; every 32nd timer event
// the clock label gets the engine's time text. A click on the audio
// indicator (enabled only while "Audio LED" is 0) posts the command of the
// settings check that failed; with no failed check (command -1 or 0)
// nothing is posted.
//
// The full-screen switch sets "Fullscreen" to 1 minus its value; the main
// window follows that control, so the same switch takes the window out of
// full screen again.
//
// GUI thread.

#include "Base/GUI/Panels/PanelKnobs.h"
#include "libs/tkl/TickRest.h"

#include <cstdint>

namespace Hcy::UIA {
struct TimerNode;
}

namespace HeaderControls {
constexpr int32_t kMasterLevelLeft = 2694;
constexpr int32_t kMasterLevelRight = 2695;
constexpr int32_t kMasterClipLeft = 2696;
constexpr int32_t kMasterClipRight = 2697;
constexpr int32_t kBatteryMeter = 2705;
constexpr int32_t kCpuMeter = 2706;
constexpr int32_t kMidiActivityLed = 2707;
constexpr int32_t kAudioLed = 2708;
constexpr int32_t kRecorderLed = 2709;
constexpr int32_t kChargerConnected = 2710;
constexpr int32_t kControllerLed = 2711;
constexpr int32_t kSelectLayout = 4208;
constexpr int32_t kOnlyBrowserToggle = 4209;
constexpr int32_t kFullscreen = 4210;
constexpr int32_t kPreferencesVisible = 4232;
constexpr int32_t kCruiseMode = 8194;
} // namespace HeaderControls

class HeaderLeftForm : public KnobPanelForm {
public:
    static constexpr int32_t kResource = 109;
    static constexpr int32_t kLogoKey = 5;
    static constexpr uint32_t kLogoPicture = 14703;
    // In place of the logo while the application reports a special start
    // (mode 2 or 3: this program's guest start).
    static constexpr uint32_t kSpecialStartPicture = 1;
    explicit HeaderLeftForm(PanelEngine* engine);
    void initControls() override;
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;
};

// Its clock follows the window's ticks (every 32nd shows the time): a
// poller (TickRest.h), it counts the rested ticks too.
class HeaderCenterForm : public KnobPanelForm, private Hcy::TKL::TickRest::Poller {
public:
    static constexpr int32_t kResource = 110;
    static constexpr int32_t kTimerMs = 500;
    static constexpr int32_t kClockKey = 25;
    static constexpr int32_t kChargingKey = 7;
    static constexpr int32_t kAudioIndicatorKey = 9;
    static constexpr int32_t kAudioLampKey = 51;
    explicit HeaderCenterForm(PanelEngine* engine);
    ~HeaderCenterForm() override;

    bool handleEvent(int32_t type, void* event) override;
    // Its handling acts on the tick itself.
    bool hearsTicksItself() const override { return true; }
    void onControlChanged(::Control& control, int32_t channel, const ControlValue& value) override;
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;

    // The timer's work, also for tests that step it: own = the event is of
    // the form's own timer. False when the event is not to be passed on.
    bool onTimer(bool own);
    uint32_t tickCount() const { return m_ticks; }
    Hcy::UIA::TimerNode* timer() const { return m_timer; }

private:
    void restTick(void*) override { onTimer(false); }
    Hcy::UIA::TimerNode* m_timer = nullptr;
    uint32_t m_ticks = 0;
};

class HeaderRightForm : public KnobPanelForm {
public:
    static constexpr int32_t kResource = 108;
    static constexpr int32_t kFullscreenKey = 10;
    static constexpr int32_t kLogoKey = 6;
    static constexpr int32_t kPreferencesKey = 14;
    explicit HeaderRightForm(PanelEngine* engine);
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;
};
