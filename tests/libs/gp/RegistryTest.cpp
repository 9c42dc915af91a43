/*
 * Checks the file-backed registry from its public calls down to the bytes on disk. Every test gets
 * a user store and a machine store in a temporary folder; a root number in each call picks between
 * them, and opening the registry binds both. Many tests go round the registry on purpose, writing
 * store files or raw values directly, and then look at what the calls return and which files
 * remain. Others cover damaged and unreadable stores, saves that are killed, parallel writers, and
 * keys opened by path with flags.
 */
#include "libs/gp/Registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "libs/gp/DebugOutput.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/LibraryLogCapture.h"
#include "tests/support/TempDir.h"

#include <csignal>
#include <random>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Hcy::GP;
namespace fs = std::filesystem;

namespace {

// Both names also serve as folder names below the maker's folder in their stores, so a test can
// reach the files directly.
const char* const kMachineKey = "Sorvane Atlas 2";
const char* const kUserKey = "Sorvane Atlas 2 2.1.2";

// Gives each test two empty stores of its own but leaves the registry closed, so that a test can
// seed values or files before it calls open.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUserStoreFolder((dir / "user").string());
        setMachineStoreFolder((dir / "machine").string());
        fs::create_directories(dir / "user");
        fs::create_directories(dir / "machine");
    }
    void TearDown() override
    {
        // The registry is closed while the folders are still set; the settings are then cleared
        // because they are process-wide and would carry over into the next test.
        Registry::close();
        setUserStoreFolder("");
        setMachineStoreFolder("");
        // A test may have installed a sink that refers to its own local string, so no sink may
        // stay behind for later tests.
        setDebugOutputSink({});
    }

    // The leading Software part of a key path has no folder of its own: Software\Halcyra\X in the
    // user store is the folder user/Halcyra/X.
    fs::path userKeyFolder() const { return dir / "user" / "Halcyra" / kUserKey; }
    fs::path machineKeyFolder() const { return dir / "machine" / "Halcyra" / kMachineKey; }

    // Writes a raw value into the machine key as an installer would.
    void putMachineValue(const std::string& name, RegistryValueType type, const std::vector<uint8_t>& data)
    {
        RegKeyHolder key;
        // Goes through the key class and not the registry, so it works before open and is not
        // bound by the registry's root rules. Create makes the key on first use.
        ASSERT_TRUE(key.open((dir / "machine").string(), std::string("SOFTWARE\\Halcyra\\") + kMachineKey,
                             RegKeyHolder::Read | RegKeyHolder::Write | RegKeyHolder::Create));
        ASSERT_TRUE(key.writeRaw(name, type, data));
    }
    void putMachineDword(const std::string& name, uint32_t v)
    {
        // The bytes go low byte first: 9 becomes 9, 0, 0, 0.
        putMachineValue(name, RegistryValueType::Dword,
                        {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    // Re-opens with the machine store read-only, as for a standard user.
    void openAsStandardUser()
    {
        // The read-only flag has to be set before the open, which takes it up. Machine values a
        // test needs are put in place before this call.
        setMachineStoreFolder((dir / "machine").string(), true);
        Registry::open(kMachineKey, kUserKey);
        ASSERT_TRUE(Registry::implementation()->isMachineReadOnly());
    }

    // Gives the bytes of the text low byte first and adds no terminating zero, so u"abc" makes 6
    // bytes. Tests use this to store unterminated texts and append zeros themselves where they
    // matter.
    static std::vector<uint8_t> utf16(const std::u16string& s)
    {
        std::vector<uint8_t> out;
        for (char16_t c : s) {
            out.push_back(uint8_t(c));
            out.push_back(uint8_t(c >> 8));
        }
        return out;
    }

    TestSupport::TempDir dir;
};

// Writes through the registry and reads back through a key opened by path, which shows that both
// reach the same store. The path is empty whenever the registry is closed, so it must be asked for
// after open.
TEST_F(RegistryTest, TheProductKeyIsTheUserKeyOpenedByPath)
{
    EXPECT_TRUE(Registry::productKeyPath().empty());
    ASSERT_TRUE(Registry::open(kMachineKey, kUserKey));
    EXPECT_EQ(toUtf8(Registry::productKeyPath()), std::string("Software\\Halcyra\\") + kUserKey);
    ASSERT_TRUE(Registry::writeString("AB2 AudioDevice", "Jack Jack audio device", 0));
    RegistryKey key;
    ASSERT_TRUE(key.open(Registry::productKeyPath(), RegistryKey::FlagRead | RegistryKey::FlagAllScopes));
    String value;
    EXPECT_TRUE(key.readString(W("AB2 AudioDevice"), value));
    EXPECT_EQ(toUtf8(value), "Jack Jack audio device");
    Registry::close();
    EXPECT_TRUE(Registry::productKeyPath().empty());
}

TEST_F(RegistryTest, OpenCreatesUserKeyFolderAndValuesRoundTripThroughTheFile)
{
    ASSERT_TRUE(Registry::open(kMachineKey, kUserKey));
    EXPECT_FALSE(Registry::implementation()->isMachineReadOnly());
    EXPECT_TRUE(fs::is_directory(userKeyFolder()));

    EXPECT_TRUE(Registry::writeNumber("Log.Verbosity", 4, 0));
    EXPECT_TRUE(Registry::writeString("RootDirectory", W("/home/ü/Halcyra/Sorvane 2.1.2"), 0));
    EXPECT_TRUE(Registry::writeBool("KeyboardNumLock", true, 0));
    EXPECT_TRUE(Registry::writeFloat("AB2 MasterDelayComp", -1.5f, 0));
    EXPECT_TRUE(Registry::writeString("AB2 AudioDevice", "JACK", 0));

    // A fresh implementation reads what the first one wrote.
    Registry::open(kMachineKey, kUserKey);
    int32_t n = 0;
    String s;
    bool b = false;
    float f = 0;
    EXPECT_TRUE(Registry::readNumber("Log.Verbosity", 2, n, 0));
    EXPECT_EQ(n, 4);
    EXPECT_TRUE(Registry::readString("RootDirectory", "", s, 0));
    EXPECT_EQ(s, W("/home/ü/Halcyra/Sorvane 2.1.2"));
    EXPECT_TRUE(Registry::readBool("KeyboardNumLock", false, b, 0));
    EXPECT_TRUE(b);
    EXPECT_TRUE(Registry::readFloat("AB2 MasterDelayComp", 0.0f, f, 0));
    EXPECT_EQ(f, -1.5f);
    EXPECT_TRUE(Registry::readString("AB2 AudioDevice", "", s, 0));
    EXPECT_EQ(s, W("JACK"));

    // Names are verbatim: case and blanks matter.
    EXPECT_FALSE(Registry::readNumber("log.verbosity", 7, n, 0));
    // A miss returns false but still stores the caller's default in the output, so the previous 4
    // is replaced by 7.
    EXPECT_EQ(n, 7);
    EXPECT_FALSE(Registry::readString("AB2  AudioDevice", "dflt", s, 0));
    EXPECT_EQ(s, W("dflt"));
}

TEST_F(RegistryTest, RootsChooseTheKeys)
{
    putMachineDword("ScanInitial", 9);
    Registry::open(kMachineKey, kUserKey);
    int32_t v = 0;
    // Only machine-wide: root 2 and root 1 find it, root 0 does not.
    EXPECT_TRUE(Registry::readNumber("ScanInitial", -1, v, 2));
    EXPECT_EQ(v, 9);
    EXPECT_TRUE(Registry::readNumber("ScanInitial", -1, v, 1));
    EXPECT_EQ(v, 9);
    EXPECT_FALSE(Registry::readNumber("ScanInitial", -1, v, 0));
    EXPECT_EQ(v, -1);
    // Root 3 names no key for reads, whereas a write with an unlisted root, such as 17 below,
    // lands in the machine key. The default changes to -2 because v already holds -1 from the miss
    // before.
    EXPECT_FALSE(Registry::readNumber("ScanInitial", -2, v, 3));
    EXPECT_EQ(v, -2);

    // The user value wins for root 2.
    ASSERT_TRUE(Registry::writeNumber("ScanInitial", 5, 0));
    EXPECT_TRUE(Registry::readNumber("ScanInitial", -1, v, 2));
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(Registry::readNumber("ScanInitial", -1, v, 1));
    EXPECT_EQ(v, 9);

    // Writes with root 1, 2 and other roots go to the machine key.
    EXPECT_TRUE(Registry::writeNumber("Run", 1, 2));
    EXPECT_TRUE(Registry::writeNumber("Other", 3, 17));
    EXPECT_TRUE(Registry::readNumber("Run", 0, v, 1));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(Registry::readNumber("Other", 0, v, 1));
    EXPECT_EQ(v, 3);
    EXPECT_FALSE(Registry::readNumber("Run", 0, v, 0));

    // Deleting: root 0 the user key, every other root the machine key.
    EXPECT_TRUE(Registry::deleteValue("ScanInitial", 0));
    // With the user value gone, root 2 falls through to the machine value again.
    EXPECT_TRUE(Registry::readNumber("ScanInitial", -1, v, 2));
    EXPECT_EQ(v, 9);
    EXPECT_TRUE(Registry::deleteValue("ScanInitial", 2));
    EXPECT_FALSE(Registry::readNumber("ScanInitial", -1, v, 2));
    // The deletion with root 2 already took the value out of the machine key, and deleting a
    // missing value reports false.
    EXPECT_FALSE(Registry::deleteValue("ScanInitial", 1));
}

TEST_F(RegistryTest, StandardUserWritesOfMachineValues)
{
    putMachineDword("Register.Filetype.MP3", 1);
    // Stored without a terminating zero, yet the write of the same text below must count as equal,
    // so texts are compared by content and not by raw bytes.
    putMachineValue("RootDirectory", RegistryValueType::String, utf16(u"/srv/music") );
    openAsStandardUser();
    std::string said;
    setDebugOutputSink([&](std::string_view line) { said += line; });

    // Equal values: true without a write.
    auto before = fs::last_write_time(machineKeyFolder() / "values.hcyreg");
    EXPECT_TRUE(Registry::writeNumber("Register.Filetype.MP3", 1, 2));
    // The stored value is the number 1, so a bool is compared in its number form.
    EXPECT_TRUE(Registry::writeBool("Register.Filetype.MP3", true, 2));
    EXPECT_TRUE(Registry::writeValue("Register.Filetype.MP3", 1, 2));
    EXPECT_TRUE(Registry::writeString("RootDirectory", W("/srv/music"), 2));
    // The unchanged file time and the silent sink together show that the equal writes were
    // answered without trying to save.
    EXPECT_EQ(fs::last_write_time(machineKeyFolder() / "values.hcyreg"), before);
    EXPECT_TRUE(said.empty());

    // A different value fails and says so; the machine value is unchanged.
    EXPECT_FALSE(Registry::writeNumber("Register.Filetype.MP3", 0, 2));
    EXPECT_NE(said.find("GP.Registry: "), std::string::npos);
    EXPECT_NE(said.find("Register.Filetype.MP3"), std::string::npos);
    EXPECT_FALSE(Registry::writeString("RootDirectory", W("/srv/other"), 2));
    EXPECT_FALSE(Registry::writeBool("Register.Filetype.MP3", false, 2));
    // Root 1 cannot write a read-only machine key either.
    EXPECT_FALSE(Registry::writeNumber("Register.Filetype.MP3", 0, 1));
    int32_t v = 0;
    EXPECT_TRUE(Registry::readNumber("Register.Filetype.MP3", 0, v, 1));
    EXPECT_EQ(v, 1);
    String s;
    EXPECT_TRUE(Registry::readString("RootDirectory", "", s, 2));
    EXPECT_EQ(s, W("/srv/music"));
    // The user key still takes writes.
    EXPECT_TRUE(Registry::writeNumber("Register.Filetype.MP3", 0, 0));
}

TEST_F(RegistryTest, DisabledMachineWritesRefuseRootOneAndOpenReadOnly)
{
    Registry::open(kMachineKey, kUserKey);
    // The cast reaches the implementation object itself, so that open can be repeated on it
    // further down; going through Registry::open would start with a fresh one.
    auto* impl = static_cast<DETAIL::FileRegistryImpl*>(Registry::implementation());
    EXPECT_FALSE(impl->isMachineReadOnly());
    Registry::setMachineReadOnly();
    // The ban works at once, although the machine key was opened writable.
    EXPECT_FALSE(Registry::writeNumber("Run", 1, 1));
    // Neither opening a writable machine key nor a refused write may create its store file.
    EXPECT_FALSE(fs::exists(machineKeyFolder() / "values.hcyreg"));
    // A later open of the same implementation opens the machine key read-only.
    impl->open(kMachineKey, kUserKey);
    EXPECT_TRUE(impl->isMachineReadOnly());
    EXPECT_FALSE(impl->queryNotSupported(nullptr));
}

TEST_F(RegistryTest, ValueEncodings)
{
    // Low byte first this is 0x3FC00000, the bit pattern of 1.5. A float is kept as its raw four
    // bytes under the number type, not as a converted number.
    putMachineValue("Float", RegistryValueType::Dword, {0x00, 0x00, 0xC0, 0x3F});        // 1.5f
    putMachineValue("Long", RegistryValueType::Binary, {1, 2, 3, 4, 5, 6, 7, 8});
    putMachineValue("Short", RegistryValueType::Binary, {7, 1});
    std::vector<uint8_t> multi = utf16(u"first");
    // Two zero bytes end the first text; the four after the second text end that text and then the
    // list. Reading the list as a string yields its first text only.
    multi.insert(multi.end(), {0, 0});
    auto second = utf16(u"second");
    multi.insert(multi.end(), second.begin(), second.end());
    multi.insert(multi.end(), {0, 0, 0, 0});
    putMachineValue("Multi", RegistryValueType::MultiString, multi);
    putMachineValue("Expand", RegistryValueType::ExpandString, utf16(u"$HOME/x"));
    putMachineValue("NoZero", RegistryValueType::String, utf16(u"abc"));
    putMachineValue("Number", RegistryValueType::Dword, {1, 0, 0, 0});
    Registry::open(kMachineKey, kUserKey);

    float f = 0;
    EXPECT_TRUE(Registry::readFloat("Float", 0.0f, f, 1));
    EXPECT_EQ(f, 1.5f);
    int32_t v = 0;
    // More than 4 bytes counts as missing for every numeric reader.
    EXPECT_FALSE(Registry::readNumber("Long", 11, v, 1));
    EXPECT_EQ(v, 11);
    EXPECT_FALSE(Registry::readFloat("Long", 2.0f, f, 1));
    EXPECT_EQ(f, 2.0f);
    EXPECT_TRUE(Registry::readValue("Short", 0, v, 1));
    // Data shorter than 4 bytes is filled up with zeros: the bytes 7 and 1, low byte first, give
    // 0x0107.
    EXPECT_EQ(v, 0x0107);

    String s;
    EXPECT_TRUE(Registry::readString("Multi", "", s, 1));
    EXPECT_EQ(s, W("first"));
    EXPECT_TRUE(Registry::readString("Expand", "", s, 1));
    EXPECT_EQ(s, W("$HOME/x"));
    EXPECT_TRUE(Registry::readString("NoZero", "", s, 1));
    EXPECT_EQ(s, W("abc"));

    // A number read as a string is missing: false and the default.
    s = W("untouched");
    EXPECT_FALSE(Registry::readString("Number", "dflt", s, 1));
    EXPECT_EQ(s, W("dflt"));
    s = W("untouched");
    EXPECT_FALSE(Registry::implementation()->readString("Number", s, 1));
    // The implementation's reader leaves the output alone on a miss; filling in the default is
    // done by the registry call above it.
    EXPECT_EQ(s, W("untouched"));
    // ... and root 2 goes on to the next key.
    ASSERT_TRUE(Registry::writeNumber("Multi", 3, 0));
    EXPECT_TRUE(Registry::readString("Multi", "", s, 2));
    EXPECT_EQ(s, W("first"));

    // Strings are stored with their terminating zero.
    RegKeyHolder key;
    // This key is opened before the value is written, so the raw read below also shows that an
    // open key sees later writes made elsewhere.
    ASSERT_TRUE(key.open((dir / "user").string(), std::string("Software\\Halcyra\\") + kUserKey, RegKeyHolder::Read));
    ASSERT_TRUE(Registry::writeString("S", W("ab"), 0));
    RegistryValueType type;
    std::vector<uint8_t> data;
    ASSERT_TRUE(key.readRaw("S", type, data));
    EXPECT_EQ(type, RegistryValueType::String);
    EXPECT_EQ(data, (std::vector<uint8_t>{'a', 0, 'b', 0, 0, 0}));
}

// The files in the user key's folder whose names begin with `prefix`.
std::vector<fs::path> filesStartingWith(const fs::path& folder, const std::string& prefix)
{
    std::vector<fs::path> found;
    // Searching backwards from position 0 can match only at the start of the name. Directory order
    // is unspecified, so callers count the results or use the single one.
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path());
    return found;
}

// A store that cannot be read whole reads as empty, and keeps every value
// it held: the first write moves it aside (once, under a dated name, private
// to its owner), says so naming both files, and starts a new store.
TEST_F(RegistryTest, DamagedStoreIsMovedAsideNeverWrittenOver)
{
    Registry::open(kMachineKey, kUserKey);
    for (int i = 0; i < 51; ++i) ASSERT_TRUE(Registry::writeNumber(("Value" + std::to_string(i)).c_str(), i, 0));
    const fs::path file = userKeyFolder() / "values.hcyreg";
    const std::string good = TestSupport::TempDir::read(file);
    // Neither the header nor the names contain a space followed by 0, so the first match is the
    // blank before a value's data, and adding 1 gives its first digit.
    const size_t firstHex = good.find(" 0") + 1; // the first data byte of a value

    std::string changedDigit = good;
    changedDigit[firstHex + 1] = 'g';
    std::string crlf;
    for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // With 51 values the last line is "END 51" and a line feed, 7 bytes: dropping 3 leaves "END ",
    // and dropping 7 ends the text after a complete value line. The short stores are each wrong in
    // one point: 7 hex digits, a count of 2 for one value, another header number, or an escape
    // with one digit.
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"changed hex digit", changedDigit},
        {"cut-off END line", good.substr(0, good.size() - 3)},
        {"no END line", good.substr(0, good.size() - 7)},
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"CRLF line ends", crlf},
        {"odd hex", "HCYREG 1\n4 Log.Verbosity 0300000\nEND 1\n"},
        {"wrong count", "HCYREG 1\n4 Log.Verbosity 03000000\nEND 2\n"},
        {"unknown header", "HCYREG 2\n4 Log.Verbosity 03000000\nEND 1\n"},
        {"bad escape", "HCYREG 1\n4 Log%2.Verbosity 03000000\nEND 1\n"},
        {"zeros", std::string("\0\0\0\0", 4)},
        {"empty", ""},
    };
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        // Replaces the file behind the back of the open registry, so the reads below must notice
        // the change and not answer from values loaded earlier.
        dir.write("user/Halcyra/Sorvane Atlas 2 2.1.2/values.hcyreg", bytes);
        // Wider than the 0600 expected of the file moved aside, so the check below proves that the
        // move narrows the permissions.
        fs::permissions(file, fs::perms(0644));
        int32_t v = 0;
        EXPECT_FALSE(Registry::readNumber("Value7", 2, v, 0));
        EXPECT_EQ(v, 2);
        EXPECT_FALSE(Registry::deleteValue("Value7", 0));
        EXPECT_EQ(TestSupport::TempDir::read(file), bytes) << "nothing to delete in a damaged store";

        TestSupport::LibraryLogCapture capture;
        ASSERT_TRUE(Registry::writeNumber("Dialogs.HiddenCount", 1, 0));
        // The second write meets the new, whole store and must not move anything aside, which the
        // count of one below depends on.
        ASSERT_TRUE(Registry::writeNumber("Dialogs.HiddenCount", 2, 0));
        const auto aside = filesStartingWith(userKeyFolder(), "values.hcyreg.damaged-");
        ASSERT_EQ(aside.size(), 1u) << "moved aside once";
        EXPECT_EQ(TestSupport::TempDir::read(aside[0]), bytes);
        EXPECT_EQ(fs::status(aside[0]).permissions(), fs::perms(0600));
        EXPECT_TRUE(capture.contains("ERROR: the registry store")) << capture.text();
        EXPECT_TRUE(capture.contains('"' + file.string() + '"')) << capture.text();
        EXPECT_TRUE(capture.contains('"' + aside[0].string() + '"')) << capture.text();
        // The new store holds the new value only.
        EXPECT_TRUE(Registry::readNumber("Dialogs.HiddenCount", 0, v, 0));
        EXPECT_EQ(v, 2);
        // Several of the damaged texts still contain this value's line, but nothing is salvaged
        // from a refused store.
        EXPECT_FALSE(Registry::readNumber("Value8", 0, v, 0));
        // Clears the folder for the next round, which expects exactly one file moved aside.
        fs::remove(aside[0]);
    }

    // Found damaged by a writer's open: moved aside at start-up.
    Registry::close();
    dir.write("user/Halcyra/Sorvane Atlas 2 2.1.2/values.hcyreg", crlf);
    TestSupport::LibraryLogCapture capture;
    TestSupport::DebugCapture debug; // the log may not be open yet at start-up
    Registry::open(kMachineKey, kUserKey);
    const auto aside = filesStartingWith(userKeyFolder(), "values.hcyreg.damaged-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(TestSupport::TempDir::read(aside[0]), crlf);
    EXPECT_TRUE(capture.contains("ERROR: the registry store")) << capture.text();
    EXPECT_TRUE(debug.contains("GP.Registry: ERROR: the registry store")) << debug.text;
    // Opening only moves the damaged file away; a new store file appears with the first write.
    EXPECT_FALSE(fs::exists(file));
}

// Reads and writes as a user who is not the owner of the test's files: the
// file-system user of this thread (the process may run as root, who reads
// everything).
class OtherFileSystemUser {
public:
    explicit OtherFileSystemUser(const fs::path& tree)
    {
        // An ordinary user is already bound by the permission bits, so there is nothing to switch
        // or to restore.
        if (::geteuid() != 0) {
            m_active = true;
            return;
        }
        // The tree is handed to the new user first, so that after the switch this thread can still
        // work in its folders.
        const uid_t nobody = 65534;
        ::lchown(tree.c_str(), nobody, nobody);
        for (const auto& e : fs::recursive_directory_iterator(tree)) ::lchown(e.path().c_str(), nobody, nobody);
        ::setfsuid(nobody);
        // setfsuid returns the previous id and reports no error, so the switch is confirmed by a
        // second call: it returns the new id only if the first one took effect.
        m_active = ::setfsuid(nobody) == int(nobody);
        m_switched = true;
    }
    ~OtherFileSystemUser()
    {
        // Restored only if it was changed, so that the fixture cleans up under the id it started
        // with.
        if (m_switched) ::setfsuid(0);
    }
    bool active() const { return m_active; }

private:
    // True when permission bits really bind this thread, either because it never was root or
    // because the switch was confirmed.
    bool m_active = false;
    bool m_switched = false;
};

TEST_F(RegistryTest, UnreadableStoreRefusesWrites)
{
    Registry::open(kMachineKey, kUserKey);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Registry::writeNumber(("Value" + std::to_string(i)).c_str(), i, 0));
    const fs::path file = userKeyFolder() / "values.hcyreg";
    const std::string good = TestSupport::TempDir::read(file);
    // Comes after the values are written and read, because the files must exist to be handed over.
    OtherFileSystemUser user(dir.path());
    ASSERT_TRUE(user.active());
    ::chown(file.c_str(), 0, 0); // no-op unless root: the file is someone else's
    // Only the file is closed off; its folder stays writable, so replacing the store would be
    // possible and the registry has to refuse by itself.
    fs::permissions(file, fs::perms::none);

    TestSupport::LibraryLogCapture capture;
    int32_t v = 0;
    EXPECT_FALSE(Registry::readNumber("Value7", 2, v, 0));
    EXPECT_FALSE(Registry::writeNumber("Dialogs.HiddenCount", 1, 0));
    EXPECT_FALSE(Registry::writeString("Name", "x", 0));
    EXPECT_TRUE(capture.contains("ERROR")) << capture.text();
    EXPECT_TRUE(capture.contains("cannot be read")) << capture.text();
    EXPECT_TRUE(capture.contains(file.string())) << capture.text();
    // Reading is allowed again only so that the test can compare the bytes with those saved
    // before.
    fs::permissions(file, fs::perms(0600));
    EXPECT_EQ(TestSupport::TempDir::read(file), good);
    // The final dot in the prefix leaves out the store itself but covers both files moved aside
    // and temporaries.
    EXPECT_TRUE(filesStartingWith(userKeyFolder(), "values.hcyreg.").empty());
}

// Saves killed at any moment leave temporaries; they belong to no one and
// hold every value. Start-up and the next save remove them, and only them.
TEST_F(RegistryTest, StaleTemporariesAreRemovedAtStartAndAtTheNextSave)
{
    fs::create_directories(userKeyFolder());
    const std::string folder = "user/Halcyra/Sorvane Atlas 2 2.1.2/";
    // The suffix decides: six letters or digits mark a leftover of a save, while the seven of
    // "abcdefg" below do not fit the pattern, so that file must survive.
    dir.write(folder + "values.hcyreg.tmp-a1B2c3", "HCYREG 1\n");
    dir.write(folder + "values.hcyreg.tmp-abcdefg", "not ours");
    dir.write(folder + "notes.txt", "not ours");
    Registry::open(kMachineKey, kUserKey);
    EXPECT_FALSE(fs::exists(userKeyFolder() / "values.hcyreg.tmp-a1B2c3"));
    EXPECT_TRUE(fs::exists(userKeyFolder() / "values.hcyreg.tmp-abcdefg"));
    EXPECT_TRUE(fs::exists(userKeyFolder() / "notes.txt"));

    dir.write(folder + "values.hcyreg.tmp-Z9y8X7", "HCYREG 1\n");
    ASSERT_TRUE(Registry::writeNumber("Log.Verbosity", 3, 0));
    // The one file left is the one with seven characters: the stale temporary is gone, and so is
    // the one of this save.
    EXPECT_EQ(filesStartingWith(userKeyFolder(), "values.hcyreg.tmp-").size(), 1u);
    EXPECT_TRUE(fs::exists(userKeyFolder() / "values.hcyreg.tmp-abcdefg"));
}

// A child saving values in a loop, killed at random moments: the store
// always reads whole, and the next save leaves no temporary behind. Kills
// go on until enough of them landed inside a save (left a temporary), so
// that a busy machine, which makes the child slow to start, only makes the
// test take longer; after a generous time it fails with the count.
TEST_F(RegistryTest, SavesKilledAtRandomMomentsLoseNothingAndLeaveNothing)
{
    Registry::open(kMachineKey, kUserKey);
    ASSERT_TRUE(Registry::writeNumber("Kept", 42, 0));
    // The fixed seed repeats the same delays in every run; which kills land still depends on the
    // machine.
    std::mt19937 random(12345);
    const std::string padding(20000, 'p'); // a save takes long enough to be hit
    constexpr int kLandedWanted = 20;
    constexpr int kKillsAtLeast = 60; // three rounds of the cleaning save below
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    int landed = 0, kills = 0;
    size_t temporaries = 0;
    while ((landed < kLandedWanted || kills < kKillsAtLeast) && std::chrono::steady_clock::now() < deadline) {
        // Carries one byte from child to parent, sent once the child's first save is done.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // The parent's clock starts once the saves run: a slow start on
            // a loaded machine is not counted against the kill's moment.
            Registry::writeString("Padding", padding.c_str(), 0);
            const char go = 1;
            (void)!::write(ready[1], &go, 1);
            // Ends only by the kill, so the child never returns into the test framework. The
            // growing number makes each text differ from the last, so no save can be passed over
            // as equal.
            for (int i = 0;; ++i) Registry::writeString("Padding", (padding + std::to_string(i)).c_str(), 0);
        }
        ::close(ready[1]);
        char go = 0;
        // Because the parent has closed its own writing end, a child that dies early gives end of
        // file here and not an endless wait.
        const bool started = ::read(ready[0], &go, 1) == 1;
        ::close(ready[0]);
        // Waits 0 to 2999 microseconds, so kills fall at different points of a save.
        if (started) std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ++kills;
        int32_t v = 0;
        ASSERT_TRUE(Registry::readNumber("Kept", 0, v, 0)) << "after kill " << kills;
        ASSERT_EQ(v, 42);
        const size_t now = filesStartingWith(userKeyFolder(), "values.hcyreg.tmp-").size();
        // Only an increase counts as a hit: 0 to 1 does, but 1 to 1 does not, since the next
        // child's saves clear older leftovers. The number of hits is therefore never overstated.
        if (now > temporaries) ++landed;
        temporaries = now;
        if (kills % 20 == 0) {
            ASSERT_TRUE(Registry::writeNumber("Kills", kills, 0));
            ASSERT_TRUE(filesStartingWith(userKeyFolder(), "values.hcyreg.tmp-").empty()) << "after kill " << kills;
            // The parent's save has just emptied the folder of temporaries, so counting starts
            // again from 0.
            temporaries = 0;
        }
    }
    EXPECT_GE(landed, kLandedWanted) << "only " << landed << " of " << kills
                                     << " kills hit a save in three minutes: the test proves too little";
    EXPECT_TRUE(filesStartingWith(userKeyFolder(), "values.hcyreg.damaged-").empty());
}

TEST_F(RegistryTest, OddValueNamesRoundTrip)
{
    Registry::open(kMachineKey, kUserKey);
    // The names carry blanks, a percent sign, a tab, bytes that are not valid UTF-8, and texts
    // that look like the store's own header and END line. Unescaped, they would break the line
    // format.
    const std::vector<std::string> names = {"AB2 AudioIO [in 1]", "Dialogs.Hidden3.StringID", "100%", "a\tb",
                                            "END 0", "HCYREG 1", "x=y\\z", "\x7f\x80\xff"};
    for (size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(Registry::writeNumber(names[i].c_str(), int32_t(i), 0));
    // Opening again makes the reads below depend on names parsed back from the file.
    Registry::open(kMachineKey, kUserKey);
    for (size_t i = 0; i < names.size(); ++i) {
        int32_t v = -1;
        EXPECT_TRUE(Registry::readNumber(names[i].c_str(), -1, v, 0)) << names[i];
        EXPECT_EQ(v, int32_t(i));
    }
}

TEST_F(RegistryTest, DeleteKeyRemovesNestedSubKeys)
{
    Registry::open(kMachineKey, kUserKey);
    RegKeyHolder deep;
    // Create makes the whole chain of missing keys at once, Routing, A and B included.
    ASSERT_TRUE(deep.open((dir / "user").string(),
                          std::string("Software\\Halcyra\\") + kUserKey + "\\Routing\\A\\B\\C",
                          RegKeyHolder::Read | RegKeyHolder::Write | RegKeyHolder::Create));
    ASSERT_TRUE(deep.writeDword("x", 1));
    EXPECT_TRUE(Registry::deleteKey("Routing", 0));
    EXPECT_FALSE(fs::exists(userKeyFolder() / "Routing"));
    EXPECT_TRUE(fs::exists(userKeyFolder()));
    EXPECT_FALSE(Registry::deleteKey("Routing", 0));
    // Paths that would leave the key are refused.
    EXPECT_FALSE(Registry::deleteKey("..", 0));
    // Goes down one level and up two, so it ends outside the key even though it starts inside.
    EXPECT_FALSE(Registry::deleteKey("a\\..\\..", 0));
    EXPECT_TRUE(fs::exists(userKeyFolder()));
}

TEST_F(RegistryTest, MissingKeysAndNoRegistry)
{
    Registry::close();
    int32_t v = 0;
    EXPECT_FALSE(Registry::readNumber("Log.Verbosity", 2, v, 0));
    EXPECT_EQ(v, 2);
    EXPECT_FALSE(Registry::writeNumber("Log.Verbosity", 2, 0));

    // A user store that cannot be made leaves the user key absent.
    dir.write("blocked", "file");
    // A plain file stands where the store folder should be, so no key folder can be made below it,
    // whatever rights the process has.
    setUserStoreFolder((dir / "blocked").string());
    Registry::open(kMachineKey, kUserKey);
    EXPECT_FALSE(Registry::writeNumber("Log.Verbosity", 2, 0));
    EXPECT_FALSE(Registry::readNumber("Log.Verbosity", 1, v, 0));
    EXPECT_EQ(v, 1);
}

// All 40 names share one store file. A save built from a state read before another thread's write
// would drop that thread's value, and the reads below would then return -1.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing)
{
    Registry::open(kMachineKey, kUserKey);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i)
                Registry::writeNumber(("T" + std::to_string(t) + "." + std::to_string(i)).c_str(), i, 0);
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i) {
            int32_t v = -1;
            EXPECT_TRUE(Registry::readNumber(("T" + std::to_string(t) + "." + std::to_string(i)).c_str(), -1, v, 0));
            EXPECT_EQ(v, i);
        }
}

// ---- RegistryKey -------------------------------------------------------------------

TEST_F(RegistryTest, RegistryKeyOpensByFlags)
{
    RegistryKey key;
    EXPECT_EQ(key.rootIndex(), 3);
    EXPECT_NE(key.creatingThread(), 0u);
    // Read-only open of a missing key fails; full access creates it.
    EXPECT_FALSE(openMakerKey(key, "Sorvane Atlas 2 2.1.2\\Routing", 0x09));
    // A failed open leaves the key in its closed state, for which the root index is 3.
    EXPECT_EQ(key.rootIndex(), 3);
    ASSERT_TRUE(openMakerKey(key, "Sorvane Atlas 2 2.1.2\\Routing", 0x0C));
    EXPECT_EQ(key.rootIndex(), 0);
    // The helper takes a path below the maker's key and puts Software\Halcyra in front of it.
    EXPECT_EQ(key.parentPath(), W("Software\\Halcyra\\Sorvane Atlas 2 2.1.2"));
    EXPECT_EQ(key.keyName(), W("Routing"));
    EXPECT_TRUE(key.writeString(W("AB2 AudioIO [JACK 2]"), W("1,2;3,4")));
    key.close();
    EXPECT_EQ(key.rootIndex(), 3);
    EXPECT_TRUE(key.path().empty());
    EXPECT_EQ(key.flags(), 0u);

    // 0x0B reads and writes; 0x09 reads only.
    ASSERT_TRUE(openMakerKey(key, "Sorvane Atlas 2 2.1.2\\Routing", 0x09));
    String v;
    EXPECT_TRUE(key.readString(W("AB2 AudioIO [JACK 2]"), v));
    EXPECT_EQ(v, W("1,2;3,4"));
    EXPECT_FALSE(key.writeString(W("x"), W("y")));
    // Opening a key that is already open replaces its earlier access, so the write that was just
    // refused now succeeds.
    ASSERT_TRUE(openMakerKey(key, "Sorvane Atlas 2 2.1.2\\Routing", 0x0B));
    EXPECT_TRUE(key.writeString(W("x"), W("y")));

    EXPECT_EQ(readMakerString("Sorvane Atlas 2 2.1.2\\Routing", "x"), W("y"));
    // A missing key and a missing value both give an empty text, so callers of this helper cannot
    // tell them apart.
    EXPECT_EQ(readMakerString("No Such Key", "x"), String());
    EXPECT_EQ(readMakerString("Sorvane Atlas 2 2.1.2\\Routing", "missing"), String());

    // A key with no slash has an empty parent path.
    RegistryKey top;
    ASSERT_TRUE(top.open(W("Toplevel"), 0x0C));
    EXPECT_TRUE(top.parentPath().empty());
    EXPECT_EQ(top.keyName(), W("Toplevel"));
}

TEST_F(RegistryTest, RegistryKeyAllScopesReadsUserThenMachine)
{
    RegKeyHolder machine;
    // The spelling SOFTWARE here and Software in the open below lead to the same machine key.
    ASSERT_TRUE(machine.open((dir / "machine").string(), "SOFTWARE\\Halcyra\\HWL",
                             RegKeyHolder::Read | RegKeyHolder::Write | RegKeyHolder::Create));
    ASSERT_TRUE(machine.writeString("RootDirectory", W("/machine")));
    ASSERT_TRUE(machine.writeString("OnlyMachine", W("m")));
    RegistryKey user;
    ASSERT_TRUE(user.open(W("Software\\Halcyra\\HWL"), 0x0C));
    ASSERT_TRUE(user.writeString(W("RootDirectory"), W("/user")));

    RegistryKey all;
    ASSERT_TRUE(all.open(W("Software\\Halcyra\\HWL"), 0x81));
    String v;
    EXPECT_TRUE(all.readString(W("RootDirectory"), v));
    EXPECT_EQ(v, W("/user"));
    // The fallback works for each value and not for the key as a whole: the user key exists but
    // lacks this name, so the machine key answers.
    EXPECT_TRUE(all.readString(W("OnlyMachine"), v));
    EXPECT_EQ(v, W("m"));

    // 0x100 leaves the user out.
    ASSERT_TRUE(all.open(W("Software\\Halcyra\\HWL"), 0x181));
    EXPECT_TRUE(all.readString(W("RootDirectory"), v));
    EXPECT_EQ(v, W("/machine"));

    // Machine scope, elevated: opened directly (there is no elevation).
    RegistryKey m;
    ASSERT_TRUE(m.open(W("SOFTWARE\\Halcyra\\HWL"), 0x10 | 0x20 | 0x02));
    EXPECT_EQ(m.rootIndex(), 1);
    EXPECT_TRUE(m.writeString(W("New"), W("n")));
    EXPECT_FALSE(isRegistryElevationAvailable());
}

TEST_F(RegistryTest, KeyPathsCannotLeaveTheStore)
{
    RegistryKey key;
    // One refused part rejects the whole path: a parent step here, then a slash inside a part,
    // then a single dot. The flags are those that create missing keys elsewhere, so the refusal
    // must come before anything is made on disk.
    EXPECT_FALSE(key.open(W("Software\\..\\..\\etc"), 0x0C));
    EXPECT_FALSE(key.open(W("Software\\a/b"), 0x0C));
    EXPECT_FALSE(key.open(W("Software\\."), 0x0C));
    EXPECT_FALSE(fs::exists(dir / "etc"));
}

} // namespace
