/*
 * Binds the recorder's buttons, gain and meters to engine controls once, then refreshes the status
 * line and button states from the engine's recorder state on each timer event. That polled state,
 * not the last click, decides what the record and broadcast buttons show.
 */
#include "Base/GUI/Panels/RecorderForm.h"

#include "libs/tkl/TickRest.h"

#include "Base/Controls/Control.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/Timer.h"

#include <cstdio>

using namespace RecorderControls;

AudioRecorderForm::AudioRecorderForm(PanelEngine* engine) : KnobPanelForm(engine)
{
    loadPanel(kResource);
    knobs({{130, kAudioRecorderGain, 10, u"Gain", nullptr}}, 0);
    toggle(kRecordKey, kAudioRecorderOn, 0);
    // Recording not available at construction: the button stays disabled.
    if (::Control* on = engineControl(kAudioRecorderOn); on && !on->channelEnabled(0))
        if (Hcy::TKL::Control* record = widget(kRecordKey)) record->setEnabled(false);
    trigger(kCutKey, kAudioRecorderCut, 0);
    trigger(34, kEditLastRecordedTrack, 0);
    trigger(33, kDeleteLastRecordedTrack, 0);
    if (widget(33)) unused(33);
    toggle(kBroadcastKey, kBroadcastingOn, 0);
    shows(5, kRecordLevelLeft, 0);
    shows(7, kRecordLevelRight, 0);
    shows(37, kRecordClipLeft, 0);
    shows(38, kRecordClipRight, 0);
    finishConstruction();
}

// Up to 1048575 bytes the size is in kB, from 1048576 on in MB with one decimal. 1572864 bytes
// after 3725 seconds give "Rec. 1.5 MB (1:02:05)".
Hcy::GP::String AudioRecorderForm::statusText(bool recording, uint64_t bytes, uint64_t seconds)
{
    if (!recording) return u"Not Rec.";
    // The sizes as 32-bit floats, as the display has always rounded them;
    // the buffer holds the largest float's digits.
    char size[64];
    if (bytes > 0xFFFFFu)
        std::snprintf(size, sizeof size, "%1.1f MB", double(float(bytes) / 1048576.0f));
    else
        std::snprintf(size, sizeof size, "%1.0f kB", double(float(bytes) / 1024.0f));
    char time[64];
    // Hours are not wrapped or padded; minutes and seconds are taken modulo 60 and padded to two
    // digits.
    std::snprintf(time, sizeof time, " (%llu:%02llu:%02llu)", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>((seconds / 60) % 60), static_cast<unsigned long long>(seconds % 60));
    return u"Rec. " + Hcy::GP::W(size) + Hcy::GP::W(time);
}

void AudioRecorderForm::updateStatus()
{
    const PanelEngine::RecorderState state = engine() ? engine()->panelRecorderState() : PanelEngine::RecorderState{};
    // The recording's size and time move on by themselves, and so does the
    // connection (another thread's): the window walks every tick meanwhile.
    if (state.recording || state.broadcastOn || state.broadcastConnecting || state.broadcastConnected)
        Hcy::TKL::TickRest::wantTicks();
    if (auto* status = dynamic_cast<Hcy::TKL::LabelControl*>(widget(kStatusKey)))
        status->setTextString(statusText(state.recording, state.bytesSinceCut, state.secondsSinceCut));
    if (auto* record = dynamic_cast<Hcy::TKL::SwitchControl*>(widget(kRecordKey))) record->setValue(state.recording);
    // The cut button is disabled again as soon as recording stops.
    if (Hcy::TKL::Control* cut = widget(kCutKey)) cut->setEnabled(state.recording);
    auto* broadcast = dynamic_cast<Hcy::TKL::SwitchControl*>(widget(kBroadcastKey));
    if (!broadcast) return;
    // Connecting blinks in any case; otherwise it takes being switched on without a connection.
    const bool blink = state.broadcastConnecting || (!state.broadcastConnected && state.broadcastOn);
    if (blink) {
        // Bit 3 of the counter is the lamp: calls 0 to 7 show it off, 8 to 15 lit. The counter is
        // not reset when blinking ends, so a later blink resumes at the same phase.
        broadcast->setValue(int32_t((m_blink >> 3) & 1u));
        ++m_blink;
    } else {
        broadcast->setValue(state.broadcastConnected ? 1 : 0);
    }
}

bool AudioRecorderForm::handleEvent(int32_t type, void* event)
{
    // The state is refreshed first, then the base class still gets the timer event.
    if (type == Hcy::UIA::EventTimer) updateStatus();
    return KnobPanelForm::handleEvent(type, event);
}
