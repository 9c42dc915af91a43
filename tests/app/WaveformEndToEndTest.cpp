// The deck waveforms in the running program: started on a track with the
// Null audio device and the decks at their full size, deck A plays the
// track and its waveform moves under the play line, which stays at the
// middle of the waveform (the play-position picture of the program's
// marker sheet, drawn in the test's own process from the program's
// resources); the stopped decks' waveforms do not change. A right click on
// the waveform stops the deck and another starts it, as a user clicks. An
// empty deck's waveform shows only its ground and its play line. At
// the small deck size the decks' compact waveforms do the same; with
// "Snap Mode Wavedisplay" off, dragging a paused deck's waveform moves its
// track as far as the drag.
//
// Where the waveforms are comes from the program's built-in layout,
// arranged in the test's process for the window's panel area.

#include "tests/app/ExpectedPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/GUI/Layouts/LayoutFormTarget.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Layouts/LayoutProperties.h"
#include "Base/GUI/Layouts/LayoutSlot.h"
#include "libs/gp/FileName.h"
#include "libs/gp/Resources.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

constexpr uint32_t kRate = 44100;

// Settings of a user on the Null device whose decks are at the size given
// (3: full, 1: small); with `scratchMode` "Snap Mode Wavedisplay" is off, so
// that dragging the waveform scratches.
void writeSettings(const User& user, int32_t deckSize = 3, bool scratchMode = false)
{
    writeNullDeviceSettings(user, settingsEntry("Status.Deck Size", 5, std::to_string(deckSize) + ";" + std::to_string(deckSize)) +
                                      (scratchMode ? settingsEntry("Status.Snap Mode Wavedisplay", 5, "0") : ""));
}

// A track whose loudness changes every quarter second, so that every part
// of its waveform looks different from its neighbours.
void writeTrack(const fs::path& path, double seconds)
{
    const size_t frames = size_t(seconds * kRate);
    TestSupport::StereoSamples samples(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        const double level = 0.15 + 0.8 * std::fabs(std::sin(t * 2.3)) * ((i / 11025) % 3 == 0 ? 1.0 : 0.4);
        const float v = float(level * std::sin(2.0 * 3.14159265358979 * 110.0 * t));
        samples[2 * i] = samples[2 * i + 1] = v;
    }
    ASSERT_TRUE(TestSupport::writeWav16(path.string(), samples, kRate));
}

// The cells the built-in layout shows, by form id, for a panel area.
class Placements : public LayoutFormTarget {
public:
    void placeForm(const LayoutSlot& slot, int32_t x, int32_t y, int32_t w, int32_t h, bool visible) override
    {
        if (visible) cells[slot.formId] = Hcy::UIA::rectOfSize(x, y, w, h);
    }
    void finishPlacement() override {}
    std::map<int32_t, Hcy::UIA::Rect> cells;
};

bool arrangeBuiltInLayout(int32_t width, int32_t height, Placements& placements, std::string& why, int32_t size = 3)
{
    LayoutManager* layouts = LayoutManager::create(Hcy::GP::FileName(), Hcy::GP::FileName());
    if (!layouts || !layouts->getCurrentLayout()) {
        why = "the built-in layout did not load";
        LayoutManager::destroyInstance();
        return false;
    }
    layouts->setPropertyValue(LP_ID_DECK_SIZE_AB, size);
    layouts->setPropertyValue(LP_ID_DECK_SIZE_CD, size);
    layouts->setPanelFormManager(&placements);
    LayoutRect area{0, 0, width, height};
    layouts->arrange(area);
    layouts->applyToForms();
    layouts->setPanelFormManager(nullptr);
    LayoutManager::destroyInstance();
    return true;
}

// The play-position picture (frame 0 of the program's marker sheet 44, as
// the full-size deck waveform uses it) drawn at the waveform's height: the
// colours of the column that lands on the play line (the picture's offset
// is -1, so its column 1).
bool playLineColumn(int32_t height, std::vector<uint32_t>& column, std::string& why)
{
    struct Module : Hcy::UIA::AppModule {
        bool init() override { return true; }
        void exit(bool) override {}
    } module;
    module.setInstance(&Hcy::GP::programResources());
    const bool toolkit = !Hcy::TKL::isToolkitInitialised() &&
                         Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion);
    bool drawnOk = false;
    {
        Hcy::TKL::ResourceManager resources;
        Hcy::TKL::PictureManager* pictures =
            resources.init(Hcy::TKL::App::kPictureIndexId, Hcy::TKL::App::kFontIndexId) ? resources.getPictureManager()
                                                                                          : nullptr;
        Hcy::UIA::Picture* sheet = pictures ? pictures->acquire(44) : nullptr;
        if (sheet) {
            Hcy::UIA::Picture drawn;
            drawn.resize(sheet->getFrameWidth(), height, true);
            drawn.fill(0xFF131414);
            drawn.drawFrameInRect(Hcy::UIA::rectOfSize(0, 0, sheet->getFrameWidth(), height), *sheet, 0);
            for (int32_t y = 0; y < height; ++y) column.push_back(drawn.pixel(1, y));
            drawnOk = true;
        } else {
            why = "the program has no marker sheet 44";
        }
        if (pictures) pictures->release(44);
        resources.release();
    }
    if (toolkit) Hcy::TKL::exitToolkit();
    module.setInstance(nullptr);
    return drawnOk;
}

size_t differingPixels(const TestSupport::XScreenshot& a, const TestSupport::XScreenshot& b, const Hcy::UIA::Rect& r)
{
    size_t n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++n;
    return n;
}

// The program started on a 40 s track (deck A plays it) on an X server of
// the test's own, with its main window shown, and the built-in layout's
// cells for that window at the deck size asked for.
class SorvaneWaveform : public ::testing::Test {
protected:
    // `withTrack`: deck A is given the track on the command line; without
    // it every deck starts empty, as on a first start.
    void start(int32_t deckSize, bool scratchMode, bool withTrack = true)
    {
        if (!server.running()) return;
        ExpectedPictures expected;
        expected.mainFormSize = Hcy::UIA::Size{1024, 590};
        ASSERT_TRUE(expected.render(server.display())) << expected.why;
        strip = expected.stripHeight;
        ASSERT_GT(strip, 0);
        ASSERT_NE(screen.x(), nullptr);
        writeSettings(user, deckSize, scratchMode);
        const fs::path track = user.out("track.wav");
        if (withTrack) writeTrack(track, 40.0);
        run.pid = user.start("run", server.display(), withTrack ? std::vector<std::string>{track.string()}
                                                                : std::vector<std::string>{});
        ASSERT_GT(run.pid, 0);
        main = startedMainWindow(screen, rootOf(user), run.pid);
        ASSERT_TRUE(main && stillRuns(run.pid)) << readAll(user.out("run.err"));
        ASSERT_TRUE(arrangeBuiltInLayout(main->width, main->height - strip, placements, why, deckSize)) << why;
    }
    // The window's panel area (below the menu strip).
    TestSupport::XScreenshot shoot() const
    {
        return TestSupport::XScreenshot(server.display(), main->id, 0, strip, main->width, main->height - strip);
    }
    // SIGTERM quits as the close box does, without asking.
    void quit()
    {
        ::kill(run.pid, SIGTERM);
        EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("run.err"));
        run.pid = -1;
    }

    TestSupport::XvfbTestServer server;
    Screen screen{server.display()};
    User user;
    Running run;
    int32_t strip = 0;
    std::optional<Shown> main;
    Placements placements;
    std::string why;
};

} // namespace

TEST_F(SorvaneWaveform, APlayingDecksWaveformMovesUnderItsPlayLineARightClickStopsItAndStoppedDecksStayStill)
{
    if (!server.running()) GTEST_SKIP() << "Xvfb unavailable: " << server.whyNotRunning();
    ASSERT_NO_FATAL_FAILURE(start(3, false));
    ASSERT_TRUE(placements.cells.count(645) && placements.cells.count(646)) << "no full-size waveform cells";
    const Hcy::UIA::Rect deckA = placements.cells[645];
    ASSERT_GT(deckA.width(), 40);
    ASSERT_GT(deckA.height(), 20);
    std::vector<uint32_t> line;
    ASSERT_TRUE(playLineColumn(deckA.height(), line, why)) << why;
    const int32_t lineX = deckA.left + int32_t(std::lround(deckA.width() * 0.5));

    // The waveform of deck A (the buttons in its top right corner aside),
    // two shots half a second apart, once the track plays.
    const Hcy::UIA::Rect waveA{deckA.left, deckA.top, deckA.right - 40, deckA.bottom};
    auto lineShown = [&](const TestSupport::XScreenshot& shot) {
        for (int32_t y = 0; y < deckA.height(); ++y)
            if (shot.pixel(lineX, deckA.top + y) != shot.pixelOf(line[size_t(y)])) {
                why = "the play line's row " + std::to_string(y) + " shows another colour";
                return false;
            }
        return true;
    };
    // The other decks' waveforms the layout shows.
    std::vector<Hcy::UIA::Rect> stopped;
    for (int32_t id : {646, 647, 648})
        if (auto it = placements.cells.find(id); it != placements.cells.end())
            stopped.push_back({it->second.left, it->second.top, it->second.right - 40, it->second.bottom});
    size_t movedA = 0, movedB = 0;
    bool lineBefore = false, lineAfter = false;
    EXPECT_TRUE(eventually([&] {
        const TestSupport::XScreenshot first = shoot();
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the half second the check is about
        const TestSupport::XScreenshot second = shoot();
        if (!first.valid() || !second.valid()) return false;
        movedA = differingPixels(first, second, waveA);
        movedB = 0;
        for (const Hcy::UIA::Rect& r : stopped) movedB += differingPixels(first, second, r);
        lineBefore = lineShown(first);
        lineAfter = lineShown(second);
        return movedA > size_t(waveA.width()) && lineBefore && lineAfter;
    })) << "deck A: " << movedA << " pixels changed; " << why;
    EXPECT_EQ(movedB, 0u) << "a stopped deck's waveform changed";
    EXPECT_TRUE(lineBefore && lineAfter) << why;

    // A right click on deck A's waveform stops the deck: its waveform
    // stands still; another starts it again.
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    ASSERT_TRUE(XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), 0, 0, &rootX, &rootY,
                                      &child));
    TestSupport::XTestHand hand(server.display());
    ASSERT_NE(hand.get(), nullptr);
    hand.moveTo(rootX + deckA.left + deckA.width() / 4, rootY + strip + deckA.top + deckA.height() / 2);
    auto moved = [&] {
        const TestSupport::XScreenshot first = shoot();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const TestSupport::XScreenshot second = shoot();
        return first.valid() && second.valid() ? differingPixels(first, second, waveA) : size_t(0);
    };
    hand.click(3);
    EXPECT_TRUE(eventually([&] { return moved() == 0; })) << "deck A still moves after a right click";
    hand.click(3);
    EXPECT_TRUE(eventually([&] { return moved() > size_t(waveA.width()); }))
        << "deck A does not move again after a second right click";

    // A playing deck makes the close box ask first.
    quit();
}

// An empty deck's waveform shows the waveform control's ground and its play
// line only, like a loaded deck's without the track: nothing marks a track
// start where no track is (the full-size deck waveform's ground is the
// form's 0xFF131414; the zoom buttons in its top right corner aside).
TEST_F(SorvaneWaveform, AnEmptyDecksWaveformShowsItsGroundAndPlayLineOnly)
{
    if (!server.running()) GTEST_SKIP() << "Xvfb unavailable: " << server.whyNotRunning();
    ASSERT_NO_FATAL_FAILURE(start(3, false, false));
    constexpr uint32_t kGround = 0xFF131414;
    for (int32_t id : {645, 646}) {
        ASSERT_TRUE(placements.cells.count(id)) << "no full-size waveform cell " << id;
        const Hcy::UIA::Rect cell = placements.cells[id];
        ASSERT_GT(cell.width(), 80);
        std::vector<uint32_t> line;
        ASSERT_TRUE(playLineColumn(cell.height(), line, why)) << why;
        const int32_t lineX = cell.left + int32_t(std::lround(cell.width() * 0.5));
        // The play line's picture reaches a few pixels either side of it.
        constexpr int32_t kLineReach = 8;
        std::string seen;
        EXPECT_TRUE(eventually([&] {
            const TestSupport::XScreenshot shot = shoot();
            if (!shot.valid()) return false;
            for (int32_t y = cell.top; y < cell.bottom; ++y)
                if (shot.pixel(lineX, y) != shot.pixelOf(line[size_t(y - cell.top)])) {
                    seen = "the play line's row " + std::to_string(y - cell.top) + " shows another colour";
                    return false;
                }
            for (int32_t y = cell.top; y < cell.bottom; ++y)
                for (int32_t x = cell.left; x < cell.right - 40; ++x) {
                    if (std::abs(x - lineX) <= kLineReach) continue;
                    if (shot.pixel(x, y) != shot.pixelOf(kGround)) {
                        char text[96];
                        std::snprintf(text, sizeof text, "(%d, %d) of the cell shows 0x%06X", x - cell.left,
                                      y - cell.top, shot.pixel(x, y));
                        seen = text;
                        return false;
                    }
                }
            return true;
        })) << "deck waveform " << id << ": " << seen;
    }
    quit();
}

// At the small deck size each deck shows its compact waveform beside its
// header: deck A's moves while it plays the track given on the command
// line, the others stand still.
TEST_F(SorvaneWaveform, SmallDecksShowDeckAsWaveformMovingWhileItPlaysAndTheOthersStill)
{
    if (!server.running()) GTEST_SKIP() << "Xvfb unavailable: " << server.whyNotRunning();
    ASSERT_NO_FATAL_FAILURE(start(1, false));
    ASSERT_TRUE(placements.cells.count(7660) && placements.cells.count(7661)) << "no small-deck waveform cells";
    EXPECT_EQ(placements.cells.count(645), 0u) << "the full-size waveform shows at the small size";
    const Hcy::UIA::Rect waveA = placements.cells[7660];
    ASSERT_GT(waveA.width(), 40);
    ASSERT_GT(waveA.height(), 20);
    std::vector<Hcy::UIA::Rect> stopped;
    for (int32_t id : {7661, 7662, 7663})
        if (auto it = placements.cells.find(id); it != placements.cells.end()) stopped.push_back(it->second);
    ASSERT_FALSE(stopped.empty());

    size_t movedA = 0, movedOthers = 0;
    // On a loaded machine the stopped decks' cells may still get their first
    // paint after the window shows: from once they stood for a half second,
    // they must stay still.
    EXPECT_TRUE(eventually([&] {
        const TestSupport::XScreenshot first = shoot();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const TestSupport::XScreenshot second = shoot();
        if (!first.valid() || !second.valid()) return false;
        movedOthers = 0;
        for (const Hcy::UIA::Rect& r : stopped) movedOthers += differingPixels(first, second, r);
        return movedOthers == 0;
    })) << "the stopped decks' small waveforms never stood still: " << movedOthers << " pixels changed";
    bool drawn = false;
    EXPECT_TRUE(eventually([&] {
        const TestSupport::XScreenshot first = shoot();
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the half second the check is about
        const TestSupport::XScreenshot second = shoot();
        if (!first.valid() || !second.valid()) return false;
        movedA = differingPixels(first, second, waveA);
        movedOthers = 0;
        for (const Hcy::UIA::Rect& r : stopped) movedOthers += differingPixels(first, second, r);
        // The cell holds a drawn waveform, not one flat colour.
        drawn = false;
        for (int32_t y = waveA.top; y < waveA.bottom && !drawn; ++y)
            drawn = second.pixel(waveA.left + waveA.width() / 3, y) != second.pixel(waveA.left + 1, waveA.top);
        return movedA > size_t(waveA.width()) && drawn;
    })) << "deck A's small waveform: " << movedA << " pixels changed; drawn " << drawn;
    EXPECT_EQ(movedOthers, 0u) << "a stopped deck's small waveform changed";

    quit();
}

// Scratching with the mouse: with "Snap Mode Wavedisplay" off a right
// click pauses the playing deck; dragging its waveform 60 pixels to the
// left moves the track forward by the 60 columns dragged (the waveform's
// unplayed half shows again 60 pixels further left), and then the deck
// rests where the drag left it.
TEST_F(SorvaneWaveform, DraggingThePausedDecksWaveformMovesTheTrackAsFarAsTheDragAndItRestsThere)
{
    if (!server.running()) GTEST_SKIP() << "Xvfb unavailable: " << server.whyNotRunning();
    ASSERT_NO_FATAL_FAILURE(start(3, true));
    ASSERT_TRUE(placements.cells.count(645)) << "no full-size waveform cell";
    const Hcy::UIA::Rect deckA = placements.cells[645];
    ASSERT_GT(deckA.width(), 240);
    const Hcy::UIA::Rect waveA{deckA.left, deckA.top, deckA.right - 40, deckA.bottom};
    const int32_t lineX = deckA.left + int32_t(std::lround(deckA.width() * 0.5));
    auto moved = [&] {
        const TestSupport::XScreenshot first = shoot();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const TestSupport::XScreenshot second = shoot();
        return first.valid() && second.valid() ? differingPixels(first, second, waveA) : size_t(0);
    };
    // Still over three half-seconds in a row: on a busy machine one still
    // half-second may be the program not painting, not the deck at rest.
    auto resting = [&] { return moved() == 0 && moved() == 0 && moved() == 0; };
    ASSERT_TRUE(eventually([&] { return moved() > size_t(waveA.width()); })) << "deck A does not play";

    int rootX = 0, rootY = 0;
    ::Window child = 0;
    ASSERT_TRUE(XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), 0, 0, &rootX, &rootY,
                                      &child));
    TestSupport::XTestHand hand(server.display());
    ASSERT_NE(hand.get(), nullptr);
    const int32_t y = rootY + strip + deckA.top + deckA.height() / 2;
    const int32_t x0 = rootX + lineX + 80;
    // Away from the waveform, its hover marker is hidden.
    auto away = [&] { hand.moveTo(rootX + deckA.left + 10, rootY + strip + deckA.bottom + 30); };
    hand.moveTo(x0, y);
    hand.click(3);
    away();
    ASSERT_TRUE(eventually([&] { return resting(); })) << "a right click did not pause deck A";
    const TestSupport::XScreenshot before = shoot();
    ASSERT_TRUE(before.valid());

    hand.moveTo(x0, y);
    hand.button(1, true);
    for (int32_t step = 1; step <= 12; ++step) {
        hand.moveTo(x0 - 5 * step, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(15)); // a hand's pace
    }
    hand.button(1, false);
    away();
    ASSERT_TRUE(eventually([&] { return resting(); })) << "deck A does not come to rest after the drag";
    const TestSupport::XScreenshot after = shoot();
    ASSERT_TRUE(after.valid());

    // The unplayed half: what was at x + d is now at x. The shift that
    // matches best is the distance the track moved, in columns.
    const int32_t from = lineX + 3, to = waveA.right - 1;
    int32_t best = -1;
    size_t bestEqual = 0, bestCount = 1;
    for (int32_t d = 20; d <= 100 && from + d + 10 < to; ++d) {
        size_t equal = 0, count = 0;
        for (int32_t yy = waveA.top; yy < waveA.bottom; ++yy)
            for (int32_t x = from; x + d < to; ++x) {
                ++count;
                if (after.pixel(x, yy) == before.pixel(x + d, yy)) ++equal;
            }
        if (count > 0 && equal * bestCount > bestEqual * count) {
            best = d;
            bestEqual = equal;
            bestCount = count;
        }
    }
    EXPECT_NEAR(best, 60, 3) << "the track moved by " << best << " columns for a drag of 60";
    EXPECT_GT(double(bestEqual) / double(bestCount), 0.9) << "no shift of the waveform matches";
    EXPECT_EQ(moved(), 0u) << "deck A moves on after the drag";

    quit();
}
