// The application's GUI tick and the state it runs down. GUI thread.

#include "Base/App/SorvaneApp.h"

#include "Base/App/AudioDeviceControlSetup.h"
#include "Base/App/CalibrationAssistant.h"
#include "Base/App/MixRecording.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/ControllerInputGate.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/ChangeCount.h"
#include "libs/qsa/AudioDevice.h"

#include <algorithm>

namespace {

constexpr int32_t kDeckSlots = 4;
// The battery is read on every 32nd tick (about every 0.64 s): its file
// reads are the one part of the tick that is not cheap.
constexpr int32_t kBatteryTickMask = 0x1F;

bool refusableDeck(int32_t deck) { return deck >= 0 && deck < kDeckSlots; }

} // namespace

// Any thread (the audio thread's duplicates arm them too): atomics only.
void SorvaneApp::armLoadRefused(int32_t deck)
{
    if (!refusableDeck(deck)) return;
    m_loadRefusedCountdown[size_t(deck)].store(kLoadRefusedTicks, std::memory_order_relaxed);
    // The deck's title shows it on the next tick: a resting window walks.
    Hcy::GP::countChange();
}

int32_t SorvaneApp::loadRefusedCountdown(int32_t deck) const
{
    return refusableDeck(deck) ? m_loadRefusedCountdown[size_t(deck)].load(std::memory_order_relaxed) : 0;
}

void SorvaneApp::clearLoadRefusedCountdown(int32_t deck)
{
    if (!refusableDeck(deck)) return;
    m_loadRefusedCountdown[size_t(deck)].store(0, std::memory_order_relaxed);
    Hcy::GP::countChange();
}

void SorvaneApp::setTickControl(int32_t id, const ControlValue& value)
{
    if (Control* control = SorvaneEngine::getControls()->control(id)) control->setValue(0, value, true);
}

int32_t SorvaneApp::audioLedValue()
{
    SorvaneAudio& audio = *m_audio;
    // What the value is made of, each a count or flag its source moves,
    // taken before the value is worked out: a move meanwhile is seen on the
    // next tick. While they stand the last value holds, and the device's
    // lock is not asked.
    const SettingsStore* store = getSettings();
    const Hcy::AB::LockedAudioDevice& device = audio.interface().currentDevice();
    const AudioLedInputs inputs{Hcy::QSA::runStateChanges(), device.namesRevision(), store,
                                store ? store->revision() : 0, audio.isStopped()};
    if (m_audioLedRead && inputs == m_audioLedInputs) return m_audioLedValue;
    m_audioLedInputs = inputs;
    m_audioLedRead = true;
    m_audioLedValue = 0;
    if (!audio.isDeviceRunning() || audio.isStopped()) return m_audioLedValue;
    // Both names are copied only after they changed, so the tick neither
    // waits for the settings' lock nor allocates while nothing changes.
    if (!m_namesRead || store != m_builtInNameStore || (store && store->revision() != m_builtInNameRevision)) {
        m_builtInNameStore = store;
        // The revision before the read: a write in between is read again.
        m_builtInNameRevision = store ? store->revision() : 0;
        SettingValue name;
        if (store && store->getValue(kBuiltInDeviceSetting, name))
            m_builtInDeviceName = name.text();
        else
            m_builtInDeviceName.clear();
    }
    if (!m_namesRead || device.namesRevision() != m_deviceNameRevision) {
        m_deviceNameRevision = device.namesRevision();
        m_runningDeviceName = device.deviceName();
    }
    m_namesRead = true;
    m_audioLedValue = m_runningDeviceName == m_builtInDeviceName ? 2 : 1;
    return m_audioLedValue;
}

void SorvaneApp::onTick()
{
    if (!m_started) return;
    ++m_tickCount;
    pumpCollections();
    pollInstanceBlock();

    if (m_inputEnableCountdown > 0 && --m_inputEnableCountdown == 0) setControllerInputOpen(true);

    ControlManager& controls = *SorvaneEngine::getControls();
    const int32_t decks = std::clamp(deckCount(), 0, kDeckSlots);
    const Control* play = controls.control(EngineControl::kDeckPlay);
    for (int32_t deck = 0; deck < decks; ++deck) {
        std::atomic<int32_t>& countdown = m_loadRefusedCountdown[size_t(deck)];
        const int32_t left = countdown.load(std::memory_order_relaxed);
        if (left <= 0) continue;
        // A deck that stops ends its indication at once; a request to load
        // into the next silent deck ends with it. A refusal armed again
        // meanwhile (the load path, any thread) is kept.
        const int32_t next = play && play->currentValue(deck).toBool() ? left - 1 : 0;
        int32_t expected = left;
        // Its end changes the deck's title (a deck that plays keeps the
        // window walking meanwhile).
        if (countdown.compare_exchange_strong(expected, next, std::memory_order_relaxed)) Hcy::GP::countChange();
        if (next < 1) m_loadNextRequest = false;
    }
    if (anyPendingLoad()) {
        for (int32_t deck = 0; deck < decks; ++deck) servicePendingLoads(deck);
        // The preview player's load waits in a slot of its own.
        servicePendingLoads(previewDeck());
    }

    if ((m_tickCount & kBatteryTickMask) == 0) {
        bool onMains = false;
        float level = getBatteryLevel(onMains);
        if (onMains) level = 1.0f;
        setTickControl(kBatteryMeterControl, ControlValue::fromFloat(level));
        setTickControl(kChargerConnectedControl, ControlValue::fromInt(onMains ? 0 : 1));
    }

    if (m_audio) {
        setTickControl(kMidiActivityLedControl, ControlValue::fromInt(m_audio->inputActivity() ? 1 : 0));
        setTickControl(kAudioLedControl, ControlValue::fromInt(audioLedValue()));
    }
    tickAudioDeviceControl(*this);
    setTickControl(kRecorderLedControl, ControlValue::fromInt(m_mixRecording->recorder().isRecording() ? 1 : 0));

    // Control sequences advance one step, then the GUI list dispatches what
    // changed (the sequences' changes among it).
    controls.runMacros();
    controls.updateControls(ControlManager::kUIList);

    if (m_deviceIO) {
        m_deviceIO->tick();
        m_deviceIO->applyModifierChanges();
    }
    if (m_calibration) m_calibration->wizard.poll();
}
