#pragma once
// The application as the audio-interface control reaches it: the engine's
// controls, the settings, the audio settings, the control centre, the audio
// object (its device list, its event listeners, stopping and reopening the
// device) and the few engine calls the facades make. The application lives
// above this library: its interface (IAppBase) derives from this one and
// the application registers where it is found (setDeviceControlHostSource).
// Every operation but getControls does nothing (or answers nothing) by
// default.
//
// GUI thread, unless an operation says otherwise.

#include "Base/Settings/AudioSettings.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <memory>
#include <vector>

class CallbackSink;
class ControlManager;
class SettingsStore;
namespace Hcy::UIA {
class EventTarget;
}

namespace Audio::DeviceControlling {

class ControlCenter;

class DeviceControlHost {
public:
    // The engine's control table; null while there is none.
    virtual ControlManager* getControls() = 0;
    // The application's settings store; null while there is none.
    virtual SettingsStore* getSettings() { return nullptr; }
    // The application's observer list of settings rounds (IAppBaseSink
    // entries); null while it keeps none.
    virtual CallbackSink* getAppBaseSinks() { return nullptr; }
    virtual AudioSettings* getAudioSettings() { return nullptr; }
    virtual std::shared_ptr<ControlCenter> getControlCenter() { return {}; }
    // Posts an application command to the GUI thread's queue (13501: the
    // control centre's device check). Any thread.
    virtual void postCommand(int32_t command) { (void)command; }
    virtual void setInputLevelMeterOffset(int32_t offset) { (void)offset; }
    virtual int32_t getInputLevelMeterOffset() const { return 0; }
    // Sets the audio settings' external-mixer switch with the bridge's
    // processing suspended and re-routes the mixer channels.
    // By default only the audio settings' switch is set. Every operation is
    // inline so that the interface needs no object file of this library:
    // IAppBase derives from it, and programs that implement IAppBase
    // without this library (tests of lower layers) still link.
    virtual void setExternalMixer(bool external)
    {
        if (AudioSettings* settings = getAudioSettings()) settings->setMixerExternal(external);
    }

    // ---- the audio object ----
    // Whether the audio side exists.
    virtual bool hasAudioObject() { return false; }
    // Stops the running audio device (any thread: a facade whose device
    // was unplugged calls it).
    virtual void stopAudioDevice() {}
    // Selects the device the audio settings name and starts it; true when
    // one was selected and started.
    virtual bool openAudioDevice() { return false; }
    // Nests: every suspend needs one resume.
    virtual void suspendAudioProcessing(bool suspend) { (void)suspend; }
    // The names of the current driver's audio devices, in the bridge's order.
    virtual void listAudioDevices(std::vector<Hcy::GP::String>& names) { names.clear(); }
    // The audio bridge's device events (15708-15713) go to the target on the
    // GUI thread.
    virtual void addAudioEventListener(Hcy::UIA::EventTarget* target) { (void)target; }
    virtual void removeAudioEventListener(Hcy::UIA::EventTarget* target) { (void)target; }

protected:
    ~DeviceControlHost() = default;
};

using DeviceControlHostSource = DeviceControlHost* (*)();
// Registers where the application is found; null takes it away. Any thread.
void setDeviceControlHostSource(DeviceControlHostSource source);
// The application, or null (no source, or no application yet).
DeviceControlHost* deviceControlHost();

} // namespace Audio::DeviceControlling
