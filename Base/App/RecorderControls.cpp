/*
 * Keeps three GUI controls and the recorders behind them in step, in both directions. A control's
 * handler starts, stops or cuts; news from the recorders, or a failed start, sets the control back
 * to 0. Until registerControls has run the control pointers are null and switching off does
 * nothing.
 */
#include "Base/App/RecorderControls.h"

#include "Base/Audio/Recording/AudioFileRecorder.h"
#include "Base/Audio/Recording/BroadcastStorageAudioRecorder.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Dialogs/StringTableMessage.h"

RecorderControls::RecorderControls(AudioFileRecorder& recorder, ShowMessage show,
                                   BroadcastStorageAudioRecorder* broadcast)
    : m_recorder(recorder), m_show(show ? std::move(show) : ShowMessage(&showStringTableMessage)), m_broadcast(broadcast)
{
    m_recorder.addSink(static_cast<AudioRecorderSink*>(this));
    if (m_broadcast) m_broadcast->setSwitchedOffHandler([this] { switchBroadcastOff(); });
}

RecorderControls::~RecorderControls()
{
    // The handler captures this object, so it must be gone before the object is; both recorders
    // therefore have to live until here, or the broadcast be replaced through setBroadcast first.
    if (m_broadcast) m_broadcast->setSwitchedOffHandler({});
    m_recorder.removeSink(static_cast<AudioRecorderSink*>(this));
}

void RecorderControls::setBroadcast(BroadcastStorageAudioRecorder* broadcast)
{
    // The old recorder is detached first, or its news would still switch the control off.
    if (m_broadcast) m_broadcast->setSwitchedOffHandler({});
    m_broadcast = broadcast;
    if (m_broadcast) m_broadcast->setSwitchedOffHandler([this] { switchBroadcastOff(); });
}

bool RecorderControls::registerControls(ControlManager& controls)
{
    m_on = controls.addControlByKind(ControlManager::kUIList, u"Audio Recorder On", kAudioRecorderOn, 1, 2,
                                     [this](int32_t, const ControlValue& value) { onAudioRecorderOn(value); });
    Control* cut = controls.addControlByKind(ControlManager::kUIList, u"Audio Recorder Cut", kAudioRecorderCut, 1, 1,
                                             [this](int32_t, const ControlValue&) { onAudioRecorderCut(); });
    m_broadcastOn = controls.addControlByKind(ControlManager::kUIList, u"Broadcasting On", kBroadcastingOn, 1, 2,
                                              [this](int32_t, const ControlValue& value) { onBroadcastingOn(value); });
    // All three registrations are tried before the answer, so false can leave some of them in
    // place.
    return m_on && cut && m_broadcastOn;
}

void RecorderControls::onBroadcastingOn(const ControlValue& value)
{
    if (!m_broadcast) return;
    const bool on = value.toDouble() != 0.0;
    if (!m_broadcast->setEnabled(on)) {
        switchBroadcastOff();
        return;
    }
    if (on && m_started) m_started();
}

void RecorderControls::switchBroadcastOff()
{
    // The test for a value other than 0 keeps a control that is already off from being set again.
    if (m_broadcastOn && m_broadcastOn->currentValue(0).toDouble() != 0.0)
        m_broadcastOn->setValue(0, ControlValue::fromInt(0), true);
}

void RecorderControls::onAudioRecorderOn(const ControlValue& value)
{
    // Here only values above 0 mean on, while the broadcast takes anything but 0: -1 stops the
    // recorder but would switch the broadcast on.
    const bool start = value.toDouble() > 0.0;
    if (m_recorder.startStop(start, false)) return;
    m_show(kStartFailedMessage);
    switchOff();
}

void RecorderControls::onAudioRecorderCut()
{
    // A failed cut leaves "Audio Recorder On" alone; if the recording ends, recordingStopped
    // switches it off.
    if (!m_recorder.startStop(true, true)) m_show(kStartFailedMessage);
}

void RecorderControls::recordingStarted(ContentEntryTrack*)
{
    // One recording can call the handler here and again from entryCreated, so it has to bear
    // repeated calls.
    if (m_started) m_started();
}

void RecorderControls::entryCreated(ContentEntryTrack*)
{
    // Also at a cut: a start whose own news a quick cut overtook still
    // wakes the thread.
    if (m_started) m_started();
}

void RecorderControls::recordingStopped(ContentEntryTrack*)
{
    switchOff();
}

void RecorderControls::switchOff()
{
    if (m_on && m_on->currentValue(0).toDouble() > 0.0) m_on->setValue(0, ControlValue::fromInt(0), true);
}
