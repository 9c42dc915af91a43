/*
 * Tests writing a SettingsStore to its XML file and reading it back, including what happens to
 * damaged, oversized, unreadable and half-written files. Most tests put a file into the temporary
 * folder, load it into a fresh store and compare values, valid flags, folder contents and log
 * lines. Stores are used directly through save, load and loadOrSave, while serializeUserSettings
 * adds the backup, messages and checks that belong to the application's own file. A failed load is
 * remembered outside the store that made it, so a later save by another store still knows that the
 * file is damaged.
 */
#include "Base/Settings/SettingsFile.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/StringTables.h"
#include "Base/Settings/SettingsStore.h"
#include "SettingsTestSupport.h"

#include <filesystem>
#include <functional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

using Hcy::GP::String;
using Hcy::GP::W;
using SettingsTest::kHeader;
using SettingsTest::settingsDocument;

namespace {

// Adds helpers for looking at stores and at the test folder. The folder listings matter as much as
// the values, because a save can go wrong by leaving extra files behind.
class SettingsFileTest : public SettingsTest::SettingsFixture {
protected:
    // A store holding only the version entries, as imports use.
    static SettingsStore emptyStore()
    {
        // Stamping leaves two entries, Version and Gui.Layouts.Version. Tests that compare a whole
        // file or count the entries of a store have to reckon with both.
        SettingsStore s;
        s.stampVersion();
        return s;
    }
    SettingValue read(const SettingsStore& s, const char* key)
    {
        SettingValue v;
        // getValue also succeeds for a registered key that the store does not hold and then gives
        // the default. Use isValid to find out whether a value really came from a file.
        EXPECT_TRUE(s.getValue(key, v)) << key;
        return v;
    }
    // The names in the test folder, sorted.
    std::set<std::string> names() const
    {
        std::set<std::string> found;
        for (auto& e : std::filesystem::directory_iterator(dir.path())) found.insert(e.path().filename().string());
        return found;
    }
    std::vector<std::string> namesStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> found;
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // test for a prefix.
        for (const std::string& n : names())
            if (n.rfind(prefix, 0) == 0) found.push_back(n);
        return found;
    }
};

// Runs the check as an ordinary user: the superuser reads every file, so a
// file without read permission needs a child process without that power.
// The folder is handed to that user first (and the one above it opened to
// passing through).
bool runAsOrdinaryUser(const std::filesystem::path& folder, const std::function<bool()>& check)
{
    // Without superuser rights the check runs right here in the test process. Otherwise it runs in
    // a child, so it must report through its return value: a failed EXPECT inside the child would
    // not reach the parent.
    if (::geteuid() != 0) return check();
    constexpr uid_t kNobody = 65534;
    if (::chown(folder.c_str(), kNobody, kNobody) != 0) return false;
    std::filesystem::permissions(folder.parent_path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const pid_t child = ::fork();
    if (child == 0) {
        // The order is fixed: once setuid has given up the superuser's power, the groups can no
        // longer be changed. If one step fails, the check is not run and the child reports
        // failure. It leaves through _exit so that it does not run the exit handlers copied from
        // the test process.
        const bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && check();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    // A failed fork, a child ended by a signal and a nonzero exit code all count as failure, so
    // the result is true only when the check ran and returned true.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SettingsFileTest, SavedFileHasTheExactFormatSortedByKey)
{
    SettingsStore store = emptyStore();
    store.setValue("Version", SettingValue(int32_t(3)));
    store.setValue("View.FontSize", SettingValue(int32_t(12)));
    store.setValue("Browser.Search.Hide", SettingValue(true));
    store.setValue("Mixer.Headroom", SettingValue(1000000.f));
    store.setValue("Audio.FX.Selection", SettingValue(std::vector<int32_t>{4, -1}));
    store.setValue("Recording.Prefix", SettingValue(W("a&b<c>\"d'\te")));
    // The keys above fall into different buckets; the file is sorted by key.
    ASSERT_TRUE(store.loadOrSave(fileName("Sorvane Settings.qsi"), true, 0xFFFFFFFFu));
    // The comparison is byte for byte. Of the special characters only &, <, the double quote and
    // the tab are escaped; > and the apostrophe may stand as they are inside double quotes. The
    // tab has to be a character reference, because an XML parser turns a plain tab in an attribute
    // into a space.
    std::string expected = kHeader +
                           "<HcyXML><SorvaneSettings><Entry Name=\"Audio.FX.Selection\" Type=\"5\" Value=\"4;-1\"></Entry>\n"
                           "<Entry Name=\"Browser.Search.Hide\" Type=\"0\" Value=\"1\"></Entry>\n"
                           "<Entry Name=\"Gui.Layouts.Version\" Type=\"1\" Value=\"0\"></Entry>\n"
                           "<Entry Name=\"Mixer.Headroom\" Type=\"2\" Value=\"1e+006\"></Entry>\n"
                           "<Entry Name=\"Recording.Prefix\" Type=\"3\" Value=\"a&amp;b&lt;c>&quot;d'&#x9;e\"></Entry>\n"
                           "<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n"
                           "<Entry Name=\"View.FontSize\" Type=\"1\" Value=\"12\"></Entry>\n"
                           "</SorvaneSettings>\n"
                           "</HcyXML>\n";
    EXPECT_EQ(TestSupport::TempDir::read(path("Sorvane Settings.qsi")), expected);
}

TEST_F(SettingsFileTest, SaveWithMaskZeroWritesOnlyTheVersion)
{
    SettingsStore store;
    // A mask of zero leaves out all categories, but Version is written nevertheless, so that even
    // such a file tells its version.
    ASSERT_TRUE(store.loadOrSave(fileName("s.qsi"), true, 0));
    EXPECT_EQ(TestSupport::TempDir::read(path("s.qsi")),
              settingsDocument("<Entry Name=\"Version\" Type=\"1\" Value=\"0\"></Entry>\n"));
}

TEST_F(SettingsFileTest, FileIsPrivateAndReplacedWhole)
{
    // The old file is made readable for everybody, so the mode 0600 found after the save cannot
    // simply be left over from it.
    dir.write("s.qsi", "old contents");
    ::chmod(path("s.qsi").c_str(), 0644);
    SettingsStore store;
    store.setValue("Broadcast.IcecastServer.Password", SettingValue(W("secret")));
    ASSERT_TRUE(store.save(fileName("s.qsi"), 0xFFFFFFFFu));
    struct stat st {};
    ASSERT_EQ(::stat(path("s.qsi").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file stays behind.
    size_t files = 0;
    // Temporaries are named after their target with a suffix, so counting the names that begin
    // with s.qsi finds the file itself and anything the save left beside it.
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("s.qsi", 0) == 0) ++files;
    EXPECT_EQ(files, 1u);
    // The password is never written to the log.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos);
}

TEST_F(SettingsFileTest, SaveToAPathOutsideAscii)
{
    // Folder and file names in any language: the whole file lands under the
    // name asked for, and the old contents are replaced, not emptied.
    dir.write("Jürgen/Sörvane Settings.qsi", "old");
    SettingsStore store;
    // The third argument marks the value as valid, as if it had been read from a file.
    store.setValue("Proxy.Port", SettingValue(int32_t(8081)), true);
    Hcy::GP::FileName target(W((dir / "Jürgen" / "Sörvane Settings.qsi").string()));
    ASSERT_TRUE(store.save(target, 0xFFFFFFFFu));
    size_t files = 0;
    // Every entry counts here, whatever its name, so a temporary created under a wrongly converted
    // name would be noticed too.
    for (auto& e : std::filesystem::directory_iterator(dir / "Jürgen")) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    std::string raw = TestSupport::TempDir::read(dir / "Jürgen" / "Sörvane Settings.qsi");
    EXPECT_NE(raw.find("<Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"8081\"></Entry>"), std::string::npos);
    SettingsStore in;
    ASSERT_TRUE(in.load(target, 0xFFFFFFFFu));
    SettingValue v;
    ASSERT_TRUE(in.tryGetValue("Proxy.Port", v));
    EXPECT_EQ(v.intValue(), 8081);
}

TEST_F(SettingsFileTest, SaveIntoAFolderWhoseNameIsNotUtf8)
{
    // Old Latin-1 folder names are legal on Linux; the settings land there.
    const std::string folder = (dir.path() / "caf\xE9").string();
    // The single byte 0xE9 is not valid UTF-8, which is why the target below is built with
    // pathFromNative. Reading the file back through the raw bytes shows that the name was not
    // converted on the way. The slash also ends the hex escape in the literal.
    dir.write("caf\xE9/Sorvane Settings.qsi", "old");
    SettingsStore store;
    store.setValue("Proxy.Port", SettingValue(int32_t(8082)), true);
    Hcy::GP::FileName target(Hcy::GP::pathFromNative(folder + "/Sorvane Settings.qsi"));
    ASSERT_TRUE(store.save(target, 0xFFFFFFFFu));
    const std::string raw = TestSupport::TempDir::read(folder + "/Sorvane Settings.qsi");
    EXPECT_NE(raw.find("Value=\"8082\""), std::string::npos);
    SettingsStore in;
    ASSERT_TRUE(in.load(target, 0xFFFFFFFFu));
    SettingValue v;
    ASSERT_TRUE(in.tryGetValue("Proxy.Port", v));
    EXPECT_EQ(v.intValue(), 8082);
}

TEST_F(SettingsFileTest, FailedSaveKeepsTheOldFileAndSaysSo)
{
    // The target is a folder with content: the final rename must fail.
    dir.write("busy.qsi/keep", "x");
    SettingsStore store;
    // A plain file cannot be renamed onto a folder, so everything up to the last step of the save
    // works and only the rename fails.
    EXPECT_FALSE(store.save(fileName("busy.qsi"), 0xFFFFFFFFu));
    EXPECT_EQ(TestSupport::TempDir::read(dir / "busy.qsi" / "keep"), "x");
    EXPECT_EQ(log.count("ERROR: Settings file could not be written"), 1u);
    // One match is the folder itself. The temporary that could not be renamed must be gone, even
    // though the save failed.
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("busy.qsi", 0) == 0) ++files;
    EXPECT_EQ(files, 1u);

    // A folder that does not exist: nothing can be created.
    EXPECT_FALSE(store.save(fileName("missing/s.qsi"), 0xFFFFFFFFu));
    EXPECT_EQ(log.count("ERROR: Settings file could not be written"), 2u);
}

TEST_F(SettingsFileTest, RoundTripOfEveryType)
{
    SettingsStore out;
    out.setValue("Wizard.Completed", SettingValue(true));
    out.setValue("Audio.Latency", SettingValue(int32_t(-256)));
    out.setValue("Browser.BPMRange.Min", SettingValue(0.123456f));
    out.setValue("Browser.Dir.Root", SettingValue(W("/home/dj/Müsik/日本/<x>:\\*")));
    out.setValue("Browser.Dir.Music", SettingValue(std::vector<String>{W("/a;b"), W("/c\\d"), W("/é")}));
    out.setValue("Audio.FX.Selection", SettingValue(std::vector<int32_t>{1, 2, 3}));
    out.setValue("Browser.Shortcuts", SettingValue(std::vector<String>{W("😀")}));
    ASSERT_TRUE(out.loadOrSave(fileName("rt.qsi"), true, 0xFFFFFFFFu));

    SettingsStore in;
    ASSERT_TRUE(in.loadOrSave(fileName("rt.qsi"), false, 0xFFFFFFFFu));
    // View.FontSize is not set above: it is in the list to show that defaults are written as well
    // and come back as read values. That is also why the first store is asked with getValue, which
    // answers for defaults.
    for (const char* key : {"Wizard.Completed", "Audio.Latency", "Browser.BPMRange.Min", "Browser.Dir.Root",
                            "Browser.Dir.Music", "Audio.FX.Selection", "Browser.Shortcuts", "View.FontSize"}) {
        SettingValue a, b;
        out.getValue(key, a);
        ASSERT_TRUE(in.tryGetValue(key, b)) << key;   // read values are valid
        EXPECT_EQ(a, b) << key;
    }
    // The file carries UTF-8.
    std::string raw = TestSupport::TempDir::read(path("rt.qsi"));
    EXPECT_NE(raw.find("Müsik/日本/&lt;x>:\\*"), std::string::npos);
}

TEST_F(SettingsFileTest, ValuesAreConvertedLikeStreams)
{
    dir.write("c.qsi", settingsDocument("<Entry Name=\"Wizard.Completed\" Type=\"0\" Value=\"2\"/>"
                                        "<Entry Name=\"Audio.Latency\" Type=\"1\" Value=\"12abc\"></Entry>"
                                        "<Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"\"></Entry>"
                                        "<Entry Name=\"Mixer.Headroom\" Type=\"2\" Value=\" -3.5dB\"/>"
                                        "<Entry Name=\"View.FontSize\" Type=\"1\" Value=\"1e+006\"/>"));
    SettingsStore store;
    ASSERT_TRUE(store.load(fileName("c.qsi"), 0xFFFFFFFFu));
    EXPECT_TRUE(read(store, "Wizard.Completed").boolValue());
    EXPECT_EQ(read(store, "Audio.Latency").intValue(), 12);
    EXPECT_EQ(read(store, "Proxy.Port").intValue(), 0);
    // An empty number is no error: it becomes 0 and counts as read, so it replaces the default of
    // the key.
    EXPECT_TRUE(store.isValid("Proxy.Port"));
    EXPECT_FLOAT_EQ(read(store, "Mixer.Headroom").floatValue(), -3.5f);
    // The exponent form is only understood for floats. Read as an int, 1e+006 stops at the e and
    // gives 1, not a million.
    EXPECT_EQ(read(store, "View.FontSize").intValue(), 1);
}

TEST_F(SettingsFileTest, FiltersSkipEntriesSilently)
{
    dir.write("f.qsi", settingsDocument(
                           // wrong type, though "1" would convert
                           "<Entry Name=\"DeviceIO.PlextonButte.Midi.Disable\" Type=\"0\" Value=\"0\"/>"
                           // not registered
                           "<Entry Name=\"No.Such.Key\" Type=\"1\" Value=\"5\"/>"
                           // case matters
                           "<Entry Name=\"wavedisplay.colormode\" Type=\"1\" Value=\"5\"/>"
                           // category 2 not in the mask, and without Value: skipped, no error
                           "<Entry Name=\"View.FontSize\" Type=\"1\"/>"
                           // pages placed nowhere in the preference tree still restore
                           "<Entry Name=\"TimeStretch.Enable\" Type=\"0\" Value=\"1\"/>"
                           "<Entry Name=\"Audio.Mode\" Type=\"1\" Value=\"1\"/>"
                           "<Entry Name=\"View.Language\" Type=\"1\" Value=\"2\"/>"
                           "<Entry Name=\"Transport.Pitch.Fine\" Type=\"2\" Value=\"16\"/>"));
    SettingsStore store;
    // Each category is one bit of the mask: category 2 is 1 << 2, that is 0x4, and clearing that
    // bit keeps its entries out.
    uint32_t mask = 0xFFFFFFFFu & ~0x4u;
    ASSERT_TRUE(store.load(fileName("f.qsi"), mask));
    // The file says 0 but with the bool type, so the registered default 1 has to stay. The entry
    // is dropped, not converted.
    EXPECT_EQ(read(store, "DeviceIO.PlextonButte.Midi.Disable").intValue(), 1);
    EXPECT_FALSE(store.isValid("DeviceIO.PlextonButte.Midi.Disable"));
    EXPECT_FALSE(store.isValid("Wavedisplay.ColorMode"));
    // 14 is the default. The entry has no Value, which would end the load with an error if the
    // category were not tested first; the case "missing value" in the next test shows that error.
    EXPECT_EQ(read(store, "View.FontSize").intValue(), 14);
    EXPECT_TRUE(read(store, "TimeStretch.Enable").boolValue());
    EXPECT_EQ(read(store, "Audio.Mode").intValue(), 1);
    EXPECT_EQ(read(store, "View.Language").intValue(), 2);
    EXPECT_FLOAT_EQ(read(store, "Transport.Pitch.Fine").floatValue(), 16.f);
    EXPECT_EQ(log.count("DBG: Exception during Sax-Parse"), 0u);
}

TEST_F(SettingsFileTest, FailuresStopTheReadAndKeepWhatWasRead)
{
    // Each case has a readable Proxy.Port before the fault. In the first one Proxy.Mode follows
    // after the fault, so finding it in the store would mean that reading went on.
    struct Case {
        const char* name;
        std::string bytes;
        const char* logged;   // the exception text in the log line
    } cases[] = {
        {"missing value", settingsDocument("<Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"81\"/>"
                                           "<Entry Name=\"View.FontSize\" Type=\"1\"/>"
                                           "<Entry Name=\"Proxy.Mode\" Type=\"1\" Value=\"2\"/>"),
         "missing xml attribute"},
        {"missing name", settingsDocument("<Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"81\"/><Entry Type=\"1\"/>"),
         "missing xml attribute"},
        {"child of an entry",
         settingsDocument("<Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"81\"/>"
                          "<Entry Name=\"Proxy.Address\" Type=\"3\" Value=\"p\"><X/></Entry>"),
         "SaxParser: no handler found for nodes of type \"X\""},
        {"second element beside the settings",
         kHeader + "<HcyXML><SorvaneSettings><Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"81\"/></SorvaneSettings>"
                   "<Other/></HcyXML>\n",
         "SaxParser: no handler found for nodes of type \"Other\""},
        {"truncated", kHeader + "<HcyXML><SorvaneSettings><Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"81\"/><Entry Na",
         "errors during parse with SAX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log for each case lets the count below be exactly one, whatever the earlier
        // cases logged.
        log.clear();
        dir.write("bad.qsi", c.bytes);
        SettingsStore store;
        EXPECT_FALSE(store.load(fileName("bad.qsi"), 0xFFFFFFFFu));
        SettingValue v;
        // The load returns false, yet the entries before the fault are in the store and valid.
        // Callers therefore cannot take a failed load for an untouched store.
        ASSERT_TRUE(store.tryGetValue("Proxy.Port", v));
        EXPECT_EQ(v.intValue(), 81);
        EXPECT_FALSE(store.isValid("Proxy.Mode"));
        EXPECT_EQ(log.count(std::string("DBG: Exception during Sax-Parse: ") + c.logged), 1u);
    }
}

TEST_F(SettingsFileTest, SettingsFilesAreHeldToTheirKindsLimits)
{
    // Far above any real settings file, far below what other XML files may
    // hold: 64 attributes on one element, 64 MiB in all.
    std::string attributes;
    // Together with Name, Type and Value the 62 extra attributes make 65, one more than allowed.
    // They are unknown names, so the count is what gets the element refused.
    for (int i = 0; i < 62; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
    const std::string port = "<Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"81\"/>";
    dir.write("wide.qsi", settingsDocument(port + "<Entry Name=\"Proxy.Mode\" Type=\"1\" Value=\"2\"" + attributes +
                                           "/>"));
    const std::string big = kHeader + "<HcyXML><SorvaneSettings>" + port;
    dir.write("big.qsi", big);
    // 64 << 20 is 67108864, so the file is one byte over the limit. It is stretched only in
    // length, which keeps the test quick.
    std::filesystem::resize_file(dir / "big.qsi", (uint64_t(64) << 20) + 1); // sparse: nothing to write

    struct Case {
        const char* file;
        const char* logged;
        bool portRead; // entries before the refused element stay
    } cases[] = {
        {"wide.qsi", "XML element with more than 64 attributes", true},
        {"big.qsi", "XML document larger than 67108864 bytes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        log.clear();
        SettingsStore store;
        EXPECT_FALSE(store.load(fileName(c.file), 0xFFFFFFFFu));
        // The two limits act at different moments. The attribute count is found while parsing,
        // after Proxy.Port has been stored; the size stops the load before a single entry is
        // taken, although Proxy.Port stands at the front of the file.
        EXPECT_EQ(store.isValid("Proxy.Port"), c.portRead);
        EXPECT_FALSE(store.isValid("Proxy.Mode"));
        EXPECT_EQ(log.count(std::string("DBG: Exception during Sax-Parse: ") + c.logged), 1u);
    }
}

TEST_F(SettingsFileTest, RootElements)
{
    // SorvaneSettings as the root is read completely.
    dir.write("bare.qsi", kHeader + "<SorvaneSettings><Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"81\"/>"
                                    "<Entry Name=\"Proxy.Mode\" Type=\"1\" Value=\"2\"></Entry></SorvaneSettings>\n");
    SettingsStore store;
    EXPECT_TRUE(store.load(fileName("bare.qsi"), 0xFFFFFFFFu));
    EXPECT_EQ(read(store, "Proxy.Mode").intValue(), 2);

    // Any other root: nothing read, one debug line naming both roots.
    dir.write("other.qsi", kHeader + "<Settings><Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"99\"/></Settings>\n");
    SettingsStore other;
    EXPECT_FALSE(other.load(fileName("other.qsi"), 0xFFFFFFFFu));
    EXPECT_FALSE(other.isValid("Proxy.Port"));
    EXPECT_EQ(log.count("DBG: Exception during Sax-Parse: SaxParser: root element has the wrong type: expected "
                        "\"SorvaneSettings\", found \"Settings\""),
              1u);
    // The first count looks for the full text, this one for any exception line. As both are one,
    // nothing else was logged, and the accepted root above logged nothing either.
    EXPECT_EQ(log.count("DBG: Exception during Sax-Parse"), 1u);

    // A missing file.
    EXPECT_FALSE(other.load(fileName("none.qsi"), 0xFFFFFFFFu));
}

TEST_F(SettingsFileTest, ReadingNeverRemovesEntriesAndInsertsMissingOnes)
{
    dir.write("v.qsi", settingsDocument("<Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"81\"/>"));
    SettingsStore store = emptyStore();
    store.setValue("Proxy.Mode", SettingValue(int32_t(3)), true);
    ASSERT_TRUE(store.load(fileName("v.qsi"), 0xFFFFFFFFu));
    // The four are Version and Gui.Layouts.Version from the stamp, Proxy.Mode set here and
    // Proxy.Port, which the load added. An entry missing from the file keeps its value and its
    // valid flag.
    EXPECT_EQ(store.size(), 4u);
    EXPECT_TRUE(store.isValid("Proxy.Mode"));
    EXPECT_EQ(read(store, "Proxy.Mode").intValue(), 3);
}

TEST_F(SettingsFileTest, ValuesLongerThanTheirKeysMaximumAreRefused)
{
    // The limit is asked for rather than written down, so the cases at the limit and one above it
    // follow when it changes.
    const uint32_t textMax = settingsMaxTextLength(SettingValue::TypeText);
    struct Case {
        const char* key;
        int32_t type;
        size_t length;
        bool accepted;
    } cases[] = {
        {"Recording.Prefix", 3, 1u << 20, false},               // a file name prefix of a million characters
        {"Recording.Prefix", 3, textMax, true},                  // the longest one kept
        {"Recording.Prefix", 3, textMax + 1, false},
        {"Broadcast.IcecastMetadata.Name", 3, textMax + 1, false},   // the default stays, not an empty text
        {"Audio.FX.Selection", 5, (64u << 10) + 1, false},
        {"Browser.Dir.Music", 7, textMax * 4, true},             // lists hold more than one text
        {"DeviceIO.Config.Controller", 3, 2u << 20, true},       // a whole mapping in Base64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.length));
        log.clear();
        // A run of sevens is acceptable content for each type in the table, so a refusal can only
        // come from the length.
        const std::string value(c.length, '7');
        dir.write("long.qsi", settingsDocument("<Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"81\"/>"
                                               "<Entry Name=\"" + std::string(c.key) + "\" Type=\"" +
                                               std::to_string(c.type) + "\" Value=\"" + value + "\"/>"
                                               "<Entry Name=\"Proxy.Mode\" Type=\"1\" Value=\"2\"/>"));
        SettingsStore store = emptyStore();
        SettingValue before;
        // Taken before the load, this is the default of the key, which a refused value must leave
        // in place.
        store.getValue(c.key, before);
        // One value that is too long does not make the load fail: it is logged and skipped, and
        // the entries after it are still read.
        ASSERT_TRUE(store.load(fileName("long.qsi"), 0xFFFFFFFFu));
        // The entries around it are read either way.
        EXPECT_EQ(read(store, "Proxy.Port").intValue(), 81);
        EXPECT_EQ(read(store, "Proxy.Mode").intValue(), 2);
        SettingValue after = read(store, c.key);
        if (c.accepted) {
            EXPECT_EQ(after.text().size(), c.length);
            EXPECT_EQ(log.count("ERROR: Settings value"), 0u);
        } else {
            // A refused value must not create an entry at all. Since equality ignores the valid
            // flag, that flag is checked separately from the value.
            EXPECT_FALSE(store.holds(c.key));
            EXPECT_FALSE(after.isValid());
            EXPECT_EQ(after, before);
            EXPECT_EQ(log.count("ERROR: Settings value of " + std::string(c.key) + " refused: " +
                                std::to_string(c.length) + " characters, at most "),
                      1u);
        }
    }
}

// A file the last load could not read whole is copied aside before any save
// replaces it, whichever store saves: the values in it stay recoverable.
TEST_F(SettingsFileTest, DamagedFileIsKeptAsideBeforeItIsReplaced)
{
    // The text breaks off inside a tag: the parser delivers Proxy.Port with 81 first and then
    // fails, so the file counts as damaged although part of it was read.
    const std::string damaged =
        kHeader + "<HcyXML><SorvaneSettings><Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"81\"/><Entry Na";
    dir.write("s.qsi", damaged);
    ::chmod(path("s.qsi").c_str(), 0644);
    {
        // The store that saw the damage is gone at the end of this block. What the save below
        // knows about the file must therefore be kept for the whole process, not in the store.
        SettingsStore loaded;
        EXPECT_FALSE(loaded.load(fileName("s.qsi"), 0xFFFFFFFFu));
    }
    // A store that never loaded the file.
    SettingsStore other;
    other.setValue("Proxy.Port", SettingValue(int32_t(90)), true);
    ASSERT_TRUE(other.save(fileName("s.qsi"), 0xFFFFFFFFu));

    const std::vector<std::string> aside = namesStartingWith("s.damaged-");
    ASSERT_EQ(aside.size(), 1u);
    // The name contains the time of the copy, so the test can only compare its length with a
    // sample and look at the ending.
    EXPECT_EQ(aside[0].size(), std::string("s.damaged-2025-01-31-120000.qsi").size()) << aside[0];
    EXPECT_EQ(aside[0].substr(aside[0].size() - 4), ".qsi");
    EXPECT_EQ(TestSupport::TempDir::read(dir / aside[0]), damaged);
    struct stat st {};
    ASSERT_EQ(::stat(path(aside[0]).c_str(), &st), 0);
    // The original was readable for everybody, but the copy is private, since it may hold
    // passwords just like the settings file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(log.count("ERROR: Settings file " + path("s.qsi") + " could not be read whole at its last load; kept "
                        "aside as " + path(aside[0]) + " before it is replaced"),
              1u);
    SettingsStore reread;
    ASSERT_TRUE(reread.load(fileName("s.qsi"), 0xFFFFFFFFu));
    EXPECT_EQ(read(reread, "Proxy.Port").intValue(), 90);

    // Kept once: later saves replace the new file as usual.
    ASSERT_TRUE(other.save(fileName("s.qsi"), 0xFFFFFFFFu));
    EXPECT_EQ(namesStartingWith("s.damaged-").size(), 1u);

    // A damaged file that was replaced since the failed load is not the
    // damaged one any more: no copy.
    dir.write("t.qsi", damaged);
    SettingsStore loaded;
    EXPECT_FALSE(loaded.load(fileName("t.qsi"), 0xFFFFFFFFu));
    // Moving the good s.qsi over t.qsi leaves the path as it was but puts another file there. The
    // note about the damage has to be tied to the file that was loaded; going by the path alone
    // would copy a good file aside.
    ASSERT_EQ(::rename((dir / "s.qsi").c_str(), (dir / "t.qsi").c_str()), 0);
    ASSERT_TRUE(other.save(fileName("t.qsi"), 0xFFFFFFFFu));
    EXPECT_TRUE(namesStartingWith("t.damaged-").empty());
}

// A damaged file that cannot even be read cannot be kept: it is not replaced.
TEST_F(SettingsFileTest, UnreadableFileIsNeverReplaced)
{
    // The folder is handed to another user when the test runs as superuser, so it is a separate
    // one and the fixture's own folder keeps its owner.
    const std::filesystem::path folder = dir / "own";
    std::filesystem::create_directory(folder);
    const std::string target = (folder / "s.qsi").string();
    const bool ok = runAsOrdinaryUser(folder, [&] {
        {
            std::ofstream(target) << "unreadable values";
        }
        // Mode 0200 lets the owner write but not read. With write access to the file and its
        // folder a replacement would be possible, so the refusal below comes from the content that
        // cannot be kept.
        if (::chmod(target.c_str(), 0200) != 0) return false;
        Hcy::GP::FileName file(W(target));
        SettingsStore store;
        if (store.load(file, 0xFFFFFFFFu)) return false;
        if (store.save(file, 0xFFFFFFFFu)) return false;
        ::chmod(target.c_str(), 0600);
        // The distance counts the entries of the folder. Exactly one means that the failed save
        // left neither a temporary nor an empty copy beside the file.
        return TestSupport::TempDir::read(target) == "unreadable values" &&
               std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()) == 1;
    });
    EXPECT_TRUE(ok);
}

// What saves killed before their rename left beside the file goes at the
// next save and at start-up; nothing else in the folder is touched.
TEST_F(SettingsFileTest, StaleTemporariesOfTheFileAreRemovedAndNothingElse)
{
    // A temporary is the file's name, then .tmp- and six letters or digits. Folder, LinkTo and
    // Others are six letters long on purpose: their names fit, so only the kind of entry or its
    // owner can save them from being removed.
    const std::set<std::string> others = {
        "s.qsi.tmp-Ab12C",     // too short for a temporary
        "s.qsi.tmp-Ab12Cd7",   // too long
        "s.qsi.tmp-Ab_2Cd",    // not a random name
        "t.qsi.tmp-Ab12Cd",    // another file's
        "s.qsi.tmp-Folder",    // a folder
        "s.qsi.tmp-LinkTo",    // a link (and what it points to)
        "linked",
        "s.qsi.tmp-Others",    // another user's
        "s.qsi.bak",
    };
    // Both ways of triggering the clean-up are held to the same result. The second one loads, so
    // it shows that stale files go even if the program never saves.
    const std::vector<std::pair<const char*, std::function<void()>>> triggers = {
        {"save", [&] { ASSERT_TRUE(SettingsStore().save(fileName("s.qsi"), 0xFFFFFFFFu)); }},
        {"start-up load",
         [&] {
             // The overrides can stay private because they are called through the UserSettingsHost
             // interface.
             class Host : public UserSettingsHost {
                 bool settingsFileExistedAtStart() const override { return true; }
                 bool backupSettingsFile() override { return true; }
                 void showMessageDialogDefault(const String&) override {}
             } host;
             SettingsStore store;
             serializeUserSettings(store, fileName("s.qsi"), false, 0xFFFFFFFFu, host);
         }},
    };
    for (const auto& [name, trigger] : triggers) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(SettingsStore().save(fileName("s.qsi"), 0xFFFFFFFFu));
        for (const char* stale : {"s.qsi.tmp-Ab12Cd", "s.qsi.tmp-zZ09aA"}) dir.write(stale, "<HcyXML>secret");
        // All names are written as plain files first; two of them are then replaced by a folder
        // and a link, whose kind is what the test is about.
        for (const std::string& other : others) dir.write(other, "keep");
        std::filesystem::remove(dir / "s.qsi.tmp-Folder");
        std::filesystem::create_directory(dir / "s.qsi.tmp-Folder");
        std::filesystem::remove(dir / "s.qsi.tmp-LinkTo");
        std::filesystem::create_symlink(dir / "linked", dir / "s.qsi.tmp-LinkTo");
        // Only the superuser can give a file away. Without that right Others belongs to the
        // current user and may rightly be removed, so it is taken out of both sets before they are
        // compared.
        const bool root = ::geteuid() == 0;
        if (root) {
            ASSERT_EQ(::chown(path("s.qsi.tmp-Others").c_str(), 65534, 65534), 0);
        }

        trigger();
        std::set<std::string> expected = others;
        expected.insert("s.qsi");
        if (!root) expected.erase("s.qsi.tmp-Others");   // made by this user: it is one of ours
        std::set<std::string> found = names();
        // These three names are not among the files written by this test and would only disturb
        // the comparison.
        found.erase("Sorvane.log");
        found.erase("user");
        found.erase("machine");
        if (!root) found.erase("s.qsi.tmp-Others");
        EXPECT_EQ(found, expected);
        // Removing or writing through the link would have changed the file it points to.
        EXPECT_EQ(TestSupport::TempDir::read(dir / "linked"), "keep");
    }
}

// A save under way in another process holds its temporary locked: a
// clean-up at the same moment must leave it alone.
TEST_F(SettingsFileTest, TemporaryOfASaveUnderWayIsLeftAlone)
{
    dir.write("s.qsi.tmp-Live01", "being written");
    const int writer = ::open(path("s.qsi.tmp-Live01").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    // flock ties the lock to this open file, not to the process. The save below opens the file
    // anew and meets the lock just as it would if another process held it.
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    SettingsStore store;
    ASSERT_TRUE(store.save(fileName("s.qsi"), 0xFFFFFFFFu));
    EXPECT_TRUE(std::filesystem::exists(dir / "s.qsi.tmp-Live01"));
    ::close(writer);   // that save's process died
    // Closing the descriptor released the lock, so the same file now counts as left behind. Its
    // name and content have not changed: the lock alone made the difference.
    ASSERT_TRUE(store.save(fileName("s.qsi"), 0xFFFFFFFFu));
    EXPECT_FALSE(std::filesystem::exists(dir / "s.qsi.tmp-Live01"));
}

// ---- the application's settings file --------------------------------------------

class FakeHost : public UserSettingsHost {
public:
    // Set to false for a first start, when a missing file is normal and neither a backup nor a
    // message is due.
    bool existed = true;
    bool backupWorks = true;
    int backups = 0;
    std::vector<String> messages;
    bool settingsFileExistedAtStart() const override { return existed; }
    bool backupSettingsFile() override
    {
        ++backups;
        return backupWorks;
    }
    // Gives a path only while backupWorks is set, so a message that names a copy after a failed
    // backup would be caught.
    String lastSettingsBackup() const override { return backupWorks ? backup : String(); }
    void showMessageDialogDefault(const String& text) override { messages.push_back(text); }
    CallbackSink* appBaseSinks() override { return sinks; }
    // Not owned. It is null unless a test sets it, so the tests without observers also show that
    // loading works with no list of sinks.
    CallbackSink* sinks = nullptr;
    String backup = W("/backups/settings_2026y12m18d_05h30m00s.qsi");
};

// A file cut short (here of the current version up to the cut, and of none
// at all) is announced as damaged, with the copy kept and the settings past
// the damage at their defaults, never as converted; without a copy the
// message says where the file will be kept instead. The log says the same.
TEST_F(SettingsFileTest, ADamagedFileIsAnnouncedAsDamagedWithItsCopy)
{
    StringTable::loadDefaultTables(nullptr);
    const std::string whole = kHeader + "<HcyXML><SorvaneSettings><Entry Name=\"Version\" Type=\"1\" Value=\"3\"/>"
                                        "<Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"81\"/>"
                                        "<Entry Name=\"Proxy.Host\" Type=\"3\" Value=\"cache\"/></SorvaneSettings></HcyXML>";
    // The cut falls just before Proxy.Host and leaves Version 3 readable but the two outer
    // elements open. The file thus looks current by its version, and only the failed parse tells
    // that it is damaged.
    const std::string cut = whole.substr(0, whole.find("<Entry Name=\"Proxy.Host\""));
    const std::string withoutVersion = kHeader + "<HcyXML><SorvaneSettings><Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"81\"/>";
    int n = 0;
    for (const std::string& content : {cut, withoutVersion}) {
        for (bool backupWorks : {true, false}) {
            SCOPED_TRACE(std::to_string(content.size()) + (backupWorks ? " copied" : " not copied"));
            // Each of the four runs uses its own file, cut1.qsi to cut4.qsi, so the damage noted
            // for one cannot affect the next.
            const std::string leaf = "cut" + std::to_string(++n) + ".qsi";
            dir.write(leaf, content);
            FakeHost host;
            host.backupWorks = backupWorks;
            SettingsStore store;
            EXPECT_FALSE(serializeUserSettings(store, fileName(leaf), false, 0xFFFFFFFFu, host));
            EXPECT_EQ(host.backups, 1);
            ASSERT_EQ(host.messages.size(), 1u);
            const std::string said = Hcy::GP::toUtf8(host.messages[0]);
            const std::string file = Hcy::GP::toUtf8(fileName(leaf).fullPath());
            // Neither content may be taken for an old file: a damaged file without a readable
            // Version also lacks the current one, which alone would lead to the message about a
            // conversion.
            EXPECT_EQ(said.find("converted"), std::string::npos) << said;
            EXPECT_EQ(said.rfind("Your settings file \"" + file + "\" was damaged", 0), 0u) << said;
            EXPECT_NE(said.find("The settings past the damage are back at their defaults."), std::string::npos) << said;
            if (backupWorks)
                EXPECT_NE(said.find("kept as \"/backups/settings_2026y12m18d_05h30m00s.qsi\""), std::string::npos) << said;
            else
                EXPECT_NE(said.find("it will be kept beside the settings file"), std::string::npos) << said;
            // The log line has to be the dialog text itself with a prefix, so the two cannot drift
            // apart.
            EXPECT_EQ(log.count("WARNING: " + said), 1u) << "the log says it too";
            EXPECT_EQ(read(store, "Proxy.Port").intValue(), 81) << "what came before the damage is kept";
        }
    }
}

TEST_F(SettingsFileTest, OlderFileIsBackedUpAndAnnounced)
{
    StringTable::loadDefaultTables(nullptr); // the message comes from the string tables
    dir.write("old.qsi", settingsDocument("<Entry Name=\"Version\" Type=\"1\" Value=\"2\"/>"
                                          "<Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"81\"/>"));
    FakeHost host;
    SettingsStore store;
    // An older version is not a failure: the load returns true, and the backup and message come on
    // top.
    EXPECT_TRUE(serializeUserSettings(store, fileName("old.qsi"), false, 0xFFFFFFFFu, host));
    EXPECT_EQ(host.backups, 1);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(Hcy::GP::toUtf8(host.messages[0]),
              "Sorvane has converted your settings to the current version. A backup file has been generated in the "
              "backup/settings folder.");
    EXPECT_EQ(read(store, "Proxy.Port").intValue(), 81);   // values stay as read

    // A current file, or a first start, says nothing.
    SettingsVersion version;
    // writeSettings puts the current version, 3, into the store. Without it the file saved next
    // would carry the old 2 and be announced again when loaded.
    version.writeSettings(store);
    EXPECT_TRUE(store.isValid("Version"));
    EXPECT_TRUE(serializeUserSettings(store, fileName("new.qsi"), true, 0xFFFFFFFFu, host));
    SettingsStore again;
    EXPECT_TRUE(serializeUserSettings(again, fileName("new.qsi"), false, 0xFFFFFFFFu, host));
    EXPECT_EQ(read(again, "Version").intValue(), 3);
    FakeHost fresh;
    fresh.existed = false;
    SettingsStore first;
    serializeUserSettings(first, fileName("none.qsi"), false, 0xFFFFFFFFu, fresh);
    // The same host served the save and the load of the current file, so a count still at one
    // shows that neither made a backup.
    EXPECT_EQ(host.backups, 1);
    EXPECT_EQ(fresh.backups, 0);
    EXPECT_TRUE(fresh.messages.empty());
    // The missing file of the first start is the one load that failed, and it leaves a line in the
    // log only, not a message for the user.
    EXPECT_EQ(log.count("WARNING: Settings could not be serialized"), 1u);
}

// The start-up load backs a damaged file up (it lacks the current version):
// that backup is the copy kept, so the next save makes no second one, unless
// the backup failed.
TEST_F(SettingsFileTest, BackupOfADamagedUserFileCountsAsKeptAside)
{
    StringTable::loadDefaultTables(nullptr);
    for (bool backupWorks : {true, false}) {
        SCOPED_TRACE(backupWorks);
        const std::string leaf = backupWorks ? "backed.qsi" : "unbacked.qsi";
        // Taking off the four characters of .qsi gives the stem that a copy's name starts with,
        // for example backed.damaged-.
        const std::string stem = leaf.substr(0, leaf.size() - 4);
        dir.write(leaf, kHeader + "<HcyXML><SorvaneSettings><Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"81\"/>");
        FakeHost host;
        host.backupWorks = backupWorks;
        SettingsStore store;
        EXPECT_FALSE(serializeUserSettings(store, fileName(leaf), false, 0xFFFFFFFFu, host));
        EXPECT_EQ(host.backups, 1);
        // The save is where a second copy would appear. With a working backup the damage is
        // already dealt with; with a failed one it is still open, and the file is copied aside
        // before it is replaced.
        ASSERT_TRUE(serializeUserSettings(store, fileName(leaf), true, 0xFFFFFFFFu, host));
        EXPECT_EQ(namesStartingWith(stem + ".damaged-").size(), backupWorks ? 0u : 1u);
    }
}

// Of equal folder texts the last stays, the others keep their order; texts
// differing in case or a trailing separator are different folders.
TEST_F(SettingsFileTest, RepeatedMusicFoldersKeepTheirLastPlace)
{
    struct Case {
        std::vector<String> stored, kept;
    };
    const String a = W("/m/a"), b = W("/m/b"), c = W("/m/c");
    // In the first case the last a stands at index 2, c at 3 and the last b at 4, which gives a,
    // c, b. Keeping the first of each instead would give a, b, c.
    const Case cases[] = {
        {{a, b, a, c, b}, {a, c, b}},
        {{a, a, a}, {a}},
        {{a, b, W("/m/A"), W("/m/a/"), a}, {b, W("/m/A"), W("/m/a/"), a}},
        {{b, a, b, a, c}, {b, a, c}},
        {{a, b, c}, {a, b, c}},
        {{}, {}},
    };
    for (const Case& k : cases) {
        SettingsStore out;
        out.setValue("Browser.Dir.Music", SettingValue(k.stored), true);
        ASSERT_TRUE(out.save(fileName("m.qsi"), 0xFFFFFFFFu));
        FakeHost host;
        SettingsStore in;
        ASSERT_TRUE(serializeUserSettings(in, fileName("m.qsi"), false, 0xFFFFFFFFu, host));
        std::vector<String> folders;
        read(in, "Browser.Dir.Music").getStringList(folders);
        EXPECT_EQ(folders, k.kept) << k.stored.size() << " stored";
        // The shortened list still counts as read from the file, so it does not look like a
        // default afterwards.
        EXPECT_TRUE(in.isValid("Browser.Dir.Music"));
        // Once clean, the list stays as it is.
        EXPECT_FALSE(removeDuplicateMusicFolders(in));
    }
}

// Once the file is read, every observer of the settings rounds checks the
// store as read (a repair written back is what the load returns); a save
// checks nothing.
TEST_F(SettingsFileTest, AReadFileIsCheckedByTheObserversOfTheSettingsRounds)
{
    // Records the port it is shown and then repairs it to 8080. A checker that runs after another
    // one can thus be recognised by what it saw.
    struct Checker : IAppBaseSink {
        std::vector<int32_t> portsSeen;
        void onSettingsCheck(SettingsStore& store) override
        {
            SettingValue port;
            store.getValue("Proxy.Port", port);
            portsSeen.push_back(port.intValue());
            store.setValue("Proxy.Port", SettingValue(int32_t(8080)), true);
        }
    } first, second;
    SettingsStore out;
    out.setValue("Proxy.Port", SettingValue(int32_t(81)), true);
    ASSERT_TRUE(out.save(fileName("c.qsi"), 0xFFFFFFFFu));

    CallbackSink sinks;
    sinks.addSink(static_cast<IAppBaseSink*>(&first));
    sinks.addSink(static_cast<IAppBaseSink*>(&second));
    FakeHost host;
    host.sinks = &sinks;
    SettingsStore in;
    ASSERT_TRUE(serializeUserSettings(in, fileName("c.qsi"), false, 0xFFFFFFFFu, host));
    EXPECT_EQ(first.portsSeen, std::vector<int32_t>{81});
    EXPECT_EQ(second.portsSeen, std::vector<int32_t>{8080}) << "in the order they joined, each on the last one's repair";
    // The observers worked on the very store that was being loaded, so the value from the file,
    // 81, has been replaced by the repaired one.
    EXPECT_EQ(read(in, "Proxy.Port").intValue(), 8080);

    ASSERT_TRUE(serializeUserSettings(in, fileName("c.qsi"), true, 0xFFFFFFFFu, host));
    // The list would have grown to two entries if the save had called onSettingsCheck again.
    EXPECT_EQ(first.portsSeen.size(), 1u) << "saving checks nothing";
    sinks.removeSink(static_cast<IAppBaseSink*>(&second));
    sinks.removeSink(static_cast<IAppBaseSink*>(&first));
}

} // namespace
