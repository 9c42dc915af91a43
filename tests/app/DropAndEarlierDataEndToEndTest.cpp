// What a user sees of files dropped on the main window from another
// program (a file manager) and of an earlier version's data on a first
// start, in the running program under Xvfb.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/NamedPipeTrap.h"
#include "tests/support/XdndPeer.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/App/UserDataConverter.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Dialogs/ToolkitDialogs.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/Registry.h"
#include "libs/gp/Resources.h"
#include "libs/tkl/Dialog.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/Application.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/KeyTables.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/UriList.h"
#include "libs/uia/WindowImpl.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <vector>

#include <atomic>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

// A window's pixels once two readings agree and it shows more than a flat
// colour (drawn, not just mapped).
std::vector<uint32_t> settledPixels(const std::string& display, ::Window window, int& width, int& height)
{
    std::vector<uint32_t> previous;
    std::vector<uint32_t> settled;
    eventually([&] {
        Display* x = XOpenDisplay(display.c_str());
        if (!x) return false;
        XWindowAttributes attributes{};
        const bool viewable = XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable;
        XCloseDisplay(x);
        if (!viewable) return false;
        width = attributes.width;
        height = attributes.height;
        TestSupport::XScreenshot shot(display, window, 0, 0, width, height);
        if (!shot.valid()) return false;
        std::vector<uint32_t> pixels;
        std::set<uint32_t> colours;
        for (int y = 0; y < height; ++y)
            for (int x0 = 0; x0 < width; ++x0) {
                pixels.push_back(shot.pixel(x0, y));
                colours.insert(shot.pixel(x0, y));
            }
        if (colours.size() >= 3 && pixels == previous) {
            settled = std::move(pixels);
            return true;
        }
        previous = std::move(pixels);
        return false;
    });
    return settled;
}

// The copy question as the program's own resources draw it, shown by the
// drawn dialogs in this process on the same server.
class ExpectedQuestion {
public:
    class Module : public Hcy::UIA::AppModule {
    public:
        bool init() override { return true; }
        void exit(bool) override {}
    };

    bool render(const std::string& display)
    {
        if (!Hcy::UIA::createAsyncEventWindow()) return false;
        Hcy::UIA::DETAIL::setWindowBackend(Hcy::UIA::DETAIL::WindowBackend::X11);
        Hcy::UIA::registerWindowClasses();
        Hcy::UIA::initKeyTables();
        m_module.setApplication(new Hcy::UIA::Application);
        m_module.setInstance(&Hcy::GP::programResources());
        StringTable::loadDefaultTables(&Hcy::GP::programResources());
        bool done = false;
        if (Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion) &&
            Hcy::UIA::connectDisplayX11(display.c_str())) {
            Hcy::UIA::refreshMonitors();
            std::atomic<unsigned long> shown{0};
            ToolkitDialogs dialogs;
            dialogs.setShownHook([&](Hcy::TKL::Dialog& dialog) { shown.store(dialog.getNativeHandle()); });
            dialogs.install();
            // The hand: reads the dialog once drawn, then closes it.
            std::thread hand([&] {
                if (!eventually([&] { return shown.load() != 0; })) return;
                pixels = settledPixels(display, shown.load(), width, height);
                Screen screen(display);
                screen.askToClose(shown.load());
            });
            MessageDialog question(UserDataConverter::kConfirmText, MessageDialog::TypeCustom);
            question.setCustomButtons(u"OK", u"Configure", u"Cancel");
            done = question.run(u"");
            hand.join();
            dialogs.uninstall();
        }
        Hcy::TKL::exitToolkit();
        Hcy::UIA::disconnectDisplayX11();
        Hcy::UIA::refreshMonitors();
        m_module.destroyApplication();
        m_module.setInstance(nullptr);
        Hcy::UIA::destroyAsyncEventWindow();
        return done && !pixels.empty();
    }

    std::vector<uint32_t> pixels;
    int width = 0, height = 0;

private:
    Module m_module;
};

} // namespace

// A file manager drops two tracks (one with a blank in its name, which
// travels as "%20") and a folder on the main window: they arrive in that
// order, the folder with the track inside it, and are in the collection
// the next start reads.
TEST(SorvaneDropsAndEarlierData, FilesDroppedOnTheMainWindowGoToTheCollectionInOrder)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(rootOf(user));
    const fs::path music = user.out("music");
    ASSERT_TRUE(writeShortTrack(music / "b side.wav"));
    ASSERT_TRUE(writeShortTrack(music / "a.wav"));
    ASSERT_TRUE(writeShortTrack(music / "crate" / "c.wav"));
    std::string list;
    for (const fs::path& p : {music / "b side.wav", music / "a.wav", music / "crate"})
        list += Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString(p.string())) + "\r\n";
    ASSERT_NE(list.find("b%20side.wav"), std::string::npos);

    Running run;
    run.pid = user.start("run", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("run.err"));
    int left = 0, top = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), main->width / 2, main->height / 2,
                          &left, &top, &child);
    TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", list}});
    peer.dragTo(main->id, left, top);
    ASSERT_TRUE(eventually([&] { return peer.finished(); }));
    EXPECT_TRUE(peer.statusAccepted());
    EXPECT_TRUE(peer.finishedAccepted());

    const std::string expected = "Dropped on the main window: \"" + (music / "b side.wav").string() + "\", \"" +
                                 (music / "a.wav").string() + "\", \"" + (music / "crate").string() +
                                 "/\"; 3 track(s) added to the collection.";
    EXPECT_TRUE(eventually([&] { return logText(rootOf(user) / "Sorvane.log").find(expected) != std::string::npos; }))
        << logText(rootOf(user) / "Sorvane.log");

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("run.err"));
    const std::string collection = readAll(rootOf(user) / "collection.kxl");
    for (const char* name : {"b side.wav", "a.wav", "c.wav"})
        EXPECT_NE(collection.find(name), std::string::npos) << name << "\n" << collection;
}

// A named pipe called "x.mp3" dropped with a real track: the window takes
// the drop at once (the pipe is no track, and nothing waits on it), the real
// track goes to the collection, and the window goes on answering: a second
// drop is taken too.
TEST(SorvaneDropsAndEarlierData, ANamedPipeDroppedWithATrackLeavesTheWindowAnswering)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(rootOf(user));
    const fs::path music = user.out("music");
    ASSERT_TRUE(writeShortTrack(music / "real.wav"));
    ASSERT_TRUE(writeShortTrack(music / "later.wav"));
    const fs::path pipe = music / "x.mp3";
    ASSERT_TRUE(TestSupport::makeNamedPipe(pipe));
    const auto uriList = [](const std::vector<fs::path>& files) {
        std::string list;
        for (const fs::path& p : files) list += Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString(p.string())) + "\r\n";
        return list;
    };

    Running run;
    run.pid = user.start("pipe", server.display());
    // Whatever happens, nothing is left waiting on the pipe at the end: released
    // before the program is ended.
    struct Release {
        fs::path pipe;
        ~Release()
        {
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    } release{pipe};
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("pipe.err"));
    int left = 0, top = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), main->width / 2, main->height / 2,
                          &left, &top, &child);
    const fs::path log = rootOf(user) / "Sorvane.log";
    {
        TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", uriList({pipe, music / "real.wav"})}});
        peer.dragTo(main->id, left, top);
        ASSERT_TRUE(eventually([&] { return peer.finished(); })) << "the window never finished the drop\n"
                                                                 << logText(log);
    }
    const std::string first =
        "Dropped on the main window: \"" + (music / "real.wav").string() + "\"; 1 track(s) added to the collection.";
    ASSERT_TRUE(eventually([&] { return logText(log).find(first) != std::string::npos; })) << logText(log);
    {
        TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", uriList({music / "later.wav"})}});
        peer.dragTo(main->id, left, top);
        ASSERT_TRUE(eventually([&] { return peer.finished(); })) << "the window stopped answering";
    }
    const std::string second = "Dropped on the main window: \"" + (music / "later.wav").string() +
                               "\"; 1 track(s) added to the collection.";
    EXPECT_TRUE(eventually([&] { return logText(log).find(second) != std::string::npos; })) << logText(log);

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("pipe.err"));
    const std::string collection = readAll(rootOf(user) / "collection.kxl");
    for (const char* name : {"real.wav", "later.wav"})
        EXPECT_NE(collection.find(name), std::string::npos) << name << "\n" << collection;
    EXPECT_EQ(collection.find("x.mp3"), std::string::npos) << collection;
}

// A first start with an earlier version's data asks before it copies; the
// question is the program's own drawn dialog, and Return (OK) copies the
// data into the new root, which the start then uses.
TEST(SorvaneDropsAndEarlierData, AFirstStartOffersTheEarlierVersionsDataAndCopiesIt)
{
    REQUIRE_XVFB(server);
    ExpectedQuestion expected;
    ASSERT_TRUE(expected.render(server.display()));
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    // The earlier version: its root with its settings (the
    // Null device) and a recording, named in its registry key.
    const fs::path old = user.out("Old Root");
    writeNullDeviceSettings(old);
    ASSERT_TRUE(writeShortTrack(old / "Recordings" / "Set 1.wav"));
    {
        Hcy::GP::setUserStoreFolder((user.home() / ".config").string());
        Hcy::GP::Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
        Hcy::GP::RegistryKey key;
        ASSERT_TRUE(Hcy::GP::openMakerKey(key, "Sorvane Atlas 2 2.1.1",
                                          Hcy::GP::RegistryKey::FlagWrite | Hcy::GP::RegistryKey::FlagFullAccess |
                                              Hcy::GP::RegistryKey::FlagUser));
        ASSERT_TRUE(key.writeString(u"RootDirectory", Hcy::GP::toWideString(old.string())));
        key.close();
        Hcy::GP::Registry::close();
        Hcy::GP::setUserStoreFolder("");
    }

    Running run;
    run.pid = user.start("run", server.display());
    std::optional<Shown> question;
    ASSERT_TRUE(eventually([&] {
        question = screen.message(run.pid);
        return question.has_value() || !stillRuns(run.pid);
    })) << logText(rootOf(user) / "Sorvane.log") << readAll(user.out("run.err")) << [&] {
        std::string listing;
        for (const auto& e : fs::recursive_directory_iterator(user.home())) listing += e.path().string() + "\n";
        for (const Shown& w : screen.of(run.pid)) listing += "window: " + w.title + "\n";
        return listing;
    }();
    ASSERT_TRUE(question) << readAll(user.out("run.err"));
    int width = 0, height = 0;
    const std::vector<uint32_t> shot = settledPixels(server.display(), question->id, width, height);
    EXPECT_EQ(width, expected.width);
    EXPECT_EQ(height, expected.height);
    EXPECT_TRUE(shot == expected.pixels) << "the question differs from the drawn dialog";

    // The close box answers as Return does: OK, the button at the right.
    screen.askToClose(question->id);
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("run.err")) << logText(rootOf(user) / "Sorvane.log");
    EXPECT_TRUE(fs::exists(rootOf(user) / "Recordings" / "Set 1.wav"));
    EXPECT_NE(logText(rootOf(user) / "Sorvane.log").find("The earlier version's data was copied into"),
              std::string::npos);
    // The old root is left as it was.
    EXPECT_TRUE(fs::exists(old / "Recordings" / "Set 1.wav"));
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("run.err")) << [&] {
        std::string crash;
        if (fs::exists(rootOf(user) / "Crashlogs"))
            for (const auto& e : fs::directory_iterator(rootOf(user) / "Crashlogs")) crash += readAll(e.path()).substr(0, 300);
        return crash + logText(rootOf(user) / "Sorvane.log");
    }();
}

// The first major version's data: its settings file is not carried over (its
// form is not this version's), its favourites are, through the "Favorites
// Backup" the copy writes beside it, which the first start's defaults read
// back. The program's defaults were told no conversion ran, and the
// favourites were lost.
TEST(SorvaneDropsAndEarlierData, TheFirstVersionsFavouritesComeBackAfterItsDataIsCopied)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    const fs::path old = user.out("First Root");
    // Two favourites of the tree's own nodes, in the stored form.
    const std::string favourites = "$RECORDINGS;$COLLECTION";
    writeNullDeviceSettings(old, settingsEntry("Browser.Shortcuts", 7, xmlEscaped(favourites)));
    ASSERT_TRUE(writeShortTrack(old / "Recordings" / "Set 1.wav"));
    {
        Hcy::GP::setUserStoreFolder((user.home() / ".config").string());
        Hcy::GP::Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
        Hcy::GP::RegistryKey key;
        // The first version's key: its name alone, version 0.0.0.
        ASSERT_TRUE(Hcy::GP::openMakerKey(key, "Sorvane Atlas",
                                          Hcy::GP::RegistryKey::FlagWrite | Hcy::GP::RegistryKey::FlagFullAccess |
                                              Hcy::GP::RegistryKey::FlagUser));
        ASSERT_TRUE(key.writeString(u"RootDirectory", Hcy::GP::toWideString(old.string())));
        key.close();
        Hcy::GP::Registry::close();
        Hcy::GP::setUserStoreFolder("");
    }

    Running run;
    run.pid = user.start("run", server.display());
    std::optional<Shown> question;
    ASSERT_TRUE(eventually([&] {
        question = screen.message(run.pid);
        return question.has_value() || !stillRuns(run.pid);
    }));
    ASSERT_TRUE(question) << readAll(user.out("run.err")) << logText(rootOf(user) / "Sorvane.log");
    // OK: the copy.
    screen.askToClose(question->id);
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("run.err")) << logText(rootOf(user) / "Sorvane.log");
    const std::string log = logText(rootOf(user) / "Sorvane.log");
    EXPECT_NE(log.find("The earlier version's data was copied into"), std::string::npos) << log;
    EXPECT_NE(log.find("Default settings restored."), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(rootOf(user) / "Favorites Backup.qsi"));
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("run.err"));
    // The old favourites in the first two of the bar's slots, as the quit
    // wrote them.
    const std::string settings = readAll(rootOf(user) / "Sorvane Settings.qsi");
    EXPECT_NE(settings.find("<Entry Name=\"Browser.Shortcuts\" Type=\"7\" Value=\"" + favourites + ";"),
              std::string::npos)
        << settings;
    // The old root is left as it was.
    EXPECT_TRUE(fs::exists(old / "Sorvane Settings.qsi"));
}

// The main window closed while the start still shows a message (here: the
// collection file could not be read) ends the program cleanly; it used to
// crash taking the message's window along.
TEST(SorvaneDropsAndEarlierData, ClosingTheMainWindowWhileTheStartShowsAMessageEndsCleanly)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(rootOf(user));
    std::ofstream(rootOf(user) / "Sorvane.log") << "";
    std::ofstream(rootOf(user) / "collection.kxl") << "";
    Running run;
    run.pid = user.start("run", server.display());
    std::optional<Shown> message;
    ASSERT_TRUE(eventually([&] {
        message = screen.message(run.pid);
        return message.has_value() || !stillRuns(run.pid);
    }));
    ASSERT_TRUE(message) << readAll(user.out("run.err"));
    const std::optional<Shown> main = screen.mainWindow(run.pid);
    ASSERT_TRUE(main);
    screen.askToClose(main->id);
    // The message is answered (closed) as a user would once the window went.
    eventually([&] {
        if (const auto shown = screen.message(run.pid)) screen.askToClose(shown->id);
        return screen.of(run.pid).empty();
    });
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("run.err")) << logText(rootOf(user) / "Sorvane.log") << [&] {
        std::string listing;
        for (const Shown& w : screen.of(run.pid)) listing += "window: " + w.title + "\n";
        return listing;
    }();
    EXPECT_FALSE(fs::exists(rootOf(user) / "Crashlogs") && !fs::is_empty(rootOf(user) / "Crashlogs"));
}
