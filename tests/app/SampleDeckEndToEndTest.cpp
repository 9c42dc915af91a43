// Deck A as a sample deck in the running program: the full size shows the
// deck's advanced switch and its four slots where the built-in layout puts
// them (the title strip drawn in the test's process from the program's
// resources, the slots' places from the layout arranged here), a sample
// file dropped on slot 1's title loads into the slot (its title changes,
// and its stripe draws the file's waveform once the background analysis
// has made its overview), and its play switch starts and stops it (the
// switch lights and goes dark again). Each slot's play form shows its
// volume knob (and, where it is wide enough, its filter knob). A sample
// longer than a slot holds is refused as that, with the limit in seconds.
// A user reaches the sample deck through the deck's flavour, which the
// settings keep as the program stored it.

#include "tests/app/DeckPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XdndPeer.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/GUI/Layouts/LayoutFormTarget.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Layouts/LayoutProperties.h"
#include "Base/GUI/Layouts/LayoutSlot.h"
#include "libs/gp/FileName.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/SliderControl.h"
#include "libs/uia/UriList.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace ProgramRun;
using namespace DeckScreen;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

constexpr int32_t kWidth = 1600, kHeight = 1000;

// The cells the built-in layout shows, by form id.
class Cells : public LayoutFormTarget {
public:
    void placeForm(const LayoutSlot& slot, int32_t x, int32_t y, int32_t w, int32_t h, bool visible) override
    {
        if (visible && slot.formId > 0) at[slot.formId] = Hcy::UIA::rectOfSize(x, y, w, h);
    }
    void finishPlacement() override {}
    std::map<int32_t, Hcy::UIA::Rect> at;
};

// Deck A a full sample deck, B a full track deck, C and D hidden.
Cells arrange(int32_t width, int32_t height)
{
    Cells cells;
    LayoutManager layouts{Hcy::GP::FileName(), Hcy::GP::FileName()};
    if (!layouts.loadDefaultLayouts()) return cells;
    layouts.setPanelFormManager(&cells);
    for (auto [id, value] : {std::pair{LP_ID_DECK_SIZE_AB, 3}, {LP_ID_BOTTOM_SHADOW_AB, 3}, {LP_ID_DECK_FLAVOR_A, 1}})
        layouts.setPropertyValue(id, value);
    LayoutRect area{0, 0, width, height};
    layouts.arrange(area);
    layouts.applyToForms();
    layouts.setPanelFormManager(nullptr);
    return cells;
}

std::string withSampleDeckA(std::string layout)
{
    for (auto [from, to] : {std::pair{" 22 1 ", " 22 0 "}, {" 39 0 ", " 39 1 "}}) {
        const size_t at = layout.find(from);
        if (at != std::string::npos) layout.replace(at, std::string(from).size(), to);
    }
    return layout;
}

constexpr auto entry = &ProgramRun::settingsEntry;

bool writeSample(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    // Two seconds of a tone whose level swells, so its stripe is no flat line.
    TestSupport::StereoSamples samples(size_t(2 * 44100) * 2);
    for (size_t i = 0; i < samples.size() / 2; ++i) {
        const double t = double(i) / 44100.0;
        samples[2 * i] = samples[2 * i + 1] = float((0.2 + 0.7 * std::fabs(std::sin(t * 3.0))) * std::sin(t * 1382.3));
    }
    return TestSupport::writeWav16(path.string(), samples, 44100);
}

} // namespace

TEST(SorvaneSampleDeck, TheFullSampleDeckShowsItsSlotsASampleDroppedOnSlotOneLoadsAndItsSwitchPlaysIt)
{
    REQUIRE_XVFB(server);
    DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    // The sample deck's title strip (form 635 as form 7394 + deck has it:
    // the first field, widened to the form's width less 4, says "Sample
    // Deck"), its left 160 pixels.
    const std::optional<Patch> sampleTitle = pictures.form(635, 160, 20, {{1, "Sample Deck"}}, 250 - 4 - 70);
    ASSERT_TRUE(sampleTitle);

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeDeckSettings(user,
                      entry("Status.Deck Flavor", 5, "1;0;0;0") + entry("View.Window.Size.X", 1, std::to_string(kWidth)) +
                          entry("View.Window.Size.Y", 1, std::to_string(kHeight)),
                      withSampleDeckA(kLayout));
    const fs::path sample = user.out("samples") / "swell.wav";
    ASSERT_TRUE(writeSample(sample));

    Running run;
    run.pid = user.start("sample", server.display(), {});
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("sample.err"));
    const int32_t width = main->width, height = main->height;
    auto shoot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };
    auto toRoot = [&](int32_t x, int32_t y) {
        int rx = 0, ry = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), x, y, &rx, &ry, &child);
        return Hcy::UIA::Point{rx, ry};
    };

    // The title of the one sample deck, where the layout puts deck A's.
    std::vector<Hcy::UIA::Point> found;
    EXPECT_TRUE(eventually([&] {
        const auto shot = shoot();
        found = shot.valid() ? find(shot, width, height, *sampleTitle) : std::vector<Hcy::UIA::Point>{};
        return found.size() == 1;
    })) << "sample deck titles found: " << found.size() << "; " << keep(shoot(), width, height, user.out("start.ppm"))
        << "\n" << logText(rootOf(user) / "Sorvane.log");
    ASSERT_EQ(found.size(), 1u);
    // The panel area starts below the menu bar strip: the title's cell
    // tells where.
    Cells cells = arrange(width, height);
    ASSERT_TRUE(cells.at.count(7394));
    const int32_t strip = found[0].y - cells.at[7394].top;
    ASSERT_GE(strip, 0);
    cells = arrange(width, height - strip);
    ASSERT_TRUE(cells.at.count(7394) && cells.at.count(7190) && cells.at.count(7700) && cells.at.count(7240));
    EXPECT_EQ(cells.at[7394].left, found[0].x) << "the title stands in its cell";
    EXPECT_EQ(cells.at[7190].left, cells.at[7394].right) << "the advanced switch beside it";
    EXPECT_GE(cells.at[7700].width(), 120) << "a slot column of a 1,600-pixel window";
    for (int32_t k = 1; k < 4; ++k) EXPECT_GT(cells.at[7700 + k].left, cells.at[7700 + k - 1].left) << "side by side";
    EXPECT_FALSE(cells.at.count(7394 + 1)) << "deck B is a track deck";

    auto screenRect = [&](int32_t id) {
        Hcy::UIA::Rect r = cells.at[id];
        r.top += strip;
        r.bottom += strip;
        return r;
    };
    auto pixels = [&](const TestSupport::XScreenshot& shot, int32_t id) {
        const Hcy::UIA::Rect r = screenRect(id);
        return region(shot, r.left, r.top, r.width(), r.height());
    };
    std::map<int32_t, std::vector<uint32_t>> empty;
    {
        const auto shot = shoot();
        for (int32_t id : {7700, 7240, 7701, 7200, 7201}) empty[id] = pixels(shot, id);
    }

    // A file manager drops the sample on slot 1's title.
    const std::string list = Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString(sample.string())) + "\r\n";
    {
        const Hcy::UIA::Rect title = screenRect(7700);
        const Hcy::UIA::Point at = toRoot(title.left + title.width() / 2, title.top + 10);
        TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", list}});
        peer.dragTo(main->id, at.x, at.y);
        ASSERT_TRUE(eventually([&] { return peer.finished(); }));
        EXPECT_TRUE(peer.finishedAccepted()) << "a slot title takes a dropped file";
    }
    EXPECT_TRUE(eventually([&] {
        const auto shot = shoot();
        return pixels(shot, 7700) != empty[7700];
    })) << "slot 1's title names the sample; "
        << keep(shoot(), width, height, user.out("loaded.ppm")) << "\n" << logText(rootOf(user) / "Sorvane.log");
    // Slot 1's stripe draws the sample's overview once the background
    // analysis has made it (the file was never analysed): over the two
    // seconds the level swells, falls and swells again (0.2 + 0.7 |sin 3t|),
    // so the columns drawn at a quarter and at three quarters of the stripe
    // stand taller than the one at the middle, where the level is lowest.
    // Column heights are the pixels that differ from the empty stripe. The
    // stripe takes its cell's width: one left at its form's 180 pixels had
    // the end of the sample cut off in a narrower column.
    const Hcy::UIA::Rect stripe = screenRect(7200);
    auto heightAt = [&](const std::vector<uint32_t>& now, double fraction) {
        const int32_t w = stripe.width(), h = stripe.height();
        const int32_t middle = int32_t(fraction * double(w));
        int32_t drawn = 0;
        for (int32_t x = std::max(0, middle - 2); x <= std::min(w - 1, middle + 2); ++x)
            for (int32_t y = 0; y < h; ++y)
                drawn += now[size_t(y) * size_t(w) + size_t(x)] != empty[7200][size_t(y) * size_t(w) + size_t(x)];
        return drawn;
    };
    int32_t swell = 0, trough = 0, swellAgain = 0;
    EXPECT_TRUE(eventually([&] {
        const std::vector<uint32_t> now = pixels(shoot(), 7200);
        swell = heightAt(now, 0.26);
        trough = heightAt(now, 0.52);
        swellAgain = heightAt(now, 0.75);
        return trough > 0 && swell > trough + trough / 2 && swellAgain > trough + trough / 2;
    })) << "slot 1's stripe shows the sample's waveform: drawn pixels " << swell << ", " << trough << ", "
        << swellAgain << "; " << keep(shoot(), width, height, user.out("stripe.ppm")) << "\n"
        << logText(rootOf(user) / "Sorvane.log");
    EXPECT_EQ(pixels(shoot(), 7201), empty[7201]) << "slot 2's stripe stays empty";
    std::vector<uint32_t> loadedPlay;
    {
        const auto shot = shoot();
        EXPECT_EQ(pixels(shot, 7701), empty[7701]) << "slot 2 stays empty";
        loadedPlay = pixels(shot, 7240);
    }

    // Its play switch (302, at 4..40 x 4..28 of the play form).
    TestSupport::XTestHand hand(server.display());
    const Hcy::UIA::Rect play = screenRect(7240);
    const Hcy::UIA::Point button = toRoot(play.left + 22, play.top + 16);
    const Hcy::UIA::Point away = toRoot(2, height - 2);
    hand.moveTo(button.x, button.y);
    hand.click(1);
    hand.moveTo(away.x, away.y);
    EXPECT_TRUE(eventually([&] { return pixels(shoot(), 7240) != loadedPlay; }))
        << "the play switch lights; " << keep(shoot(), width, height, user.out("playing.ppm"));
    hand.moveTo(button.x, button.y);
    hand.click(1);
    hand.moveTo(away.x, away.y);
    EXPECT_TRUE(eventually([&] { return pixels(shoot(), 7240) == loadedPlay; }))
        << "and goes dark again; " << keep(shoot(), width, height, user.out("stopped.ppm"));

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("sample.err"));
}

// Each slot's play form shows its volume knob (key 6, look 22: picture 155
// at the knob's top-left, (44, 2) of the form) as a frame of the knob's
// strip, and, where the form is wide enough for the filter (above 132
// pixels), the filter knob too (key 7 at (80, 2), look 24: picture 156).
// Compared below the step buttons in the knobs' top corners.
TEST(SorvaneSampleDeck, TheSlotsPlayFormsShowTheirVolumeAndFilterKnobs)
{
    REQUIRE_XVFB(server);
    DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    const std::optional<Patch> sampleTitle = pictures.form(635, 160, 20, {{1, "Sample Deck"}}, 250 - 4 - 70);
    ASSERT_TRUE(sampleTitle);
    // The play form's ground (form 7240, a corner its widgets leave free)
    // under the knobs' strips; its knobs load as the program's sliders.
    Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::SliderControl::registeredTypeName,
                                            &Hcy::TKL::SliderControl::create);
    const std::optional<Patch> playForm = pictures.form(7240, 144, 32);
    ASSERT_TRUE(playForm);
    const uint32_t ground = playForm->at(143, 31);
    const std::vector<Patch> volumeFrames = pictures.frames(155, ground);
    const std::vector<Patch> filterFrames = pictures.frames(156, ground);
    ASSERT_FALSE(volumeFrames.empty()) << "the skin has the volume knob's strip";
    ASSERT_FALSE(filterFrames.empty()) << "the skin has the filter knob's strip";

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeDeckSettings(user,
                      entry("Status.Deck Flavor", 5, "1;0;0;0") + entry("View.Window.Size.X", 1, std::to_string(kWidth)) +
                          entry("View.Window.Size.Y", 1, std::to_string(kHeight)),
                      withSampleDeckA(kLayout));
    Running run;
    run.pid = user.start("knobs", server.display(), {});
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("knobs.err"));
    const int32_t width = main->width, height = main->height;
    auto shoot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };

    std::vector<Hcy::UIA::Point> found;
    ASSERT_TRUE(eventually([&] {
        const auto shot = shoot();
        found = shot.valid() ? find(shot, width, height, *sampleTitle) : std::vector<Hcy::UIA::Point>{};
        return found.size() == 1;
    })) << "sample deck titles found: " << found.size();
    Cells cells = arrange(width, height);
    ASSERT_TRUE(cells.at.count(7394));
    const int32_t strip = found[0].y - cells.at[7394].top;
    cells = arrange(width, height - strip);

    // Whether the knob whose strip's frames are `frames` shows at (x, y) of
    // the window, from its 9th row on (the step buttons cover its top).
    auto knobAt = [](const TestSupport::XScreenshot& shot, const std::vector<Patch>& frames, int32_t x0, int32_t y0) {
        for (const Patch& frame : frames) {
            bool same = true;
            for (int32_t y = 9; y < frame.height && same; ++y)
                for (int32_t x = 0; x < frame.width && same; ++x)
                    same = shot.pixel(x0 + x, y0 + y) == shot.pixelOf(frame.at(x, y));
            if (same) return true;
        }
        return false;
    };
    for (int32_t slot = 0; slot < 4; ++slot) {
        ASSERT_TRUE(cells.at.count(7240 + slot)) << "slot " << slot + 1 << "'s play form";
        const Hcy::UIA::Rect form = cells.at[7240 + slot];
        ASSERT_GE(form.width(), 44 + volumeFrames[0].width) << "the volume knob fits its play form";
        const bool filterShown = form.width() > 132;
        bool volume = false, filter = false;
        EXPECT_TRUE(eventually([&] {
            const auto shot = shoot();
            if (!shot.valid()) return false;
            volume = knobAt(shot, volumeFrames, form.left + 44, strip + form.top + 2);
            filter = !filterShown || knobAt(shot, filterFrames, form.left + 80, strip + form.top + 2);
            return volume && filter;
        })) << "slot " << slot + 1 << ": volume knob shown " << volume << ", filter knob shown " << filter << "; "
            << keep(shoot(), width, height, user.out("knobs.ppm"));
    }

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("knobs.err"));
}

// A sample longer than a slot holds (two minutes; a slot takes 48 seconds)
// dropped on slot 1's title: the program says the sample is too long for a
// slot, with the limit, and names the file; it does not call the file
// missing or corrupt, and the slot stays empty.
TEST(SorvaneSampleDeck, ASampleLongerThanASlotHoldsIsRefusedAsTooLongWithTheLimit)
{
    REQUIRE_XVFB(server);
    DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    const std::optional<Patch> sampleTitle = pictures.form(635, 160, 20, {{1, "Sample Deck"}}, 250 - 4 - 70);
    ASSERT_TRUE(sampleTitle);

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeDeckSettings(user,
                      entry("Status.Deck Flavor", 5, "1;0;0;0") + entry("View.Window.Size.X", 1, std::to_string(kWidth)) +
                          entry("View.Window.Size.Y", 1, std::to_string(kHeight)),
                      withSampleDeckA(kLayout));
    // Two minutes of a quiet tone, at a low rate to keep the file small.
    const fs::path sample = user.out("samples") / "two minutes.wav";
    fs::create_directories(sample.parent_path());
    constexpr uint32_t kRate = 22050;
    TestSupport::StereoSamples samples(size_t(120 * kRate) * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(0.2 * std::sin(double(i / 2) * 0.3));
    ASSERT_TRUE(TestSupport::writeWav16(sample.string(), samples, kRate));

    Running run;
    run.pid = user.start("long", server.display(), {});
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("long.err"));
    const int32_t width = main->width, height = main->height;
    auto shoot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };
    std::vector<Hcy::UIA::Point> found;
    ASSERT_TRUE(eventually([&] {
        const auto shot = shoot();
        found = shot.valid() ? find(shot, width, height, *sampleTitle) : std::vector<Hcy::UIA::Point>{};
        return found.size() == 1;
    })) << "sample deck titles found: " << found.size();
    Cells cells = arrange(width, height);
    ASSERT_TRUE(cells.at.count(7394));
    const int32_t strip = found[0].y - cells.at[7394].top;
    cells = arrange(width, height - strip);
    ASSERT_TRUE(cells.at.count(7700));
    Hcy::UIA::Rect title = cells.at[7700];
    title.top += strip;
    title.bottom += strip;
    const std::vector<uint32_t> emptyTitle = region(shoot(), title.left, title.top, title.width(), title.height());

    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), title.left + title.width() / 2,
                          title.top + 10, &rx, &ry, &child);
    const std::string list = Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString(sample.string())) + "\r\n";
    {
        TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", list}});
        peer.dragTo(main->id, rx, ry);
        ASSERT_TRUE(eventually([&] { return peer.finished(); }));
    }
    const fs::path log = rootOf(user) / "Sorvane.log";
    const std::string expected = "The sample " + sample.string() +
                                 " is longer than a sample slot holds: a slot takes samples of at most 48 seconds.";
    EXPECT_TRUE(eventually([&] { return logText(log).find(expected) != std::string::npos; }))
        << "the log says the sample is too long for a slot:\n" << logText(log);
    EXPECT_EQ(logText(log).find("missing or corrupt"), std::string::npos) << "the file is not called unplayable";
    EXPECT_TRUE(eventually([&] {
        return region(shoot(), title.left, title.top, title.width(), title.height()) == emptyTitle;
    })) << "slot 1 stays empty";

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("long.err"));
}
