#pragma once
// What the end-to-end tests share about one run of the program: the user's
// root folder, a settings file that names the Null audio device, a run
// killed when a test stops half-way, and the main window once the start
// has completed.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/support/DrumPatterns.h"

#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace ProgramRun {

// The root folder a fresh home's first start makes.
inline fs::path rootOf(const User& user) { return user.home() / "Documents/Halcyra/Sorvane 2.1.2"; }

// One entry of the settings file, as the program writes it.
inline std::string settingsEntry(const std::string& name, int type, const std::string& value)
{
    return "<Entry Name=\"" + name + "\" Type=\"" + std::to_string(type) + "\" Value=\"" + value + "\"></Entry>\n";
}

// The settings file in `root` that names the Null audio device, written as
// a stream: what is streamed into it (settingsEntry's) comes after the
// device's entries, and the file ends when the writer goes, at the end of
// the statement that makes it:
//     NullDeviceSettings(root) << settingsEntry("Status.Deck Size", 5, "3;3");
class NullDeviceSettings {
public:
    explicit NullDeviceSettings(const fs::path& root) : m_out(made(root) / "Sorvane Settings.qsi")
    {
        m_out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
              << settingsEntry("Audio.DriverName", 3, "Null")
              << settingsEntry("Audio.DeviceName.Win", 3, "Null audio device");
    }
    ~NullDeviceSettings() { m_out << settingsEntry("Version", 1, "3") << "</SorvaneSettings></HcyXML>\n"; }
    NullDeviceSettings(const NullDeviceSettings&) = delete;
    NullDeviceSettings& operator=(const NullDeviceSettings&) = delete;
    template <class T>
    NullDeviceSettings& operator<<(const T& part)
    {
        m_out << part;
        return *this;
    }

private:
    static const fs::path& made(const fs::path& root)
    {
        fs::create_directories(root);
        return root;
    }
    std::ofstream m_out;
};

// A settings file in `root` that names the Null audio device, with the
// further entries `more`.
inline void writeNullDeviceSettings(const fs::path& root, const std::string& more = "")
{
    NullDeviceSettings(root) << more;
}
inline void writeNullDeviceSettings(const User& user, const std::string& more = "")
{
    writeNullDeviceSettings(rootOf(user), more);
}

// A track of a tenth of a second at a steady level (stereo, 16 bits,
// 44.1 kHz), its folder made: a row of a list, a file dropped or loaded.
inline bool writeShortTrack(const fs::path& path, float level = 0.1f)
{
    fs::create_directories(path.parent_path());
    return TestSupport::writeWav16(path.string(), TestSupport::StereoSamples(2 * 4410, level), 44100);
}

// A quiet 440 Hz tone of 60 seconds (mono, 16 bits, 44.1 kHz): a deck
// plays it throughout a test.
inline void writeTone(const fs::path& file)
{
    constexpr uint32_t rate = 44100, frames = rate * 60;
    std::ofstream out(file, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(frames * 2);
    std::vector<int16_t> pcm(frames);
    for (uint32_t i = 0; i < frames; ++i) pcm[i] = int16_t(1000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate));
    out.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
}

// A value of the settings file as the file holds it (not unescaped); empty
// when the file or the value is absent.
inline std::string storedSetting(const User& user, const std::string& name)
{
    const std::string text = readAll(rootOf(user) / "Sorvane Settings.qsi");
    const size_t at = text.find("Name=\"" + name + "\" Type=\"");
    if (at == std::string::npos) return "";
    const size_t value = text.find("Value=\"", at);
    if (value == std::string::npos) return "";
    const size_t end = text.find('"', value + 7);
    return end == std::string::npos ? "" : text.substr(value + 7, end - value - 7);
}

// The program gone at the end of a test that stopped half-way (asked to
// quit first: see endProgram).
struct Running {
    pid_t pid = -1;
    ~Running() { endProgram(pid); }
};

// The main window alone, once the log of `root` holds more than
// `completedBefore` completed starts and the splash has gone; none when the
// program ended first.
inline std::optional<ProgramScreen::Shown> startedMainWindow(ProgramScreen::Screen& screen, const fs::path& root,
                                                             pid_t pid, size_t completedBefore = 0)
{
    std::optional<ProgramScreen::Shown> found;
    eventually([&] {
        const std::vector<ProgramScreen::Shown> shown = screen.of(pid);
        const bool splash =
            std::any_of(shown.begin(), shown.end(), [](const ProgramScreen::Shown& w) { return w.splash; });
        found = screen.mainWindow(pid);
        const bool completed = occurrences(logText(root / "Sorvane.log"), "Start-up completed.") > completedBefore;
        return (completed && !splash && found) || !stillRuns(pid);
    });
    return stillRuns(pid) ? found : std::nullopt;
}
inline std::optional<ProgramScreen::Shown> startedMainWindow(ProgramScreen::Screen& screen, const User& user,
                                                             pid_t pid, size_t completedBefore = 0)
{
    return startedMainWindow(screen, rootOf(user), pid, completedBefore);
}

} // namespace ProgramRun
