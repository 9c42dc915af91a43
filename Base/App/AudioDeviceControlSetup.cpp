#include "Base/App/AudioDeviceControlSetup.h"

#include "Base/App/IAppBase.h"
#include "Base/Audio/Devices/AudioPropertyStorage.h"
#include "Base/Audio/Devices/ControlCenter.h"
#include "Base/Audio/Devices/FacadeFactory.h"
#include "libs/gp/FileName.h"

#include <functional>

using namespace Audio::DeviceControlling;

namespace {

// The storage is read after the centre has started (its manager exists)
// and before the factories that hand its defaults to every facade.
std::shared_ptr<ControlCenter> startWith(const std::function<std::shared_ptr<AudioPropertyStorage>()>& readStorage)
{
    auto center = std::make_shared<ControlCenter>();
    center->start();
    const std::shared_ptr<DeviceManager> manager = center->deviceManager();
    // Without the application's audio settings (no host registered) the
    // centre does not start: it has no manager to take factories.
    if (!manager) return center;
    const std::shared_ptr<AudioPropertyStorage> storage = readStorage();
    manager->addFactory(std::make_shared<HcyFacadeFactory>(HcyFacadeFactory::kName, storage));
    manager->addFactory(std::make_shared<DeviceMonitorFacadeFactory>(DeviceMonitorFacadeFactory::kName, storage));
    manager->addFactory(std::make_shared<GenericFacadeFactory>(GenericFacadeFactory::kName, storage));
    return center;
}

} // namespace

std::shared_ptr<ControlCenter> startAudioDeviceControl()
{
    return startWith([] { return std::make_shared<AudioPropertyStorage>(); });
}

std::shared_ptr<ControlCenter> startAudioDeviceControl(const Hcy::GP::FileName& folder, const std::string& publicKeyPem)
{
    return startWith([&] { return std::make_shared<AudioPropertyStorage>(folder, publicKeyPem); });
}

void tickAudioDeviceControl(IAppBase& app)
{
    if (const std::shared_ptr<ControlCenter> center = app.getControlCenter()) center->updater().tick();
}

bool runAudioDeviceCommand(IAppBase& app, int32_t command)
{
    if (command != ControlCenter::kCommandDeviceCheck) return false;
    if (const std::shared_ptr<ControlCenter> center = app.getControlCenter()) center->askActivateDevice();
    return true;
}
