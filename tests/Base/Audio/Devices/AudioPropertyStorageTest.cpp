/*
 * Checks that a signed XML settings file turns into one property map per device, and that a file
 * failing verification gives no maps and one message dialog. The tests put the configuration and
 * its signature into a temporary directory, build an AudioPropertyStorage on it with a public key,
 * and read the result through getDefaults, the device count, the device ID mediator and the
 * dialogs the fixture recorded. Loading happens in the constructor, so the files must be in place
 * before it runs. The mediator and the dialog record outlive a storage, so loops that build
 * several clear what they check.
 */
#include "Base/Audio/Devices/AudioPropertyStorage.h"

#include "libs/gp/FileName.h"
#include "tests/Base/Audio/Devices/DevicesFixture.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace DevicesTest;

namespace {

// Compared character by character with the dialog text, so rewording the message in the program
// means changing it here as well.
const char* const kUnreadable =
    "Could not read the default settings file for audio auto configuration. Please rerun the installer!";

// Expected values in the tests below depend on these entries. The text "48000" must stay, because
// the one-byte case searches for it. "Unknown Box" and the entry without an id do carry
// properties, yet neither adds to the expected count of 3.
const std::string kConfig = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<config>
  <!-- comments and text are ignored -->
  <dev id="Sorvane Drava">
    <drivermapping win="Drava USB (hw:1)"/>
    <properties>
      <property name="SampleRate" type="int" value="48000"/>
      <property name="ProcessorBufferSize" type="int" value="  -12ab"/>
      <property name="Offset" type="int" value="x12"/>
      <property name="ExternalMixer" type="bool" value="True"/>
      <property name="DirectThru" type="bool" value="true"/>
      <property name="Label" type="string" value="Drava"/>
      <property name="Odd" type="float" value="1.5"/>
      <property name="" type="int" value="1"/>
      <property name="NoValue" type="int" value=""/>
      <property name="Label" type="string" value="Drava 2"/>
    </properties>
    <routing>
      <output>
        <external>
          <channel sorvane="out_a_left" device="4"/>
          <channel sorvane="out_a_left" device="5"/>
          <channel sorvane="out_send_right" device="11"/>
          <channel sorvane="out_master_left" device="1"/>
          <channel sorvane="out_b_left" device="4294967295"/>
          <channel sorvane="out_b_right" device="abc"/>
        </external>
        <internal>
          <channel sorvane="out_record_right" device="9"/>
        </internal>
      </output>
      <input>
        <channel sorvane="in_microphone_left" device="2"/>
        <channel sorvane="in_nowhere" device="3"/>
      </input>
    </routing>
  </dev>
  <dev id="Generic">
    <routing><output><external/></output></routing>
  </dev>
  <dev id="Meuse DJ"/>
  <dev id="Unknown Box"><properties><property name="A" type="int" value="1"/></properties></dev>
  <dev><properties><property name="A" type="int" value="1"/></properties></dev>
  <dev id="Corvid Egret-60">
    <drivermapping win="Egret"/>
    <properties><property name="Gone" type="int" value="1"/></properties>
  </dev>
  <dev id="Corvid Egret-60">
    <drivermapping win="Egret Two"/>
    <properties><property name="Kept" type="int" value="2"/></properties>
  </dev>
</config>
)xml";

// Reads one default as type T. A missing device, a missing property or a wrong type is recorded as
// a failure and yields T{}, so an expected 0 or false cannot pass merely because nothing was
// stored.
template <class T>
T stored(const AudioPropertyStorage& storage, const char* device, const char* name)
{
    auto map = storage.getDefaults(device);
    T out{};
    // The map is tested first, so a device without defaults is reported instead of being
    // dereferenced.
    EXPECT_TRUE(map && propertyAs(*map, name, out)) << device << " " << name;
    return out;
}

} // namespace

// GoogleTest constructs a new fixture object for each TEST_F, so files written to dir in one test
// are not seen by the next.
class AudioPropertyStorageTest : public DevicesFixture {
protected:
    Hcy::GP::FileName folder() const { return Hcy::GP::FileName(W(dir.str() + "/")); }
    TestSupport::TempDir dir;
};

TEST_F(AudioPropertyStorageTest, SignedFileLoadsWithTypedProperties)
{
    writeSignedConfig(dir, kConfig);
    AudioPropertyStorage storage(folder(), testKey().publicPem());
    EXPECT_TRUE(dialog.shown.empty());
    EXPECT_EQ(storage.deviceCount(), 3u); // Drava, Generic, Egret; Meuse had no children

    EXPECT_EQ(stored<int32_t>(storage, "Sorvane Drava", "SampleRate"), 48000);
    // The value is "  -12ab": leading blanks are skipped, the sign is kept and reading stops at
    // the first letter.
    EXPECT_EQ(stored<int32_t>(storage, "Sorvane Drava", "ProcessorBufferSize"), -12); // digits then letters
    EXPECT_EQ(stored<int32_t>(storage, "Sorvane Drava", "Offset"), 0);               // no leading digits
    EXPECT_FALSE(stored<bool>(storage, "Sorvane Drava", "ExternalMixer"));            // "True" is not "true"
    EXPECT_TRUE(stored<bool>(storage, "Sorvane Drava", "DirectThru"));
    EXPECT_EQ(narrow(stored<String>(storage, "Sorvane Drava", "Label")), "Drava 2");  // the later one
    auto drava = storage.getDefaults("Sorvane Drava");
    // Type "float" is not stored, and neither is an int with an empty value. Compare "Offset"
    // above: text that is present but not numeric is stored, as 0.
    EXPECT_FALSE(drava->contains("Odd"));
    EXPECT_FALSE(drava->contains("NoValue"));
    PropertyValue known;
    ASSERT_TRUE(drava->get("SampleRate", known));
    EXPECT_TRUE(known.known);

    std::vector<int32_t> external = stored<std::vector<int32_t>>(storage, "Sorvane Drava", "OutExternalRouting");
    // The external table has 12 slots, and -1 marks a slot without a channel. The device number is
    // stored unchanged, so device="5" gives 5.
    std::vector<int32_t> expected(12, -1);
    expected[0] = 5;  // the later channel of a slot wins
    expected[3] = 0;  // not a number: 0
    expected[11] = 11;
    EXPECT_EQ(external, expected); // out_master_left belongs to the internal table; a channel past 32 bits is unused
    // The internal table has 6 slots. The out_master_left entry written under external is dropped
    // rather than moved here, so only out_record_right fills a slot.
    std::vector<int32_t> internal(6, -1);
    internal[5] = 9;
    EXPECT_EQ(stored<std::vector<int32_t>>(storage, "Sorvane Drava", "OutInternalRouting"), internal);
    std::vector<int32_t> inputs(12, -1);
    // in_nowhere is no known input name, so its device 3 appears in no slot.
    inputs[10] = 2;
    EXPECT_EQ(stored<std::vector<int32_t>>(storage, "Sorvane Drava", "InRouting"), inputs);
    // An empty external element still produces a full table of -1, whereas the absent internal
    // element produces no property at all.
    EXPECT_EQ(stored<std::vector<int32_t>>(storage, "Generic", "OutExternalRouting"), std::vector<int32_t>(12, -1));
    EXPECT_FALSE(storage.getDefaults("Generic")->contains("OutInternalRouting"));

    // The second entry of an id replaces the first map; its drivermapping
    // is refused because the first mapped the id already.
    auto egret = storage.getDefaults("Corvid Egret-60");
    EXPECT_FALSE(egret->contains("Gone"));
    EXPECT_TRUE(egret->contains("Kept"));
    EXPECT_EQ(narrow(getAudioDeviceIDMediator().toOsName(W("Corvid Egret-60"))), "Egret");
    // The mapping also works backwards, from the driver's name to the device id.
    EXPECT_EQ(narrow(getAudioDeviceIDMediator().toDeviceId(W("Drava USB (hw:1)"))), "Sorvane Drava");

    // These tables give the slot of a channel name. out_preview_left does not occur in kConfig, so
    // its slot 8 does not come from the file.
    EXPECT_EQ(storage.externalOutputs().at("out_preview_left"), 8);
    EXPECT_EQ(storage.internalOutputs().at("out_record_left"), 4);
    EXPECT_EQ(storage.inputs().at("in_send_right"), 9);
}

TEST_F(AudioPropertyStorageTest, MissingDefaultsAreLoggedOnEveryCall)
{
    writeSignedConfig(dir, kConfig);
    AudioPropertyStorage storage(folder(), testKey().publicPem());
    // Capturing starts after the storage is built, so loading adds nothing to the count.
    TestSupport::LogCapture log;
    EXPECT_FALSE(storage.getDefaults("Tallis Tessel"));
    EXPECT_FALSE(storage.getDefaults("Tallis Tessel"));
    EXPECT_EQ(log.count("Missing default properties for audio device Tallis Tessel"), 2u);
}

TEST_F(AudioPropertyStorageTest, BrokenSignatureShowsTheMessageAndLoadsNothing)
{
    // Each spoil function receives a directory with a valid configuration and signature and breaks
    // just one thing in it.
    struct Case {
        const char* what;
        std::function<void(const TestSupport::TempDir&)> spoil;
    } cases[] = {
        {"one byte changed", [](const TestSupport::TempDir& d) {
             std::string changed = kConfig;
             // 48000 becomes 98000: the XML stays well formed and equally long, so only the
             // signature check can reject it.
             changed[changed.find("48000")] = '9';
             d.write("audioautoconfig.xml", changed);
         }},
        {"empty signature", [](const TestSupport::TempDir& d) { d.write("audioautoconfig.shash", ""); }},
        {"signature missing", [](const TestSupport::TempDir& d) { std::filesystem::remove(d / "audioautoconfig.shash"); }},
        {"configuration missing", [](const TestSupport::TempDir& d) { std::filesystem::remove(d / "audioautoconfig.xml"); }},
        {"signature cut short", [](const TestSupport::TempDir& d) {
             d.write("audioautoconfig.shash", testKey().sign(kConfig).substr(0, 255));
         }},
        // A signature over the digest with one more byte: its first 32
        // bytes match, but the recovered block must be the digest alone.
        {"digest with a tail", [](const TestSupport::TempDir& d) {
             d.write("audioautoconfig.shash", testKey().signBlock(TestKey::sha256(kConfig) + "x"));
         }},
    };
    for (const auto& c : cases) {
        TestSupport::TempDir folderOfCase;
        writeSignedConfig(folderOfCase, kConfig);
        c.spoil(folderOfCase);
        // Both must be cleared before the constructor runs, because it shows the dialog and
        // registers driver names. A leftover dialog would make the count 2, and a leftover mapping
        // would hide whether this case mapped anything.
        dialog.shown.clear();
        getAudioDeviceIDMediator().clear();
        AudioPropertyStorage storage(Hcy::GP::FileName(W(folderOfCase.str() + "/")), testKey().publicPem());
        EXPECT_EQ(storage.deviceCount(), 0u) << c.what;
        // An assertion, since the next lines index shown[0]. If it fails, the remaining cases are
        // not run.
        ASSERT_EQ(dialog.shown.size(), 1u) << c.what;
        EXPECT_EQ(dialog.shown[0].text, kUnreadable);
        EXPECT_EQ(dialog.shown[0].type, MessageDialog::TypeMessage);
        // Nothing was mapped: the device ids are their own OS names.
        EXPECT_EQ(narrow(getAudioDeviceIDMediator().toOsName(W("Sorvane Drava"))), "Sorvane Drava") << c.what;
    }

    // Signed by another key.
    TestKey other;
    dir.write("audioautoconfig.xml", kConfig);
    dir.write("audioautoconfig.shash", other.sign(kConfig));
    dialog.shown.clear();
    // The signature is intact and matches the file's bytes; only the key used for checking
    // differs.
    AudioPropertyStorage foreign(folder(), testKey().publicPem());
    EXPECT_EQ(foreign.deviceCount(), 0u);
    EXPECT_EQ(dialog.shown.size(), 1u);
}

// Here the signature is valid, so no dialog may appear even though no device results. The inputs
// are a truncated document, one without devices, and one with a DOCTYPE, which is refused although
// the config part after it is well formed.
TEST_F(AudioPropertyStorageTest, SignedButUnusableXmlStaysSilentlyEmpty)
{
    for (const std::string& xml : {std::string("<config><dev id=\"Generic\">"), std::string("<config/>"),
                                   std::string("<!DOCTYPE x [<!ENTITY e \"e\">]><config><dev id=\"Generic\">"
                                               "<properties/></dev></config>")}) {
        writeSignedConfig(dir, xml);
        dialog.shown.clear();
        AudioPropertyStorage storage(folder(), testKey().publicPem());
        EXPECT_EQ(storage.deviceCount(), 0u) << xml;
        EXPECT_TRUE(dialog.shown.empty()) << xml;
    }
}

// The file the program ships verifies with the key it carries, and lists
// only devices of the type table.
TEST_F(AudioPropertyStorageTest, ShippedConfigurationVerifiesWithTheProgramsKey)
{
    const std::string pem = audioAutoConfigPublicKey();
    ASSERT_NE(pem.find("-----BEGIN PUBLIC KEY-----"), std::string::npos);
    // The four ".." climb from tests/Base/Audio/Devices to the project root. Moving this test to
    // another depth means changing their number.
    const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "..";
    const std::filesystem::path shipped = root / "resources" / "AutoConfig";
    AudioPropertyStorage storage(Hcy::GP::FileName(W(shipped.string() + "/")), pem);
    EXPECT_TRUE(dialog.shown.empty());
    // Only a lower bound, so devices can be added to the shipped file without touching this test.
    EXPECT_GE(storage.deviceCount(), 1u);
    std::vector<int32_t> internal;
    // Requires the shipped file to keep a "Generic" entry with an internal routing. The table has
    // 6 slots however many channels that entry lists.
    ASSERT_TRUE(propertyAs(*storage.getDefaults("Generic"), "OutInternalRouting", internal));
    EXPECT_EQ(internal.size(), 6u);
}
