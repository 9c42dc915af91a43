#pragma once
// The built program as a user starts it: temporary home, configuration and
// runtime folders, the program's output in files, and waits with a patience
// that holds on a busy machine.

#include "libs/gp/Registry.h"
// The engine's control value names (None, Bool) before X11's macros: the
// end-to-end tests read the panels' headers after X11's.
#include "Base/Utils/ControlValue.h"
#include "libs/gp/String.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TempDir.h"
#include "tests/support/XvfbTestServer.h" // also declares environ

namespace ProgramRun {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPatience = 60s; // a busy machine starts slowly

// A text as an attribute value of the XML files a test writes for the
// program to read (its collection, its settings).
inline std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

inline std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One user: a home with its configuration and a private runtime folder.
class User {
public:
    User()
    {
        fs::create_directories(m_dir.path() / "home");
        fs::create_directories(m_dir.path() / "run");
        fs::permissions(m_dir.path() / "run", fs::perms::owner_all);
    }
    // A program of this user that crashed left its report (with the stack)
    // in its data folder, which goes with the user: it is shown here, as a
    // crash on a busy CI machine may not come again.
    ~User()
    {
        std::error_code error;
        for (fs::recursive_directory_iterator it(home(), error), end; !error && it != end; it.increment(error)) {
            if (!it->is_regular_file(error) || it->path().parent_path().filename() != "Crashlogs") continue;
            std::ifstream in(it->path(), std::ios::binary);
            std::string text(8192, '\0');
            in.read(text.data(), std::streamsize(text.size()));
            text.resize(size_t(in.gcount()));
            std::fprintf(stderr, "a crash report the program left (%s):\n%s\n", it->path().c_str(), text.c_str());
        }
    }
    User(const User&) = delete;
    User& operator=(const User&) = delete;
    fs::path home() const { return m_dir.path() / "home"; }
    fs::path blockPath() const { return m_dir.path() / "run" / "sorvane" / "instance"; }
    fs::path out(const std::string& name) const { return m_dir.path() / name; }

    // Starts the program with `display` (empty: DISPLAY unset); its output
    // goes to <name>.out and <name>.err.
    // The program is the one the build made, or $SORVANE_TEST_PROGRAM when
    // set (a build of another revision, to see a test fail there).
    pid_t start(const std::string& name, const std::string& display, const std::vector<std::string>& args = {}) const
    {
        const char* other = std::getenv("SORVANE_TEST_PROGRAM");
        std::vector<std::string> command{other && *other ? other : SORVANE_PROGRAM};
        command.insert(command.end(), args.begin(), args.end());
        return run(name, display, command, false);
    }

    // Runs `command` (its program by path) as the user, the same way; in a
    // process group of its own when `ownGroup` (the group a terminal's
    // Ctrl+C reaches).
    pid_t run(const std::string& name, const std::string& display, std::vector<std::string> command,
              bool ownGroup) const
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            for (const char* drop : {"DISPLAY=", "HOME=", "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=", "XDG_DATA_HOME=",
                                     "SORVANE_IDLE_THREADS="})
                if (entry.rfind(drop, 0) == 0) goto skip;
            // A further entry replaces the test's own (PATH).
            for (const std::string& extra : extraEnvironment)
                if (entry.rfind(extra.substr(0, extra.find('=') + 1), 0) == 0) goto skip;
            env.push_back(entry);
        skip:;
        }
        if (!display.empty()) env.push_back("DISPLAY=" + display);
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        if (idleThreadsAtNormal &&
            std::none_of(extraEnvironment.begin(), extraEnvironment.end(),
                         [](const std::string& e) { return e.rfind("SORVANE_IDLE_THREADS=", 0) == 0; }))
            env.push_back("SORVANE_IDLE_THREADS=normal");
        env.push_back("HOME=" + home().string());
        env.push_back("XDG_CONFIG_HOME=" + (home() / ".config").string());
        env.push_back("XDG_DATA_HOME=" + (home() / ".local/share").string());
        env.push_back("XDG_RUNTIME_DIR=" + (m_dir.path() / "run").string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (auto& a : command) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string outPath = out(name + ".out").string(), errPath = out(name + ".err").string();
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (ownGroup) {
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Further "NAME=value" entries for every start.
    std::vector<std::string> extraEnvironment;
    // The program's idle threads run at normal priority (SORVANE_IDLE_THREADS
    // =normal) unless a test that checks their priority turns this off:
    // beside busy loops on every processor an idle thread never runs, and
    // the test waits out its patience for what that thread does.
    bool idleThreadsAtNormal = true;

private:
    TestSupport::TempDir m_dir;
};

// The exit code, or -1 when it did not end within the patience (it is then
// killed).
// A program that did not end when it should: the stacks of its threads go
// to the test's error output (through gdb, when the machine has it), so that
// a hang on a busy CI machine shows where it waits.
inline void printStacks(pid_t pid)
{
    if (::access("/usr/bin/gdb", X_OK) != 0) return;
    std::fprintf(stderr, "the program (pid %d) did not end: its threads' stacks\n", int(pid));
    std::fflush(stderr);
    const std::string command = "timeout 60 /usr/bin/gdb -batch -nx -p " + std::to_string(int(pid)) +
                                " -ex 'thread apply all bt' 1>&2 2>/dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "(gdb could not read them)\n");
}

inline int waitForExit(pid_t pid)
{
    const auto until = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    }
    printStacks(pid);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Ends a program still running at the end of a test that stopped half-way.
// It is asked to quit first (SIGTERM: it ends at its next tick, leaving a
// Jack server as a client should) and killed only when it has not ended
// within a while: a client killed in the middle of a cycle holds a
// synchronous Jack server for minutes (the server waits out its client
// timeout, many times, before it lets the client go), and with it every
// other client's call to the server (a test's own client closing), so that
// a failed check became a test program hung to its timeout.
inline void endProgram(pid_t pid)
{
    if (pid <= 0 || ::waitpid(pid, nullptr, WNOHANG) != 0) return;
    ::kill(pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    std::fprintf(stderr, "the program (pid %d) did not quit when asked at the end of the test\n", int(pid));
    printStacks(pid);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The text of a log written in UTF-16LE (every line of ours is ASCII).
inline std::string logText(const fs::path& path)
{
    const std::string raw = readAll(path);
    std::string text;
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
        if (raw[i + 1] == 0) text += raw[i];
    return text;
}

inline size_t occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

inline bool stillRuns(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

template <class Condition>
bool eventually(Condition condition)
{
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// ASCII text as the log file holds it (UTF-16LE).
inline std::string utf16(const char* text)
{
    std::string wide;
    for (const char* c = text; *c; ++c) wide += std::string{*c, '\0'};
    return wide;
}

// The log's line for a completed start.
inline const std::string kStartCompleted = utf16("Start-up completed.");

// The user's registry values as the program left them.
struct StoredValues {
    int32_t run = -1;
    bool scanInitial = false, kxl = false, mp3 = true;
    std::string root;
};

inline StoredValues readStoredValues(const User& user)
{
    StoredValues values;
    Hcy::GP::setUserStoreFolder((user.home() / ".config").string());
    Hcy::GP::Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
    Hcy::GP::Registry::readNumber("Run", -1, values.run, 0);
    Hcy::GP::Registry::readBool("ScanInitial", false, values.scanInitial, 0);
    Hcy::GP::Registry::readBool("Register.Filetype.KXL", false, values.kxl, 0);
    Hcy::GP::Registry::readBool("Register.Filetype.MP3", true, values.mp3, 0);
    Hcy::GP::String root;
    Hcy::GP::Registry::readString("RootDirectory", "", root, 0);
    values.root = Hcy::GP::toUtf8(root);
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
    return values;
}

inline size_t filesIn(const fs::path& folder)
{
    if (!fs::is_directory(folder)) return 0;
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace ProgramRun
