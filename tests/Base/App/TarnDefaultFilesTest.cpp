// The effects controller's default files as the installation ships them
// (resources/AutoConfig/Halcyra/Plexton Tarn/Atlas): each is what the
// program writes today (a change of the table or of the mapping format
// that was not written out shows here), each mapping read into a Tarn on
// the program's own control table plays its pair's decks with the two
// halves, and the presets read as the unit's presets are read and give the
// effect selection without touching the settings' version.
#include "Base/App/TarnDefaultFiles.h"

#include "Base/Controls/ControlAccessor.h"
#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/Devices/SorvanePlexton/Tarn.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/FileName.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>

using DeviceIO::Devices::SorvanePlexton::Tarn;
namespace fs = std::filesystem;

namespace {

fs::path shipped() { return fs::path(SORVANE_SOURCE_DIR) / "resources/AutoConfig/Halcyra/Plexton Tarn/Atlas"; }

std::string bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string utf8(const char16_t* text) { return Hcy::GP::toUtf8(Hcy::GP::String(text)); }

// element name -> (control, channel, toggle) of a direction's bindings.
using Bound = std::map<std::string, std::tuple<int32_t, int32_t, bool>>;

} // namespace

TEST(TarnDefaultFiles, TheShippedFilesAreWhatTheProgramWritesToday)
{
    initSettingsRegistry();
    TestSupport::TempDir dir;
    ASSERT_TRUE(TarnDefaultFiles::writeAll(Hcy::GP::W(dir.path().string() + "/")));
    std::vector<std::string> names;
    for (int32_t code = 0; code < 5; ++code) names.push_back(utf8(Tarn::defaultMappingFile(code)));
    names.push_back(utf8(Tarn::kPresetsFile));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(shipped() / name)) << "run build/app/sorvane-tarn-defaults";
        EXPECT_EQ(bytesOf(shipped() / name), bytesOf(dir.path() / name)) << "run build/app/sorvane-tarn-defaults";
    }
}

TEST(TarnDefaultFiles, EachPairsMappingPlaysItsDecksWithTheTwoHalves)
{
    initSettingsRegistry();
    ControlManager controls;
    TarnDefaultFiles::registerProgramControls(controls);
    const struct {
        int32_t code;
        int32_t left, right;
    } kPairs[] = {{0, 0, 1}, {1, 2, 3}, {2, 0, 2}, {3, 1, 3}, {4, 2, 3}};
    for (const auto& pair : kPairs) {
        SCOPED_TRACE(pair.code);
        DeviceIOManager manager(&controls);
        manager.registerFactory(Tarn::kTypeName, [](ControlManager* c) { return std::make_unique<Tarn>(c); });
        auto* tarn = static_cast<Tarn*>(manager.findOrCreateDevice(Tarn::kTypeName));
        ASSERT_NE(tarn, nullptr);
        const fs::path file = shipped() / utf8(Tarn::defaultMappingFile(pair.code));
        ASSERT_EQ(manager.importControllerSettingsFile(Hcy::GP::FileName(Hcy::GP::W(file.string())), tarn), tarn);
        Bound in, out;
        DeviceIOControlBridge& bridge = tarn->bridge();
        for (ControlAccessorBase* base : bridge.accessors()) {
            auto* a = static_cast<ControlAccessor*>(base);
            const DeviceIOControl* element = bridge.findElement(a);
            ASSERT_NE(element, nullptr);
            ASSERT_NE(a->boundControl(), nullptr);
            Bound& into = element->direction == DeviceIOControl::Input ? in : out;
            into[Hcy::GP::toUtf8(element->name)] = {a->boundControl()->id(), a->assignment(),
                                                     a->mode() == InteractionToggle};
        }
        size_t leds = 0;
        for (const TarnDefaultFiles::Binding& b : TarnDefaultFiles::bindings()) {
            leds += b.led ? 2 : 0;
            for (const auto& [half, deck] : {std::pair{"Left.", pair.left}, std::pair{"Right.", pair.right}}) {
                const std::string name = "Norm." + std::string(half) + utf8(b.element);
                SCOPED_TRACE(name);
                ASSERT_EQ(in.count(name), 1u);
                EXPECT_EQ(in[name], std::make_tuple(b.controlId, deck, b.toggle));
                if (b.led) {
                    EXPECT_EQ(std::get<1>(out[name]), deck);
                }
            }
        }
        EXPECT_EQ(in.size(), 2 * TarnDefaultFiles::bindings().size());
        EXPECT_EQ(out.size(), leds);
        // Deck A's play is the left PLAY of the first pair, a toggle.
        if (pair.code == 0) {
            EXPECT_EQ(in["Norm.Left.PLAY"], std::make_tuple(100, 0, true));
        }
    }
}

TEST(TarnDefaultFiles, ThePresetsGiveTheEffectSelectionAndLeaveTheVersionAlone)
{
    initSettingsRegistry();
    SettingsStore presets;
    presets.stampVersion();
    ASSERT_TRUE(presets.load(Hcy::GP::FileName(Hcy::GP::W((shipped() / utf8(Tarn::kPresetsFile)).string())),
                             ~0u));
    SettingValue selection;
    ASSERT_TRUE(presets.tryGetValue("Audio.FX.Selection", selection));
    std::vector<int32_t> ids;
    selection.getIntList(ids);
    EXPECT_EQ(ids, TarnDefaultFiles::presetEffects());
    EXPECT_FALSE(presets.isValid("Version"));
    EXPECT_FALSE(presets.isValid("Gui.Layouts.Version"));

    // Merged into a user's settings, they change the selection and nothing
    // else of them.
    SettingsStore user;
    ASSERT_TRUE(user.setValue("Mixer.CrossfadeTime", SettingValue(5.0f), true));
    ASSERT_TRUE(user.setValue("Audio.FX.Selection", SettingValue(std::vector<int32_t>{1}), true));
    SettingValue versionBefore;
    const bool hadVersion = user.tryGetValue("Version", versionBefore);
    user.mergeFrom(presets, ~0u);
    SettingValue value;
    ASSERT_TRUE(user.tryGetValue("Mixer.CrossfadeTime", value));
    EXPECT_FLOAT_EQ(value.floatValue(), 5.0f);
    ASSERT_TRUE(user.tryGetValue("Audio.FX.Selection", value));
    value.getIntList(ids);
    EXPECT_EQ(ids, TarnDefaultFiles::presetEffects());
    SettingValue versionAfter;
    EXPECT_EQ(user.tryGetValue("Version", versionAfter), hadVersion);
    if (hadVersion) {
        EXPECT_EQ(versionAfter.intValue(), versionBefore.intValue());
    }
}
