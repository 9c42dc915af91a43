// A new effects controller's defaults: the deck-pair codes the settings
// give, the mapping file of each code in the program's automatic
// configuration folder imported into the first and second unit the
// automatic configuration makes (none for a third, none for a unit restored
// from the settings), the failure said when a file is missing, the presets
// question and the merge of the presets file into the user's settings, the
// knob calibration steps and the swap of two units' ports.
#include "Base/DeviceIO/Devices/SorvanePlexton/Tarn.h"

#include "Base/DeviceIO/DeviceIOAppHost.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/Controls/ControllerInputGate.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileSystem.h"
#include "libs/hwl/Service/HWLControllers.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/DeviceIO/Devices/SorvanePlexton/CalibrationRig.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace AccessorTest;
using DeviceIO::Devices::SorvanePlexton::Tarn;

namespace {

struct AppHost : DeviceIOAppHost {
    SettingsStore* settings() override { return &store; }
    CallbackSink* appSinks() override { return nullptr; }
    void applySettings(SettingsStore& given, bool) override
    {
        store = given;
        ++applied;
    }
    bool readDeck(int32_t, DeviceIODeckFacts&) override { return false; }
    SettingsStore store;
    int applied = 0;
};

// The program's folders under a temporary installation; the default-mapping
// folder made.
struct Rig {
    TestSupport::TempDir dir;
    SorvanePaths paths;
    std::filesystem::path folder;
    std::vector<Hcy::HWL2::Sorvane::PlextonTarn::Controller> units{3};
    Table t;
    DeviceIOManager manager{&t.manager};
    AppHost host;
    CalibrationRig::ButtonPresser presser;

    Rig()
    {
        initSettingsRegistry();
        // A mapping is read only onto mappable controls.
        t.manager.addToCategory(u"Test", kFader);
        Tarn::setDefaultMappingPairs(0, 1);
        setControllerInputOpen(true);
        std::filesystem::create_directories(dir.path() / "bin");
        paths.init(Hcy::GP::FileName(Hcy::GP::W((dir.path() / "bin").string() + "/")), nullptr);
        // The installation's folder holds no files of ours: the test's own
        // folder stands in for it.
        folder = dir.path() / "Atlas";
        std::filesystem::create_directories(folder);
        Tarn::setDefaultMappingFolder(Hcy::GP::W(folder.string() + "/"));
        manager.setAppHost(&host);
        manager.registerFactory(Tarn::kTypeName, [](ControlManager* c) { return std::make_unique<Tarn>(c); });
        for (size_t i = 0; i < units.size(); ++i) {
            DeviceIOPort port;
            port.kind = DeviceIOPort::HardwareService;
            port.id1 = 1;
            port.id2 = 1;
            port.name = Hcy::GP::W("PTRN: Unit " + std::to_string(i));
            port.osDevice = &units[i];
            manager.addPort(port);
        }
        manager.setInputActive(true);
    }
    ~Rig()
    {
        manager.setAppHost(nullptr);
        Tarn::setDefaultMappingFolder({});
    }

    // A mapping file of one unit: its left effect knob 1 on deck `deck`'s
    // fader, written as the manager exports one.
    void writeMapping(const char16_t* file, int32_t deck)
    {
        DeviceIOManager writer(&t.manager);
        writer.registerFactory(Tarn::kTypeName, [](ControlManager* c) { return std::make_unique<Tarn>(c); });
        auto* tarn = static_cast<Tarn*>(writer.findOrCreateDevice(Tarn::kTypeName));
        ASSERT_NE(tarn, nullptr);
        ControlAccessor* fader = tarn->bridge().addAccessor(DeviceIOControl::Input, kFader);
        ASSERT_TRUE(fader && fader->setAssignment(deck));
        ASSERT_TRUE(tarn->bridge().bindAccessor(fader, tarn->inputControl(firstKnob(), 0)));
        ASSERT_TRUE(writer.exportControllerSettingsFile(tarn, Hcy::GP::FileName(Hcy::GP::W((folder / Hcy::GP::toUtf8(file)).string()))));
    }
    static int32_t firstKnob()
    {
        for (int32_t i = 0; i < Tarn::kInputEntries; ++i)
            if (Tarn::inputEntries()[size_t(i)].type == Tarn::Knob) return i;
        return 0;
    }
    // A unit as the automatic configuration makes one for arrived hardware
    // (or, without `arrived`, as the settings restore one): made, then given
    // the next unit's port.
    Tarn* arrive(bool arrived = true)
    {
        auto* tarn = static_cast<Tarn*>(
            manager.findOrCreateDevice(Tarn::kTypeName, false, arrived ? DeviceIOBase::kAttachNewHardware : 0));
        std::vector<DeviceIOPort> ports;
        manager.collectPorts(DeviceIOPort::HardwareService, 1, 1, ports);
        if (tarn && made < ports.size()) tarn->selectInPort(ports[made++].portId);
        return tarn;
    }
    size_t made = 0;
    // The deck the unit's mapped fader plays: -1 when it has no mapping.
    int32_t mappedDeck(Tarn* tarn)
    {
        DeviceIOControlBridge& bridge = tarn->bridge();
        for (ControlAccessorBase* a : bridge.accessors())
            if (bridge.findElement(a) == tarn->inputControl(firstKnob(), 0)) return static_cast<ControlAccessor*>(a)->assignment();
        return -1;
    }
};

} // namespace

TEST(TarnDefaults, TheSettingsChooseTheDeckPairsInTheirOrder)
{
    struct Case {
        std::vector<std::pair<std::string, int32_t>> applied;
        int32_t first, second;
    };
    const std::vector<Case> cases = {
        {{{"DeviceIO.PlextonTarn.DefaultMapping", 0}}, 0, 1},
        {{{"DeviceIO.PlextonTarn.DefaultMapping", 1}}, 2, 3},
        {{{"DeviceIO.PlextonTarn.DefaultMapping", 7}}, 0, 1}, // changes nothing
        {{{"DeviceIO.PlextonTarn.DefaultMapping", 1}, {"DeviceIO.PlextonTarn.DefaultMapping.1st", 4},
          {"DeviceIO.PlextonTarn.DefaultMapping.2nd", 0}},
         4, 0}, // the last two win
    };
    for (const Case& c : cases) {
        Tarn::setDefaultMappingPairs(0, 1);
        for (const auto& [key, value] : c.applied) Tarn::applyDefaultMappingSetting(key, value);
        EXPECT_EQ(Tarn::firstPairCode(), c.first);
        EXPECT_EQ(Tarn::secondPairCode(), c.second);
    }
    Tarn::setDefaultMappingPairs(0, 1);
    EXPECT_EQ(Hcy::GP::toUtf8(Tarn::defaultMappingFile(0)), "Plexton Tarn - AB.qsi");
    EXPECT_EQ(Hcy::GP::toUtf8(Tarn::defaultMappingFile(3)), "Plexton Tarn - BD.qsi");
    EXPECT_EQ(Hcy::GP::toUtf8(Tarn::defaultMappingFile(4)), "Plexton Tarn - CDSmp.qsi");
    EXPECT_EQ(Tarn::defaultMappingFile(5), nullptr);
    EXPECT_EQ(Tarn::defaultMappingFile(-1), nullptr);
}

TEST(TarnDefaults, NewUnitsGetTheirPairsMappingKeepingTheirPortAndAThirdGetsNone)
{
    StringTable::loadDefaultTables(nullptr);
    Rig rig;
    {
        Tarn::setDefaultMappingFolder({});
        Hcy::GP::FileName autoConfig;
        ASSERT_TRUE(rig.paths.getPath(SorvanePaths::AudioAutoConfig, autoConfig));
        const std::string program = Hcy::GP::toUtf8(Tarn::defaultMappingFolder());
        EXPECT_EQ(program.rfind(Hcy::GP::toUtf8(autoConfig.fullPath()), 0), 0u) << program;
        EXPECT_EQ(program.substr(program.size() - std::string("/AutoConfig/Halcyra/Plexton Tarn/Atlas/").size()),
                  "/AutoConfig/Halcyra/Plexton Tarn/Atlas/");
        Tarn::setDefaultMappingFolder(Hcy::GP::W(rig.folder.string() + "/"));
    }
    rig.writeMapping(u"Plexton Tarn - AB.qsi", 0);
    rig.writeMapping(u"Plexton Tarn - CD.qsi", 2);
    // The first unit's presets question comes on the GUI thread's next
    // round; none runs in this test's thread.
    Tarn* first = rig.arrive();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(rig.mappedDeck(first), 0);
    EXPECT_TRUE(first->hasInputPort()) << "the import kept the unit's input port";
    Tarn* second = rig.arrive();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(rig.mappedDeck(second), 2);
    Tarn* third = rig.arrive();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(rig.mappedDeck(third), -1);
    // A unit restored from the settings is no new hardware.
    Tarn* restored = rig.arrive(false);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(rig.mappedDeck(restored), -1);
    EXPECT_TRUE(rig.presser.shownDialogs.empty());
    // The question posted for the first unit asks nothing once it is gone.
    EXPECT_TRUE(Tarn::isLive(first));
    rig.manager.removeDevice(first, false);
    EXPECT_FALSE(Tarn::isLive(first));
    EXPECT_TRUE(Tarn::isLive(second));
}

TEST(TarnDefaults, AMissingMappingFileIsSaidAndACodeOutsideTheTableFailsSilently)
{
    StringTable::loadDefaultTables(nullptr);
    Rig rig;
    rig.presser.presses = {"OK"};
    Tarn* unit = rig.arrive(); // no "Plexton Tarn - AB.qsi" there
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(rig.mappedDeck(unit), -1);
    ASSERT_EQ(rig.presser.shownDialogs.size(), 1u);
    EXPECT_EQ(rig.presser.shownDialogs[0].text, StringTable::lookup("IDS_IMPORT_QRV_FAILED"));
    EXPECT_EQ(Hcy::GP::toUtf8(rig.presser.shownDialogs[0].text), "Sorvane Plexton Tarn presets could not be loaded !");
    EXPECT_FALSE(unit->importDefaultMapping(9));
    EXPECT_EQ(rig.presser.shownDialogs.size(), 1u);
    // A damaged file is refused the same way and leaves no mapping.
    std::ofstream(rig.folder / "Plexton Tarn - CD.qsi") << "<?xml version=\"1.0\"?><HcyXML><Sorvane";
    rig.presser.presses = {"OK"};
    EXPECT_FALSE(unit->importDefaultMapping(1));
    EXPECT_EQ(rig.mappedDeck(unit), -1);
    EXPECT_EQ(rig.presser.shownDialogs.size(), 2u);
}

TEST(TarnDefaults, ThePresetsReplaceTheUsersOnYesOnlyAndAnUnreadableFileChangesNothing)
{
    StringTable::loadDefaultTables(nullptr);
    Rig rig;
    rig.writeMapping(u"Plexton Tarn - AB.qsi", 0);
    Tarn* unit = rig.arrive();
    ASSERT_NE(unit, nullptr);
    const char* key = "DeviceIO.PlextonTarn.LED.Brightness.Off";
    ASSERT_TRUE(rig.host.store.setValue(key, SettingValue(10), true));
    // No presets file yet: said, nothing applied.
    rig.presser.presses = {"Yes", "OK"};
    EXPECT_FALSE(unit->importPresets(true));
    ASSERT_EQ(rig.presser.shownDialogs.size(), 2u);
    EXPECT_EQ(Hcy::GP::toUtf8(rig.presser.shownDialogs[0].text),
              "A Sorvane Plexton Tarn has been connected.\nDo you want to replace your current FX presets with the "
              "Sorvane Plexton Tarn FX presets ?");
    EXPECT_EQ(rig.presser.shownDialogs[0].captions, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(Hcy::GP::toUtf8(rig.presser.shownDialogs[1].text), "FX-presets could not be loaded !");
    EXPECT_EQ(rig.host.applied, 0);

    SettingsStore presets;
    presets.stampVersion();
    ASSERT_TRUE(presets.setValue(key, SettingValue(33), true));
    ASSERT_TRUE(presets.save(Hcy::GP::FileName(Hcy::GP::W((rig.folder / "Plexton Tarn - Presets.qsi").string())),
                             0xFFFFFFFFu));
    // No: the user's settings stay.
    rig.presser.presses = {"No"};
    EXPECT_TRUE(unit->importPresets(true));
    EXPECT_EQ(rig.host.applied, 0);
    // Yes: merged into the user's and applied.
    rig.presser.presses = {"Yes"};
    EXPECT_TRUE(unit->importPresets(true));
    EXPECT_EQ(rig.host.applied, 1);
    SettingValue v;
    ASSERT_TRUE(rig.host.store.getValue(key, v));
    EXPECT_EQ(v.intValue(), 33);
    // Without asking, straight in.
    EXPECT_TRUE(unit->importPresets(false));
    EXPECT_EQ(rig.host.applied, 2);
}

TEST(TarnDefaults, CalibrationStepsReachConnectedUnitsAndTwoUnitsSwapTheirPorts)
{
    EXPECT_EQ(Tarn::calibrationDeviceValue(Tarn::KnobsLeft), 1);
    EXPECT_EQ(Tarn::calibrationDeviceValue(Tarn::KnobsRight), 2);
    EXPECT_EQ(Tarn::calibrationDeviceValue(Tarn::KnobsCentre), 3);
    EXPECT_EQ(Tarn::calibrationDeviceValue(Tarn::CalibrationFinish), 0);
    Rig rig;
    EXPECT_FALSE(Tarn::calibrate(rig.manager, Tarn::KnobsLeft)) << "no unit yet";
    Tarn* first = rig.arrive(false);
    Tarn* second = rig.arrive(false);
    ASSERT_TRUE(first && second && first->hasInputPort() && second->hasInputPort());
    EXPECT_TRUE(Tarn::calibrate(rig.manager, Tarn::KnobsCentre));
    const int32_t a = first->inPortId(), b = second->inPortId();
    ASSERT_NE(a, b);
    EXPECT_TRUE(Tarn::swapUnits(rig.manager));
    EXPECT_EQ(first->inPortId(), b);
    EXPECT_EQ(second->inPortId(), a);
}
