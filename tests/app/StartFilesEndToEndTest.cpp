// The program started on the files of a user whose folders were left in a
// bad state: one file of a normal first run cut short, emptied, zeroed,
// turned into a folder, made unreadable, replaced by a dangling link or by
// garbage, as a power loss, a full disk or a sync tool leaves them. Each
// start must complete, keep the log readable and leave the user's other
// files as they were; the settings and the collection, which the program
// writes back at quit, are not replaced by what it made up in their place.

#include "tests/app/ProgramRun.h"
#include "tests/support/XvfbTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace ProgramRun;

namespace {

fs::path rootOf(const User& user) { return user.home() / "Documents/Halcyra/Sorvane 2.1.2"; }

enum class Damage { Cut, Empty, Zeroed, Folder, Unreadable, DanglingLink, Garbage };

const char* nameOf(Damage damage)
{
    switch (damage) {
    case Damage::Cut: return "cut";
    case Damage::Empty: return "empty";
    case Damage::Zeroed: return "zeroed";
    case Damage::Folder: return "a folder";
    case Damage::Unreadable: return "unreadable";
    case Damage::DanglingLink: return "a dangling link";
    case Damage::Garbage: return "garbage";
    }
    return "?";
}

// The files a first run leaves, relative to the home folder.
struct UserFile {
    const char* name;
    fs::path relative;
    bool keptWhenDamaged; // the program writes it back at quit, but never over a file it could not read
};

std::vector<UserFile> userFiles()
{
    const fs::path root = "Documents/Halcyra/Sorvane 2.1.2";
    return {
        {"settings", root / "Sorvane Settings.qsi", true},
        {"collection", root / "collection.kxl", true},
        {"audio configuration", root / "Settings/Default Settings/AutoConfig/audioautoconfig.xml", false},
        {"audio configuration hash", root / "Settings/Default Settings/AutoConfig/audioautoconfig.shash", false},
        {"registry values", ".config/Halcyra/Sorvane Atlas 2 2.1.2/values.hcyreg", false},
        {"log", root / "Sorvane.log", false},
    };
}

std::string contentOf(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return "<not a file>";
    return readAll(path);
}

void damage(const fs::path& file, Damage how, std::mt19937& random)
{
    const auto size = fs::file_size(file);
    switch (how) {
    case Damage::Cut: fs::resize_file(file, size / 2 | 1); break; // an odd length cuts a UTF-16 unit too
    case Damage::Empty: fs::resize_file(file, 0); break;
    case Damage::Zeroed: std::ofstream(file, std::ios::binary) << std::string(size, '\0'); break;
    case Damage::Folder:
        fs::remove(file);
        fs::create_directory(file);
        break;
    case Damage::Unreadable: fs::permissions(file, fs::perms::none); break;
    case Damage::DanglingLink:
        fs::remove(file);
        fs::create_symlink(file.parent_path() / "gone" / file.filename(), file);
        break;
    case Damage::Garbage: {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = char(random() & 0xFF);
        std::ofstream(file, std::ios::binary) << bytes;
        break;
    }
    }
}

// The text of a log written in UTF-16LE (every line of ours is ASCII).
std::string logText(const fs::path& path)
{
    const std::string raw = readAll(path);
    std::string text;
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
        if (raw[i + 1] == 0) text += raw[i];
    return text;
}

bool startCompleted(const User& user)
{
    return logText(rootOf(user) / "Sorvane.log").find("Start-up completed.") != std::string::npos;
}

// Starts, waits for the completed start and ends the program the way a
// session's end does; what went wrong, empty when nothing did.
std::string runOnce(const User& user, const std::string& name, const std::string& display,
                    const std::function<std::string()>& whileRunning = {})
{
    const pid_t pid = user.start(name, display);
    if (pid <= 0) return "could not start the program";
    std::string problem;
    if (!eventually([&] { return startCompleted(user) || !stillRuns(pid); }) || !startCompleted(user))
        problem = "the start never completed: " + logText(rootOf(user) / "Sorvane.log") + readAll(user.out(name + ".err"));
    if (problem.empty() && whileRunning) problem = whileRunning();
    ::kill(pid, SIGTERM);
    const int code = waitForExit(pid);
    if (code != 0 && code != 128 + SIGTERM && problem.empty())
        problem = "it ended with " + std::to_string(code) + ": " + readAll(user.out(name + ".err"));
    return problem;
}

struct Case {
    UserFile file;
    Damage how;
};

} // namespace

TEST(SorvaneStartFiles, EachDamagedFileOfAFirstRunLeavesAStartThatCompletesAndTheOtherFilesAsTheyWere)
{
    REQUIRE_XVFB(server);
    std::vector<Case> cases;
    for (const UserFile& file : userFiles())
        for (Damage how : {Damage::Cut, Damage::Empty, Damage::Zeroed, Damage::Folder, Damage::Unreadable,
                           Damage::DanglingLink, Damage::Garbage}) {
            // Without its log the program does not start at all, by design:
            // a log that cannot be opened is said in a message and ends it.
            if (file.relative.filename() == "Sorvane.log" && (how == Damage::Folder || how == Damage::DanglingLink))
                continue;
            // The owner of every file reads it anyway.
            if (how == Damage::Unreadable && ::geteuid() == 0) continue;
            cases.push_back({file, how});
        }

    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::atomic<size_t> next{0};
    const auto work = [&] {
        std::mt19937 random(12345);
        for (size_t i = next++; i < cases.size(); i = next++) {
            const Case& c = cases[i];
            const std::string label = std::string(c.file.name) + " " + nameOf(c.how) + ": ";
            const auto fail = [&](const std::string& why) {
                std::lock_guard<std::mutex> hold(failuresLock);
                failures.push_back(label + why);
            };
            User user;
            if (std::string problem = runOnce(user, "first", server.display()); !problem.empty()) {
                fail("the first run: " + problem);
                continue;
            }
            std::map<fs::path, std::string> before;
            for (const UserFile& other : userFiles())
                if (other.relative != c.file.relative) before[other.relative] = contentOf(user.home() / other.relative);
            const fs::path damaged = user.home() / c.file.relative;
            damage(damaged, c.how, random);
            const std::string damagedContent = contentOf(damaged);

            const std::string problem = runOnce(user, "damaged", server.display(), [&] {
                // Started: nothing but the log has been written yet.
                for (const auto& [relative, content] : before)
                    if (relative.filename() != "Sorvane.log" && contentOf(user.home() / relative) != content)
                        return "the " + relative.string() + " changed during the start";
                return std::string();
            });
            if (!problem.empty()) {
                fail(problem);
                continue;
            }
            // Its log still reads as one text: the old lines, then the new.
            const std::string log = logText(rootOf(user) / "Sorvane.log");
            if (log.find("Quitting.") == std::string::npos) fail("the log does not read on to the quit: " + log);
            if (c.file.keptWhenDamaged && contentOf(damaged) != damagedContent)
                fail("the damaged file was replaced at quit");
            for (const auto& [relative, content] : before)
                if (!fs::is_regular_file(user.home() / relative))
                    fail("the " + relative.string() + " is gone after the quit");
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    EXPECT_GE(cases.size(), 30u);
}
