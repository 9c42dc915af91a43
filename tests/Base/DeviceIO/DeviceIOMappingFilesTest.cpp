// The controller mappings on disk: the tree's own bytes and the checked-in
// mapping files, controller-settings files (".qsi") exported and imported
// (a damaged one changes nothing), the mapping texts of older versions,
// and the controller manager's model.
#include "Base/DeviceIO/DeviceIOManagerModel.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/FileName.h"
#include "tests/Base/Controls/ChunkBytes.h"
#include "tests/Base/DeviceIO/MappingFilesRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace MappingFiles;

namespace {

// The path is built from the source directory compiled in as SORVANE_SOURCE_DIR, so the checked-in
// file that a test reads is the same one it rewrites when SORVANE_WRITE_GOLDEN is set, whatever
// the working directory.
std::string dataPath(const char* leaf) { return std::string(SORVANE_SOURCE_DIR) + "/tests/Base/DeviceIO/data/" + leaf; }

std::vector<uint8_t> readFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector and no error, because iterators over the
    // failed stream are at the end at once. Callers must check for empty before they trust the
    // bytes.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

Hcy::GP::FileName fileName(const std::filesystem::path& p) { return Hcy::GP::FileName(Hcy::GP::toWideString(p.string())); }

// Rig is a base class, so tests use its manager and its make, tree, read and describe helpers
// directly. GoogleTest builds a new fixture for each test, so devices and files made in one test
// do not reach the next.
struct MappingFilesTest : ::testing::Test, Rig {
    TestSupport::TempDir dir;
};

// ---- the tree's bytes ---------------------------------------------------------------------

TEST_F(MappingFilesTest, TreeBytesAreTheFormatsOwn)
{
    // No device of the selection: the two fixed children only.
    const ChunkTest::Bytes empty = ChunkTest::Golden{}
                                       .id("DIOM").i32(24)
                                       .id("DIOI").i32(4).i32(1)
                                       .id("DEVS").i32(4).i32(0)
                                       .bytes;
    // A chunk's size leaves out its own 8 bytes of id and size. DIOI and DEVS each take 8 + 4 = 12
    // bytes, which gives the 24 in DIOM.
    EXPECT_EQ(tree(1), empty);
    // A list of zero devices is a whole mapping, not an error, so the read returns 0 and adds
    // nothing.
    EXPECT_EQ(read(empty), 0);
    EXPECT_TRUE(manager.devices().empty());

    makeKeyboard();
    const std::vector<uint8_t> one = tree(0);
    ASSERT_GT(one.size(), 32u);
    // The expected start is 24 bytes long: DIOM and its size (8), DIOI whole (12) and the DEVS id
    // (4). The DEVS size that follows at 24 depends on the device's data, so the next comparison
    // begins behind it, at the device count.
    const ChunkTest::Bytes start = ChunkTest::Golden{}.id("DIOM").i32(int32_t(one.size() - 8)).id("DIOI").i32(4).i32(1).id("DEVS").bytes;
    EXPECT_EQ(std::vector<uint8_t>(one.begin(), one.begin() + ptrdiff_t(start.size())), start);
    // "DEVI" then the type name as UTF-16 units.
    const ChunkTest::Bytes entry = ChunkTest::Golden{}.i32(1).id("DEVI").bytes;
    EXPECT_EQ(std::vector<uint8_t>(one.begin() + 28, one.begin() + 36), entry);
    // The bytes at 36 to 39 are the size of DEVI and are skipped. From 40 come the unit count, 16
    // for this name, and 32 bytes of UTF-16, so DDAT has to start at 40 + 4 + 32 = 76.
    const ChunkTest::Bytes type = ChunkTest::Golden{}.text(u"Generic Keyboard").id("DDAT").bytes;
    EXPECT_EQ(std::vector<uint8_t>(one.begin() + 40, one.begin() + 40 + ptrdiff_t(type.size())), type);
}

// The checked-in files: what this version writes for the two mappings, read
// back whole and written again byte for byte. SORVANE_WRITE_GOLDEN=1 writes
// them anew after an intended change of the format.
TEST_F(MappingFilesTest, CheckedInMappingsReadAndWriteTheSame)
{
    const struct {
        const char* file;
        // The selection picks what the tree holds: 0 the keyboard devices, 1 the generic MIDI
        // devices, 2 both.
        int32_t selection;
        DeviceIOBase* (Rig::*make)();
        std::u16string description;
    } kFiles[] = {
        {"mapping-keyboard.diom", 0, &Rig::makeKeyboard, u"Generic Keyboard|laptop|0|Keyboard||3"},
        {"mapping-midi.diom", 1, &Rig::makeMidi, u"Generic MIDI|left hand|2|All Ports|All Ports|10"},
    };
    for (const auto& f : kFiles) {
        SCOPED_TRACE(f.file);
        manager.removeAllDevices();
        (this->*f.make)();
        const std::vector<uint8_t> authored = tree(f.selection);
        // Only the presence of the variable counts, so setting it to 0 rewrites the files too. The
        // temporary stream is closed at the end of its statement, before the file is read below.
        // In such a run the comparison with the golden bytes therefore holds by itself; a run
        // without the variable is the real test.
        if (std::getenv("SORVANE_WRITE_GOLDEN"))
            std::ofstream(dataPath(f.file), std::ios::binary)
                .write(reinterpret_cast<const char*>(authored.data()), std::streamsize(authored.size()));
        const std::vector<uint8_t> golden = readFile(dataPath(f.file));
        ASSERT_FALSE(golden.empty());
        EXPECT_EQ(authored, golden) << "the writer still makes the checked-in bytes";

        manager.removeAllDevices();
        ASSERT_EQ(read(golden), 0);
        ASSERT_EQ(describe(), std::vector<std::u16string>{f.description});
        // Reading a mapping does not count as an edit, so a device fresh from a file must not
        // report itself as modified.
        EXPECT_FALSE(manager.devices()[0]->isMappingModified());
        EXPECT_EQ(tree(f.selection), golden);

        // Through the Base64 text the settings hold, into a cleared manager.
        Hcy::GP::String text;
        ASSERT_TRUE(manager.writeMappingBlob(text, f.selection));
        // The true argument clears the devices left by the read above. Without it the manager
        // would hold the mapping twice, and describe() would give two lines where one is expected.
        EXPECT_EQ(manager.readMappingBlob(text, true), 0);
        EXPECT_EQ(describe(), std::vector<std::u16string>{f.description});
        EXPECT_EQ(tree(f.selection), golden);
    }
    // The pair and the LED output came back as elements of their own.
    DeviceIOBase* midi = manager.devices()[0];
    // The manager still holds what the loop read last, so the MIDI entry has to stay at the end of
    // kFiles for these lookups to work.
    ASSERT_NE(midi->findElement(DeviceIOControl::Input, u"Ch01.CC.018+Ch01.CC.050"), nullptr);
    ASSERT_NE(midi->findElement(DeviceIOControl::Output, u"Ch01.Note.C4"), nullptr);
    EXPECT_EQ(midi->findElement(DeviceIOControl::Output, u"Ch01.Note.C4")->accessorCount, 1);
}

// Crafted trees: sizes, counts and lengths a damaged or hostile file holds.
TEST_F(MappingFilesTest, CraftedTreesAreRefused)
{
    makeMidi();
    const std::vector<uint8_t> good = tree(1);
    const auto set32 = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> b = good;
        // Numbers in the tree are big-endian: version 2 at offset 16 becomes the bytes 0, 0, 0, 2.
        // Each call patches a fresh copy of the good tree, so a case holds one damaged field and
        // its result can be put down to that field.
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
        return b;
    };
    // Offsets: DIOM 0, size 4, DIOI 8, size 12, version 16, DEVS 20, size 24,
    // count 28, DEVI 32, size 36, type name count 40.
    const struct {
        const char* what;
        // The sizes are chosen to overrun by little as well as by much. DEVS data starts at 28, so
        // a claimed size of good.size() - 8 ends 20 bytes past the tree, while 0xFFFFFFF8 reads as
        // -8 when taken as signed.
        std::vector<uint8_t> bytes;
        // Result 0 means the tree was read whole, 1 that it was read in part, and 2 that it was
        // refused.
        int32_t result;
    } kCases[] = {
        {"version 0 (older) reads", set32(16, 0), 0},
        {"version 2", set32(16, 2), 2},
        {"version 0x7FFFFFFF", set32(16, 0x7FFFFFFF), 2},
        {"negative tree size", set32(4, 0xFFFFFFF8), 2},
        {"DEVS claims the tree's whole size", set32(24, uint32_t(good.size() - 8)), 2},
        {"negative DEVS size", set32(24, 0x80000000), 2},
        {"DEVS count 2^31-1", set32(28, 0x7FFFFFFF), 2},
        {"negative DEVS count", set32(28, 0xFFFFFFFF), 2},
        {"DEVI past the end", set32(36, 0x7FFFFFFF), 2},
        {"type name of 10^9 units", set32(40, 1000000000), 2},
        {"device data not DDAT", set32(44 + 2 * 12, 0x44444154 + 1), 2},
    };
    for (const auto& c : kCases) {
        manager.removeAllDevices();
        std::vector<uint8_t> copy = c.bytes;
        Hcy::GP::MemoryStream s;
        s.memory().attach(Hcy::GP::StorageModeRead, copy.data(), uint32_t(copy.size()));
        // The copy and the stream are set up before the counter exists, so their memory is not
        // charged to the reader. The total has to be taken out before the counter's scope ends.
        uint64_t asked = 0;
        {
            // A size, count or length from the file is no reason to ask
            // for memory before it is checked against what the file holds.
            TestSupport::AllocationCounter counter;
            EXPECT_EQ(manager.readMappingTree(s, false), c.result) << c.what;
            asked = counter.bytes();
        }
        // The DDAT case is left out of these two checks. Its damage sits at 44 + 2 * 12 = 68,
        // behind a type name that is still good, so the reader gets further into the device than
        // in the other refused cases.
        if (c.result == 2 && std::string(c.what) != "device data not DDAT") {
            EXPECT_TRUE(manager.devices().empty()) << c.what;
            // The bound grows with the file, not with the numbers in it. A reader that reserved
            // room for 2^31-1 devices on the word of the count would exceed it at once.
            EXPECT_LE(asked, 4 * copy.size()) << c.what;
        }
    }
    // Cut at every byte of both checked-in files: never a whole tree, and
    // nothing read past the cut (the stream ends there).
    manager.removeAllDevices();
    for (const char* file : {"mapping-keyboard.diom", "mapping-midi.diom"}) {
        std::vector<uint8_t> bytes = readFile(dataPath(file));
        ASSERT_FALSE(bytes.empty());
        // The loop starts with an empty stream and stops one byte short of the whole file, so each
        // length it tries is incomplete and must give 2.
        for (size_t n = 0; n < bytes.size(); ++n) {
            Hcy::GP::MemoryStream s;
            s.memory().attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(n));
            ASSERT_EQ(manager.readMappingTree(s, false), 2) << file << " cut at " << n;
        }
        EXPECT_TRUE(manager.devices().empty()) << file;
    }
    // Text that is not Base64, and Base64 of bytes that are no tree.
    EXPECT_EQ(manager.readMappingBlob(u"%%% not base64 %%%", true), 2);
    EXPECT_EQ(manager.readMappingBlob(u"3q2+7w==", true), 2);
    // Blank text stands for no mapping at all and is no failure, unlike the empty tree stream in
    // the loop above, which is refused with 2.
    EXPECT_EQ(manager.readMappingBlob(u"  ", true), 0) << "nothing to read";
    EXPECT_TRUE(manager.devices().empty());
}

// ---- controller-settings files --------------------------------------------------------------

TEST_F(MappingFilesTest, ControllerSettingsFileRoundTrip)
{
    makeKeyboard();
    DeviceIOBase* midi = makeMidi();
    const std::vector<std::u16string> before = describe();
    const std::vector<uint8_t> all = tree(2);

    const std::filesystem::path path = dir / "mine.qsi";
    // A null device exports all devices in the list; a device passed here, as further down, limits
    // the file to that one.
    ASSERT_TRUE(manager.exportControllerSettingsFile(nullptr, fileName(path)));
    const std::string text = TestSupport::TempDir::read(path);
    EXPECT_NE(text.find("\"DeviceIO.Config.Keyboard\""), std::string::npos);
    EXPECT_NE(text.find("\"DeviceIO.Config.Controller\""), std::string::npos);
    // Keys that begin with "Accessor." belong to the mapping texts of older versions. They can be
    // imported, but an export must not write them.
    EXPECT_EQ(text.find("Accessor."), std::string::npos);
    EXPECT_EQ(text.find("Browser."), std::string::npos) << "no other settings travel with it";

    manager.removeAllDevices();
    DeviceIOBase* last = manager.importControllerSettingsFile(fileName(path));
    ASSERT_NE(last, nullptr);
    // With no target device given, the import returns the last device it added, which is also the
    // end of the list.
    EXPECT_EQ(last, manager.devices().back());
    EXPECT_EQ(describe(), before);
    EXPECT_EQ(tree(2), all) << "the same mapping, byte for byte";

    // One generic MIDI device alone: no keyboard value.
    midi = manager.devices().back();
    // The device pointer had to be fetched again, since the import filled the emptied list with
    // new devices. The MIDI device is at the back because the order keyboard, then MIDI survived
    // the round trip.
    const std::filesystem::path one = dir / "midi.qsi";
    ASSERT_TRUE(manager.exportControllerSettingsFile(midi, fileName(one)));
    const std::string midiText = TestSupport::TempDir::read(one);
    EXPECT_NE(midiText.find("\"DeviceIO.Config.Controller\""), std::string::npos);
    EXPECT_EQ(midiText.find("\"DeviceIO.Config.Keyboard\""), std::string::npos);

    // A device that is not in the list: nothing written.
    Rig other;
    DeviceIOBase* stranger = other.makeKeyboard();
    EXPECT_FALSE(manager.exportControllerSettingsFile(stranger, fileName(dir / "no.qsi")));
    EXPECT_FALSE(std::filesystem::exists(dir / "no.qsi"));

    // Imported into a device: only entries of its type, its mapping first
    // cleared.
    midi->bridge().clear();
    // The mapping is emptied first so that the 10 bindings found afterwards can only come from the
    // file.
    ASSERT_EQ(midi->bridge().bindingCount(), 0u);
    EXPECT_EQ(manager.importControllerSettingsFile(fileName(path), midi), midi);
    EXPECT_EQ(midi->bridge().bindingCount(), 10u);
    // The file also holds a keyboard entry. With a target given it must be passed over and not
    // become a third device.
    EXPECT_EQ(manager.devices().size(), 2u);
}

// An import that fails leaves the device list and the mapping of the
// device read into as they were.
TEST_F(MappingFilesTest, FailedImportsChangeNothing)
{
    makeKeyboard();
    DeviceIOBase* midi = makeMidi();
    const std::vector<uint8_t> all = tree(2);
    // These are pointers, so the later comparisons ask for the very same device objects in the
    // same order. An import that removed devices and rebuilt equal ones would fail them.
    const std::vector<DeviceIOBase*> devices = manager.devices();

    Hcy::GP::String keyboardText;
    // The good keyboard text comes from a second rig, so the manager under test is not touched
    // while its input is prepared.
    Rig source;
    source.makeKeyboard();
    ASSERT_TRUE(source.manager.writeMappingBlob(keyboardText, 0));
    const auto settingsFile = [&](const std::string& entries) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>" + entries +
               "</SorvaneSettings></HcyXML>\n";
    };
    const auto entry = [](const char* key, const std::string& value) {
        // The value goes into the attribute without escaping. That holds for Base64 and the plain
        // texts used here; a value with a quote, an ampersand or an angle bracket would break the
        // XML and test something else.
        return std::string("<Entry Name=\"") + key + "\" Type=\"3\" Value=\"" + value + "\"></Entry>\n";
    };
    const std::string goodKeyboard = entry("DeviceIO.Config.Keyboard", Hcy::GP::toUtf8(keyboardText));
    const struct {
        const char* what;
        std::string file; // empty: no file
    } kCases[] = {
        {"no such file", ""},
        {"not a settings file", "DIOM, but not XML"},
        {"neither value nor an old one", settingsFile(entry("Browser.Dir.Root", "/tmp/"))},
        {"controller value of version 2", settingsFile(entry("DeviceIO.Config.Controller", "RElPTQAAABhESU9JAAAABAAAAAI="))},
        {"a keyboard read, then a damaged controller value",
         settingsFile(goodKeyboard + entry("DeviceIO.Config.Controller", "not a tree"))},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path path = dir / "import.qsi";
        // All cases share one file name, so the file of the case before is removed. The case
        // without a file then works wherever it stands in the table.
        std::filesystem::remove(path);
        if (!c.file.empty()) dir.write("import.qsi", c.file);
        EXPECT_EQ(manager.importControllerSettingsFile(fileName(path)), nullptr);
        // The last case is the hard one: its keyboard value reads well and only then does the
        // controller value fail, so a keyboard already added has to be taken out again.
        EXPECT_EQ(manager.devices(), devices);
        EXPECT_EQ(manager.importControllerSettingsFile(fileName(path), midi), nullptr);
        EXPECT_EQ(manager.devices(), devices);
        // The import into a device starts by clearing that device's mapping, so a failure has to
        // put the old one back. The device list alone would not show a loss; the bytes of the
        // whole tree do.
        EXPECT_EQ(tree(2), all) << "the mapping read into is the user's again";
    }
}

// ---- the mapping texts of older versions ----------------------------------------------------

TEST_F(MappingFilesTest, OldMappingTexts)
{
    const struct {
        const char* what;
        int32_t kind;
        int32_t version; // -2: no version key
        // Records are split at semicolons before escapes are replaced, so a code holds \s for a
        // semicolon and \b for a backslash. CODE x\sy is therefore one record with the code x;y.
        // At an unknown escape the replacement stops and the rest stays as it is, which leaves
        // \q\s unchanged.
        const char16_t* text; // null: no value key
        int32_t result;
        size_t bindings; // of the device made; 0: none made
        // The expected names show the conversion: the modifiers go in front of the code, as in
        // Ctrl+Shift+K, and MIDI channels count from 0 in the old text but from 1 in the element
        // name, so MIDICHANNEL 1 with CONTROLLER 7 becomes Ch02.CC.007.
        const char16_t* element; // an element the import made, or null
    } kCases[] = {
        {"one keyboard record", 0, 3, u"ID 106 TYPE 1 CODE K MODIFIER Ctrl+Shift", 0, 1, u"Ctrl+Shift+K"},
        {"empty records between and after", 0, 2, u"ID 106 TYPE 1 CODE A;;ID 102 TYPE 1 CODE B;", 0, 2, u"B"},
        {"\\s and \\b", 0, 3, u"ID 106 TYPE 1 CODE \\s;ID 102 TYPE 1 CODE \\b", 0, 2, u"\\"},
        {"\\s stands for ;", 0, 3, u"ID 106 TYPE 1 CODE x\\sy", 0, 1, u"x;y"},
        {"an unknown escape ends the replacement", 0, 3, u"ID 106 TYPE 1 CODE \\q\\s", 0, 1, u"\\q\\s"},
        {"no version key", 0, -2, u"ID 106 TYPE 1 CODE K", 0, 1, u"K"},
        {"midi: note and control change", 1, 3,
         u"ID 106 TYPE 1 CONTROLLER 316 MIDICHANNEL 0;ID 100 TYPE 4 MODE 1 CONTROLLER 7 MIDICHANNEL 1", 0, 2,
         u"Ch02.CC.007"},
        {"version 4", 1, 4, u"ID 106 TYPE 1 CONTROLLER 7", 2, 0, nullptr},
        {"no value key", 0, 3, nullptr, 2, 0, nullptr},
        {"empty text: no record", 0, 3, u"", 2, 0, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        manager.removeAllDevices();
        SettingsStore store;
        const char* versionKey = c.kind == 0 ? "Accessor.Hotkey.Version" : "Accessor.Midi.Version";
        const char* valueKey = c.kind == 0 ? "Accessor.Hotkey" : "Accessor.Midi";
        if (c.version != -2) store.setValue(versionKey, SettingValue(int32_t(c.version)), true);
        if (c.text) {
            SettingValue list(SettingValue::TypeStringList);
            list.assignText(c.text);
            store.setValue(valueKey, list, true);
        }
        TestSupport::LogCapture log;
        EXPECT_EQ(manager.importLegacyAccessors(store, c.kind, true, false), c.result);
        // Version 3 is the newest one accepted. Missing or empty text is refused with 2 as well,
        // but without this message, so the count tells the two kinds of refusal apart.
        EXPECT_EQ(log.count("Accessor information has unknown version. Therefore it has been ignored"),
                  c.version > 3 ? 1u : 0u);
        ASSERT_EQ(manager.devices().size(), c.bindings ? 1u : 0u) << "a device that took nothing is removed";
        if (!c.bindings) continue;
        DeviceIOBase* d = manager.devices()[0];
        EXPECT_EQ(d->typeName(), c.kind == 0 ? u"Generic Keyboard" : u"Generic MIDI");
        EXPECT_EQ(d->bridge().bindingCount(), c.bindings);
        EXPECT_NE(d->findElement(DeviceIOControl::Input, c.element), nullptr);
        EXPECT_FALSE(d->isMappingModified());
    }

    // Only if present: no version key, nothing done.
    manager.removeAllDevices();
    SettingsStore none;
    // With the last argument true, absent keys give 0. With false, as in the table above, a
    // missing value key gives 2.
    EXPECT_EQ(manager.importLegacyAccessors(none, 1, false, true), 0);
    EXPECT_TRUE(manager.devices().empty());
}

// The first format stored controls 2392 and 2393 with another type: read
// as version 1 they get type 1, as later versions they keep theirs.
TEST_F(MappingFilesTest, FirstFormatControlsGetTheirType)
{
    // The lambda returns the tree's bytes so that two imports can be compared whole. Its checks
    // are EXPECT ones because an ASSERT returns without a value and would not compile in it.
    const auto imported = [&](int32_t version, const char16_t* type) {
        manager.removeAllDevices();
        SettingsStore store;
        store.setValue("Accessor.Midi.Version", SettingValue(version), true);
        SettingValue list(SettingValue::TypeStringList);
        list.assignText(u"ID 2392 TYPE " + Hcy::GP::String(type) + u" CONTROLLER 300 MIDICHANNEL 2");
        store.setValue("Accessor.Midi", list, true);
        EXPECT_EQ(manager.importLegacyAccessors(store, 1, false, false), 0);
        EXPECT_EQ(manager.devices().size(), 1u);
        return tree(2);
    };
    const std::vector<uint8_t> typeOne = imported(2, u"1");
    EXPECT_EQ(imported(1, u"5"), typeOne);
    // This is the counter-check: type 5 kept under version 2 must change the bytes. If the type
    // did not reach the tree, the equality above would hold without any conversion.
    EXPECT_NE(imported(2, u"5"), typeOne);
}

// ---- the controller manager's model ---------------------------------------------------------

TEST_F(MappingFilesTest, ManagerModel)
{
    // Zeta is registered before Alpha so that registry order and shown order differ. Both
    // factories make a generic MIDI device, since only the registered names matter here.
    ASSERT_TRUE(manager.registerFactory(u"Zeta Pad", [](ControlManager* c) {
        return std::make_unique<DeviceIO_GenericMIDI>(c);
    }));
    ASSERT_TRUE(manager.registerFactory(u"Alpha Deck", [](ControlManager* c) {
        return std::make_unique<DeviceIO_GenericMIDI>(c);
    }));
    DeviceIOManagerModel model(manager);
    std::vector<std::u16string> names;
    std::vector<int32_t> positions;
    for (const auto& choice : model.typeChoices()) {
        names.push_back(choice.name);
        positions.push_back(choice.registryPosition);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Generic Keyboard", u"Generic MIDI", u"Alpha Deck", u"Zeta Pad"}));
    // The choices show the two generic types first and the others by name, while each keeps its
    // place in the registry. Alpha Deck, registered last at 3, is listed before Zeta Pad at 2.
    EXPECT_EQ(positions, (std::vector<int32_t>{1, 0, 3, 2}));

    DeviceIOBase* midi = model.addDevice(DeviceIOManager::kGenericMidi);
    ASSERT_NE(midi, nullptr);
    EXPECT_EQ(model.currentDevice(), midi);
    midi->setComment(u"booth");
    EXPECT_EQ(model.addDevice(u"No Such Type"), nullptr);
    // A type that is not registered adds nothing and leaves the current device as it was.
    EXPECT_EQ(model.currentDevice(), midi);

    // Duplicate on "All Ports" stays on "All Ports".
    DeviceIOBase* copy = model.duplicateDevice(midi);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy, manager.devices().back());
    EXPECT_EQ(copy->inPortName(), u"All Ports");
    EXPECT_TRUE(copy->hasInputPort());
    EXPECT_EQ(model.currentPosition(), 1);
    const std::vector<DeviceIOManagerModel::DeviceRow> rows = model.deviceRows();
    ASSERT_EQ(rows.size(), 2u);
    // The label is made of the comment, the type name and the input and output ports. Row 1 is the
    // copy, so this also shows that the comment was duplicated.
    EXPECT_EQ(rows[1].label, u"booth - Generic MIDI (All Ports, All Ports)");

    // Learn: the touched element is offered; deleting the learning device
    // ends the learn.
    ASSERT_TRUE(model.startLearn(copy));
    EXPECT_TRUE(copy->isInputBlocked());
    EXPECT_EQ(model.pollLearn(), nullptr) << "nothing touched yet";
    EXPECT_TRUE(model.deleteDevice(copy));
    EXPECT_EQ(model.learningDevice(), nullptr);
    // Deleting the current device leaves none selected; the remaining device does not take its
    // place. The copy pointer must not be used from here on.
    EXPECT_EQ(model.currentDevice(), nullptr);
    EXPECT_EQ(manager.devices().size(), 1u);
    ASSERT_TRUE(model.startLearn(midi));
    model.stopLearn();
    EXPECT_FALSE(midi->isInputBlocked());

    // Export and import through the model: ".qsi" given to the name.
    ASSERT_TRUE(model.exportDevice(midi, fileName(dir / "booth")));
    ASSERT_TRUE(std::filesystem::exists(dir / "booth.qsi"));
    DeviceIOBase* imported = model.importFile(fileName(dir / "booth.qsi"));
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(model.currentDevice(), imported);
    EXPECT_EQ(imported->comment(), u"booth");
    EXPECT_EQ(model.importFile(fileName(dir / "missing.qsi")), nullptr);
    // A failed import drops the current device, unlike a failed addDevice(), which keeps it.
    EXPECT_EQ(model.currentDevice(), nullptr);
    EXPECT_EQ(model.selectPosition(7), nullptr);
    EXPECT_EQ(model.selectPosition(0), midi);
}

TEST(DeviceIOManagerModelText, PortTextsAndShortening)
{
    const struct {
        std::u16string in, out;
    } kShort[] = {
        {u"short", u"short"},
        {u"trailing blanks   ", u"trailing blanks"},
        {u"exactly twenty-two ch", u"exactly twenty-two ch"},
        {u"123456789012345678901234567890  ", u"12345678901234567890..."},
    };
    // Trailing blanks are removed first and the length is judged afterwards. The last text has 30
    // digits left, of which the first 20 stay, followed by three dots.
    for (const auto& c : kShort) EXPECT_EQ(DeviceIOManagerModel::shorten(c.in), c.out) << Hcy::GP::toUtf8(c.in);

    Rig rig;
    DeviceIOBase* keyboard = rig.manager.findOrCreateDevice(DeviceIOManager::kGenericKeyboard);
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(DeviceIOManagerModel::portText(*keyboard, false), u"Keyboard");
    EXPECT_EQ(DeviceIOManagerModel::portText(*keyboard, true), u"n/a") << "no output";
    DeviceIOBase* midi = rig.manager.findOrCreateDevice(DeviceIOManager::kGenericMidi);
    ASSERT_NE(midi, nullptr);
    EXPECT_FALSE(midi->selectInPortByName(u"Gone Controller"));
    // A failed selection still remembers the name that was asked for, so the text can tell the
    // user which port is absent.
    EXPECT_EQ(DeviceIOManagerModel::portText(*midi, false), u"n/a: Gone Controller");
    midi->selectOutPort(DeviceIOBase::kNoPort);
    midi->selectOutPortByName(u"");
    // With no port and an empty name there is nothing to show after n/a, so the colon is left out
    // too.
    EXPECT_EQ(DeviceIOManagerModel::portText(*midi, true), u"n/a");
}

} // namespace
