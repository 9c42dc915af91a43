/*
 * Fills the three header panels and handles their clicks. Widgets bound in the constructors follow
 * their controls, while clicks on the logo, preferences, fullscreen and audio indicator widgets
 * arrive in onControlEvent and are turned into engine calls or a control change. The centre panel
 * also works from timer events, which blink the charging widget and refresh the clock text.
 */
#include "Base/GUI/Panels/HeaderForms.h"

#include "Base/Controls/Control.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/Settings/SettingsCheckList.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/Application.h"
#include "libs/uia/Timer.h"

using namespace HeaderControls;

namespace {
ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
constexpr int32_t kClick = 100001;
} // namespace

// ---- left ------------------------------------------------------------------------------------

HeaderLeftForm::HeaderLeftForm(PanelEngine* engine) : KnobPanelForm(engine)
{
    loadPanel(kResource);
    listenTo(kLogoKey);
    finishConstruction();
}

// Without an application object the start counts as an ordinary one and the normal logo is set.
void HeaderLeftForm::initControls()
{
    const Hcy::UIA::Application* app = Hcy::UIA::getApplication();
    const bool special = app && app->isSpecialStart();
    if (auto* logo = dynamic_cast<Hcy::TKL::SwitchControl*>(widget(kLogoKey)))
        logo->setPicture(special ? kSpecialStartPicture : kLogoPicture);
}

bool HeaderLeftForm::onControlEvent(int32_t widgetKey, int32_t eventType, void*)
{
    if (widgetKey == kLogoKey && eventType == kClick && engine()) engine()->panelShowAbout();
    return false;
}

// ---- centre ----------------------------------------------------------------------------------

HeaderCenterForm::HeaderCenterForm(PanelEngine* engine) : KnobPanelForm(engine)
{
    loadPanel(kResource);
    shows(28, kMasterLevelLeft, 0);
    shows(31, kMasterLevelRight, 0);
    shows(5, kMasterClipLeft, 0);
    shows(4, kMasterClipRight, 0);
    shows(26, kCpuMeter, 0);
    // Two widgets show the same battery value and take turns: key 1 while the charger control is
    // 0, the charging widget while it is 1, when onTimer makes it blink.
    visibleWhen(1, kChargerConnected, I(0), 0);
    shows(1, kBatteryMeter, 0);
    if (Hcy::TKL::Control* battery = widget(1)) battery->setEnabled(false);
    shows(kChargingKey, kBatteryMeter, 0);
    visibleWhen(kChargingKey, kChargerConnected, I(1), 0);
    if (Hcy::TKL::Control* charging = widget(kChargingKey)) charging->setEnabled(false);
    shows(52, kControllerLed, 0);
    shows(50, kMidiActivityLed, 0);
    if (auto* lamp = dynamic_cast<Hcy::TKL::SwitchControl*>(widget(kAudioLampKey))) lamp->setValue(1);
    // The indicator is lit and enabled only while the audio control is 0; that is the state in
    // which its click can lead to the command of a failed check.
    litWhen(kAudioIndicatorKey, kAudioLed, I(0), 0);
    enabledWhen(kAudioIndicatorKey, kAudioLed, I(0), 0);
    listenTo(kAudioIndicatorKey);
    shows(49, kRecorderLed, 0);
    for (int32_t key : {33, 34, 35})
        if (widget(key)) unused(key);
    watchControl(kAudioLed, 1, ::Control::kAllChannels);
    // The handle is kept for two uses: handleEvent recognises the form's own ticks by it, and the
    // destructor stops the timer with it.
    m_timer = startTimer(kTimerMs);
    finishConstruction();
}

HeaderCenterForm::~HeaderCenterForm()
{
    if (m_timer) stopTimer(m_timer);
    m_timer = nullptr;
}

void HeaderCenterForm::onControlChanged(::Control& control, int32_t, const ControlValue& value)
{
    if (control.id() != kAudioLed) return;
    if (auto* lamp = dynamic_cast<Hcy::TKL::SwitchControl*>(widget(kAudioLampKey))) lamp->setValue(value.toInt());
}

bool HeaderCenterForm::onControlEvent(int32_t widgetKey, int32_t eventType, void*)
{
    if (widgetKey != kAudioIndicatorKey || eventType != kClick) return false;
    // Only a real command: -1 is "no failed check", 0 no command at all.
    const int32_t command = SettingsCheckList::instance().failedCommand();
    if (command > 0 && engine()) engine()->panelPostCommand(command);
    return false;
}

// Own ticks drive the blinking, and each call that gets past the charger check moves the clock's
// count. False means the charger control is missing on an own tick; handleEvent then ends the
// event without passing it to the base class.
bool HeaderCenterForm::onTimer(bool own)
{
    if (own) {
        ::Control* charger = engineControl(kChargerConnected);
        if (!charger) return false;
        if (Hcy::TKL::Control* charging = widget(kChargingKey)) {
            if (charger->currentValue(0).toInt() == 1) {
                // Flipping the current visibility on each own tick makes the blink, with no state
                // kept for it. Once the charger is gone the other branch hides the widget,
                // whichever phase it was in.
                const bool show = !charging->isVisible();
                charging->setEnabled(show);
                charging->setVisible(show);
            } else {
                charging->setEnabled(false);
                charging->setVisible(false);
            }
        }
    }
    const uint32_t before = m_ticks++;
    // True on one count in 32: first when the count before this call was 31, then 63. The clock
    // text is therefore not set by the earliest ticks.
    if ((before & 0x1Fu) == 0x1Fu) {
        if (auto* clock = dynamic_cast<Hcy::TKL::LabelControl*>(widget(kClockKey)); clock && engine())
            clock->setTextString(engine()->panelTimeString());
    }
    return true;
}

bool HeaderCenterForm::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventTimer && event) {
        const auto* timer = static_cast<const Hcy::UIA::TimerEvent*>(event);
        // The second test keeps a null handle from matching when no timer was started.
        const bool own = timer->handle == m_timer && m_timer;
        // The clock's count already moved in this tick when it ran as a
        // poller before the walk.
        if ((own || heardTick()) && !onTimer(own)) return true;
    }
    return KnobPanelForm::handleEvent(type, event);
}

// ---- right -----------------------------------------------------------------------------------

HeaderRightForm::HeaderRightForm(PanelEngine* engine) : KnobPanelForm(engine)
{
    loadPanel(kResource);
    shows(kPreferencesKey, kPreferencesVisible, 0);
    listenTo(kPreferencesKey);
    listenTo(kLogoKey);
    shows(kFullscreenKey, kFullscreen, 0);
    listenTo(kFullscreenKey);
    menu(1, kSelectLayout, 0);
    // The click changes the control and the light follows the control, so a change made elsewhere
    // shows on the button too.
    click(22, kOnlyBrowserToggle, InteractionToggle, 0);
    litWhen(22, kOnlyBrowserToggle, I(1), 0);
    click(21, kCruiseMode, InteractionToggle, 0);
    litWhen(21, kCruiseMode, I(1), 0);
    finishConstruction();
}

bool HeaderRightForm::onControlEvent(int32_t widgetKey, int32_t eventType, void*)
{
    if (eventType != kClick || !engine()) return false;
    switch (widgetKey) {
    case kLogoKey: engine()->panelShowAbout(); break;
    case kFullscreenKey:
        // One minus the current value swaps 0 and 1, so the same click enters and leaves
        // fullscreen.
        if (::Control* fullscreen = engineControl(kFullscreen))
            fullscreen->setValue(0, I(1 - fullscreen->currentValue(0).toInt()), true);
        break;
    case kPreferencesKey: engine()->panelShowPreferences(); break;
    default: break;
    }
    // The switches' own click handling goes on.
    return false;
}
