/*
 * Maps the buttons, knobs, encoders and LEDs of a Tarn unit to mappable controls and handles its
 * default mapping, effect presets and knob calibration. Two tables describe the elements, and each
 * entry owns two controls, one per shift layer; a hotcue mode additionally decides which of the
 * entries sharing a hardware id is in force. Input arrives on the receive thread, is matched
 * against the table and dispatched to the control of the current layer. A change of shift or
 * hotcue mode releases held buttons at once but only sets a flag for the LEDs and the mapping,
 * which tickCountdowns acts on. Output takes the reverse path, from control to table entry to LED
 * message.
 */
#include "Base/DeviceIO/Devices/SorvanePlexton/Tarn.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceIOAppHost.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/hwl/Service/HWLControllers.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>
#include <cstring>
#include <memory>

namespace DeviceIO::Devices::SorvanePlexton {

// Static, so the button modes and the MIDI setting hold for all units together. Mode 0 makes a
// button work while held, mode 1 switches over on each press; shift therefore starts as a hold
// button and hotcue as a toggle.
std::atomic<int32_t> Tarn::s_shiftMode{0};
std::atomic<int32_t> Tarn::s_hotcueMode{1};
std::atomic<bool> Tarn::s_midiDisable{false};
namespace {
// Guards the set of existing units. Both are function statics, which are initialised on first use,
// so no unit can meet them before they are constructed.
std::mutex& liveLock()
{
    static std::mutex lock;
    return lock;
}
std::set<const DeviceIO::Devices::SorvanePlexton::Tarn*>& liveUnits()
{
    static std::set<const DeviceIO::Devices::SorvanePlexton::Tarn*> units;
    return units;
}
// The window's "Fullscreen" control (the view controls register it).
constexpr int32_t kFullscreenControl = 4210;
constexpr uint32_t kAllSettingsCategories = 0xFFFFFFFFu;
} // namespace

// Codes into the file list of defaultMappingFile: the first unit starts with the AB file (0), the
// second with the CD file (1).
std::atomic<int32_t> Tarn::s_firstPair{0};
std::atomic<int32_t> Tarn::s_secondPair{1};

namespace {

using E = Tarn::ControlElementEntry;
constexpr int32_t kBoth = Tarn::BothModes, kNormal = Tarn::OnlyNormal, kHot = Tarn::OnlyHotcue;
constexpr int32_t kB = Tarn::Button, kK = Tarn::Knob, kE = Tarn::Encoder, kL = Tarn::Led;

// Inputs range 0..1.
constexpr E in(const char16_t* name, int32_t type, int32_t id, int32_t mode) { return E{name, type, id, 0.0f, 1.0f, mode}; }
// LEDs take the mapping's 0..127.
constexpr E out(const char16_t* name, int32_t id, int32_t mode) { return E{name, kL, id, 0.0f, 127.0f, mode}; }

} // namespace

// The position in this table is the entry's index everywhere else: in m_inputs, in m_pressed and
// in the control's deviceKey. Ids are unique only within a type and a mode. Id 0 is Left.BROWSE as
// an encoder, Right.P2 as a knob and, as a button, Left.PLAY in normal or Left.HOTCUE 4 in hotcue
// mode. A new entry must not share type, id and mode with an old one, as handleInput stops at the
// first match.
const std::array<Tarn::ControlElementEntry, Tarn::kInputEntries>& Tarn::inputEntries()
{
    static const std::array<ControlElementEntry, kInputEntries> entries = {{
        in(u"Left.BROWSE", kE, 0, kBoth),         in(u"Left.SIZE", kE, 2, kBoth),
        in(u"Right.BROWSE", kE, 1, kBoth),        in(u"Right.SIZE", kE, 3, kBoth),
        in(u"Left.LOAD", kB, 24, kBoth),          in(u"Left.FX 1", kB, 9, kBoth),
        in(u"Left.FX 2", kB, 8, kBoth),           in(u"Left.LOOP", kB, 26, kBoth),
        in(u"Right.LOAD", kB, 25, kBoth),         in(u"Right.FX 1", kB, 38, kBoth),
        in(u"Right.FX 2", kB, 37, kBoth),         in(u"Right.LOOP", kB, 27, kBoth),
        in(u"Left.ON", kB, 28, kBoth),            in(u"Left.1", kB, 29, kBoth),
        in(u"Left.2", kB, 30, kBoth),             in(u"Left.3", kB, 31, kBoth),
        in(u"Right.ON", kB, 32, kBoth),           in(u"Right.1", kB, 33, kBoth),
        in(u"Right.2", kB, 34, kBoth),            in(u"Right.3", kB, 35, kBoth),
        in(u"Left.IN", kB, 20, kNormal),          in(u"Left.OUT", kB, 3, kNormal),
        in(u"Left.< BEAT", kB, 2, kNormal),       in(u"Left.> BEAT", kB, 21, kNormal),
        in(u"Left.CUE", kB, 1, kNormal),          in(u"Left.CUP", kB, 22, kNormal),
        in(u"Left.PLAY", kB, 0, kNormal),         in(u"Left.SYNC", kB, 23, kNormal),
        in(u"Right.IN", kB, 12, kNormal),         in(u"Right.OUT", kB, 19, kNormal),
        in(u"Right.< BEAT", kB, 18, kNormal),     in(u"Right.> BEAT", kB, 13, kNormal),
        in(u"Right.CUE", kB, 17, kNormal),        in(u"Right.CUP", kB, 14, kNormal),
        in(u"Right.PLAY", kB, 16, kNormal),       in(u"Right.SYNC", kB, 15, kNormal),
        in(u"Left.D/W", kK, 4, kBoth),            in(u"Left.P1", kK, 6, kBoth),
        in(u"Left.P2", kK, 7, kBoth),             in(u"Left.P3", kK, 5, kBoth),
        in(u"Right.D/W", kK, 2, kBoth),           in(u"Right.P1", kK, 1, kBoth),
        in(u"Right.P2", kK, 0, kBoth),            in(u"Right.P3", kK, 3, kBoth),
        in(u"Left.HOTCUE 1", kB, 20, kHot),       in(u"Left.HOTCUE 2", kB, 2, kHot),
        in(u"Left.HOTCUE 3", kB, 1, kHot),        in(u"Left.HOTCUE 4", kB, 0, kHot),
        in(u"Left.HOTCUE 5", kB, 3, kHot),        in(u"Left.HOTCUE 6", kB, 21, kHot),
        in(u"Left.HOTCUE 7", kB, 22, kHot),       in(u"Left.HOTCUE 8", kB, 23, kHot),
        in(u"Right.HOTCUE 1", kB, 12, kHot),      in(u"Right.HOTCUE 2", kB, 18, kHot),
        in(u"Right.HOTCUE 3", kB, 17, kHot),      in(u"Right.HOTCUE 4", kB, 16, kHot),
        in(u"Right.HOTCUE 5", kB, 19, kHot),      in(u"Right.HOTCUE 6", kB, 13, kHot),
        in(u"Right.HOTCUE 7", kB, 14, kHot),      in(u"Right.HOTCUE 8", kB, 15, kHot),
    }};
    return entries;
}

// LED ids are a numbering of their own: Left.PLAY is button 0 but LED 23. As with the inputs, one
// LED serves two entries, so LED 17 shows Left.IN in normal and Left.HOTCUE 1 in hotcue mode.
const std::array<Tarn::ControlElementEntry, Tarn::kOutputEntries>& Tarn::outputEntries()
{
    static const std::array<ControlElementEntry, kOutputEntries> entries = {{
        out(u"Left.ON", 7, kBoth),          out(u"Left.1", 6, kBoth),           out(u"Left.2", 5, kBoth),
        out(u"Left.3", 4, kBoth),           out(u"Right.ON", 3, kBoth),         out(u"Right.1", 2, kBoth),
        out(u"Right.2", 1, kBoth),          out(u"Right.3", 0, kBoth),          out(u"Left.FX 1", 24, kBoth),
        out(u"Left.FX 2", 25, kBoth),       out(u"Left.IN", 17, kNormal),       out(u"Left.OUT", 16, kNormal),
        out(u"Left.< BEAT", 19, kNormal),   out(u"Left.> BEAT", 18, kNormal),   out(u"Left.CUE", 21, kNormal),
        out(u"Left.CUP", 20, kNormal),      out(u"Left.PLAY", 23, kNormal),     out(u"Left.SYNC", 22, kNormal),
        out(u"Right.FX 1", 26, kBoth),      out(u"Right.FX 2", 27, kBoth),      out(u"Right.IN", 15, kNormal),
        out(u"Right.OUT", 14, kNormal),     out(u"Right.< BEAT", 13, kNormal),  out(u"Right.> BEAT", 12, kNormal),
        out(u"Right.CUE", 11, kNormal),     out(u"Right.CUP", 10, kNormal),     out(u"Right.PLAY", 9, kNormal),
        out(u"Right.SYNC", 8, kNormal),     out(u"Left.HOTCUE 1", 17, kHot),    out(u"Left.HOTCUE 2", 19, kHot),
        out(u"Left.HOTCUE 3", 21, kHot),    out(u"Left.HOTCUE 4", 23, kHot),    out(u"Left.HOTCUE 5", 16, kHot),
        out(u"Left.HOTCUE 6", 18, kHot),    out(u"Left.HOTCUE 7", 20, kHot),    out(u"Left.HOTCUE 8", 22, kHot),
        out(u"Right.HOTCUE 1", 15, kHot),   out(u"Right.HOTCUE 2", 13, kHot),   out(u"Right.HOTCUE 3", 11, kHot),
        out(u"Right.HOTCUE 4", 9, kHot),    out(u"Right.HOTCUE 5", 14, kHot),   out(u"Right.HOTCUE 6", 12, kHot),
        out(u"Right.HOTCUE 7", 10, kHot),   out(u"Right.HOTCUE 8", 8, kHot),
    }};
    return entries;
}

// The MIDI setting is taken over as already sent, so the first tick sees no difference; the
// controller itself gets it in onInPortConnected.
Tarn::Tarn(ControlManager* controls)
    : DeviceIO_HWLBase(controls, kTypeName, 1, "DeviceIO.PlextonTarn.LED.Brightness",
                       "DeviceIO.PlextonTarn.LED.Brightness.Off"),
      m_controls(controls),
      m_midiDisableSent(midiDisable())
{
    std::lock_guard<std::mutex> hold(liveLock());
    // Registered so that a call queued for the GUI thread can find out through isLive whether its
    // unit still exists.
    liveUnits().insert(this);
}

Tarn::~Tarn()
{
    std::lock_guard<std::mutex> hold(liveLock());
    liveUnits().erase(this);
}

// Makes two controls per table entry, named after layer and element: Left.PLAY becomes
// "Norm.Left.PLAY" and "Shift.Left.PLAY". Ownership goes to addElement; the tables here keep plain
// pointers. A second call does nothing until clearControls has reset the flag.
void Tarn::createTarnControls()
{
    if (m_tarnControls) return;
    static constexpr const char16_t* kLayers[2] = {u"Norm", u"Shift"};
    const auto make = [this](int32_t direction, const ControlElementEntry& entry, int32_t index, int32_t layer) {
        // Only the control made for an encoder input gets type 5. The table keeps Encoder, which
        // handleInput needs for matching.
        const int32_t types = direction == DeviceIOControl::Input && entry.type == Encoder ? 5 : entry.type;
        auto control = std::make_unique<DeviceIOControl>(
            direction, Hcy::GP::String(kLayers[layer]) + u"." + entry.name, types,
            ControlValue::fromFloat(entry.minimum), ControlValue::fromFloat(entry.maximum), true);
        control->deviceKey = uintptr_t(index);
        return addElement(std::move(control));
    };
    for (int32_t i = 0; i < kInputEntries; ++i)
        for (int32_t layer = 0; layer < 2; ++layer)
            m_inputs[size_t(i)][size_t(layer)] = make(DeviceIOControl::Input, inputEntries()[size_t(i)], i, layer);
    for (int32_t i = 0; i < kOutputEntries; ++i)
        for (int32_t layer = 0; layer < 2; ++layer)
            m_outputs[size_t(i)][size_t(layer)] = make(DeviceIOControl::Output, outputEntries()[size_t(i)], i, layer);
    m_tarnControls = true;
}

bool Tarn::attach(DeviceIOManager* manager, bool keepPorts, int32_t option)
{
    // The controls must exist before the base class attaches, and the default mapping, which
    // refers to a finished unit, is imported only after that has succeeded. Any option other than
    // kAttachNewHardware leaves the mapping alone.
    createTarnControls();
    if (!DeviceIO_HWLBase::attach(manager, keepPorts, option)) return false;
    if (option == kAttachNewHardware) importDefaults();
    return true;
}

// ---- default mappings, presets, calibration ---------------------------------------------

void Tarn::setDefaultMappingPairs(int32_t first, int32_t second)
{
    s_firstPair.store(first, std::memory_order_relaxed);
    s_secondPair.store(second, std::memory_order_relaxed);
}

// The first key picks a pair of files at once: 0 gives AB and CD, 1 gives AC and BD, and any other
// value changes nothing. The other two keys set one code each without a range check; an unknown
// code shows up later as a null from defaultMappingFile.
void Tarn::applyDefaultMappingSetting(const std::string& key, int32_t value)
{
    if (key == "DeviceIO.PlextonTarn.DefaultMapping") {
        if (value == 0) setDefaultMappingPairs(0, 1);
        else if (value == 1) setDefaultMappingPairs(2, 3);
    } else if (key == "DeviceIO.PlextonTarn.DefaultMapping.1st") {
        s_firstPair.store(value, std::memory_order_relaxed);
    } else if (key == "DeviceIO.PlextonTarn.DefaultMapping.2nd") {
        s_secondPair.store(value, std::memory_order_relaxed);
    }
}

const char16_t* Tarn::defaultMappingFile(int32_t code)
{
    static constexpr const char16_t* kFiles[] = {u"Plexton Tarn - AB.qsi", u"Plexton Tarn - CD.qsi",
                                                 u"Plexton Tarn - AC.qsi", u"Plexton Tarn - BD.qsi",
                                                 u"Plexton Tarn - CDSmp.qsi"};
    return code >= 0 && code < int32_t(std::size(kFiles)) ? kFiles[code] : nullptr;
}

namespace {
Hcy::GP::String& folderOverride()
{
    static Hcy::GP::String folder;
    return folder;
}
} // namespace

// The folder is used exactly as given and file names are appended directly, so it has to end with
// a slash. An empty string brings back the folder derived from the program's paths.
void Tarn::setDefaultMappingFolder(const Hcy::GP::String& folder) { folderOverride() = folder; }

Hcy::GP::String Tarn::defaultMappingFolder()
{
    if (!folderOverride().empty()) return folderOverride();
    const SorvanePaths* paths = SorvanePaths::instance();
    Hcy::GP::FileName autoConfig;
    // The emptiness check also protects the call of back() below. An empty result tells the
    // callers that there is no folder.
    if (!paths || !paths->getPath(SorvanePaths::AudioAutoConfig, autoConfig) || autoConfig.fullPath().empty())
        return {};
    Hcy::GP::String folder = autoConfig.fullPath();
    if (folder.back() != u'/') folder += u'/';
    return folder + u"Halcyra/Plexton Tarn/Atlas/";
}

void Tarn::importDefaults()
{
    DeviceIOManager* devices = manager();
    if (!devices) return;
    const int32_t units = devices->countDevicesNamed(kTypeName, false);
    // The number of units decides the file: one unit gets the first pair, two units mean this one
    // gets the second. With three or more, nothing is imported.
    if (units == 1) importDefaultMapping(firstPairCode());
    else if (units == 2) importDefaultMapping(secondPairCode());
    // The presets question waits until the device is made and mapped: the
    // dialog runs on the GUI thread's next round, not inside the attach. A
    // unit gone by then (removed, or the program quit) is asked nothing.
    if (units == 1) invokeInGuiThread([this] {
        if (isLive(this)) importPresets(true);
    });
}

bool Tarn::isLive(const Tarn* unit)
{
    std::lock_guard<std::mutex> hold(liveLock());
    return liveUnits().count(unit) != 0;
}

bool Tarn::importDefaultMapping(int32_t code)
{
    const Hcy::GP::String folder = defaultMappingFolder();
    const char16_t* file = defaultMappingFile(code);
    // An unknown code ends quietly, without the failure message. With no folder the code does not
    // matter: the import below is skipped and the user is told.
    if (!folder.empty() && !file) return false;
    // Noted before the import so that the unit can be put back on the port it had, whatever port
    // the file's settings bring along.
    const int32_t port = inPortId();
    if (!folder.empty() && manager() &&
        manager()->importControllerSettingsFile(Hcy::GP::FileName(folder + file), this) == this) {
        if (port != kNoPort) selectInPort(port);
        writeLog(kLogInfo, u"Tarn: default mapping \"" + Hcy::GP::String(file) + u"\" imported");
        return true;
    }
    showMessageDialogDefault(StringTable::lookup("IDS_IMPORT_QRV_FAILED"));
    return false;
}

// Returns true when the presets were applied and also when the user answered No, since a declined
// offer is no failure. False means that the folder, the settings or the presets file could not be
// had, and the user has been told.
bool Tarn::importPresets(bool ask)
{
    if (ask) {
        // A dialog cannot show over a full-screen window: leave it first.
        if (Control* fullscreen = m_controls ? m_controls->control(kFullscreenControl) : nullptr)
            fullscreen->setValue(0, ControlValue::fromInt(0), true);
        if (showMessageDialogDefault(StringTable::lookup("IDS_IMPORT_EXTENDED_SETTINGS_QRV"), MessageDialog::TypeYesNo) !=
            MessageDialog::ResultYes)
            return true;
    }
    const Hcy::GP::String folder = defaultMappingFolder();
    DeviceIOAppHost* host = manager() ? manager()->appHost() : nullptr;
    SettingsStore* current = host ? host->settings() : nullptr;
    SettingsStore presets;
    presets.stampVersion();
    // A null host leaves current null as well, so passing this check also covers the use of host
    // below.
    if (folder.empty() || !current || !presets.load(Hcy::GP::FileName(folder + kPresetsFile), kAllSettingsCategories)) {
        showMessageDialogDefault(StringTable::lookup("IDS_IMPORT_EXTENDED_SETTINGS_QRV_FAILED"));
        return false;
    }
    // The presets go into a copy, so the user's settings stay as they are until applySettings
    // takes the merged result as a whole.
    SettingsStore merged(*current);
    merged.mergeFrom(presets, kAllSettingsCategories);
    host->applySettings(merged, true);
    writeLog(kLogInfo, "Tarn: the unit's effect presets replaced the user's");
    return true;
}

// The enum's own values are not sent; this is the translation. Finish gives 0, as does a value
// outside the enum.
int32_t Tarn::calibrationDeviceValue(ECalibrationMode mode)
{
    switch (mode) {
    case KnobsLeft: return 1;
    case KnobsRight: return 2;
    case KnobsCentre: return 3;
    case CalibrationFinish: return 0;
    }
    return 0;
}

// Sends the step to every Tarn that has an input port and a controller of the expected kind;
// others are passed over. True means at least one was reached. The manager stays locked so that
// its device list cannot change during the loop.
bool Tarn::calibrate(DeviceIOManager& devices, ECalibrationMode mode)
{
    bool reached = false;
    devices.lock();
    for (DeviceIOBase* device : devices.devices()) {
        auto* tarn = dynamic_cast<Tarn*>(device);
        auto* unit = tarn ? dynamic_cast<Hcy::HWL2::Sorvane::PlextonTarn::Controller*>(tarn->controller()) : nullptr;
        if (!unit || !tarn->hasInputPort()) continue;
        unit->setPotiCalibrationMode(0, uint32_t(calibrationDeviceValue(mode)));
        reached = true;
    }
    devices.unlock();
    return reached;
}

// Exchanges the ports of the first two units in the manager's list; further units keep theirs.
// Fewer than two ports or units, or a unit without an input port, leaves everything as it is, and
// the result is true then too.
bool Tarn::swapUnits(DeviceIOManager& devices)
{
    std::vector<DeviceIOPort> ports;
    devices.collectPorts(DeviceIOPort::HardwareService, 1, 1, ports);
    std::vector<Tarn*> units;
    devices.lock();
    for (DeviceIOBase* device : devices.devices())
        if (auto* tarn = dynamic_cast<Tarn*>(device)) units.push_back(tarn);
    devices.unlock();
    if (ports.size() < 2 || units.size() < 2 || !units[0]->hasInputPort() || !units[1]->hasInputPort()) return true;
    // Both ids are read before either unit is moved. With units on ports 5 and 9, reading the
    // second id after the first selectInPort would no longer be certain to describe the original
    // arrangement.
    const int32_t first = units[0]->inPortId(), second = units[1]->inPortId();
    units[0]->selectInPort(second);
    units[1]->selectInPort(first);
    devices.applyModifierChanges(true, units[0]);
    devices.applyModifierChanges(true, units[1]);
    return true;
}

// The flag goes first, so handleInput turns messages away, then the plain pointers are dropped
// before the base class clears the controls they refer to. The next attach builds everything
// again.
void Tarn::clearControls()
{
    m_tarnControls = false;
    for (auto& pair : m_inputs) pair = {};
    for (auto& pair : m_outputs) pair = {};
    DeviceIO_HWLBase::clearControls();
}

// Null for an entry or layer out of range, and for every entry after clearControls. Layer 0 is
// Norm, layer 1 is Shift.
DeviceIOControl* Tarn::inputControl(int32_t entry, int32_t layer) const
{
    if (entry < 0 || entry >= kInputEntries || layer < 0 || layer > 1) return nullptr;
    return m_inputs[size_t(entry)][size_t(layer)];
}

DeviceIOControl* Tarn::outputControl(int32_t entry, int32_t layer) const
{
    if (entry < 0 || entry >= kOutputEntries || layer < 0 || layer > 1) return nullptr;
    return m_outputs[size_t(entry)][size_t(layer)];
}

// Entries for both modes are always in force; of two entries sharing a hardware id, just the one
// of the current mode is.
bool Tarn::activeNow(int32_t hotcueMode) const
{
    return hotcueMode == BothModes || hotcueMode == (hotcueOn() ? OnlyHotcue : OnlyNormal);
}

// Receive thread: nothing allocated, nothing waited for.
bool Tarn::handleInput(const DeviceIOPort&, const DeviceIOMessage& message)
{
    if (!m_tarnControls) return false;
    const int32_t kind = message.valueType;
    const int32_t mask = kind == 0 ? Button : kind == 1 ? Knob : kind == 2 ? Encoder : 0;
    const int32_t layer = shiftOn() ? 1 : 0;
    for (int32_t i = 0; i < kInputEntries; ++i) {
        const ControlElementEntry& entry = inputEntries()[size_t(i)];
        if (entry.type != mask || entry.hardwareId != message.propertyId || !activeNow(entry.hotcueMode)) continue;
        DeviceIOControl* control = m_inputs[size_t(i)][size_t(layer)];
        switch (kind) {
        case 0: {
            const bool pressed = message.value[0] != 0;
            // Remembered per layer, so that a later change of layer or mode knows which control
            // still owes a release.
            m_pressed[size_t(i)][size_t(layer)].store(pressed, std::memory_order_release);
            dispatchTouched(control, ControlValue::fromInt(pressed ? 1 : 0));
            break;
        }
        case 1: {
            float f;
            // The value arrives as raw bytes; copying them avoids reading through a pointer of the
            // wrong type or alignment.
            std::memcpy(&f, message.value, 4);
            dispatchTouched(control, ControlValue::fromFloat(f));
            break;
        }
        case 2: {
            int32_t n;
            std::memcpy(&n, message.value, 4);
            dispatchTouched(control, ControlValue::fromFloat(float(n)));
            break;
        }
        default: break;
        }
        return true;
    }
    if (kind != 0) return false;
    const bool pressed = message.value[0] != 0;
    if (message.propertyId == kShiftButton) {
        // Mode 0 follows the button, on while pressed. Mode 1 reacts to the press alone, so the
        // release changes nothing. In every mode the message counts as used.
        const int32_t mode = shiftMode();
        if (mode == 0)
            setShift(pressed);
        else if (mode == 1 && pressed)
            setShift(!shiftOn());
        return true;
    }
    if (message.propertyId == kHotcueButton) {
        const int32_t mode = hotcueButtonMode();
        if (mode == 0)
            setHotcueMode(pressed);
        else if (mode == 1 && pressed)
            setHotcueMode(!hotcueOn());
        return true;
    }
    return false;
}

// Sends the release for a button still marked as held. The exchange reads and clears the mark in
// one step, so a press is released here at most once, and an entry not held costs nothing.
void Tarn::release(int32_t entry, int32_t layer)
{
    if (!m_pressed[size_t(entry)][size_t(layer)].exchange(false, std::memory_order_acq_rel)) return;
    if (inputEntries()[size_t(entry)].type != Button) return;
    dispatchInput(m_inputs[size_t(entry)][size_t(layer)], ControlValue::fromInt(0));
}

// Receive thread: the releases go out here; the LED and the mapping's new
// layer follow on the next GUI tick (neither the output path nor the
// manager's output step may run on this thread).
void Tarn::setShift(bool on)
{
    // Without this return, a repeated message would release held buttons of the other layer and
    // cause a needless refresh.
    if (on == shiftOn()) return;
    const int32_t old = on ? 0 : 1;
    m_shift.store(on, std::memory_order_release);
    // Buttons held in the layer being left get their 0 now, because their real release will be
    // looked up in the new layer. If Left.PLAY is held when shift goes on, "Norm.Left.PLAY"
    // receives 0 here. Entries of the inactive hotcue mode are skipped; setHotcueMode released
    // those when their mode ended.
    for (int32_t i = 0; i < kInputEntries; ++i)
        if (activeNow(inputEntries()[size_t(i)].hotcueMode)) release(i, old);
    m_layerChanged.store(true, std::memory_order_release);
}

void Tarn::setHotcueMode(bool on)
{
    if (on == hotcueOn()) return;
    // Only entries that belong solely to the mode being left are released. Those for both modes,
    // such as Left.LOAD, mean the same afterwards and stay held.
    const int32_t leaving = on ? OnlyNormal : OnlyHotcue;
    m_hotcue.store(on, std::memory_order_release);
    const int32_t layer = shiftOn() ? 1 : 0;
    for (int32_t i = 0; i < kInputEntries; ++i)
        if (inputEntries()[size_t(i)].hotcueMode == leaving) release(i, layer);
    m_layerChanged.store(true, std::memory_order_release);
}

// Finds the entry by comparing pointers in the current layer. A control of the other layer, or one
// whose mode is not in force, matches nothing and sends nothing, so it cannot overwrite the LED it
// shares.
void Tarn::sendOutput(DeviceIOControl& control, const ControlValue& value)
{
    const int32_t layer = shiftOn() ? 1 : 0;
    for (int32_t i = 0; i < kOutputEntries; ++i) {
        const ControlElementEntry& entry = outputEntries()[size_t(i)];
        if (m_outputs[size_t(i)][size_t(layer)] != &control || !activeNow(entry.hotcueMode)) continue;
        // Turns 0..127 into 0..1 and limits it: 127 gives 1.0, 200 is cut to 1.0 and -5 becomes 0.
        float v = DeviceIOControl::valueAsFloat(value) * (1.0f / 127.0f);
        // A NaN fails both comparisons: dark.
        v = v >= 0.0f ? std::min(v, 1.0f) : 0.0f;
        sendLed(entry.hardwareId, v);
        return;
    }
}

void Tarn::sendLed(int32_t hardwareId, float value)
{
    DeviceIOMessage message;
    message.kind = DeviceIOPort::HardwareService;
    message.valueType = HWLControlSpec::Led;
    message.propertyId = hardwareId;
    // The brightness travels as the four raw bytes of the float, the same layout handleInput reads
    // for knobs.
    std::memcpy(message.value, &value, 4);
    message.value[4] = 1;
    sendMessage(message);
}

void Tarn::tickCountdowns()
{
    // Each unit compares the shared setting with the value it sent last, so one change reaches
    // every unit on its own tick. The new value is stored first because applyMidiDisable sends the
    // stored one.
    if (m_midiDisableSent != midiDisable()) {
        m_midiDisableSent = midiDisable();
        applyMidiDisable();
    }
    // Reading and clearing in one step means a change that comes in during the work below sets the
    // flag again and is handled on the next tick. Several changes between two ticks lead to one
    // refresh with the latest state.
    if (m_layerChanged.exchange(false, std::memory_order_acq_rel)) {
        sendLed(kShiftLed, shiftOn() ? 1.0f : 0.0f);
        sendLed(kHotcueLed, hotcueOn() ? 1.0f : 0.0f);
        if (manager()) manager()->applyModifierChanges(true, this);
    }
    DeviceIO_HWLBase::tickCountdowns();
}

void Tarn::onInPortConnected()
{
    // A controller that has just been connected has not yet been told the setting, and the tick
    // would not send it, as it only reacts to changes.
    applyMidiDisable();
    DeviceIO_HWLBase::onInPortConnected();
}

void Tarn::applyMidiDisable()
{
    // Without a controller of this kind nothing is sent; onInPortConnected passes the value on
    // once a port is connected.
    if (auto* unit = dynamic_cast<Hcy::HWL2::Sorvane::PlextonTarn::Controller*>(controller()))
        unit->setMidiLock(m_midiDisableSent);
}

} // namespace DeviceIO::Devices::SorvanePlexton
