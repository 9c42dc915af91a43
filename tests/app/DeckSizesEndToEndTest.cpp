// Every deck size with either flavour shows a deck a DJ can use: the user
// sets "Deck Size" (pair A and B) and "Deck Flavor" (decks A and B) and
// starts the program on a track, which deck A takes (a sample deck: the
// track is dropped from a file manager on the title of deck A's slot 1).
// Where the built-in layout puts the size's title form, the
// screenshot shows the track's title as that form draws it from the
// program's resources (a track deck) or text in the slot's title (a sample
// deck), and the deck's time beside it; deck B's title stays empty. The
// log names none of the deck cells' forms as unbuilt, and says nothing of
// a missing deck-mode property.
//
// One start per size and flavour at 1024 x 768, and the new user's size
// (micro) and the small one at 1920 x 1080.

#include "tests/app/DeckPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XdndPeer.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/GUI/Layouts/LayoutFormTarget.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Layouts/LayoutProperties.h"
#include "Base/GUI/Layouts/LayoutSlot.h"
#include "libs/uia/UriList.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;
using namespace DeckScreen;

namespace {

constexpr int32_t kMicro = 0, kSmall = 1, kEssential = 2, kFull = 3, kAdvanced = 4;
constexpr int32_t kTrackDeck = 0, kSampleDeck = 1;
const char* const kSizeNames[] = {"Micro", "Small", "Essential", "Full", "Advanced"};

// The forms of the deck cells: the essential decks' borders and tempo
// faders, the small decks' covers, the full decks' cover and border
// places, the small sample decks' covers and the full decks' shadows, four
// each (decks A-D).
const std::set<int32_t>& deckCellForms()
{
    static const std::set<int32_t> ids = [] {
        std::set<int32_t> out;
        for (int32_t base : {833, 837, 845, 849, 9705, 9717, 9721, 9725, 957})
            for (int32_t d = 0; d < 4; ++d) out.insert(base + d);
        return out;
    }();
    return ids;
}

// The form ids the log says the window does not hold.
std::set<int32_t> unbuiltForms(const std::string& log)
{
    std::set<int32_t> out;
    static const std::regex line("not built yet\\): ([0-9, ]+)"), number("[0-9]+");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        const std::string list = (*it)[1];
        for (std::sregex_iterator n(list.begin(), list.end(), number), e; n != e; ++n)
            out.insert(std::stoi(n->str()));
    }
    return out;
}

// Where the built-in layout puts each shown form in a panel area of the
// given size with the decks A and B at a size and flavour (C and D hidden,
// as the built-in layout has them).
class Placements : public LayoutFormTarget {
public:
    void placeForm(const LayoutSlot& slot, int32_t x, int32_t y, int32_t width, int32_t height, bool visible) override
    {
        if (visible && width > 0 && height > 0) cells[slot.formId] = Hcy::UIA::Rect{x, y, x + width, y + height};
    }
    void finishPlacement() override {}
    std::map<int32_t, Hcy::UIA::Rect> cells;
};

std::map<int32_t, Hcy::UIA::Rect> layoutCells(int32_t size, int32_t flavour, int32_t width, int32_t height)
{
    LayoutManager layouts{Hcy::GP::FileName(), Hcy::GP::FileName()};
    Placements target;
    if (!layouts.loadDefaultLayouts()) return {};
    layouts.setPanelFormManager(&target);
    for (auto [id, value] : std::vector<std::pair<int32_t, int32_t>>{{LP_ID_DECK_SIZE_AB, size},
                                                                     {LP_ID_BOTTOM_SHADOW_AB, size},
                                                                     {LP_ID_DECK_FLAVOR_A, flavour},
                                                                     {LP_ID_DECK_FLAVOR_B, flavour}})
        layouts.setPropertyValue(id, value);
    LayoutRect area{0, 0, width & ~1, height & ~1};
    const bool arranged = layouts.arrange(area) && layouts.applyToForms();
    layouts.setPanelFormManager(nullptr);
    return arranged ? target.cells : std::map<int32_t, Hcy::UIA::Rect>{};
}

// Where a deck's title form of a size shows its title and its time (in the
// form's own coordinates), and the colour it draws them on.
struct TitleForm {
    int32_t formId = 0; // deck A's; deck B's is the next id
    Hcy::UIA::Rect title, time;
    uint32_t ground = 0;
    bool trackTitle = true; // field 1 holds the title alone
};

TitleForm titleFormOf(int32_t size, int32_t flavour)
{
    if (flavour == kTrackDeck) {
        // The row of the micro and small decks (form 889: Play, Cue, then
        // the title, remaining time and tempo fields), and the upper title
        // of the essential and full decks (form 635: the same three fields).
        if (size == kMicro || size == kSmall) return {889, {78, 5, 148, 25}, {152, 5, 232, 25}, 0xFF1E2023, true};
        return {635, {4, 0, 74, 20}, {78, 0, 158, 20}, 0xFF1E2023, true};
    }
    // Slot 1's title: its first line holds the sample's name and its times,
    // its start the name (the small form's lamps stand from x 44 on).
    const Hcy::UIA::Rect line{4, 2, 44, 20};
    return {size == kFull || size == kAdvanced ? 7700 : 7040, line, line, 0xFF26292C, false};
}

// Pixels of the rectangle (at x0, y0 in the window) that are not the
// ground: the text drawn there.
int32_t textPixels(const TestSupport::XScreenshot& shot, int32_t x0, int32_t y0, const Hcy::UIA::Rect& r, uint32_t ground)
{
    int32_t n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            if (shot.pixel(x0 + x, y0 + y) != shot.pixelOf(ground)) ++n;
    return n;
}

bool writeTrack(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    TestSupport::StereoSamples samples(size_t(30 * 44100) * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * float(std::sin(double(i / 2) * 0.0627));
    return TestSupport::writeWav16(path.string(), samples, 44100);
}

struct Case {
    int32_t size, flavour, width, height;
};

std::string nameOf(const Case& c)
{
    return std::string(kSizeNames[c.size]) + (c.flavour == kSampleDeck ? " sample" : " track") + " deck at " +
           std::to_string(c.width) + " x " + std::to_string(c.height);
}

} // namespace

TEST(SorvaneDeckSizes, EveryDeckSizeAndFlavourShowsTheTrackTitleAndTimeAndBuildsItsCells)
{
    REQUIRE_XVFB(server);
    DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    // The header's left form: where it stands, the layout's area begins
    // (after the window's 3-pixel left edge, below the menu strip).
    const std::optional<Patch> logo = pictures.form(109, 150, 33);
    ASSERT_TRUE(logo);

    std::vector<Case> cases;
    for (int32_t flavour : {kTrackDeck, kSampleDeck})
        for (int32_t size = kMicro; size <= kAdvanced; ++size) cases.push_back({size, flavour, 1024, 768});
    cases.push_back({kMicro, kTrackDeck, 1920, 1080});
    cases.push_back({kSmall, kTrackDeck, 1920, 1080});

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(nameOf(c));
        const TitleForm form = titleFormOf(c.size, c.flavour);
        // Field 1 with the track's title as the form draws it.
        std::optional<Patch> title, emptyTitle;
        if (form.trackTitle) {
            const auto full = pictures.form(form.formId, form.time.right, form.time.bottom, {{1, "alpha"}});
            const auto empty = pictures.form(form.formId, form.time.right, form.time.bottom);
            ASSERT_TRUE(full && empty);
            title = full->crop(form.title.left, form.title.top, form.title.width(), form.title.height());
            emptyTitle = empty->crop(form.title.left, form.title.top, form.title.width(), form.title.height());
            ASSERT_NE(title->pixels, emptyTitle->pixels) << "the title draws";
        }

        User user;
        const fs::path track = user.out("music") / "alpha.wav";
        ASSERT_TRUE(writeTrack(track));
        {
            const auto entry = &settingsEntry;
            NullDeviceSettings settings(rootOf(user));
            settings << entry("Status.Deck Size", 5, std::to_string(c.size) + ";" + std::to_string(c.size))
                     << entry("Status.Deck Flavor", 5, std::to_string(c.flavour) + ";" + std::to_string(c.flavour) + ";0;0")
                     << entry("View.Window.Size.X", 1, std::to_string(c.width))
                     << entry("View.Window.Size.Y", 1, std::to_string(c.height));
            // The advanced size stays only with its panel shown.
            if (c.size == kAdvanced) settings << entry("Status.Show Advanced Panel", 5, "1;1");
        }
        Running run;
        run.pid = user.start("sizes", server.display(),
                             c.flavour == kTrackDeck ? std::vector<std::string>{track.string()} : std::vector<std::string>{});
        const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
        ASSERT_TRUE(main) << readAll(user.out("sizes.err"));
        const int32_t width = main->width, height = main->height;
        EXPECT_EQ(width, c.width);
        auto shoot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };

        std::vector<Hcy::UIA::Point> logos;
        ASSERT_TRUE(eventually([&] {
            const auto shot = shoot();
            return shot.valid() && (logos = find(shot, width, height, *logo)).size() == 1;
        })) << keep(shoot(), width, height, user.out("sizes.ppm"));
        const std::map<int32_t, Hcy::UIA::Rect> cells = layoutCells(c.size, c.flavour, width, height - logos[0].y);
        ASSERT_TRUE(cells.count(109) && cells.count(form.formId) && cells.count(form.formId + 1))
            << "the layout shows deck A's and B's title form " << form.formId;
        const int32_t dx = logos[0].x - cells.at(109).left, dy = logos[0].y - cells.at(109).top;
        const Hcy::UIA::Rect a = cells.at(form.formId), b = cells.at(form.formId + 1);
        EXPECT_GE(a.width(), form.time.right) << "deck A's title form is not cut before its time";
        if (c.flavour == kSampleDeck) {
            int rx = 0, ry = 0;
            ::Window child = 0;
            XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), dx + a.left + 20,
                                  dy + a.top + 10, &rx, &ry, &child);
            const std::string list = Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString(track.string())) + "\r\n";
            TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", list}});
            peer.dragTo(main->id, rx, ry);
            ASSERT_TRUE(eventually([&] { return peer.finished(); }));
            EXPECT_TRUE(peer.finishedAccepted()) << "slot 1 of deck A takes the track";
        }

        // Deck A shows its track: its title as drawn, and its time.
        std::string why;
        const bool shown = eventually([&] {
            const auto shot = shoot();
            if (!shot.valid()) return (why = "no screenshot"), false;
            if (title && !matchesAt(shot, *title, dx + a.left + form.title.left, dy + a.top + form.title.top))
                return (why = "deck A's title is not drawn in its field"), false;
            if (!title && textPixels(shot, dx + a.left, dy + a.top, form.title, form.ground) < 20)
                return (why = "deck A's slot title shows no text"), false;
            if (textPixels(shot, dx + a.left, dy + a.top, form.time, form.ground) < 20)
                return (why = "deck A's time shows no text"), false;
            return why.clear(), true;
        });
        const auto shot = shoot();
        EXPECT_TRUE(shown) << why << "; " << keep(shot, width, height, user.out("sizes.ppm"));
        // Deck B holds nothing: its title field is empty.
        if (emptyTitle)
            EXPECT_TRUE(matchesAt(shot, *emptyTitle, dx + b.left + form.title.left, dy + b.top + form.title.top))
                << "deck B's empty title";
        else
            EXPECT_LT(textPixels(shot, dx + b.left, dy + b.top, form.title, form.ground), 20) << "deck B's empty slot";

        const std::string log = logText(rootOf(user) / "Sorvane.log");
        std::vector<int32_t> unbuilt;
        for (int32_t id : unbuiltForms(log))
            if (deckCellForms().count(id)) unbuilt.push_back(id);
        EXPECT_TRUE(unbuilt.empty()) << "deck cells without their form, first " << (unbuilt.empty() ? 0 : unbuilt[0]);
        EXPECT_EQ(log.find("deck-mode property"), std::string::npos) << "the layouts take the deck mode";
    }
}
