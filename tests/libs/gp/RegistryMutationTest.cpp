// Damaged and crafted value stores ("values.hcyreg") put in the place of a
// store that holds a user's values: numbers, floats, texts with letters
// outside ASCII, an empty text, lists of texts, binary data, names with
// spaces, percent signs and control characters. The store is cut, has
// bytes flipped, dropped or inserted, lines dropped, doubled or swapped,
// types, hex data, escapes and the END count changed, and carriage returns,
// zeros and long lines put in. Every read of every value (numbers, floats,
// flags, texts, raw) must answer without reading outside its data (scripts/
// test runs this file under AddressSanitizer and UndefinedBehaviorSanitizer).
// A store refused as damaged reads as empty, is never changed by reads, and
// at the next write is moved aside byte for byte while a new store starts;
// an accepted store keeps, through a write, every value it held, each line
// the damage did not touch reading as it did, and what it writes back is a
// store in its own grammar that reads the same.

#include "libs/gp/Registry.h"

#include "tests/support/MutationSeries.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace Hcy::GP;
namespace fs = std::filesystem;

namespace {

const char* const kMachineKey = "Sorvane Atlas 2";
const char* const kUserKey = "Sorvane Atlas 2 2.1.2";

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// The second field of a value line: its escaped name.
std::string nameField(const std::string& line)
{
    const size_t a = line.find(' ');
    if (a == std::string::npos) return {};
    const size_t b = line.find(' ', a + 1);
    return b == std::string::npos ? std::string() : line.substr(a + 1, b - a - 1);
}

bool unescape(const std::string& text, std::string& name)
{
    name.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(uint8_t(text[i + 1])) || !std::isxdigit(uint8_t(text[i + 2])))
            return false;
        name += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return true;
}

struct Read {
    bool found = false;
    RegistryValueType type = RegistryValueType::None;
    std::vector<uint8_t> data;
    bool operator==(const Read&) const = default;
};

class RegistryMutationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every write of the store syncs it to its disk: in memory where the
        // machine has a memory file system, the hundreds of writes take a
        // second instead of a quarter of a minute.
        char shm[] = "/dev/shm/sorvane-registry-XXXXXX";
        if (::mkdtemp(shm)) {
            memory = shm;
            dir = memory;
        } else {
            dir = temp.path();
        }
        setUserStoreFolder((dir / "user").string());
        setMachineStoreFolder((dir / "machine").string());
        fs::create_directories(dir / "user");
        fs::create_directories(dir / "machine");
        Registry::open(kMachineKey, kUserKey);
    }
    void TearDown() override
    {
        Registry::close();
        setUserStoreFolder("");
        setMachineStoreFolder("");
        if (!memory.empty()) fs::remove_all(memory);
    }

    fs::path keyFolder() const { return dir / "user" / "Halcyra" / kUserKey; }
    fs::path store() const { return keyFolder() / "values.hcyreg"; }
    RegKeyHolder key() const
    {
        RegKeyHolder k;
        EXPECT_TRUE(k.open((dir / "user").string(), std::string("Software\\Halcyra\\") + kUserKey, RegKeyHolder::Read));
        return k;
    }
    std::vector<fs::path> aside() const
    {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(keyFolder()))
            if (e.path().filename().string().rfind("values.hcyreg.damaged-", 0) == 0) out.push_back(e.path());
        return out;
    }

    Read readRaw(const std::string& name) const
    {
        Read r;
        r.found = key().readRaw(name, r.type, r.data);
        return r;
    }

    // Every reader on the value: none may fault; the raw read is returned.
    Read readEverything(const std::string& name)
    {
        int32_t number = 0;
        float real = 0.0f;
        bool flag = false;
        String text;
        Registry::readNumber(name.c_str(), 7, number, 0);
        Registry::readValue(name.c_str(), 7, number, 2);
        Registry::readFloat(name.c_str(), 0.5f, real, 0);
        Registry::readBool(name.c_str(), true, flag, 0);
        Registry::readString(name.c_str(), "default", text, 2);
        const RegKeyHolder k = key();
        uint32_t dword = 0;
        k.readDword(name, dword);
        k.readString(name, text);
        RegistryKey byPath;
        if (byPath.open(Registry::productKeyPath(), RegistryKey::FlagRead | RegistryKey::FlagUser))
            byPath.readString(String(name.begin(), name.end()), text);
        Read r;
        r.found = k.readRaw(name, r.type, r.data);
        return r;
    }

    TestSupport::TempDir temp{TestSupport::TempDir::inMemory};
    fs::path memory;
    fs::path dir;
    // Each refused store says so on the debug channel too.
    TestSupport::DebugCapture quiet;
};

// The user's values, written through the registry itself.
void writeUsersValues()
{
    ASSERT_TRUE(Registry::writeNumber("Log.Verbosity", 3, 0));
    ASSERT_TRUE(Registry::writeNumber("Window.Left", -1200, 0));
    ASSERT_TRUE(Registry::writeFloat("Mixer.Crossfader Curve", 0.375f, 0));
    ASSERT_TRUE(Registry::writeBool("Dialogs.Hide Tips", true, 0));
    ASSERT_TRUE(Registry::writeString("Browser.Dir.Recordings", u"/home/dj/Aufnahmen/Übungen/", 0));
    ASSERT_TRUE(Registry::writeString("Skin.Name", u"", 0));
    ASSERT_TRUE(Registry::writeString("Artist 100% Mix", u"Ølstue 東京 ♫", 0));
    ASSERT_TRUE(Registry::writeString("Tab\tand\nline", u"x", 0));
    RegKeyHolder k;
    ASSERT_TRUE(k.open(userStoreFolder(), std::string("Software\\Halcyra\\") + kUserKey, RegKeyHolder::Write));
    ASSERT_TRUE(k.writeRaw("Recent.Folders", RegistryValueType::MultiString,
                           {'/', 0, 'a', 0, 0, 0, '/', 0, 'b', 0, 0, 0, 0, 0}));
    ASSERT_TRUE(k.writeRaw("Controller.Blob", RegistryValueType::Binary, {0, 1, 2, 0xFE, 0xFF}));
    ASSERT_TRUE(k.writeRaw("Path.Template", RegistryValueType::ExpandString, {'$', 0, 'H', 0, 0, 0}));
    ASSERT_TRUE(k.writeRaw("Odd.Text", RegistryValueType::String, {'a', 0, 'b'}));
    ASSERT_TRUE(k.writeRaw("Empty.Binary", RegistryValueType::Binary, {}));
}

void mutate(std::string& text, std::mt19937& rng)
{
    std::vector<std::string> lines = splitLines(text);
    auto anyLine = [&]() -> std::string& { return lines[rng() % lines.size()]; };
    switch (rng() % 14) {
    case 0: text.resize(rng() % text.size()); return;
    case 1:
        for (uint32_t i = 0, n = 1 + rng() % 4; i < n; ++i) text[rng() % text.size()] ^= char(1 + rng() % 255);
        return;
    case 2: text.erase(rng() % text.size(), 1 + rng() % 16); return;
    case 3: {
        static const char* const kInserts[] = {"\r", " ", "%", "%0", "%zz", "-", "\n", "END 3\n", "4 ", "ff"};
        const std::string what = rng() % 8 == 0 ? std::string(1, '\0') : kInserts[rng() % std::size(kInserts)];
        text.insert(rng() % (text.size() + 1), what);
        return;
    }
    case 4: lines.erase(lines.begin() + long(rng() % lines.size())); break;
    case 5: lines.insert(lines.begin() + long(rng() % lines.size()), anyLine()); break;
    case 6: std::swap(anyLine(), anyLine()); break;
    case 7: { // the type: another known, unknown, huge, negative, empty
        std::string& l = anyLine();
        static const char* const kTypes[] = {"0", "1", "2", "3", "4", "7", "5", "11", "4294967295", "4294967296",
                                             "-1", "", "04", "+4"};
        const size_t space = l.find(' ');
        if (space != std::string::npos) l = kTypes[rng() % std::size(kTypes)] + l.substr(space);
        break;
    }
    case 8: { // the data: odd, empty, "-", cut, grown, a non-hex digit
        std::string& l = anyLine();
        const size_t space = l.rfind(' ');
        if (space == std::string::npos) break;
        std::string data = l.substr(space + 1);
        switch (rng() % 6) {
        case 0: data += "0"; break;
        case 1: data.clear(); break;
        case 2: data = "-"; break;
        case 3: data = data.substr(0, rng() % (data.size() + 1)); break;
        case 4: data += std::string(2 * (1 + rng() % 300), "0123456789abcdef"[rng() % 16]); break;
        default:
            if (!data.empty()) data[rng() % data.size()] = "g-Z %"[rng() % 5];
            break;
        }
        l = l.substr(0, space + 1) + data;
        break;
    }
    case 9: { // the name: escapes of anything, broken escapes, empty
        std::string& l = anyLine();
        const std::string name = nameField(l);
        if (name.empty()) break;
        static const char* const kNames[] = {"%00", "%0a", "%", "%4", "%G0", "", "%25%25", "a%20b", "%ff%fe", "%2F..%2F"};
        const size_t at = l.find(' ') + 1;
        l = l.substr(0, at) + (rng() % 2 ? kNames[rng() % std::size(kNames)] : name + kNames[rng() % std::size(kNames)]) +
            l.substr(at + name.size());
        break;
    }
    case 10: { // the END count
        for (std::string& l : lines)
            if (l.rfind("END ", 0) == 0) {
                static const char* const kCounts[] = {"0", "1", "12", "13", "14", "-1", "", "18446744073709551616", "13 ", "+13", "1e1"};
                l = std::string("END ") + kCounts[rng() % std::size(kCounts)];
            }
        break;
    }
    case 11: // carriage returns, as an editor on another system saves
        for (std::string& l : lines)
            if (rng() % 3 == 0) l += "\r";
        break;
    case 12: // the header
        lines[0] = rng() % 2 ? "HCYREG 2" : rng() % 2 ? "HCYREG 1 " : "hcyreg 1";
        break;
    default:
        mutate(text, rng);
        mutate(text, rng);
        return;
    }
    text = joinLines(lines);
    if (rng() % 8 == 0 && !text.empty()) text.pop_back(); // no line feed at the end
}

TEST_F(RegistryMutationTest, DamagedStoresAreRefusedWholeOrKeepOnlyWellFormedValues)
{
    writeUsersValues();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const std::string good = TestSupport::TempDir::read(store());
    const std::vector<std::string> goodLines = splitLines(good);
    ASSERT_EQ(goodLines.size(), 15u);
    std::map<std::string, Read> users;
    for (const std::string& l : goodLines) {
        std::string name;
        if (unescape(nameField(l), name) && !name.empty()) users[name] = readEverything(name);
    }
    ASSERT_EQ(users.size(), 13u);

    const uint32_t seed = MutationSeries::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const int32_t mutations = MutationSeries::count(600);
    int32_t accepted = 0, refused = 0;
    for (int32_t n = 0; n < mutations; ++n) {
        std::string text = good;
        mutate(text, rng);
        SCOPED_TRACE("mutation " + std::to_string(n) + ": " + testing::PrintToString(text));
        std::ofstream(store(), std::ios::binary | std::ios::trunc) << text;

        // The names the store may hold: the user's, and every name field.
        std::vector<std::string> names;
        const std::vector<std::string> lines = splitLines(text);
        for (const std::string& l : lines) {
            std::string name;
            if (unescape(nameField(l), name) && !name.empty()) names.push_back(name);
        }
        for (const std::string& l : goodLines) {
            std::string name;
            if (unescape(nameField(l), name) && !name.empty()) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());

        std::map<std::string, Read> before;
        for (const std::string& name : names) before[name] = readEverything(name);
        ASSERT_EQ(TestSupport::TempDir::read(store()), text) << "a read changed the store";

        // The next write tells: a refused store is moved aside whole.
        ASSERT_TRUE(Registry::writeNumber("Probe", 1, 0));
        const std::vector<fs::path> moved = aside();
        if (!moved.empty()) {
            ++refused;
            ASSERT_EQ(moved.size(), 1u);
            EXPECT_EQ(TestSupport::TempDir::read(moved[0]), text);
            for (const auto& [name, read] : before) {
                EXPECT_FALSE(read.found) << name << " read from a refused store";
            }
            for (const std::string& name : names) {
                if (name != "Probe") {
                    EXPECT_FALSE(readRaw(name).found) << name;
                }
            }
            fs::remove(moved[0]);
        } else {
            ++accepted;
            // Every line the damage left whole, and alone under its name,
            // reads as the user wrote it.
            for (const std::string& l : goodLines) {
                std::string name;
                if (!unescape(nameField(l), name) || name.empty()) continue;
                const auto same = std::count_if(lines.begin(), lines.end(),
                                                [&](const std::string& m) { return nameField(m) == nameField(l); });
                if (same != 1 || std::find(lines.begin(), lines.end(), l) == lines.end()) continue;
                EXPECT_EQ(before[name], users[name]) << name;
            }
            // Only what a line states: each value read is spelled out by a
            // line of the store, and the store ends with its count.
            EXPECT_EQ(text.substr(text.size() - std::min<size_t>(text.size(), 1)), "\n");
            EXPECT_EQ(lines.back().rfind("END ", 0), 0u) << lines.back();
            for (const auto& [name, read] : before) {
                if (!read.found) continue;
                const bool stated = std::any_of(lines.begin() + 1, lines.end(), [&](const std::string& l) {
                    std::string lineName;
                    Read r;
                    r.found = true;
                    const size_t space = l.find(' ');
                    if (!unescape(nameField(l), lineName) || lineName != name || space == std::string::npos) return false;
                    r.type = RegistryValueType(std::strtoul(l.substr(0, space).c_str(), nullptr, 10));
                    const std::string hex = l.substr(l.rfind(' ') + 1);
                    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
                        r.data.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
                    return r == read;
                });
                EXPECT_TRUE(stated) << name;
            }
            // The write kept every value and wrote its own grammar back.
            const std::string written = TestSupport::TempDir::read(store());
            ASSERT_FALSE(written.empty());
            const std::vector<std::string> writtenLines = splitLines(written);
            EXPECT_EQ(writtenLines.front(), "HCYREG 1");
            EXPECT_EQ(written.back(), '\n');
            size_t values = 0;
            for (size_t i = 1; i + 1 < writtenLines.size(); ++i) {
                const std::string& l = writtenLines[i];
                EXPECT_EQ(std::count(l.begin(), l.end(), ' '), 2) << l;
                EXPECT_EQ(l.find_first_of(std::string("\r\t\0", 3)), std::string::npos) << l;
                ++values;
            }
            EXPECT_EQ(writtenLines.back(), "END " + std::to_string(values));
            for (const auto& [name, read] : before) {
                if (name != "Probe") {
                    EXPECT_EQ(readRaw(name), read) << name;
                }
            }
            Read probe = readRaw("Probe");
            EXPECT_TRUE(probe.found && probe.type == RegistryValueType::Dword);
        }
        ASSERT_FALSE(testing::Test::HasFailure());
    }
    EXPECT_GT(accepted, mutations / 10);
    EXPECT_GT(refused, mutations / 4);
}

} // namespace
