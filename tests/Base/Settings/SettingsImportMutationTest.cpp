// Damaged and crafted settings files against the import: a settings file
// written here from a store with the values users have (texts with markup
// characters and letters outside ASCII, numbers, flags, lists of folders,
// effects and shortcuts, a controller mapping text, the version) cut, with
// bytes flipped, with values, types and names set to extremes (huge and
// negative numbers, long texts, list separators, unknown types and keys),
// and with entries removed, doubled or moved out of their element. Every
// import must end and answer, never read outside its data (scripts/test runs
// this file under AddressSanitizer and UndefinedBehaviorSanitizer); a
// refused file leaves the user's settings exactly as they were; an accepted
// one leaves only registered keys, each with its key's type and a text no
// longer than the key allows, and the result saves and reads back the same.

#include "Base/Settings/SettingsImportExport.h"

#include "Base/Settings/SettingsStore.h"
#include "SettingsTestSupport.h"
#include "tests/support/MutationSeries.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

// The category dialog as a user answers it: every offered box ticked.
class TickAllDialog : public SelectSettingsCatsDialog {
public:
    void setItemEnabled(int32_t id, bool on) override { m_enabled[id] = on; }
    void setItemChecked(int32_t, bool) override {}
    bool isItemChecked(int32_t id) const override
    {
        auto it = m_enabled.find(id);
        return it != m_enabled.end() && it->second;
    }
    void run(const String&) override {}
    bool accepted() const override { return true; }

private:
    std::map<int32_t, bool> m_enabled;
};

class Host : public SettingsImportExportHost {
public:
    explicit Host(const TestSupport::TempDir& dir) : m_dir(dir) {}
    std::string chosen;
    std::unique_ptr<SelectSettingsCatsDialog> createCategoryDialog() override
    {
        return std::make_unique<TickAllDialog>();
    }
    bool showFileDialog(int32_t, Hcy::GP::FileName& file) override
    {
        file = Hcy::GP::FileName(W((m_dir / chosen).string()));
        return true;
    }
    Hcy::GP::FileName userSettingsFolder() override { return Hcy::GP::FileName(W(m_dir.str() + "/")); }
    Hcy::GP::FileType* settingsFileType() override { return nullptr; }
    void showMessageDialogDefault(const String&) override {}

private:
    const TestSupport::TempDir& m_dir;
};

// Every registered key's value in the store, as comparable text. Without the
// valid flags, floats as a file holds them (six digits: a float read back
// from a file is the nearest to what was written, not the value saved).
std::string snapshot(const SettingsStore& store, bool withValidFlags = true)
{
    std::string out;
    SettingsKeyRegistry::instance().forEach([&](const std::string& key, const SettingsKeyInfo&) {
        if (!store.holds(key)) return;
        SettingValue v;
        store.getValue(key, v);
        uint32_t bits = 0;
        const float f = v.floatValue();
        std::memcpy(&bits, &f, 4);
        out += key + "=" + std::to_string(v.type()) + ":" + (!withValidFlags ? "" : v.isValid() ? "v" : "-") + ":" +
               (v.isTextType()                                   ? Hcy::GP::toUtf8(v.text())
                : !withValidFlags && v.type() == SettingValue::TypeFloat ? SettingValue::formatFloat(f)
                                                                          : std::to_string(v.intValue()) + "/" + std::to_string(bits)) +
               "\n";
    });
    return out;
}

class SettingsImportMutationTest : public SettingsTest::SettingsFixture {
protected:
    // The file a user passes on: written by the export path from a store
    // holding values of every type.
    std::string authoredFile()
    {
        SettingsStore source;
        source.setValue("Version", SettingValue(int32_t(3)), true);
        source.setValue("View.Font", SettingValue(W("Sans <Bold> & \"Wide\" \u00e9\u4e2d")), true);
        source.setValue("View.FontSize", SettingValue(int32_t(17)), true);
        source.setValue("Browser.SplitterRatio", SettingValue(0.375f), true);
        source.setValue("Misc.Fullscreen.OnStartup", SettingValue(true), true);
        source.setValue("Mixer.Headroom", SettingValue(-3.5f), true);
        source.setValue("Deck.Default.Zoom", SettingValue(-1.25f), true);
        source.setValue("Browser.Dir.Music",
                        SettingValue(std::vector<String>{W("/home/dj/Music/"), W("/media/usb/Crates;2/"),
                                                         W("C:\\old\\path"), W("/home/dj/M\u00fcsik/")}),
                        true);
        source.setValue("Audio.FX.Selection", SettingValue(std::vector<int32_t>{3, 7, 12, 0, -1, 42}), true);
        source.setValue("Browser.Shortcuts", SettingValue(std::vector<String>{W("Party"), W(""), W("Sets/2026")}), true);
        source.setValue("DeviceIO.Config.Controller", SettingValue(W("ID 100 TYPE 4 MODE 1 CHANNEL 2 CC 7")), true);
        source.setValue("Gui.Layouts", SettingValue(W("Essential;Extended;Mixer")), true);
        source.setValue("Gui.Layouts.Version", SettingValue(int32_t(2)), true);
        EXPECT_TRUE(source.loadOrSave(fileName("authored.qsi"), true, 0xFFFFFFFFu));
        return TestSupport::TempDir::read(dir / "authored.qsi");
    }

    // The user's own settings, other values than the file's.
    static void userSettings(SettingsStore& store)
    {
        store.setValue("Version", SettingValue(int32_t(3)), true);
        store.setValue("View.FontSize", SettingValue(int32_t(12)), true);
        store.setValue("Mixer.Headroom", SettingValue(-6.0f), true);
        store.setValue("Browser.Dir.Music", SettingValue(std::vector<String>{W("/mine/")}), true);
        store.setValue("Gui.Layouts", SettingValue(W("Mine")), true);
    }

    // Imports `text` over the user's settings; checks what must hold for
    // every file. True when the import was accepted.
    bool importOver(const std::string& text)
    {
        dir.write("import.qsi", text);
        Host host(dir);
        host.chosen = "import.qsi";
        SettingsStore store;
        userSettings(store);
        const std::string before = snapshot(store);
        SettingsImportExport ie;
        const bool accepted = ie.importSettings(host, store, 0xFFFFFFFFu);
        if (!accepted) {
            EXPECT_EQ(snapshot(store), before) << "a refused file changes nothing";
            return false;
        }
        const SettingsKeyRegistry& registry = SettingsKeyRegistry::instance();
        registry.forEach([&](const std::string& key, const SettingsKeyInfo& info) {
            if (!store.holds(key)) return;
            SettingValue v;
            store.getValue(key, v);
            EXPECT_EQ(v.type(), info.defaultValue.type()) << key;
            if (v.isTextType()) {
                EXPECT_LE(v.text().size(), info.maxTextLength) << key;
            }
        });
        const std::string after = snapshot(store);
        EXPECT_EQ(store.size(), size_t(std::count(after.begin(), after.end(), '\n'))) << "only registered keys";
        // What was accepted saves and reads back the same (every value a
        // save writes reads back valid).
        EXPECT_TRUE(store.loadOrSave(fileName("again.qsi"), true, 0xFFFFFFFFu));
        SettingsStore again;
        again.stampVersion();
        EXPECT_TRUE(again.loadOrSave(fileName("again.qsi"), false, 0xFFFFFFFFu));
        EXPECT_EQ(snapshot(again, false), snapshot(store, false));
        return true;
    }
};

// The texts a crafted file puts where a value, a type or a name is read.
std::string extremeText(std::mt19937& random)
{
    static const std::vector<std::string> texts = {
        "", "0", "-1", "1", "2", "3", "4", "5", "6", "7", "8", "-2", "99", "2147483647", "-2147483648",
        "2147483648", "99999999999999999999", "-99999999999999999999", "1e39", "-1e39", "1e-50", "nan", "inf",
        "-inf", "0x7fffffff", " 12 ", "1.5", "3.4028235e38", ";", ";;;;;;;;", "\\", "\\b\\s\\x", "&amp;&lt;&#0;",
        "&#xFFFF;", "&#x10FFFF;", "\xc3\x28", "\xed\xa0\x80", "Version", "Gui.Layouts", "Unknown.Key",
        "View.Window.Size.X", "Broadcast.IcecastServer.Password"};
    const uint32_t pick = random() % (texts.size() + 3);
    if (pick < texts.size()) return texts[pick];
    // Long texts: at the text limit, above it, and a long list.
    if (pick == texts.size()) return std::string((32u << 10) + 1, 'a');
    if (pick == texts.size() + 1) return std::string(40000, ';');
    std::string list;
    for (int i = 0; i < 20000; ++i) list += std::to_string(int32_t(random())) + ";";
    return list;
}

// Replaces the text of the `n`th attribute `name="..."` (wrapping around).
void replaceAttribute(std::string& text, const std::string& name, size_t n, const std::string& value)
{
    std::vector<size_t> starts;
    const std::string open = name + "=\"";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1))
        starts.push_back(at + open.size());
    if (starts.empty()) return;
    const size_t start = starts[n % starts.size()];
    const size_t end = text.find('"', start);
    if (end == std::string::npos) return;
    text.replace(start, end - start, value);
}

// The `n`th entry element (wrapping around) as [start, end).
bool entrySpan(const std::string& text, size_t n, size_t& start, size_t& end)
{
    std::vector<size_t> starts;
    for (size_t at = text.find("<Entry"); at != std::string::npos; at = text.find("<Entry", at + 1))
        starts.push_back(at);
    if (starts.empty()) return false;
    start = starts[n % starts.size()];
    const size_t close = text.find("</Entry>", start);
    const size_t selfClose = text.find("/>", start);
    end = std::min(close == std::string::npos ? text.size() : close + 8,
                   selfClose == std::string::npos ? text.size() : selfClose + 2);
    return true;
}

std::string mutate(const std::string& original, std::mt19937& random)
{
    std::string t = original;
    const int32_t edits = 1 + int32_t(random() % 3);
    for (int32_t e = 0; e < edits && !t.empty(); ++e) {
        switch (random() % 8) {
        case 0: t.resize(random() % t.size()); break;
        case 1:
            for (int32_t n = 1 + int32_t(random() % 4); n > 0; --n) t[random() % t.size()] ^= char(1u << (random() % 8));
            break;
        case 2:
        case 3: replaceAttribute(t, "Value", random(), extremeText(random)); break;
        case 4: replaceAttribute(t, "Type", random(), extremeText(random)); break;
        case 5: replaceAttribute(t, "Name", random(), extremeText(random)); break;
        case 6: { // an entry removed or doubled
            size_t start = 0, end = 0;
            if (!entrySpan(t, random(), start, end)) break;
            if (random() % 2)
                t.erase(start, end - start);
            else
                t.insert(start, t.substr(start, end - start));
            break;
        }
        default: { // an entry moved outside the settings element or into another entry
            size_t start = 0, end = 0;
            if (!entrySpan(t, random(), start, end)) break;
            const std::string entry = t.substr(start, end - start);
            t.erase(start, end - start);
            size_t to = random() % 2 ? t.find("<HcyXML>") : t.find("<Entry");
            if (to == std::string::npos) break;
            to = t.find('>', to);
            if (to != std::string::npos) t.insert(to + 1, entry);
            break;
        }
        }
    }
    return t;
}

TEST_F(SettingsImportMutationTest, DamagedSettingsFilesImportSafely)
{
    const std::string original = authoredFile();
    ASSERT_GT(original.size(), 500u);
    ASSERT_TRUE(importOver(original));

    const uint32_t seed = MutationSeries::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const int32_t count = MutationSeries::count(300);
    int32_t accepted = 0;
    for (int32_t n = 0; n < count; ++n) {
        SCOPED_TRACE(n);
        if (importOver(mutate(original, random))) ++accepted;
        if (::testing::Test::HasFailure()) return;
    }
    std::printf("settings files accepted %d, refused %d\n", accepted, count - accepted);
    if (count >= 300) {
        EXPECT_GT(accepted, count / 10);
        EXPECT_LT(accepted, count - count / 10);
    }
}

} // namespace
