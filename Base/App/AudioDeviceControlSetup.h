#pragma once
// The application's part in the audio-interface control, in the order the
// application runs it:
//
//   start-up, after the MIDI and audio objects    startAudioDeviceControl
//   end of initialisation                          ControlCenter::enable
//   every GUI tick (20 ms)                         tickAudioDeviceControl
//   application command from the GUI queue         runAudioDeviceCommand
//   settings saved                                 ControlCenter::saveSettings
//   exit                                           ControlCenter::stop
//
// The application keeps the centre startAudioDeviceControl returns and
// answers getControlCenter with it. GUI thread.

#include <cstdint>
#include <memory>
#include <string>

namespace Hcy::GP {
class FileName;
}
namespace Audio::DeviceControlling {
class ControlCenter;
}
class IAppBase;

// Creates and starts the control centre (the application, getAppBase, is
// registered already), reads the signed automatic audio configuration from
// the factory settings' "AutoConfig" folder with the program's key, and
// registers the facade factories of the maker's interfaces, of the
// monitored USB devices and of every other device with the centre's device
// manager, in that order.
std::shared_ptr<Audio::DeviceControlling::ControlCenter> startAudioDeviceControl();
// The same with the configuration read from `folder` and checked with
// `publicKeyPem`.
std::shared_ptr<Audio::DeviceControlling::ControlCenter> startAudioDeviceControl(const Hcy::GP::FileName& folder,
                                                                                 const std::string& publicKeyPem);

// The control centre's periodic work (its updater acts on every 50th call);
// nothing while the application has no centre.
void tickAudioDeviceControl(IAppBase& app);

// Runs the application commands of the audio-interface control (13501, the
// device check); true when `command` was one of them.
bool runAudioDeviceCommand(IAppBase& app, int32_t command);
