// The program as a user installs it: `cmake --install` into a prefix of its
// own, and the Debian package cpack makes of the same rules, unpacked. Each
// installed program starts on a virtual display and finds its factory
// settings beside it, the desktop entry passes the desktop's own check, and
// the package depends only on packages that exist.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XvfbTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>

using namespace ProgramRun;

namespace {

const char* const kNoFactorySettings = "Could not locate factory settings folder";
const fs::path kFactorySettings = "share/sorvane/Factory Settings/2.1.2";

// A program found on PATH, or empty.
fs::path onPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((fs::path(folder) / name).c_str(), X_OK) == 0) return fs::path(folder) / name;
    return {};
}

struct ToolResult {
    int exit = -1;
    std::string output; // standard output
    std::string errors;
};

// Runs a tool to its end as the user. A package build on a busy machine may
// take minutes: the bound is five.
ToolResult runTool(const User& user, const std::string& name, std::vector<std::string> command)
{
    ToolResult result;
    const pid_t pid = user.run(name, "", std::move(command), false);
    if (pid <= 0) return result;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return result;
        }
        std::this_thread::sleep_for(20ms);
    }
    result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = readAll(user.out(name + ".out"));
    result.errors = readAll(user.out(name + ".err"));
    return result;
}

// Starts `program` as a fresh user on the display, waits until its start
// completed, quits it with SIGTERM (exit code 0) and answers its log.
// With `messages`, every window the program shows besides its main window
// is answered (closed) and its title kept: a program without its
// installation data says so in a message at the start ("... Please rerun
// the installer!") and goes on once the user has read it. Without it, the
// start must complete on its own.
std::string startAndQuit(const fs::path& program, const std::string& display,
                         std::vector<std::string>* messages = nullptr)
{
    User user;
    const pid_t pid = user.run("program", display, {program.string()}, false);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return {};
    const fs::path log = rootOf(user) / "Sorvane.log";
    ProgramScreen::Screen screen(display);
    const bool started = eventually([&] {
        const auto message = messages ? screen.message(pid) : std::nullopt;
        if (message) {
            messages->push_back(message->title);
            screen.askToClose(message->id);
        }
        return logText(log).find("Start-up completed.") != std::string::npos;
    });
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitForExit(pid), 0) << readAll(user.out("program.err"));
    EXPECT_TRUE(started) << program << ": " << logText(log) << readAll(user.out("program.err"));
    // The factory settings the start found were copied into the user's default settings.
    const fs::path installed = program.parent_path().parent_path() / kFactorySettings / "AutoConfig/audioautoconfig.xml";
    if (fs::exists(installed)) {
        EXPECT_EQ(readAll(rootOf(user) / "Settings/Default Settings/AutoConfig/audioautoconfig.xml"), readAll(installed))
            << program;
    }
    return logText(log);
}

// Width and height from a PNG file's header; 0 x 0 when it is no PNG.
std::pair<uint32_t, uint32_t> pngSize(const fs::path& file)
{
    const std::string bytes = readAll(file);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto at = [&](size_t i) {
        return uint32_t(uint8_t(bytes[i])) << 24 | uint32_t(uint8_t(bytes[i + 1])) << 16 |
               uint32_t(uint8_t(bytes[i + 2])) << 8 | uint32_t(uint8_t(bytes[i + 3]));
    };
    return {at(16), at(20)};
}

// The value of "Key=" in a desktop entry.
std::string entryValue(const std::string& entry, const std::string& key)
{
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

} // namespace

TEST(InstalledProgram, StartsWithTheFactorySettingsBesideItAndItsDesktopEntryIsValid)
{
    REQUIRE_XVFB(server);
    TestSupport::TempDir dir;
    // A prefix with a blank: every path the program makes of it stays whole.
    const fs::path prefix = dir.path() / "opt with space" / "sorvane";
    User tools;
    const ToolResult install = runTool(tools, "install", {SORVANE_CMAKE, "--install", SORVANE_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(install.exit, 0) << install.output << install.errors;

    const fs::path program = prefix / "bin/sorvane";
    EXPECT_EQ(::access(program.c_str(), X_OK), 0);
    for (const char* file : {"AutoConfig/audioautoconfig.xml", "AutoConfig/audioautoconfig.shash"})
        EXPECT_TRUE(fs::is_regular_file(prefix / kFactorySettings / file)) << file;
    // The effects controller's default mappings and presets, readable by all.
    for (const char* name : {"AB", "CD", "AC", "BD", "CDSmp", "Presets"}) {
        const fs::path file =
            prefix / kFactorySettings / "AutoConfig/Halcyra/Plexton Tarn/Atlas" / (std::string("Plexton Tarn - ") + name + ".qsi");
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_NE(fs::status(file).permissions() & fs::perms::others_read, fs::perms::none) << file;
    }
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/sorvane/Documentation/README.md"));
    // The manual the Help menu opens, by the name the program looks for.
    EXPECT_EQ(readAll(prefix / "share/sorvane/Documentation/Sorvane 2 Manual.pdf").substr(0, 5), "%PDF-");

    // The desktop entry: valid, naming the installed program and its icon.
    const fs::path entry = prefix / "share/applications/sorvane.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry));
    const fs::path validate = onPath("desktop-file-validate");
    ASSERT_FALSE(validate.empty()) << "desktop-file-validate (desktop-file-utils) is not installed";
    const ToolResult check = runTool(tools, "validate", {validate.string(), entry.string()});
    EXPECT_EQ(check.exit, 0);
    EXPECT_EQ(check.output + check.errors, "") << "no error, warning or hint";
    const std::string text = readAll(entry);
    EXPECT_EQ(entryValue(text, "Exec"), program.filename().string());
    const std::string categories = ";" + entryValue(text, "Categories");
    for (const char* category : {";AudioVideo;", ";Audio;"})
        EXPECT_NE(categories.find(category), std::string::npos) << categories;
    const fs::path icon = prefix / "share/icons/hicolor/64x64/apps" / (entryValue(text, "Icon") + ".png");
    EXPECT_EQ(pngSize(icon), (std::pair<uint32_t, uint32_t>(64, 64))) << icon;

    const std::string log = startAndQuit(program, server.display());
    EXPECT_EQ(occurrences(log, kNoFactorySettings), 0u) << log;

    // The program in the build tree finds the copy the build lays out there.
    const std::string buildLog = startAndQuit(SORVANE_PROGRAM, server.display());
    EXPECT_EQ(occurrences(buildLog, kNoFactorySettings), 0u) << buildLog;

    // The same program without its installation data says so: the checks
    // above look for the line the program writes.
    const fs::path alone = dir.path() / "alone/bin/sorvane";
    fs::create_directories(alone.parent_path());
    fs::copy_file(program, alone);
    std::vector<std::string> messages;
    const std::string aloneLog = startAndQuit(alone, server.display(), &messages);
    EXPECT_FALSE(messages.empty()) << "the missing audio configuration is said in a message";
    EXPECT_EQ(occurrences(aloneLog, std::string(kNoFactorySettings) + ": " + (dir.path() / "alone" / kFactorySettings).string()), 1u)
        << aloneLog;
}

TEST(DebianPackage, DependsOnPackagesThatExistHoldsTheInstallationAndItsProgramStarts)
{
    REQUIRE_XVFB(server);
    TestSupport::TempDir dir;
    User tools;
    const ToolResult pack = runTool(tools, "cpack",
                                    {SORVANE_CPACK, "--config", std::string(SORVANE_BUILD_DIR) + "/CPackConfig.cmake",
                                     "-G", "DEB", "-B", (dir.path() / "out").string()});
    ASSERT_EQ(pack.exit, 0) << pack.output << pack.errors;
    std::vector<fs::path> packages;
    for (const auto& file : fs::directory_iterator(dir.path() / "out"))
        if (file.path().filename().string().rfind("sorvane_2.1.2_", 0) == 0 && file.path().extension() == ".deb")
            packages.push_back(file.path());
    ASSERT_EQ(packages.size(), 1u) << "sorvane_<version>_<arch>.deb, as `apt install ./sorvane_*.deb` takes it";
    const std::string deb = packages.front().string();

    const fs::path dpkgDeb = onPath("dpkg-deb");
    ASSERT_FALSE(dpkgDeb.empty());
    auto field = [&](const char* name) {
        std::string value = runTool(tools, "field", {dpkgDeb.string(), "--field", deb, name}).output;
        while (!value.empty() && value.back() == '\n') value.pop_back();
        return value;
    };
    EXPECT_EQ(field("Package"), "sorvane");
    EXPECT_EQ(field("Version"), "2.1.2");
    std::string architecture = runTool(tools, "arch", {onPath("dpkg").string(), "--print-architecture"}).output;
    while (!architecture.empty() && architecture.back() == '\n') architecture.pop_back();
    EXPECT_EQ(field("Architecture"), architecture);
    EXPECT_EQ(field("Section"), "sound");
    EXPECT_NE(field("Recommends").find("libjack-jackd2-0"), std::string::npos) << "the Jack client library is loaded by name";

    // Every dependency is a package this machine has installed (it built
    // and linked the program): a name no package provides, such as the
    // private-interface name of a library, would leave the package
    // uninstallable.
    const std::string depends = field("Depends");
    std::vector<std::string> names{"-W", "-f=${Package}\n"};
    std::set<std::string> seen;
    std::istringstream entries(depends);
    for (std::string entry; std::getline(entries, entry, ',');) {
        std::istringstream words(entry);
        std::string name;
        words >> name; // the first alternative's name
        names.push_back(name);
        seen.insert(name);
    }
    for (const char* library : {"libc6", "libstdc++6", "libasound2", "libx11-6", "libxkbcommon0"})
        EXPECT_EQ(seen.count(library), 1u) << library << " in " << depends;
    // The libraries the MP4 and WMA readers load by name on first use are
    // declared too (their package names carry the major version).
    for (const std::string prefix : {"libavformat", "libavcodec", "libswresample"})
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const std::string& name) {
            return name.rfind(prefix, 0) == 0 && name.size() > prefix.size() && std::isdigit(name[prefix.size()]);
        })) << prefix << " in " << depends;
    names.insert(names.begin(), onPath("dpkg-query").string());
    const ToolResult query = runTool(tools, "query", names);
    EXPECT_EQ(query.exit, 0) << "Depends: " << depends << "\n" << query.errors;

    const std::string contents = runTool(tools, "contents", {dpkgDeb.string(), "--contents", deb}).output;
    for (const char* path : {"./usr/bin/sorvane", "./usr/share/applications/sorvane.desktop",
                             "./usr/share/icons/hicolor/64x64/apps/sorvane.png",
                             "./usr/share/sorvane/Documentation/Sorvane 2 Manual.pdf",
                             "./usr/share/sorvane/Factory Settings/2.1.2/AutoConfig/audioautoconfig.xml",
                             "./usr/share/sorvane/Factory Settings/2.1.2/AutoConfig/audioautoconfig.shash"})
        EXPECT_NE(contents.find(std::string(path) + "\n"), std::string::npos) << path << " in\n" << contents;

    // Unpacked as apt would place it, below a root of its own.
    const fs::path root = dir.path() / "root";
    ASSERT_EQ(runTool(tools, "extract", {dpkgDeb.string(), "--extract", deb, root.string()}).exit, 0);
    const std::string log = startAndQuit(root / "usr/bin/sorvane", server.display());
    EXPECT_EQ(occurrences(log, kNoFactorySettings), 0u) << log;
}
