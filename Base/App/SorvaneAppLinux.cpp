#include "Base/App/SorvaneAppLinux.h"

#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"

#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/DebugOutput.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/LibraryLog.h"
#include "libs/gp/Registry.h"
#include "libs/gp/SystemInfo.h"
#include "libs/gp/Thread.h"
#include "libs/uia/CommandLine.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/NumLock.h"
#include "libs/uia/WindowBase.h"
#include "libs/uia/WindowImpl.h"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* kNumLockValue = "KeyboardNumLock";

bool readLine(const std::string& path, std::string& out)
{
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return !out.empty();
}

// Splits at blanks; a part in double quotes keeps its blanks (the quotes
// go).
std::vector<std::string> splitParameters(const std::string& text)
{
    std::vector<std::string> parts;
    std::string part;
    bool quoted = false, inPart = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inPart = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inPart) parts.push_back(part);
            part.clear();
            inPart = false;
        } else {
            part += c;
            inPart = true;
        }
    }
    if (inPart) parts.push_back(part);
    return parts;
}

} // namespace

float readBatteryLevel(const std::string& root, bool& onMains)
{
    onMains = false;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(root.c_str()), &::closedir);
    if (!folder) return 1.0f;
    float level = 1.0f;
    bool batteryFound = false;
    while (dirent* entry = ::readdir(folder.get())) {
        if (entry->d_name[0] == '.') continue;
        const std::string supply = root + "/" + entry->d_name;
        std::string type;
        if (!readLine(supply + "/type", type)) continue;
        if (type == "Mains" || type == "USB") {
            std::string online;
            if (readLine(supply + "/online", online) && online == "1") onMains = true;
        } else if (type == "Battery" && !batteryFound) {
            std::string capacity;
            if (!readLine(supply + "/capacity", capacity)) continue;
            char* end = nullptr;
            errno = 0;
            const long percent = std::strtol(capacity.c_str(), &end, 10);
            if (errno != 0 || end == capacity.c_str() || *end != 0 || percent < 0) continue;
            batteryFound = true;
            level = percent > 100 ? 1.0f : float(percent) * 0.01f;
        }
    }
    return level;
}

Hcy::GP::String musicLibraryImportPath(const Hcy::GP::String& musicFolder)
{
    if (musicFolder.empty()) return {};
    Hcy::GP::String path = musicFolder;
    if (path.back() != u'/') path += u'/';
    path += u"iTunes/iTunes Music Library.xml";
    return path;
}

bool startProgram(const Hcy::GP::String& program, const Hcy::GP::String& parameters)
{
    return startProgramWithArguments(Hcy::GP::pathToNative(program), splitParameters(Hcy::GP::toUtf8(parameters)));
}

namespace {

// The programs this one started, each waited for on one thread of its own
// until it ends, so that none is left a zombie; the thread ends on request
// at once (it never sits in a blocking wait), so an exit is not held up by
// a program that runs on (a browser the opener started in the foreground).
class StartedPrograms {
public:
    static StartedPrograms& instance()
    {
        static StartedPrograms programs;
        return programs;
    }

    void watch(pid_t pid, std::function<void(int)> ended)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_watched.push_back({pid, std::move(ended)});
        if (!m_thread.joinable()) {
            m_stop = false;
            m_thread = std::thread([this] { run(); });
        }
        m_wake.notify_all();
    }

    void stop()
    {
        std::thread thread;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
            m_watched.clear();
            thread = std::move(m_thread);
            m_wake.notify_all();
        }
        if (thread.joinable()) thread.join();
    }

    bool running()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_thread.joinable();
    }

private:
    struct Watched {
        pid_t pid;
        std::function<void(int)> ended;
    };
    // Polled: a blocking waitpid could not be told to stop.
    static constexpr auto kPollInterval = std::chrono::milliseconds(50);

    ~StartedPrograms() { stop(); }

    void run()
    {
        Hcy::GP::setDebuggerThreadName("Program watcher");
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_stop) {
            if (m_watched.empty()) {
                m_wake.wait(hold, [this] { return m_stop || !m_watched.empty(); });
                continue;
            }
            std::vector<std::pair<std::function<void(int)>, int>> done;
            for (auto it = m_watched.begin(); it != m_watched.end();) {
                int status = 0;
                const pid_t got = ::waitpid(it->pid, &status, WNOHANG);
                if (got == it->pid || (got < 0 && errno == ECHILD)) {
                    if (got == it->pid && it->ended) done.emplace_back(std::move(it->ended), status);
                    it = m_watched.erase(it);
                } else {
                    ++it;
                }
            }
            if (!done.empty()) {
                hold.unlock();
                for (auto& [ended, status] : done) ended(status);
                hold.lock();
                continue;
            }
            m_wake.wait_for(hold, kPollInterval, [this] { return m_stop; });
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<Watched> m_watched;
    std::thread m_thread;
    bool m_stop = false;
};

} // namespace

void stopWatchingStartedPrograms() { StartedPrograms::instance().stop(); }

bool watchingStartedPrograms() { return StartedPrograms::instance().running(); }

bool startProgramWithArguments(const std::string& path, std::vector<std::string> arguments,
                               std::function<void(int)> ended)
{
    if (path.empty() || path[0] != '/') return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) return false;
    std::vector<std::string> args{path};
    for (std::string& part : arguments) args.push_back(std::move(part));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    // The started program is not ours to wait for; a double fork is not
    // available through posix_spawn, so the watcher collects it.
    StartedPrograms::instance().watch(pid, std::move(ended));
    return true;
}

std::string findProgramOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path && path[0] ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        // An empty or relative entry would look in the working folder.
        if (end > start && folders[start] == '/') {
            const std::string candidate = folders.substr(start, end - start) + "/" + name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

Hcy::UIA::Size SorvaneAppLinux::displayModeSize(int32_t kind)
{
    switch (kind) {
    case 1: return {1024, 768};
    case 2: return {1280, 800};
    case 3: return {1280, 1024};
    case 4: return {1440, 900};
    case 5: return {1400, 1050};
    default: return {0, 0};
    }
}

SorvaneAppLinux::SorvaneAppLinux() = default;
// A monitor still switched (the application destroyed without its exit)
// gets its mode back.
SorvaneAppLinux::~SorvaneAppLinux() { restoreDisplayMode(); }

bool SorvaneAppLinux::getITunesLibraryPath(Hcy::GP::FileName& file) const
{
    Hcy::GP::FileName music;
    Hcy::GP::String folder;
    if (Hcy::GP::getMyMusicFolder(music)) music.getFolderPath(folder, true);
    const Hcy::GP::String path = musicLibraryImportPath(folder);
    file.clear();
    if (path.empty()) return false;
    file.assign(path);
    return true;
}

Hcy::GP::String SorvaneAppLinux::getTimeString() const
{
    // The header's clock asks twice a second; the short time shows no
    // seconds, so the text is made once a minute (and in the same time zone
    // and locale), not a formatter built and run every time.
    struct Shown {
        int64_t minute = -1;
        std::string zone;
        Hcy::GP::String text;
    };
    thread_local Shown shown;
    const UDate now = icu::Calendar::getNow();
    const int64_t minute = int64_t(now / 60000.0);
    const char* tz = std::getenv("TZ");
    const std::string zone = std::string(tz ? tz : "") + "|" + icu::Locale::getDefault().getName();
    if (minute == shown.minute && zone == shown.zone) return shown.text;
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
    if (!format) return {};
    icu::UnicodeString text;
    format->format(now, text);
    const int32_t length = std::min(text.length(), 63);
    shown = {minute, zone, Hcy::GP::String(reinterpret_cast<const char16_t*>(text.getBuffer()), size_t(length))};
    return shown.text;
}

bool SorvaneAppLinux::executeProgram(const Hcy::GP::String& program, const Hcy::GP::String& parameters)
{
    Hcy::GP::writeLibraryLog(Hcy::GP::kLogTrace,
                             u"About to execute command: '" + program + u"' " + parameters);
    return startProgram(program, parameters);
}

bool SorvaneAppLinux::openWithDesktop(const std::string& target)
{
    // The opener would take a leading "-" as one of its options.
    if (target.empty() || target[0] == '-') return false;
    const std::string opener = findProgramOnPath(kDesktopOpener);
    if (opener.empty()) {
        std::string message = "The desktop's opener was not found on PATH; not opened: ";
        message += target;
        writeLog(kLogError, message);
        return false;
    }
    writeLog(kLogTrace, "About to execute command: '" + opener + "' " + target);
    // The opener may wait for the program it starts (a browser it runs in
    // the foreground): the GUI thread does not wait for it. Its failure
    // (no browser, no program for the file) comes later, on the watcher's
    // thread; the message is shown on the GUI thread, not waited for.
    return startProgramWithArguments(opener, {target}, [target](int status) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) == 0) return;
        const Hcy::GP::String text = SorvaneStartup::formatMessage("IDS_MSG_OPENER_FAILED", Hcy::GP::W(target));
        writeLog(kLogError, "The desktop's opener ended with " + std::to_string(WEXITSTATUS(status)) + " for " + target);
        invokeInGuiThread([text] { showMessageDialogDefault(text); });
    });
}

Hcy::GP::String SorvaneAppLinux::fileArgument() const
{
    Hcy::UIA::CommandLineInfo info;
    if (m_commandLine.empty())
        Hcy::UIA::parseCommandLine(info);
    else
        Hcy::UIA::parseCommandLine(info, m_commandLine);
    return info.fileName;
}

bool SorvaneAppLinux::guestStartRequested() const
{
    Hcy::UIA::CommandLineInfo info;
    if (m_commandLine.empty())
        Hcy::UIA::parseCommandLine(info);
    else
        Hcy::UIA::parseCommandLine(info, m_commandLine);
    return info.guestStart;
}

namespace {

// What a second start tells the user (on standard error: it has no window),
// by what became of its request.
std::string handOverText(InstanceBlock::HandOver handOver, const std::string& file, bool unreadable)
{
    using H = InstanceBlock::HandOver;
    const std::string quoted = "\"" + file + "\"";
    const std::string running = "Sorvane is already running";
    if (unreadable) {
        std::string text = running + ": " + quoted + " is not a file it can read, so nothing was handed to it";
        return text + (handOver == H::FrontRequested ? "; its window was asked to come to the front." : ".");
    }
    switch (handOver) {
    case H::FileDeposited: return running + ": " + quoted + " was handed to it, which loads it into deck A and comes to the front.";
    case H::FrontRequested: return running + ": its window was asked to come to the front.";
    case H::Busy:
        return running + " and has not yet taken the file an earlier start handed to it: " + quoted +
               " was not handed over. Try again in a moment.";
    case H::TooLong:
        return running + ", but the path " + quoted + " is longer than " +
               std::to_string(InstanceBlock::kTextUnits - 1) + " characters and cannot be handed to it.";
    case H::Unreachable:
    case H::NotAsked: break;
    }
    return running + ", but its instance block cannot take a request" +
           (file.empty() ? std::string(".") : ": " + quoted + " was not handed to it.");
}

} // namespace

bool SorvaneAppLinux::acquireSingleInstance(const std::string& path)
{
    m_handedOver = false;
    m_handOverMessage.clear();
    // The first instance runs in a folder of its own: a relative name is
    // made whole here, where it was typed. A name that is no file the
    // program can read is not handed (the user hears so here, not in the
    // other instance's log).
    const Hcy::GP::String argument = fileArgument();
    std::string file;
    bool unreadable = false;
    Hcy::GP::String handed;
    if (!argument.empty()) {
        std::error_code error;
        const std::filesystem::path whole = std::filesystem::absolute(Hcy::GP::toUtf8(argument), error);
        file = error ? Hcy::GP::toUtf8(argument) : whole.string();
        unreadable = error || !std::filesystem::is_regular_file(whole, error) || ::access(whole.c_str(), R_OK) != 0;
        if (!unreadable) handed = Hcy::GP::W(file);
    }
    if (!m_instance.acquire(path, handed)) {
        const InstanceBlock::HandOver handOver = m_instance.handOver();
        m_handedOver = !unreadable && (handOver == InstanceBlock::HandOver::FileDeposited ||
                                       handOver == InstanceBlock::HandOver::FrontRequested);
        m_handOverMessage = handOverText(handOver, file, unreadable);
        return false;
    }
    Hcy::GP::SystemInfo::init();
    applyNumLock();
    return true;
}

Hcy::UIA::DETAIL::WindowImpl* SorvaneAppLinux::mainWindowImpl() const
{
    Hcy::UIA::WindowBase* window = Hcy::UIA::Application::getMainWindow();
    return window ? window->getImpl() : nullptr;
}

void SorvaneAppLinux::setFullscreen(bool on, int32_t kind)
{
    Hcy::UIA::DETAIL::WindowImpl* impl = mainWindowImpl();
    if (!impl) return;
    if (on) {
        if (isFullscreen()) return;
        const Hcy::UIA::MonitorSource* monitors = Hcy::UIA::monitorSource();
        Hcy::UIA::Rect area = monitors ? monitors->screen() : Hcy::UIA::Rect{};
        if (area.isEmpty()) return;
        impl->getRestoredRect(m_savedWindowRect, false);
        Hcy::UIA::Rect client;
        impl->getRect(client, true);
        m_savedGuiSize = {client.width(), client.height()};
        if (m_savedGuiSize.width < 1 || m_savedGuiSize.height < 1) m_savedGuiSize = {1, 1};
        const Hcy::UIA::Size size = displayModeSize(kind);
        if (size.width > 0) {
            Hcy::UIA::Rect window;
            impl->getRect(window, false);
            const Hcy::UIA::Point centre{window.left + window.width() / 2, window.top + window.height() / 2};
            Hcy::UIA::Rect shown;
            if (m_modeSwitch.switchTo(centre, size, shown)) {
                area = shown;
                Hcy::UIA::refreshMonitors();
            } else {
                writeLog(kLogError, "The display mode " + std::to_string(size.width) + "x" +
                                        std::to_string(size.height) +
                                        " could not be set: full screen covers the desktop as it is.");
            }
        }
        m_savedMenu = impl->getMenuBar();
        impl->setMenuBar(0);
        impl->setFrame(false, false);
        impl->setRect(area, false);
        impl->setFullscreenState(true);
        impl->setVisible(true);
        impl->restore();
        // The drawn menu bar goes with the native one.
        if (FrameWindow* frame = mainFrame()) frame->onFullscreen(true, area.width(), area.height());
        return;
    }
    if (!isFullscreen()) return;
    // The monitor's own mode first: the window goes back into the desktop
    // it was placed on.
    restoreDisplayMode();
    impl->setFullscreenState(false);
    impl->setFrame(true, false);
    impl->setMenuBar(m_savedMenu);
    impl->setVisible(true);
    impl->restore();
    impl->setRect(m_savedWindowRect, false);
    m_savedGuiSize = {};
    m_savedMenu = 0;
    if (FrameWindow* frame = mainFrame()) {
        Hcy::UIA::Size client;
        frame->getSize(client, true);
        frame->onFullscreen(false, client.width, client.height);
    }
}

bool SorvaneAppLinux::restoreDisplayMode()
{
    if (!m_modeSwitch.switched()) return true;
    if (!m_modeSwitch.restore()) {
        writeLog(kLogError, std::string_view("The monitor's own display mode could not be brought back."));
        return false;
    }
    Hcy::UIA::refreshMonitors();
    return true;
}

bool SorvaneAppLinux::hasDisplayMode(int32_t kind) const
{
    if (kind == 0) return true;
    const Hcy::UIA::Size size = displayModeSize(kind);
    if (size.width == 0) return false;
    for (const Hcy::UIA::Size& mode : Hcy::UIA::listScreenModes())
        if (mode == size) return true;
    return false;
}

bool SorvaneAppLinux::setWindowFrame(bool frame, bool topmost)
{
    Hcy::UIA::DETAIL::WindowImpl* impl = mainWindowImpl();
    if (!impl) return false;
    impl->setFrame(frame, topmost);
    return true;
}

void SorvaneAppLinux::pollInstanceBlock()
{
    const uint16_t request = m_instance.takeRequest();
    if (request == 0) return;
    if (request == InstanceBlock::FlagFileArgument) {
        // The text was written before the flag: it is whole. A second
        // start makes it absolute and checks it is a file; this one checks
        // again (it may be gone since).
        const Hcy::GP::String file = m_instance.readHandedText();
        writeLog(kLogInfo, u"A second start handed over \"" + file + u"\".");
        openHandedTrack(file);
    }
    bringMainWindowToFront();
}

void SorvaneAppLinux::bringMainWindowToFront()
{
    Hcy::UIA::DETAIL::WindowImpl* impl = mainWindowImpl();
    if (!impl) return;
    // Minimised and restored: a window manager maps it and brings it to
    // the front; raised as well, for a window that was only covered (and
    // where no window manager runs).
    impl->minimize();
    impl->restore();
    impl->bringToTop();
}

void SorvaneAppLinux::applyNumLock()
{
    if (!m_numLockHandling) return;
    bool current = false;
    if (!Hcy::UIA::readNumLockState(current)) return;
    m_numLockAtStart = current;
    bool stored = current;
    if (Hcy::GP::Registry::readBool(kNumLockValue, current, stored, 2) && stored != current)
        Hcy::UIA::setNumLockState(stored);
    m_numLockApplied = true;
}

void SorvaneAppLinux::restoreNumLock()
{
    if (!m_numLockApplied) return;
    m_numLockApplied = false;
    bool current = false;
    if (!Hcy::UIA::readNumLockState(current)) return;
    Hcy::GP::Registry::writeBool(kNumLockValue, current, 0);
    if (current != m_numLockAtStart) Hcy::UIA::setNumLockState(m_numLockAtStart);
}

bool SorvaneStudioAppLinux::init()
{
    m_secondInstance = false;
    if (!acquireSingleInstance(m_instancePath)) {
        m_secondInstance = true;
        std::fprintf(stderr, "%s\n", handOverMessage().c_str());
        return false;
    }
    if (!SorvaneApp::init()) return false;
    // The first load, with the engine's blocks held meanwhile; its end
    // (command 13002) completes the start.
    SorvaneAudio* audio = getAudio();
    if (audio) audio->interface().suspendProcessing(true);
    runCollectionLoadStage();
    if (audio) audio->interface().suspendProcessing(false);
    return true;
}

void SorvaneStudioAppLinux::exit(bool initSucceeded)
{
    // A program this one started (the opener, a browser it waits for) may
    // run on: its watcher ends first, before the GUI thread's queue it
    // posts to goes.
    stopWatchingStartedPrograms();
    SorvaneApp::exit(initSucceeded);
    // The quit leaves full screen; an exit without one (a failed start)
    // still gives the monitor its mode back while the display is there.
    restoreDisplayMode();
    restoreNumLock();
}
