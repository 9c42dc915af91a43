/*
 * Exercises AppModule in four areas: installing and running an application, reading resources and
 * the version, preparing itself from an instance, and passing addresses and documents to xdg-open.
 * The lifecycle tests share one Trace per test: the module and its application append a line at
 * each step, and the test compares the whole list, so order counts as much as content. The global
 * module is process-wide state taken by the first module built, so the tests keep their modules as
 * locals and the slot is free again when a test ends. Settings folders, PATH and the opener are
 * likewise replaced by temporary ones for the tests that need them.
 */
#include "libs/uia/Application.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileType.h"
#include "libs/gp/Registry.h"
#include "libs/gp/SystemInfo.h"
#include "libs/uia/Events.h"
#include "libs/uia/Timer.h"
#include "tests/support/LibraryLogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Hcy::UIA;
using Hcy::GP::String;
namespace fs = std::filesystem;

namespace {

using Trace = std::vector<std::string>;

// Writes its init, exit and deletion into the test's trace and can be told to fail init. It holds
// the trace by reference, so the Trace must be declared before the application and outlive it.
class TracedApplication : public Application {
public:
    TracedApplication(Trace& trace, bool initResult = true) : m_trace(trace), m_initResult(initResult) {}
    // Runs for stack instances too, at the end of the test's scope, where it still appends to the
    // trace.
    ~TracedApplication() override { m_trace.push_back("app deleted"); }
    bool init() override
    {
        m_trace.push_back("app init");
        return m_initResult;
    }
    void exit(bool initSucceeded) override
    {
        m_trace.push_back(std::string("app exit ") + (initSucceeded ? "true" : "false"));
        Application::exit(initSucceeded);
    }

private:
    Trace& m_trace;
    bool m_initResult;
};

// A module whose init installs an application, as the program's does.
class TestModule : public AppModule {
public:
    explicit TestModule(Trace& trace) : m_trace(trace) {}
    bool init() override
    {
        m_trace.push_back("module init");
        // The result of setApplication becomes the module's init result, so an application whose
        // init fails makes the module's start fail as well. initResult counts only while
        // makeApplication is empty.
        if (makeApplication) return setApplication(makeApplication());
        return initResult;
    }
    void exit(bool initSucceeded) override
    {
        // Recorded before the application is destroyed, which is why "module exit" comes ahead of
        // "app exit" and "app deleted" in the expected traces.
        m_trace.push_back(std::string("module exit ") + (initSucceeded ? "true" : "false"));
        destroyApplication();
    }
    std::function<Application*()> makeApplication;
    bool initResult = true;

private:
    Trace& m_trace;
};

} // namespace

TEST(AppModule, TheFirstModuleIsTheGlobalOne)
{
    Trace trace;
    EXPECT_EQ(AppModule::instance(), nullptr);
    EXPECT_EQ(getApplication(), nullptr);
    {
        // The first module constructed takes the global slot and the second leaves it alone. The
        // inner scope ends both, so the checks after it see the slot empty and then taken by the
        // next module built.
        TestModule first(trace);
        TestModule second(trace);
        EXPECT_EQ(AppModule::instance(), &first);
        Application app;
        EXPECT_TRUE(second.setApplication(&app));
        EXPECT_EQ(getApplication(), nullptr); // the global module holds none
        EXPECT_EQ(second.getApplication(), &app); // its own root until started
        // The application is a local declared after the module and is destroyed first, so it is
        // released here rather than left installed in a module that outlives it.
        EXPECT_EQ(second.releaseApplication(), &app);
    }
    EXPECT_EQ(AppModule::instance(), nullptr);
    TestModule later(trace);
    EXPECT_EQ(AppModule::instance(), &later);
}

TEST(AppModule, OneApplicationAndItsLifecycle)
{
    Trace trace;
    TestModule module(trace);
    // On the heap because destroyApplication deletes it at the end of the test. The second
    // application can live on the stack, since the module refuses it and never owns it.
    TracedApplication* first = new TracedApplication(trace);
    TracedApplication second(trace);
    EXPECT_FALSE(module.hasApplication());
    EXPECT_EQ(module.releaseApplication(), nullptr);

    EXPECT_TRUE(module.setApplication(first));
    EXPECT_EQ(getApplication(), first);
    EXPECT_EQ(first->getModule(), &module);
    // A second application is refused and changes nothing.
    EXPECT_FALSE(module.setApplication(&second));
    // Installing the same application again is refused as well, and its init does not run a second
    // time: the trace below still holds a single "app init".
    EXPECT_FALSE(module.setApplication(first));
    EXPECT_EQ(getApplication(), first);
    EXPECT_EQ(second.getModule(), nullptr);
    EXPECT_EQ(trace, (Trace{"app init"}));

    // Released with the module's init result (not started: false).
    trace.clear();
    // Releasing calls the application's exit but does not delete it. The caller gets the pointer
    // back and may install it again, as happens below, whereas destroyApplication also deletes.
    EXPECT_EQ(module.releaseApplication(), first);
    EXPECT_EQ(trace, (Trace{"app exit false"}));
    EXPECT_EQ(first->getModule(), nullptr);
    EXPECT_EQ(getApplication(), nullptr);

    EXPECT_TRUE(module.setApplication(first));
    trace.clear();
    module.destroyApplication();
    EXPECT_EQ(trace, (Trace{"app exit false", "app deleted"}));
    EXPECT_FALSE(module.hasApplication());
    trace.clear();
}

// An application whose init fails is told exit(false) at once and stays
// installed until the module releases it.
TEST(AppModule, AFailedInitGetsExitAndStaysInstalled)
{
    Trace trace;
    TestModule module(trace);
    TracedApplication app(trace, false);
    EXPECT_FALSE(module.setApplication(&app));
    EXPECT_EQ(trace, (Trace{"app init", "app exit false"}));
    EXPECT_EQ(getApplication(), &app);
    // An application that failed its init still occupies the module, so even a sound one is turned
    // away until the first is released.
    TracedApplication other(trace);
    EXPECT_FALSE(module.setApplication(&other));
    EXPECT_EQ(module.releaseApplication(), &app);
}

// start runs init (which installs the application) and keeps its result
// for exit; stop hands it on and the application goes.
TEST(AppModule, StartAndStop)
{
    Trace trace;
    TestModule module(trace);
    module.makeApplication = [&] { return new TracedApplication(trace); };
    EXPECT_TRUE(module.start());
    EXPECT_TRUE(module.getInitResult());
    EXPECT_NE(getApplication(), nullptr);
    module.stop();
    // The true from start travels through stop to the module's exit, and from there to the
    // application's exit when TestModule destroys it. Without a start both would be told false.
    EXPECT_EQ(trace, (Trace{"module init", "app init", "module exit true", "app exit true", "app deleted"}));
    EXPECT_EQ(getApplication(), nullptr);

    trace.clear();
    // A module that is not global can be started and stopped in the same way. A failed start does
    // not cancel the exit: stop still calls it, with false, so exit has to cope with an init that
    // did not complete.
    TestModule failing(trace); // not the global module
    failing.makeApplication = nullptr;
    failing.initResult = false;
    EXPECT_FALSE(failing.start());
    failing.stop();
    EXPECT_EQ(trace, (Trace{"module init", "module exit false"}));
}

// The program's entry: start the module, run the loop until the
// application quits, stop the module.
TEST(AppModule, RunModuleRunsTheLoopBetweenStartAndStop)
{
    Trace trace;
    TestModule module(trace);
    // Ends the message loop from inside: init starts a timer, and the first timer event stops it
    // and marks the application to quit. Without that event runModule would have no reason to
    // return.
    struct QuitOnFirstTick : TracedApplication {
        using TracedApplication::TracedApplication;
        bool init() override
        {
            TracedApplication::init();
            setBaseTick(20);
            m_timer = startTimer(20);
            return true;
        }
        bool handleEvent(int32_t type, void* event) override
        {
            // Other events may arrive before the tick and go to the base class, so they do not end
            // the run early.
            if (type != EventTimer) return Application::handleEvent(type, event);
            // The timer is stopped before quitting, in keeping with the check after the run that
            // no timers are left.
            stopTimer(m_timer);
            markQuit();
            return true;
        }
        TimerNode* m_timer = nullptr;
    };
    module.makeApplication = [&] { return new QuitOnFirstTick(trace); };
    ASSERT_TRUE(createAsyncEventWindow());
    runModule();
    destroyAsyncEventWindow();
    EXPECT_EQ(trace, (Trace{"module init", "app init", "module exit true", "app exit true", "app deleted"}));
    EXPECT_EQ(timerCount(), 0u);

    // Without a global module nothing starts and nothing runs.
    trace.clear();
}

TEST(AppModule, EntryHelpersWithoutAModuleDoNothing)
{
    // Depends on every earlier test having destroyed its modules. With one still alive the calls
    // below would act on it instead of finding none.
    ASSERT_EQ(AppModule::instance(), nullptr);
    setModuleInstance(&Hcy::GP::programResources());
    EXPECT_FALSE(startModule());
    // Has to return at once when there is no module. A loop that waited for events here would hang
    // the test.
    runMessageLoop();
    stopModule();
    runModule();
}

// An exception from the module's start reaches the caller of runModule,
// named in the log on its way.
TEST(AppModule, AnExceptionInTheRunIsLoggedAndPropagates)
{
    TestSupport::LibraryLogCapture log;
    Trace trace;
    TestModule module(trace);
    // The return type is spelled out because the body only throws: it would otherwise be deduced
    // as void, which does not fit a function returning Application*. The throw happens inside the
    // module's init, which runModule reaches through start.
    module.makeApplication = []() -> Application* { throw std::runtime_error("start broke"); };
    EXPECT_THROW(runModule(), std::runtime_error);
    EXPECT_TRUE(log.contains("ERROR: Unhandled exception in the module's run: start broke")) << log.text();
}

// ---- resources and version -------------------------------------------------------

namespace {

// Four different bytes, so the byte order shows in the result: read as little endian they give
// 0x04030201, as big endian 0x01020304. The closing 0 lies outside the size of 4 given in the
// table.
const unsigned char kInts[] = {0x01, 0x02, 0x03, 0x04, 0};
// The size of 8 in the table covers the seven characters of "3.04.12" and the newline.
// readFileVersion must drop the newline, as the expected text has none.
const unsigned char kVersion[] = {'3', '.', '0', '4', '.', '1', '2', '\n', 0};
const Hcy::GP::ResourceEntry kEntries[] = {
    {"DATA", nullptr, 7, kInts, 4},
    {"VERSION", nullptr, 1, kVersion, 8},
};
const Hcy::GP::ResourceTable kTable{kEntries, 2};
// Shares the entries but counts only the first, which hides the VERSION entry without needing a
// second array.
const Hcy::GP::ResourceTable kNoVersion{kEntries, 1};

// A module that installs nothing, for tests that call AppModule's own methods directly without
// starting it.
class PlainModule : public AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

} // namespace

TEST(AppModule, OpenResourceGivesAStreamInTheByteOrderAsked)
{
    PlainModule module;
    module.setInstance(&kTable);
    auto little = module.openResource(7, "DATA", Hcy::GP::ByteOrderLittleEndian);
    ASSERT_NE(little, nullptr);
    EXPECT_EQ(little->readInt32(), 0x04030201);
    auto big = module.openResource(7, "DATA", Hcy::GP::ByteOrderBigEndian);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->readInt32(), 0x01020304);
    // Both the number and the type must match: 8 does not exist under DATA, and 7 does not exist
    // under OTHER. Either miss gives a null stream.
    EXPECT_EQ(module.openResource(8, "DATA", 1), nullptr);
    EXPECT_EQ(module.openResource(7, "OTHER", 1), nullptr);
}

TEST(AppModule, ReadFileVersion)
{
    String version;
    PlainModule module;
    module.setInstance(&kTable);
    EXPECT_TRUE(module.readFileVersion(version));
    EXPECT_EQ(version, u"3.04.12");
    module.setInstance(&kNoVersion);
    EXPECT_FALSE(module.readFileVersion(version));
    // version still held "3.04.12" from the call above, so this shows that a failed read
    // overwrites the output with a placeholder instead of leaving the old text.
    EXPECT_EQ(version, u"?.??.???");
}

// The program's own resources carry the version of the project's
// CMakeLists.txt, written there by the build.
TEST(AppModule, TheProgramCarriesTheProjectVersion)
{
    // Climbs from the file to its folder uia, then libs, tests and the project root. Moving this
    // file to another depth means changing the number of steps.
    const fs::path lists = fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "CMakeLists.txt";
    std::ifstream in(lists);
    ASSERT_TRUE(in) << lists;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, std::regex(R"(project\(Sorvane VERSION ([0-9.]+))")));
    String version;
    // A null instance gives the same version as passing the program's own resource table, which
    // the second half of the test does explicitly.
    EXPECT_TRUE(readModuleVersion(nullptr, version));
    EXPECT_EQ(Hcy::GP::toUtf8(version), match[1].str());
    PlainModule module;
    module.setInstance(&Hcy::GP::programResources());
    EXPECT_TRUE(module.readFileVersion(version));
    EXPECT_EQ(Hcy::GP::toUtf8(version), match[1].str());
}

// setInstance prepares the module: the locale from the settings when the
// module says they may be read, else the user's language; the standard file
// types; the program file.
TEST(AppModule, SetInstancePreparesTheModule)
{
    TestSupport::TempDir dir;
    // Sends the settings to a temporary folder, so the Locale value written below does not land in
    // the user's real store.
    Hcy::GP::setUserStoreFolder((dir / "user").string());
    Hcy::GP::setMachineStoreFolder((dir / "machine").string());
    fs::create_directories(dir / "user");
    fs::create_directories(dir / "machine");
    ASSERT_TRUE(Hcy::GP::Registry::open("Sorvane Test", "Sorvane Test 1"));
    ASSERT_TRUE(Hcy::GP::Registry::writeString("Locale", "FRA", 0));
    // Deliberately a different language from the stored one. FRA can then only have come from the
    // settings and DEU only from the environment.
    TestSupport::ScopedEnv lcAll("LC_ALL", "de_DE.UTF-8");

    struct SettingsModule : PlainModule {
        bool prepareModule() override
        {
            ++prepared;
            return fromSettings;
        }
        bool fromSettings = true;
        int prepared = 0;
    } module;
    // The argument says whether the settings may be read. With false the stored FRA is ignored and
    // the name comes back empty.
    EXPECT_EQ(module.getLocaleName(true), "FRA");
    EXPECT_EQ(module.getLocaleName(false), "");

    module.setInstance(&kTable);
    EXPECT_EQ(module.prepared, 1);
    EXPECT_TRUE(module.isInstanceSet());
    EXPECT_EQ(module.getInstance(), &kTable);
    EXPECT_STREQ(Hcy::GP::getLanguageCode(), "FRA");
    EXPECT_EQ(Hcy::GP::getResourceModule(), &kTable);
    EXPECT_NE(Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Wav), nullptr);
    // On Linux this link names the running executable, giving a path to compare with that does not
    // depend on the module.
    EXPECT_EQ(Hcy::GP::toUtf8(module.getModuleFile().fullPath()), fs::read_symlink("/proc/self/exe").string());

    module.fromSettings = false;
    module.setInstance(&kTable);
    EXPECT_STREQ(Hcy::GP::getLanguageCode(), "DEU"); // from LC_ALL

    module.setInstance(nullptr);
    EXPECT_FALSE(module.isInstanceSet());
    EXPECT_EQ(module.getInstance(), nullptr);
    EXPECT_TRUE(module.getModuleFile().isEmpty());
    // Three calls to setInstance but two preparations: the null one clears the instance and the
    // module file without asking prepareModule.
    EXPECT_EQ(module.prepared, 2);

    // The registry, store folders and file types are process-wide, so they are put back before the
    // temporary folder goes and other tests run.
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
    Hcy::GP::setMachineStoreFolder("");
    Hcy::GP::shutdownFileTypes();
}

// ---- handing things to the desktop ---------------------------------------------

namespace {

// An xdg-open of our own, first in PATH: it writes each argument it got on a
// line of its own into $OPENER_LOG and exits with $OPENER_EXIT.
class FakeOpener {
public:
    // Puts the script's folder ahead of the existing PATH, so this xdg-open is found before an
    // installed one while other tools stay reachable. The fallback covers an unset PATH, since
    // getenv then returns null and a string cannot be built from that.
    FakeOpener()
        : m_path("PATH", (dir.path() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")),
          m_log("OPENER_LOG", (dir / "opened.txt").string()), m_exit("OPENER_EXIT", "0")
    {
        fs::create_directories(dir / "bin");
        const fs::path script = dir / "bin" / "xdg-open";
        // The quoted "$@" keeps each argument whole, and printf with %s copies it without
        // interpreting percent signs or backslashes. The stream is a temporary, closed at the end
        // of the statement, so the script is complete before it is run.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$OPENER_LOG\"; done\n"
                                 "exit \"$OPENER_EXIT\"\n";
        // Without execute permission the script could not be launched as a command.
        fs::permissions(script, fs::perms::owner_all);
    }
    // The arguments of every run so far, in order.
    std::vector<std::string> opened() const
    {
        std::vector<std::string> lines;
        // The file does not exist until the opener has run once. The stream then fails to open and
        // the result is an empty list.
        std::ifstream in(dir / "opened.txt");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Affects later runs only. The script logs its arguments before exiting with this code, so a
    // failing run still shows up in opened().
    void failWith(const char* code) { ::setenv("OPENER_EXIT", code, 1); }

    // Must stay declared above the environment members: members are built in declaration order,
    // and their initialisers use this folder's path.
    TestSupport::TempDir dir;

private:
    TestSupport::ScopedEnv m_path, m_log, m_exit;
};

} // namespace

TEST(AppModule, ShellOpenHandsTheTextOverAsOneArgument)
{
    TestSupport::LibraryLogCapture log;
    FakeOpener opener;
    PlainModule module;
    // Holds a space, a semicolon, a command substitution, an ampersand and quotes. If a shell
    // parsed it, the text would be split or changed in the log, and touch would leave a file named
    // pwned in the working folder.
    const std::string tricky = "https://example.org/a b;$(touch pwned)&x='1'";
    EXPECT_TRUE(module.shellOpen(tricky.c_str()));
    EXPECT_EQ(opener.opened(), std::vector<std::string>({tricky}));
    EXPECT_FALSE(fs::exists("pwned"));

    // Refused before the opener runs.
    EXPECT_FALSE(module.shellOpen(nullptr));
    EXPECT_FALSE(module.shellOpen(""));
    EXPECT_FALSE(module.shellOpen("--help"));
    EXPECT_FALSE(module.shellOpen("-x"));
    // Still the one run from above, so none of the four refused calls started the opener.
    EXPECT_EQ(opener.opened().size(), 1u);
    EXPECT_TRUE(log.contains("WARNING: Not opened (it would be read as an option): --help")) << log.text();

    // The opener's failure is ours.
    opener.failWith("3");
    EXPECT_FALSE(module.shellOpen("https://example.org"));
}

// The installed application may rewrite the address first.
TEST(AppModule, ShellOpenLetsTheApplicationRewriteTheAddress)
{
    FakeOpener opener;
    PlainModule module;
    struct Rewriter : Application {
        void rewriteUrl(std::string& url) override { url = rewritten; }
        std::string rewritten = "https://example.org/?from=sorvane";
    } app;
    ASSERT_EQ(AppModule::instance(), &module);
    ASSERT_TRUE(module.setApplication(&app));
    EXPECT_TRUE(module.shellOpen("https://example.org/"));
    // The option check applies to the rewritten text: the address passed in is acceptable, but
    // what the application makes of it starts with a dash and is refused.
    app.rewritten = "-oops";
    EXPECT_FALSE(module.shellOpen("https://example.org/"));
    EXPECT_EQ(opener.opened(), std::vector<std::string>({"https://example.org/?from=sorvane"}));
    // The application is a local declared after the module and is destroyed first, so it must be
    // taken out before the scope ends.
    module.releaseApplication();
}

TEST(AppModule, ShellOpenWithoutAnOpenerFails)
{
    TestSupport::TempDir empty;
    // Replaces PATH entirely instead of extending it, so an xdg-open installed on the machine
    // cannot be found.
    TestSupport::ScopedEnv path("PATH", empty.str());
    PlainModule module;
    EXPECT_FALSE(module.shellOpen("https://example.org"));
}

// Only documents: the opener would run programs and desktop entries.
TEST(AppModule, OpenFileOpensOnlyRegularDocuments)
{
    TestSupport::LibraryLogCapture log;
    FakeOpener opener;
    PlainModule module;
    TestSupport::TempDir files;
    const fs::path doc = files.write("notes; $(x).txt", "text");
    const fs::path program = files.write("tool.sh", "#!/bin/sh\n");
    // Only the execute permission is added here, and the log check below expects the refusal to
    // name it as the reason.
    fs::permissions(program, fs::perms::owner_all);
    // Not given execute permission, so it has to be refused as a desktop entry and not as a
    // program, and with a capital D in its suffix.
    const fs::path entry = files.write("App.Desktop", "[Desktop Entry]\n");
    const fs::path dash = files.write("-rf", "x");

    auto open = [&](const fs::path& p) { return module.openFile(Hcy::GP::FileName(Hcy::GP::pathFromNative(p.string()))); };
    EXPECT_TRUE(open(doc));
    EXPECT_FALSE(open(program));
    EXPECT_FALSE(open(entry));
    EXPECT_FALSE(open(files.path()));           // a folder
    EXPECT_FALSE(open(files / "missing.txt"));
    EXPECT_FALSE(module.openFile(Hcy::GP::FileName()));
    EXPECT_FALSE(module.openFile(Hcy::GP::FileName(u"-rf")));
    EXPECT_TRUE(open(dash));                     // an absolute path starting with "/"
    // Of the eight calls only two reached the opener, each with its full path as a single
    // argument.
    EXPECT_EQ(opener.opened(), std::vector<std::string>({doc.string(), dash.string()}));
    EXPECT_TRUE(log.contains("Not opened (an executable file): " + program.string())) << log.text();
    EXPECT_TRUE(log.contains("Not opened (a desktop entry)")) << log.text();

    opener.failWith("4");
    // The same document opened above, so this refusal can only come from the opener's exit code.
    EXPECT_FALSE(open(doc));
}
