/*
 * Chooses the audio device to use and carries out the switch. Bridge and facade events merely set
 * flags in the Updater; every 50th tick turns them into a refresh of the device list or a posted
 * check command. askActivateDevice performs that check: it gets a candidate from proposeDevice,
 * consults the user's stored choice or a dialog, and ends in activate, which updates the manager,
 * the history and the bridge in turn. The manager and bridge exist only between start and stop,
 * and the handlers that switch devices also wait for enable.
 */
#include "Base/Audio/Devices/ControlCenter.h"

#include "Base/Audio/Devices/AudioDeviceNames.h"
#include "Base/Audio/Devices/DeviceControlHost.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/StringTables.h"

namespace Audio::DeviceControlling {

using Hcy::GP::String;

namespace {

constexpr int32_t kBridgeDeviceListChanged = 15708;
constexpr int32_t kBridgeDeviceRemoved = 15709;

bool isTypeName(const String& name, std::initializer_list<int32_t> types)
{
    for (int32_t type : types)
        if (name == getAudioDeviceTypeNames().getName(type)) return true;
    return false;
}

} // namespace

// ---- Updater ---------------------------------------------------------------------

ControlCenter::Updater::Updater(ControlCenter& center) : m_center(center), m_host(deviceControlHost())
{
    if (m_host) m_host->addAudioEventListener(this);
}

ControlCenter::Updater::~Updater()
{
    if (m_host) m_host->removeAudioEventListener(this);
}

bool ControlCenter::Updater::handleEvent(int32_t type, void*)
{
    if (type == kBridgeDeviceListChanged || type == kBridgeDeviceRemoved) m_devicesChanged.store(true);
    return true;
}

// exchange returns the former value: the first call gives true and further ones false until tick
// clears the flag, so a burst of events costs one check.
bool ControlCenter::Updater::requestCheck() { return !m_checkRequested.exchange(true); }

void ControlCenter::Updater::tick()
{
    if (++m_ticks < kTicksPerUpdate) return;
    m_ticks = 0;
    // The flag is cleared before the work, so an event arriving during the refresh marks the list
    // again for a later round instead of being lost.
    if (m_devicesChanged.exchange(false)) m_center.refreshDevices();
    if (m_checkRequested.exchange(false)) {
        DeviceControlHost* host = deviceControlHost();
        if (host && host->getControlCenter()) host->postCommand(kCommandDeviceCheck);
    }
    m_center.syncFacades();
}

// ---- ControlCenter ------------------------------------------------------------------

ControlCenter::ControlCenter() : m_host(deviceControlHost()), m_updater(*this) {}

ControlCenter::~ControlCenter() { stop(); }

void ControlCenter::start()
{
    if (m_started) return;
    AudioSettings* settings = m_host ? m_host->getAudioSettings() : nullptr;
    // Nothing has been created yet and m_started is still false, so a later call can try again.
    if (!settings) return;
    m_manager = std::make_shared<DeviceManager>();
    m_bridge = std::make_shared<SettingsBridge>(*settings);
    m_bridge->start();
    m_manager->addListener(this);
    // Joined only after the bridge has started, so nothing it reports while starting arrives here;
    // enable reads the device name from the settings itself.
    m_bridge->addListener(this);
    m_started = true;
}

void ControlCenter::enable()
{
    // Set first, because refreshDevices and onDeviceNameChanged return at once while it is false.
    // The refresh comes next so that the lookup by name works on an updated device list.
    m_enabled = true;
    refreshDevices();
    AudioSettings* settings = m_host ? m_host->getAudioSettings() : nullptr;
    if (settings && !settings->deviceName().empty()) onDeviceNameChanged(settings->deviceName());
    if (m_host) m_host->postCommand(kCommandDeviceCheck);
}

void ControlCenter::stop()
{
    if (!m_started) return;
    m_manager->removeListener(this);
    m_bridge->removeListener(this);
    m_bridge->stop();
    // m_enabled keeps its value, so from here on the null tests on m_manager and m_bridge turn
    // later calls into no-ops.
    m_bridge.reset();
    m_manager.reset();
    m_started = false;
}

void ControlCenter::saveSettings(SettingsStore& store)
{
    if (m_bridge) m_bridge->saveInactiveDevices(store);
}

void ControlCenter::refreshDevices()
{
    if (!m_enabled || !m_manager) return;
    std::vector<String> ids;
    getAudioDeviceIDMediator().collectDeviceIds(ids);
    m_manager->updateDevices(ids);
}

void ControlCenter::syncFacades()
{
    if (m_enabled && m_manager) m_manager->syncFacades();
}

void ControlCenter::onFacadeChanged(std::shared_ptr<Facade>) { m_updater.requestCheck(); }

void ControlCenter::onDeviceNameChanged(const String& name)
{
    if (!m_enabled || !m_manager || !m_bridge) return;
    const std::shared_ptr<Facade> current = m_manager->currentFacade();
    // Keeps a repeated report of the device in use from activating it again and adding a second
    // history entry.
    if (current && current->getName() == name) return;
    // An OS name that differs from its device id names no facade: nothing.
    const std::shared_ptr<Facade> facade = m_manager->facadeByName(name);
    if (!facade) return;
    m_bridge->ensureSetting(*facade);
    activate(facade);
}

void ControlCenter::onInputModeChanged(int32_t mode)
{
    if (!m_manager) return;
    const std::shared_ptr<Facade> current = m_manager->currentFacade();
    if (current && isTypeName(current->getName(), {AudioDeviceNames::RhoneDJ, AudioDeviceNames::MeuseDJ}))
        current->setProperty("inputmode", PropertyValue(std::any(mode)));
}

void ControlCenter::onBuiltInDeviceChanged(const String& name)
{
    if (m_manager) m_manager->setBuiltInDevice(name);
}

void ControlCenter::activate(const std::shared_ptr<Facade>& facade)
{
    if (!facade || !m_manager) return;
    m_manager->activateFacade(facade->getName());
    // The newest name goes last, which is where proposeDevice looks when it steps back.
    m_history.push_back(facade->getName());
    if (m_bridge) m_bridge->switchToDevice(*facade);
}

DeviceProposal ControlCenter::proposeDevice()
{
    DeviceProposal none;
    if (!m_enabled || !m_manager) return none;
    const std::shared_ptr<Facade> current = m_manager->currentFacade();
    const bool currentIsBuiltIn = current && current->isDefaultOSInterface().value;
    std::vector<std::shared_ptr<Facade>> newcomers;
    m_manager->connectedInactiveFacades(newcomers);

    if (current) {
        bool lostButActive = false;
        current->getBoolProperty("activebutdisconnected", lostButActive);
        // With nothing new, a connected device is kept unless its activebutdisconnected property
        // is set. The next test keeps a device that cannot report its connection, since its
        // absence cannot be established.
        if (newcomers.empty() && !lostButActive && current->isConnected().value) return none;
        if (!current->canReportConnection().value && newcomers.empty()) return none;
    }
    if (newcomers.empty()) {
        // The built-in device comes before the history, which is consulted only when the manager
        // has no such facade.
        if (const std::shared_ptr<Facade> builtIn = m_manager->defaultOSFacade()) return {builtIn, DeviceProposal::Switch};
        if (m_history.empty()) return none;
        // One step back per check: the device in use may have gone.
        const String previous = m_history.back();
        m_history.pop_back();
        const std::shared_ptr<Facade> facade = m_manager->facadeByName(previous);
        if (facade && facade->isConnected().value) return {facade, DeviceProposal::Switch};
        return none;
    }

    const std::shared_ptr<Facade> newcomer = newcomers.back();
    const bool currentReports = current && current->canReportConnection().value;
    const bool currentPresent = currentReports && current->isConnected().value;
    // A controller's built-in audio does not displace a connected interface.
    if (currentPresent &&
        isTypeName(newcomer->getName(), {AudioDeviceNames::PlextonMesa, AudioDeviceNames::PlextonButte}))
        return none;
    // While an external interface in use reports itself connected, a newcomer gives Ask; once that
    // interface reports itself gone, it gives Switch. A current device that cannot report may
    // still be present, so it also gives Ask unless it is the built-in one.
    const bool silently = !current || currentIsBuiltIn || (currentReports && !currentPresent);
    return {newcomer, silently ? DeviceProposal::Switch : DeviceProposal::Ask};
}

void ControlCenter::askActivateDevice()
{
    if (!m_enabled || !m_bridge) return;
    const DeviceProposal proposal = proposeDevice();
    if (!proposal.facade || proposal.mode == DeviceProposal::NoChange) return;
    m_bridge->ensureSetting(*proposal.facade);
    const std::shared_ptr<AudioDeviceSetting> record = m_bridge->settingFor(proposal.facade->getName());
    if (!record) return;

    if (record->askToActivate && proposal.mode == DeviceProposal::Ask) {
        MessageDialog dialog(formatText(StringTable::lookup("IDS_MSG_CHANGE_DEVICE"), proposal.facade->getName()),
                             MessageDialog::TypeYesNo);
        bool dontAskAgain = false;
        dialog.setDontShowAgain(&dontAskAgain, StringTable::lookup("IDS_MSG_DO_NOT_ASK_AGAIN"));
        // A dialog that cannot run activates and remembers nothing.
        if (!dialog.run(StringTable::lookup("IDS_MSG_CHANGE_DEVICE_TITLE"))) return;
        const bool yes = dialog.result() == MessageDialog::ResultYes;
        if (yes) activate(proposal.facade);
        // After No with this box ticked both flags are false, so later Ask proposals for the
        // device pass without a dialog or a switch.
        if (dontAskAgain) {
            record->autoActivate = yes;
            record->askToActivate = false;
        }
        return;
    }
    // A Switch proposal activates whatever the record says; an Ask proposal gets here only with
    // askToActivate off and then follows autoActivate.
    if (record->autoActivate || proposal.mode == DeviceProposal::Switch) activate(proposal.facade);
}

} // namespace Audio::DeviceControlling
