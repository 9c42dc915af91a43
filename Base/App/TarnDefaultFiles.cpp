/*
 * Writes the Tarn controller's default files into a folder: one mapping file for each deck pair
 * code, then one settings file with the effect selection. The settings registry and the program's
 * controls are set up first, since the stores and the mappings refer to them. Each mapping is
 * built by binding a table of elements on a device of a short-lived manager and exporting that
 * device. The first failure ends the run with false, and files written before it stay.
 */
#include "Base/App/TarnDefaultFiles.h"

#include "Base/App/AppControlTable.h"
#include "Base/App/CommandCategories.h"
#include "Base/Audio/Mixer/EngineControlTable.h"
#include "Base/Controls/ControlAccessor.h"
#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/Devices/SorvanePlexton/Tarn.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/FileName.h"

#include <memory>

using DeviceIO::Devices::SorvanePlexton::Tarn;

namespace TarnDefaultFiles {

namespace {

// Engine and application control ids the mappings use.
constexpr int32_t kDeckPlay = 100, kCue = 206, kCuePlay = 204, kBeatSync = 125, kLoopIn = 2392, kLoopOut = 2393,
                  kLoopActive = 202, kLoopSize = 2196, kLoadNext = 2176, kEffectOn = 347, kEffect1On = 353,
                  kEffect2On = 354, kEffect3On = 355, kDryWetGroup = 360, kEffect1Amount = 350,
                  kEffect2Amount = 351, kEffect3Amount = 352;

constexpr const char* kEffectSelection = "Audio.FX.Selection";

// Finds the element, adds an accessor for the control, gives it its channel and only then binds
// the two. The first step that fails returns false, on which writeMapping gives up the whole pair.
bool bindOne(DeviceIOBase& device, int32_t direction, const Hcy::GP::String& element, int32_t controlId,
             int32_t channel, bool toggle)
{
    DeviceIOControl* control = device.findElement(direction, element);
    if (!control) return false;
    ControlAccessor* accessor = device.bridge().addAccessor(direction, controlId);
    if (!accessor || !accessor->setAssignment(channel)) return false;
    if (toggle && !accessor->trySetInteractionMode(InteractionToggle)) return false;
    return device.bridge().bindAccessor(accessor, control);
}

// Each call has its own manager and device, so one pair's bindings stay out of the next pair's
// file. For code 2 the decks are 0 and 2: "Norm.Left.PLAY" is bound to control 100 on channel 0,
// "Norm.Right.PLAY" to the same control on channel 2.
bool writeMapping(ControlManager& controls, int32_t pairCode, const Hcy::GP::String& file)
{
    int32_t decks[2] = {0, 0};
    if (!decksOf(pairCode, decks[0], decks[1])) return false;
    DeviceIOManager writer(&controls);
    writer.registerFactory(Tarn::kTypeName, [](ControlManager* c) { return std::make_unique<Tarn>(c); });
    DeviceIOBase* tarn = writer.findOrCreateDevice(Tarn::kTypeName);
    if (!tarn) return false;
    static constexpr const char16_t* kHalves[2] = {u"Norm.Left.", u"Norm.Right."};
    for (int32_t half = 0; half < 2; ++half)
        for (const Binding& b : bindings()) {
            const Hcy::GP::String element = Hcy::GP::String(kHalves[half]) + b.element;
            // Each deck has an effect unit of its own: the unit's channel is
            // the deck's.
            if (!bindOne(*tarn, DeviceIOControl::Input, element, b.controlId, decks[half], b.toggle)) return false;
            // The LED is a second binding of the same element name in the output direction;
            // toggling applies to the input alone.
            if (b.led && !bindOne(*tarn, DeviceIOControl::Output, element, b.controlId, decks[half], false))
                return false;
        }
    // Reached only when every binding held, so a pair that failed exports nothing.
    return writer.exportControllerSettingsFile(tarn, Hcy::GP::FileName(file));
}

bool writePresets(const Hcy::GP::String& file)
{
    // Only the selection: the presets are merged into the user's settings,
    // whose other values (and version) they must not change.
    SettingsStore store;
    store.stampVersion();
    if (!store.setValue(kEffectSelection, SettingValue(presetEffects()), true)) return false;
    // Both entries go after the value is set and before the save.
    store.removeEntry("Version");
    store.removeEntry("Gui.Layouts.Version");
    return store.save(Hcy::GP::FileName(file), ~0u);
}

} // namespace

// Element names lack their half: writeMapping puts the prefix before them, so one row serves both
// decks.
const std::vector<Binding>& bindings()
{
    static const std::vector<Binding> table = {
        {u"PLAY", kDeckPlay, true, true},        {u"CUE", kCue, false, true},
        {u"CUP", kCuePlay, false, true},         {u"SYNC", kBeatSync, true, true},
        {u"IN", kLoopIn, false, true},           {u"OUT", kLoopOut, false, true},
        {u"LOOP", kLoopActive, true, false},     {u"SIZE", kLoopSize, false, false},
        {u"LOAD", kLoadNext, false, false},      {u"ON", kEffectOn, true, true},
        {u"1", kEffect1On, true, true},          {u"2", kEffect2On, true, true},
        {u"3", kEffect3On, true, true},          {u"D/W", kDryWetGroup, false, false},
        {u"P1", kEffect1Amount, false, false},   {u"P2", kEffect2Amount, false, false},
        {u"P3", kEffect3Amount, false, false},
    };
    return table;
}

const std::vector<int32_t>& presetEffects()
{
    // Delay, Reverb, Filter, Flanger, Gater, Phaser, Beatmangler 2, BeatSlicer.
    static const std::vector<int32_t> effects = {13, 19, 9, 1, 17, 4, 14, 31};
    return effects;
}

// Decks count from 0. Codes 1 and 4 both give decks 2 and 3. A code outside 0 to 4 returns false
// and leaves both outputs untouched.
bool decksOf(int32_t pairCode, int32_t& left, int32_t& right)
{
    static constexpr int32_t kPairs[5][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {2, 3}};
    if (pairCode < 0 || pairCode >= 5) return false;
    left = kPairs[pairCode][0];
    right = kPairs[pairCode][1];
    return true;
}

void registerProgramControls(ControlManager& controls)
{
    EngineControlTable::registerRows(controls, {});
    EngineControlTable::configure(controls);
    using namespace AppControlTable;
    for (const Row& row : kRows) {
        // There is no default branch: a row with another registration value would be passed over
        // silently.
        switch (row.registration) {
        case Registration::Full:
        case Registration::ByKind: registerRow(controls, row); break;
        case Registration::Adapter:
            controls.addControlAdapter(row.id, channelCount(row.channels), row.commandKey, row.group);
            break;
        case Registration::Recorder:
            controls.addControlByKind(row.list, row.name, row.id, channelCount(row.channels), row.kind);
            break;
        }
    }
    CommandCategories::registerAll(controls);
}

// File names are appended to the folder as they stand, with no separator put between.
bool writeAll(const Hcy::GP::String& folder)
{
    // The stores take only registered keys.
    initSettingsRegistry();
    ControlManager controls;
    registerProgramControls(controls);
    // The bound matches the number of pairs decksOf accepts.
    for (int32_t code = 0; code < 5; ++code)
        if (!writeMapping(controls, code, folder + Tarn::defaultMappingFile(code))) return false;
    return writePresets(folder + Tarn::kPresetsFile);
}

} // namespace TarnDefaultFiles
