#include "Base/Settings/SettingsImportExport.h"
#include "Base/Settings/SettingsStore.h"
#include "SettingsTestSupport.h"

#include <functional>
#include <map>
#include <set>

using Hcy::GP::String;
using Hcy::GP::W;
using SettingsTest::settingsDocument;

namespace {

// A scripted category dialog: records what the code set up, then lets the
// test's script change the boxes and accept or cancel.
class ScriptedDialog : public SelectSettingsCatsDialog {
public:
    struct Box {
        bool enabled = false;
        bool checked = false;
    };
    // Points into the FakeHost that created the dialog, as title does, so the host has to outlive
    // the dialog.
    std::map<int32_t, Box>* seen;
    std::function<void(std::map<int32_t, Box>&)> script;
    bool accept = true;
    String* title;
    std::map<int32_t, Box> boxes;

    // Indexing creates the box on first use, so boxes holds just the ids that the code under test
    // set up or a script added.
    void setItemEnabled(int32_t id, bool on) override { boxes[id].enabled = on; }
    void setItemChecked(int32_t id, bool on) override { boxes[id].checked = on; }
    // An id that was never set up reads as unchecked, and looking it up with find adds no entry.
    bool isItemChecked(int32_t id) const override
    {
        auto it = boxes.find(id);
        return it != boxes.end() && it->second.checked;
    }
    void run(const String& t) override
    {
        *title = t;
        *seen = boxes;
        // The snapshot above is taken first, so seen shows the boxes as offered and not as the
        // script left them. With no script the offered state stands, and the check is needed
        // because calling an empty std::function throws.
        if (script) script(boxes);
    }
    bool accepted() const override { return accept; }
};

class FakeHost : public SettingsImportExportHost {
public:
    // Keeps a reference to the folder, so dir must outlive the host.
    explicit FakeHost(const TestSupport::TempDir& dir) : m_dir(dir) {}
    std::string chosen;          // leaf under the folder; empty cancels
    bool acceptDialog = true;
    std::function<void(std::map<int32_t, ScriptedDialog::Box>&)> script;
    std::map<int32_t, ScriptedDialog::Box> offered;
    String title;
    std::vector<String> messages;
    std::vector<int32_t> fileDialogModes;
    int dialogs = 0;

    std::unique_ptr<SelectSettingsCatsDialog> createCategoryDialog() override
    {
        ++dialogs;
        auto d = std::make_unique<ScriptedDialog>();
        d->seen = &offered;
        d->script = script;
        d->accept = acceptDialog;
        d->title = &title;
        return d;
    }
    bool showFileDialog(int32_t mode, Hcy::GP::FileName& file) override
    {
        // Recorded before the cancel check, so a cancelled file dialog still leaves its mode here.
        fileDialogModes.push_back(mode);
        // rfind with position 0 matches only at the start, so this checks that the proposed path
        // begins with the settings folder.
        EXPECT_EQ(Hcy::GP::toUtf8(file.fullPath()).rfind(m_dir.str(), 0), 0u);
        if (chosen.empty()) return false;
        file = Hcy::GP::FileName(W((m_dir / chosen).string()));
        return true;
    }
    Hcy::GP::FileName userSettingsFolder() override { return Hcy::GP::FileName(W(m_dir.str() + "/")); }
    Hcy::GP::FileType* settingsFileType() override { return nullptr; }
    void showMessageDialogDefault(const String& text) override { messages.push_back(text); }

private:
    const TestSupport::TempDir& m_dir;
};

class SettingsImportExportTest : public SettingsTest::SettingsFixture {
protected:
    // Collects entry names by plain text search, without parsing the XML. For Name="Version" found
    // at 0, pos moves to 6, the closing quote is at 13, and 7 characters are taken. Being a set,
    // it would hide a name written twice.
    std::set<std::string> keysIn(const std::string& leaf)
    {
        std::set<std::string> keys;
        std::string text = TestSupport::TempDir::read(dir / leaf);
        size_t pos = 0;
        while ((pos = text.find("Name=\"", pos)) != std::string::npos) {
            pos += 6;
            keys.insert(text.substr(pos, text.find('"', pos) - pos));
        }
        return keys;
    }
};

TEST_F(SettingsImportExportTest, BoxMap)
{
    SettingsImportExport ie;
    // Box 12 stands for two mask bits, 0x80 and 0x40, while the others have one bit each.
    std::map<int32_t, uint32_t> expected{{3, 0x1},  {4, 0x4},   {7, 0x8},   {8, 0x10},  {9, 0x20},
                                         {10, 0x40000000}, {11, 0x100}, {12, 0xC0}, {13, 0x200}, {14, 0x2}};
    EXPECT_EQ(ie.itemToMask(), expected);
    // Categories 28 and 29 must have no box, so a user can't pick them in the dialog.
    EXPECT_EQ(ie.categoryToItem().count(28), 0u);
    EXPECT_EQ(ie.categoryToItem().count(29), 0u);
}

TEST_F(SettingsImportExportTest, ExportWithOnlyGuiLayoutWritesViewKeysAndVersion)
{
    FakeHost host(dir);
    // Given without an extension; the keys are read back from export.qsi, so the export has to
    // append it.
    host.chosen = "export";
    host.script = [](auto& boxes) {
        // Unticks the boxes that were ticked by default, leaving box 4 as the single selection.
        for (auto& [id, box] : boxes) box.checked = (id == 4);
    };
    SettingsStore store;
    store.setValue("Version", SettingValue(int32_t(3)), true);
    SettingsImportExport ie;
    ASSERT_TRUE(ie.exportSettings(host, store));
    EXPECT_EQ(Hcy::GP::toUtf8(host.title), "Select Categories to Export");
    // Every box enabled; folders, network, audio and MIDI clock unchecked.
    for (int32_t id : {3, 4, 7, 8, 9, 10, 11, 12, 13, 14}) {
        // If an id was never offered, indexing inserts a disabled box, so this check fails for it.
        EXPECT_TRUE(host.offered[id].enabled) << id;
        EXPECT_EQ(host.offered[id].checked, id != 7 && id != 8 && id != 9 && id != 12) << id;
    }
    EXPECT_EQ(host.fileDialogModes, std::vector<int32_t>{1});
    std::set<std::string> keys = keysIn("export.qsi");
    // This test sets only Version on the store, so the view keys have to be written without having
    // been set here.
    EXPECT_EQ(keys.size(), 30u);   // 29 view keys + Version
    EXPECT_TRUE(keys.count("Version"));
    EXPECT_TRUE(keys.count("Gui.Layouts2"));
    EXPECT_FALSE(keys.count("Proxy.Mode"));
}

TEST_F(SettingsImportExportTest, ExportNeverCarriesThePassword)
{
    FakeHost host(dir);
    host.chosen = "net.qsi";
    // Box 8 is offered unchecked, so without this tick no network key would be exported and the
    // password check would prove nothing.
    host.script = [](auto& boxes) { boxes[8].checked = true; };
    SettingsStore store;
    store.setValue("Broadcast.IcecastServer.Password", SettingValue(W("hunter2")), true);
    store.setValue("Broadcast.IcecastServer.Address", SettingValue(W("radio.example")), true);
    SettingsImportExport ie;
    ASSERT_TRUE(ie.exportSettings(host, store));
    std::set<std::string> keys = keysIn("net.qsi");
    // Shows that the category really was written, so the missing password is a deliberate omission
    // and not an empty export.
    EXPECT_TRUE(keys.count("Broadcast.IcecastServer.Address"));
    EXPECT_FALSE(keys.count("Broadcast.IcecastServer.Password"));
    // Searches the whole text, which also catches the value stored under some other name.
    EXPECT_EQ(TestSupport::TempDir::read(dir / "net.qsi").find("hunter2"), std::string::npos);
    // The source store keeps it.
    EXPECT_TRUE(store.isValid("Broadcast.IcecastServer.Password"));
}

TEST_F(SettingsImportExportTest, CancelledDialogsChangeNothing)
{
    SettingsImportExport ie;
    SettingsStore store;
    FakeHost cancelCategories(dir);
    cancelCategories.acceptDialog = false;
    cancelCategories.chosen = "x.qsi";
    EXPECT_FALSE(ie.exportSettings(cancelCategories, store));
    // Cancelling the categories ends the export before a file is asked for, even though this host
    // had one ready.
    EXPECT_TRUE(cancelCategories.fileDialogModes.empty());

    // The category dialog is accepted by default here, and the empty chosen is what cancels.
    FakeHost cancelFile(dir);
    EXPECT_FALSE(ie.exportSettings(cancelFile, store));
    EXPECT_FALSE(ie.importSettings(cancelFile, store, 0xFFFFFFFFu));
    // Import asks for the file first, so cancelling there never creates a category dialog.
    EXPECT_EQ(cancelFile.dialogs, 1);   // only the export's category dialog
    EXPECT_FALSE(std::filesystem::exists(dir / "x.qsi"));
}

TEST_F(SettingsImportExportTest, FailedExportWriteIsReported)
{
    FakeHost host(dir);
    // The parent folders don't exist, so the file can't be created. Both dialogs are accepted,
    // which means the false result comes from the write and not from a cancel.
    host.chosen = "no/such/folder/x";
    SettingsImportExport ie;
    SettingsStore store;
    EXPECT_FALSE(ie.exportSettings(host, store));
}

TEST_F(SettingsImportExportTest, ImportOffersOnlyCategoriesPresent)
{
    // Six entries, but only four boxes become enabled: the two DeviceIO entries give 3 and 14, the
    // folder gives 7 and OSC gives 12. The window size and Version enable none, so box 4 stays
    // disabled although a View key is present.
    dir.write("maps.qsi", settingsDocument("<Entry Name=\"DeviceIO.Config.Keyboard\" Type=\"3\" Value=\"kb\"/>"
                                           "<Entry Name=\"DeviceIO.Config.Controller\" Type=\"3\" Value=\"ctl\"/>"
                                           "<Entry Name=\"Browser.Dir.Loops\" Type=\"3\" Value=\"/loops\"/>"
                                           "<Entry Name=\"Sync.OSC.SendControlsTo\" Type=\"3\" Value=\"osc\"/>"
                                           "<Entry Name=\"View.Window.Size.X\" Type=\"1\" Value=\"640\"/>"
                                           "<Entry Name=\"Version\" Type=\"1\" Value=\"3\"/>"));
    FakeHost host(dir);
    host.chosen = "maps.qsi";
    // The user also ticks the MIDI clock box (OSC comes with it).
    host.script = [](auto& boxes) { boxes[12].checked = true; };
    SettingsStore store;
    SettingsImportExport ie;
    ASSERT_TRUE(ie.importSettings(host, store, 0xFFFFFFFFu));
    EXPECT_EQ(Hcy::GP::toUtf8(host.title), "Select Categories to Import");
    EXPECT_EQ(host.fileDialogModes, std::vector<int32_t>{0});
    // Box has no equality operator, so the states are copied into pairs that the maps can compare.
    std::map<int32_t, std::pair<bool, bool>> offered;
    for (auto& [id, box] : host.offered) offered[id] = {box.enabled, box.checked};
    std::map<int32_t, std::pair<bool, bool>> expected{
        {3, {true, true}},   {14, {true, true}},  {7, {true, false}},  {12, {true, false}}, {4, {false, false}},
        {8, {false, false}}, {9, {false, false}}, {10, {false, false}}, {11, {false, false}}, {13, {false, false}}};
    EXPECT_EQ(offered, expected);

    SettingValue v;
    ASSERT_TRUE(store.tryGetValue("DeviceIO.Config.Keyboard", v));
    EXPECT_EQ(v.text(), W("kb"));
    ASSERT_TRUE(store.tryGetValue("Sync.OSC.SendControlsTo", v));
    EXPECT_FALSE(store.isValid("Browser.Dir.Loops"));       // offered unchecked
    store.getValue("View.Window.Size.X", v);
    // The file says 640, so 1024 shows that the store's own value won.
    EXPECT_EQ(v.intValue(), 1024);                          // this computer's: never imported
    ASSERT_TRUE(store.tryGetValue("Version", v));
    EXPECT_EQ(v.intValue(), 3);
}

TEST_F(SettingsImportExportTest, UnreadableImports)
{
    SettingsImportExport ie;
    SettingsStore store;
    store.setValue("Proxy.Port", SettingValue(int32_t(5)), true);
    for (const char* leaf : {"old.QKS", "old.qks", "bad.qsi"}) {
        // The entry itself is well formed, but neither enclosing element is closed, so parsing
        // fails after a usable value has gone by.
        dir.write(leaf, std::string("<HcyXML><SorvaneSettings><Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"9\"/>"));
        FakeHost host(dir);
        host.chosen = leaf;
        // Cleared on each pass so that the count of 1 below applies to this file alone.
        log.clear();
        EXPECT_FALSE(ie.importSettings(host, store, 0xFFFFFFFFu)) << leaf;
        EXPECT_EQ(host.dialogs, 0);
        EXPECT_EQ(log.count("WARNING: error while parsing settings file on import"), 1u);
        // True for both spellings, so the extension must be recognised in upper and lower case.
        // Only those files bring up a message; a damaged .qsi file is just logged.
        bool qks = std::string(leaf).find(".qsi") == std::string::npos;
        ASSERT_EQ(host.messages.size(), qks ? 1u : 0u) << leaf;
        if (qks) {
            EXPECT_EQ(Hcy::GP::toUtf8(host.messages[0]),
                      "Import of Controller Setting files from previous versions of Sorvane is not supported");
        }
    }
    SettingValue v;
    store.getValue("Proxy.Port", v);
    // Still 5 and not the 9 in the files, so a failed parse must not pass on the entries read
    // before the error.
    EXPECT_EQ(v.intValue(), 5);
}

// An export over a file that an import could not read keeps that file aside
// first: the user may still want what it holds.
TEST_F(SettingsImportExportTest, ExportOverAFileTheImportCouldNotReadKeepsItAside)
{
    const std::string damaged = "<HcyXML><SorvaneSettings><Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"9\"/>";
    dir.write("mine.qsi", damaged);
    SettingsImportExport ie;
    SettingsStore store;
    FakeHost importing(dir);
    importing.chosen = "mine.qsi";
    EXPECT_FALSE(ie.importSettings(importing, store, 0xFFFFFFFFu));

    FakeHost exporting(dir);
    // Resolves to mine.qsi once the extension is added, the same file the import has just failed
    // to read.
    exporting.chosen = "mine";
    ASSERT_TRUE(ie.exportSettings(exporting, store));
    std::vector<std::string> aside;
    // Only the start of the kept file's name is matched; what follows the dash is left open.
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("mine.damaged-", 0) == 0) aside.push_back(e.path().string());
    // Has to be an ASSERT, since aside[0] is read next.
    ASSERT_EQ(aside.size(), 1u);
    // The kept file must match the damaged text exactly, while mine.qsi now holds the new export.
    EXPECT_EQ(TestSupport::TempDir::read(aside[0]), damaged);
    EXPECT_NE(TestSupport::TempDir::read(dir / "mine.qsi"), damaged);
}

TEST_F(SettingsImportExportTest, CancelledImportLeavesTheStore)
{
    dir.write("p.qsi", settingsDocument("<Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"9\"/>"));
    FakeHost host(dir);
    host.chosen = "p.qsi";
    // The file is readable and gets chosen, so the cancel happens at the category dialog. Nothing
    // may reach the store before that dialog is accepted.
    host.acceptDialog = false;
    SettingsStore store;
    SettingsImportExport ie;
    EXPECT_FALSE(ie.importSettings(host, store, 0xFFFFFFFFu));
    EXPECT_FALSE(store.isValid("Proxy.Port"));
}

} // namespace
