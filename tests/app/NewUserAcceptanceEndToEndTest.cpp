// The program as a new user meets it from the first start to the second:
// the main window at the built-in layout, compared pixel for pixel with
// pictures drawn in the test's process from the program's resources at the
// places the built-in layout gives them (the window's own forms, the
// header's logo, the two micro deck rows, the crossfader and the browser's
// tree with "Track Collection" selected). The user's music folder is
// imported through the collection's menu ("Import Music Folders") and its
// two tracks show as rows of the list; the first row's menu loads it into
// deck A, whose row then shows its title; Play in the row starts it: two
// screenshots 500 ms apart show deck A's overview stripe moving and the
// header's master level meters lit in both (the master meter is fed after
// the master volume, so a lit meter says the master level is above 0). The
// second row and "Load Track in Deck B" ("Load Selected" on channel 1) load
// deck B the same way. Closing the window ends with 0; the next start shows
// the same layout, window geometry and collection.

#include "tests/app/DeckPictures.h"
#include "tests/app/ExpectedPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/Eventually.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/App/AppControlTypes.h"
#include "Base/GUI/Browser/BrowserComponents.h"
#include "Base/GUI/Browser/BrowserNodeKeys.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/GUI/Layouts/LayoutFormTarget.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Layouts/LayoutSlot.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Panels/HeaderForms.h"
#include "Base/GUI/Panels/MixerForms.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/SliderPresets.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/tkl/SliderControl.h"
#include "libs/uia/Timer.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/TreeControl.h"
#include "libs/uia/Application.h"
#include "libs/uia/Picture.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
using DeckScreen::Patch;

namespace NewUserAcceptance {

uint32_t rgb(uint32_t argb) { return argb & 0xFFFFFFu; }

// The panel forms the built-in layout places, by their resources: the
// header's left and centre forms, the micro deck rows (deck A's, then one
// per deck), the crossfader and deck A's overview stripe in its variants.
constexpr int32_t kHeaderLeft = HeaderLeftForm::kResource, kHeaderCentre = HeaderCenterForm::kResource,
                  kMicroRow = 889, kCrossfader = CrossFaderForm::kResource;
constexpr int32_t kStripes[] = {866, 7960, 7680, 640};
// The master level meters of the centre form.
constexpr int32_t kMeterLeftKey = 28, kMeterRightKey = 31;

// The visible cells of the built-in layout arranged in a panel area of the
// given size: form id -> rectangle in the area.
class Cells : public LayoutFormTarget {
public:
    void placeForm(const LayoutSlot& slot, int32_t x, int32_t y, int32_t width, int32_t height, bool visible) override
    {
        if (visible && width > 0 && height > 0) cells[slot.formId] = Hcy::UIA::Rect{x, y, x + width, y + height};
    }
    void finishPlacement() override {}
    std::map<int32_t, Hcy::UIA::Rect> cells;
};

std::map<int32_t, Hcy::UIA::Rect> builtInCells(int32_t width, int32_t height)
{
    LayoutManager layouts{Hcy::GP::FileName(), Hcy::GP::FileName()};
    Cells target;
    if (!layouts.loadDefaultLayouts()) return {};
    layouts.setPanelFormManager(&target);
    LayoutRect area{0, 0, width & ~1, height & ~1};
    const bool arranged = layouts.arrange(area) && layouts.applyToForms();
    layouts.setPanelFormManager(nullptr);
    return arranged ? target.cells : std::map<int32_t, Hcy::UIA::Rect>{};
}

class Module : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

// The engine's controls the crossfader's panel shows, with the ranges and
// starting values the program registers: the monitor section, the
// crossfader in its middle, the auto-fade triggers and the decks'
// assignment (deck A left, B right, as a first start sets them).
class CrossfaderEngine : public PanelEngine {
public:
    explicit CrossfaderEngine(Hcy::TKL::ResourceManager& resources) : m_resources(resources)
    {
        using namespace MixerControls;
        add(kMonitorMix, 1, 4, ControlValue::fromFloat(0), ControlValue::fromFloat(1), ControlValue::fromFloat(0));
        add(kMonitorVolume, 1, 4, ControlValue::fromFloat(0), ControlValue::fromFloat(1),
            ControlValue::fromFloat(0.75f));
        add(kMicrophoneGain, 1, 4, ControlValue::fromFloat(0), ControlValue::fromFloat(1), ControlValue::fromFloat(0));
        add(kXFader, 1, 4, ControlValue::fromFloat(0), ControlValue::fromFloat(1), ControlValue::fromFloat(0.5f));
        add(kMixerMode, 1, 3, ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0));
        for (int32_t id : {kAutoXFadeLeft, kAutoXFadeRight})
            add(id, 1, 1, ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0));
        add(kXFaderAssignLeft, 4, 2, ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0));
        add(kXFaderAssignRight, 4, 2, ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0));
        controls.control(kXFaderAssignLeft)->setValue(0, ControlValue::fromInt(1), false);
        controls.control(kXFaderAssignRight)->setValue(1, ControlValue::fromInt(1), false);
    }
    ControlManager* panelControls() override { return &controls; }
    Hcy::TKL::ResourceManager* panelResources() override { return &m_resources; }
    CallbackSink* panelEngineSinks() override { return &m_sinks; }
    SmartPtr<ContentCollectionMgr> panelCollection() override { return {}; }
    bool loadDroppedFile(int32_t, const Hcy::GP::FileName&) override { return false; }
    bool loadDroppedFileIntoSlot(int32_t, int32_t, const Hcy::GP::FileName&) override { return false; }
    bool hasMixerDeck() override { return true; }
    // The GUI tick's delivery, then time for the knobs' value labels to
    // give way to their captions, as on the program's screen.
    void tick()
    {
        controls.notifySinks(2, ControlChange::SinkFlag2);
        const int32_t ticks = 2 * Hcy::TKL::SliderControl::kLabelMs / Hcy::UIA::getBaseTick() + 2;
        for (int32_t i = 0; i < ticks; ++i) Hcy::UIA::dispatchTimers();
    }
    ControlManager controls;

private:
    void add(int32_t id, uint32_t channels, ControlKind kind, ControlValue low, ControlValue high, ControlValue initial)
    {
        controls.add(std::make_unique<::Control>(&controls, u"Control", id, channels, kind, low, high, initial),
                     ControlManager::kUIList);
    }
    Hcy::TKL::ResourceManager& m_resources;
    CallbackSink m_sinks{true};
};

std::optional<Patch> crossfaderPicture(Hcy::TKL::ResourceManager& resources)
{
    setSliderPresetApplicationCheck(+[] { return true; });
    std::optional<Patch> out;
    {
        CrossfaderEngine engine(resources);
        CrossFaderForm fader(&engine);
        engine.tick();
        const Hcy::TKL::Size size = fader.getSize();
        Hcy::UIA::Picture picture;
        if (picture.resize(size.width, size.height, true)) {
            Hcy::GP::UpdateRegion whole;
            whole.addRect(Hcy::GP::RegionRect{0, 0, size.width, size.height});
            if (fader.paintTo(picture, whole)) {
                Patch patch;
                patch.width = size.width;
                patch.height = size.height;
                for (int32_t y = 0; y < size.height; ++y)
                    for (int32_t x = 0; x < size.width; ++x) patch.pixels.push_back(picture.pixel(x, y));
                out = patch;
            }
        }
    }
    setSliderPresetApplicationCheck(nullptr);
    return out;
}

// What the program's resources draw, in this process: forms by the toolkit
// alone (with the texts a state gives their labels), widget rectangles of a
// form, and the browser tree's first rows with "Track Collection" selected.
struct Drawn {
    Patch logo;                      // the header's left form, its logo
    Patch emptyRow;                  // a micro deck row up to its title field
    std::map<std::string, Patch> rowWith;
    Patch crossfader;
    Patch treeRows;                  // three rows, the collection selected
    int treeRowMiddle = 0;           // the first row's middle, from the picture's top
    Hcy::UIA::Rect meterLeft, meterRight; // the master meters in the header's centre form
    std::string why;
};

std::optional<Patch> formPicture(Hcy::TKL::ResourceManager& resources, int32_t id, int32_t width, int32_t height,
                                 const std::vector<std::pair<int32_t, std::string>>& texts = {})
{
    Hcy::TKL::Form form;
    form.setResourceManager(&resources);
    if (!form.loadResource(id)) return std::nullopt;
    for (const auto& [key, text] : texts) {
        auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(form.findControl(key));
        if (!label) return std::nullopt;
        label->setTextString(Hcy::GP::W(text));
    }
    const Hcy::TKL::Size size = form.getSize();
    Hcy::UIA::Picture picture;
    if (!picture.resize(size.width, size.height, true)) return std::nullopt;
    picture.fill(0xFF000000);
    form.paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, size.width, size.height}));
    Patch patch;
    patch.width = std::min(width, size.width);
    patch.height = std::min(height, size.height);
    for (int32_t y = 0; y < patch.height; ++y)
        for (int32_t x = 0; x < patch.width; ++x) patch.pixels.push_back(picture.pixel(x, y));
    return patch;
}

std::optional<Hcy::UIA::Rect> widgetRect(Hcy::TKL::ResourceManager& resources, int32_t id, int32_t key)
{
    Hcy::TKL::Form form;
    form.setResourceManager(&resources);
    if (!form.loadResource(id)) return std::nullopt;
    const Hcy::TKL::Control* widget = form.findControl(key);
    if (!widget) return std::nullopt;
    return widget->getRect();
}

bool drawTreeRows(Hcy::TKL::ResourceManager& resources, Drawn& out)
{
    constexpr int32_t kWidth = 222, kHeight = 150;
    BrowserStdTree tree;
    tree.setResourceManager(&resources);
    tree.setSize(Hcy::TKL::Size{kWidth, kHeight});
    tree.initControls();
    tree.selectPath(BrowserNodeKeys::kCollection);
    Hcy::TKL::TreeControl* control = tree.treeControl();
    if (!control || tree.selectedPath() != BrowserNodeKeys::kCollection) return false;
    tree.updateBackground();
    Hcy::UIA::Picture picture;
    if (!picture.resize(kWidth, kHeight, true)) return false;
    picture.fill(0xFF000000);
    tree.paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, kWidth, kHeight}));
    const Hcy::UIA::Rect view = control->viewport();
    const int top = view.top;
    const int bottom = top + 3 * control->rowStep() - control->rowSpacing();
    // Up to a few pixels past the longest label: the part the splitter's
    // place does not change.
    int right = -1;
    for (int y = top; y < bottom; ++y)
        for (int x = view.left; x < view.right; ++x) {
            const uint32_t p = rgb(picture.pixel(x, y));
            if (p != rgb(BrowserStdTree::kRowColour) && p != rgb(BrowserStdTree::kSelectionColour) &&
                p != rgb(picture.pixel(view.right - 1, top + control->rowHeight())))
                right = std::max(right, x);
        }
    if (right < 0) return false;
    out.treeRows.width = std::min(right + 4, int(view.right));
    out.treeRows.height = bottom - top;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < out.treeRows.width; ++x) out.treeRows.pixels.push_back(picture.pixel(x, y));
    out.treeRowMiddle = control->rowHeight() / 2;
    return true;
}

Drawn drawFromTheResources(const std::vector<std::string>& titles)
{
    Drawn drawn;
    Hcy::GP::startRegionPool();
    Module module;
    module.setInstance(&Hcy::GP::programResources());
    if (Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion)) {
        AppControlTypes::registerAll();
        Hcy::TKL::ResourceManager resources;
        if (resources.init(Hcy::TKL::App::kPictureIndexId, Hcy::TKL::App::kFontIndexId)) {
            // The logo's corner of the header: the product's name and
            // nothing that moves.
            if (auto p = formPicture(resources, kHeaderLeft, 150, 40)) drawn.logo = *p;
            // Play, Cue and the title field of a micro deck row.
            if (auto p = formPicture(resources, kMicroRow, 150, 30)) drawn.emptyRow = *p;
            for (const std::string& title : titles)
                if (auto p = formPicture(resources, kMicroRow, 150, 30, {{1, title}}))
                    drawn.rowWith[title] = *p;
            if (auto p = crossfaderPicture(resources)) drawn.crossfader = *p;
            const auto left = widgetRect(resources, kHeaderCentre, kMeterLeftKey);
            const auto right = widgetRect(resources, kHeaderCentre, kMeterRightKey);
            if (left && right) {
                drawn.meterLeft = *left;
                drawn.meterRight = *right;
            }
            if (!drawTreeRows(resources, drawn)) drawn.why = "the tree's rows could not be drawn";
            resources.release();
        } else {
            drawn.why = "the resources did not open";
        }
        Hcy::TKL::exitToolkit();
    } else {
        drawn.why = "the toolkit did not start";
    }
    module.setInstance(nullptr);
    Hcy::GP::endRegionPool();
    if (drawn.why.empty() && (drawn.logo.pixels.empty() || drawn.emptyRow.pixels.empty() ||
                              drawn.rowWith.size() != titles.size() || drawn.crossfader.pixels.empty() ||
                              drawn.meterLeft.width() <= 0))
        drawn.why = "a form could not be drawn";
    return drawn;
}

// The tops of the list's rows along the column x: each screen row is
// classed by the row colour most of the 81 pixels around x show.
std::vector<int> rowTops(const TestSupport::XScreenshot& shot, int x, int height)
{
    std::vector<int> tops;
    const uint32_t colours[] = {rgb(SorvaneListControl::kRowColour), rgb(SorvaneListControl::kOddRowColour),
                                rgb(SorvaneListControl::kSelectedRowColour)};
    uint32_t previous = 0;
    for (int y = 0; y < height; ++y) {
        int counts[3] = {0, 0, 0};
        for (int px = x - 40; px <= x + 40; ++px) {
            const uint32_t p = rgb(shot.pixel(px, y));
            for (int k = 0; k < 3; ++k) counts[k] += p == colours[k] ? 1 : 0;
        }
        const int best = int(std::max_element(counts, counts + 3) - counts);
        const uint32_t p = counts[best] > 40 ? colours[best] : 0;
        if (p != 0 && p != previous) tops.push_back(y);
        previous = p;
    }
    return tops;
}

struct Box {
    int left = -1, top = -1, right = -1, bottom = -1;
    bool found() const { return left >= 0; }
};

// The open menu on the screen: the box of its ground and highlight colours.
Box menuBox(const std::string& display, ::Window root, int width, int height)
{
    Box box;
    TestSupport::XScreenshot shot(display, root, 0, 0, width, height);
    if (!shot.valid()) return box;
    const Hcy::TKL::PopupMenu::Style style = FrameWindow::popupMenuStyle();
    const uint32_t ground = rgb(style.background), light = rgb(style.highlightBackground);
    for (int y = 0; y < height; ++y) {
        int run = 0;
        for (int x = 0; x < width; ++x) {
            const uint32_t p = rgb(shot.pixel(x, y));
            run = (p == ground || p == light) ? run + 1 : 0;
            if (run == 60) {
                const int start = x - 59;
                if (box.left < 0 || start < box.left) box.left = start;
                if (box.top < 0) box.top = y;
                box.bottom = y;
                int end = x;
                while (end + 1 < width &&
                       (rgb(shot.pixel(end + 1, y)) == ground || rgb(shot.pixel(end + 1, y)) == light))
                    ++end;
                box.right = std::max(box.right, end);
                break;
            }
        }
    }
    return box;
}

std::pair<int, int> highlightAt(const std::string& display, ::Window root, int x, const Box& box)
{
    TestSupport::XScreenshot shot(display, root, 0, 0, box.right + 1, box.bottom + 1);
    if (!shot.valid()) return {-1, -1};
    const uint32_t light = rgb(FrameWindow::popupMenuStyle().highlightBackground);
    int top = -1, bottom = -1;
    for (int y = box.top; y <= box.bottom; ++y)
        if (rgb(shot.pixel(x, y)) == light) {
            if (top < 0) top = y;
            bottom = y;
        }
    return {top, bottom};
}

// Lit pixels of a meter: those that differ from the meter at rest.
int litPixels(const TestSupport::XScreenshot& shot, const Hcy::UIA::Rect& meter, const std::vector<uint32_t>& rest)
{
    const std::vector<uint32_t> now = DeckScreen::region(shot, meter.left, meter.top, meter.width(), meter.height());
    int lit = 0;
    for (size_t i = 0; i < now.size() && i < rest.size(); ++i) lit += now[i] != rest[i] ? 1 : 0;
    return lit;
}

// Where a patch differs from the window at (x0, y0): its first pixel that
// differs and how many do, for a failure's message.
std::string mismatch(const TestSupport::XScreenshot& shot, const Patch& patch, int32_t x0, int32_t y0)
{
    int count = 0, fx = -1, fy = -1;
    for (int32_t y = 0; y < patch.height; ++y)
        for (int32_t x = 0; x < patch.width; ++x)
            if (shot.pixel(x0 + x, y0 + y) != shot.pixelOf(patch.at(x, y))) {
                if (count++ == 0) fx = x, fy = y;
            }
    return " (" + std::to_string(count) + " of " + std::to_string(patch.width) + " x " +
           std::to_string(patch.height) + " pixels differ, the first at " + std::to_string(fx) + ", " +
           std::to_string(fy) + " of the cell at " + std::to_string(x0) + ", " + std::to_string(y0) + ")";
}

Hcy::UIA::Rect moved(const Hcy::UIA::Rect& r, int dx, int dy)
{
    return Hcy::UIA::Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// A value of the settings file as a number; -1 when absent.
long settingNumber(const User& user, const char* name)
{
    const std::string text = storedSetting(user, name);
    return text.empty() ? -1 : std::strtol(text.c_str(), nullptr, 10);
}

} // namespace NewUserAcceptance

TEST(SorvaneNewUser, ImportsLoadsAndPlaysAtTheBuiltInLayoutAndTheNextStartShowsTheSame)
{
    using namespace NewUserAcceptance;
    using DeckScreen::keep;
    using DeckScreen::matchesAt;
    using DeckScreen::region;
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    const std::vector<std::string> titles = {"sunrise", "moonlight"};
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    const Drawn drawn = drawFromTheResources(titles);
    ASSERT_TRUE(drawn.why.empty()) << drawn.why;

    // A new user: the audio device chosen and the music folder named, as
    // the first start's questions leave them; the folder holds two tracks
    // of 30 seconds (a tone whose level swells, so the stripe has a shape).
    User user;
    const fs::path music = user.out("music");
    fs::create_directories(music);
    for (const std::string& title : titles) {
        TestSupport::StereoSamples samples(size_t(30 * 44100) * 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float((0.2 + 0.3 * std::fabs(std::sin(double(i / 2) / 30000.0))) *
                               std::sin(double(i / 2) * 0.0627));
        ASSERT_TRUE(TestSupport::writeWav16((music / (title + ".wav")).string(), samples, 44100));
    }
    {
        const fs::path root = rootOf(user);
        fs::create_directories(root);
        std::ofstream(root / "Sorvane Settings.qsi")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
            << "<Entry Name=\"Audio.DriverName\" Type=\"3\" Value=\"Null\"></Entry>\n"
            << "<Entry Name=\"Audio.DeviceName.Win\" Type=\"3\" Value=\"Null audio device\"></Entry>\n"
            << "<Entry Name=\"Browser.Dir.Music\" Type=\"7\" Value=\"" << music.string() << "/\"></Entry>\n"
            << "<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n</SorvaneSettings></HcyXML>\n";
    }
    const fs::path log = rootOf(user) / "Sorvane.log";
    const ::Window root = DefaultRootWindow(screen.x());
    const int screenWidth = DisplayWidth(screen.x(), DefaultScreen(screen.x()));
    const int screenHeight = DisplayHeight(screen.x(), DefaultScreen(screen.x()));

    Running run;
    run.pid = user.start("first", server.display());
    std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("first.err"));
    const int width = main->width, height = main->height;
    ASSERT_EQ(width, expected.mainWindow.width);
    ASSERT_EQ(height, expected.mainWindow.height);
    const int strip = expected.stripHeight;
    const std::map<int32_t, Hcy::UIA::Rect> cells = builtInCells(width, height - strip);
    ASSERT_FALSE(cells.empty()) << "the built-in layout could not be arranged";
    // A cell of the layout in the window's coordinates.
    const auto cell = [&](int32_t form) -> std::optional<Hcy::UIA::Rect> {
        const auto at = cells.find(form);
        if (at == cells.end()) return std::nullopt;
        return moved(at->second, 0, strip);
    };
    const auto header = cell(kHeaderLeft), centre = cell(kHeaderCentre);
    const auto deckA = cell(kMicroRow), deckB = cell(kMicroRow + 1);
    const auto fader = cell(kCrossfader);
    ASSERT_TRUE(header && centre && deckA && deckB && fader) << "the built-in layout lacks a header, deck or crossfader";
    EXPECT_FALSE(cell(kMicroRow + 2) || cell(kMicroRow + 3))
        << "the built-in layout hides decks C and D";
    // Deck A's overview stripe: the stripe cell beside its row.
    std::optional<Hcy::UIA::Rect> stripeA;
    for (int32_t variant = 0; variant < 4 && !stripeA; ++variant) stripeA = cell(kStripes[variant]);
    ASSERT_TRUE(stripeA) << "deck A shows no overview stripe";

    const auto shoot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };
    const auto toRoot = [&](int x, int y) {
        int rx = 0, ry = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, root, x, y, &rx, &ry, &child);
        return std::pair<int, int>{rx, ry};
    };
    // The layout as it must show with decks of these titles ("" for an
    // empty deck; A and B are checked when given): why it does not, or "".
    const auto layoutDiffers = [&](const TestSupport::XScreenshot& shot, const std::string& a,
                                   const std::string& b, bool decks) -> std::string {
        if (!shot.valid()) return "no screenshot";
        const auto differences = shot.differences(expected.mainWindow.pixels.data(), expected.mainWindow.width);
        if (!differences.empty())
            return "the window's own forms differ first at " + std::to_string(differences[0].first) + ", " +
                   std::to_string(differences[0].second);
        if (!matchesAt(shot, drawn.logo, header->left, header->top)) return "the header's logo is not at its cell" + mismatch(shot, drawn.logo, header->left, header->top);
        if (decks) {
            const Patch& rowA = a.empty() ? drawn.emptyRow : drawn.rowWith.at(a);
            const Patch& rowB = b.empty() ? drawn.emptyRow : drawn.rowWith.at(b);
            if (!matchesAt(shot, rowA, deckA->left, deckA->top)) return "deck A's row is not as drawn at its cell" + mismatch(shot, rowA, deckA->left, deckA->top);
            if (!matchesAt(shot, rowB, deckB->left, deckB->top)) return "deck B's row is not as drawn at its cell" + mismatch(shot, rowB, deckB->left, deckB->top);
        }
        if (!matchesAt(shot, drawn.crossfader, fader->left, fader->top)) return "the crossfader is not at its cell" + mismatch(shot, drawn.crossfader, fader->left, fader->top);
        // The tree's rows with the collection selected, inside the browser
        // below the mixer.
        const auto found = DeckScreen::find(shot, width, height, drawn.treeRows, false);
        if (found.size() != 1) return "the tree's rows show " + std::to_string(found.size()) + " times";
        if (found[0].y <= fader->bottom) return "the tree is not below the mixer";
        return "";
    };

    // The first start: the built-in layout, decks empty, the list empty.
    std::string why;
    ASSERT_TRUE(eventually([&] { return (why = layoutDiffers(shoot(), "", "", true)).empty(); }))
        << why << "; " << keep(shoot(), width, height, user.out("first.ppm"));
    const auto treeAt = DeckScreen::find(shoot(), width, height, drawn.treeRows, false);
    ASSERT_EQ(treeAt.size(), 1u);
    const int probeX = (std::max(int(treeAt[0].x) + drawn.treeRows.width, fader->left) + width) / 2;
    ASSERT_TRUE(rowTops(shoot(), probeX, height).empty()) << "a new user's collection is empty";

    TestSupport::XTestHand hand(server.display());
    // Selects at (x, y), opens the menu there and chooses the entry of the
    // index among those that light up under the pointer.
    const auto chooseAt = [&](int x0, int y0, int entry) {
        const auto [rx, ry] = toRoot(x0, y0);
        hand.moveTo(rx, ry);
        hand.click(1);
        hand.click(3);
        Box box;
        ASSERT_TRUE(eventually([&] { return (box = menuBox(server.display(), root, screenWidth, screenHeight)).found(); }))
            << "no menu opened on the right click";
        const int x = box.left + 12;
        std::vector<std::pair<int, int>> bands;
        for (int y = box.top + 2; y < box.bottom && int(bands.size()) <= entry; y += 3) {
            hand.moveTo(x, y);
            std::pair<int, int> band{-1, -1};
            if (!TestSupport::eventually(
                    [&] {
                        return (band = highlightAt(server.display(), root, x, box)).first >= 0 && band.first <= y &&
                               y <= band.second;
                    },
                    std::chrono::milliseconds(300)))
                continue;
            if (bands.empty() || bands.back().first != band.first) bands.push_back(band);
        }
        ASSERT_GT(int(bands.size()), entry) << "the menu lit " << bands.size() << " entries";
        hand.moveTo(x, (bands[size_t(entry)].first + bands[size_t(entry)].second) / 2);
        hand.click(1);
        EXPECT_TRUE(eventually([&] { return !menuBox(server.display(), root, screenWidth, screenHeight).found(); }))
            << "the menu stayed open";
    };

    // "Track Collection"'s menu: "Save Collection", "Check Consistency",
    // then "Import Music Folders".
    chooseAt(treeAt[0].x + 60, treeAt[0].y + drawn.treeRowMiddle, 2);
    std::vector<int> tops;
    ASSERT_TRUE(eventually([&] { return (tops = rowTops(shoot(), probeX, height)).size() == 2; }))
        << tops.size() << " rows; " << keep(shoot(), width, height, user.out("imported.ppm")) << "\n"
        << logText(log);

    // The first row's menu: "Edit", then "Load Track in Deck A".
    chooseAt(probeX, tops[0] + 4, 1);
    std::string inA;
    ASSERT_TRUE(eventually([&] {
        const auto shot = shoot();
        for (const std::string& title : titles)
            if (matchesAt(shot, drawn.rowWith.at(title), deckA->left, deckA->top)) inA = title;
        return !inA.empty();
    })) << "deck A's row shows no title; " << keep(shoot(), width, height, user.out("loadedA.ppm")) << "\n"
        << logText(log);
    const std::string other = inA == titles[0] ? titles[1] : titles[0];

    // The master meters in the header's centre cell, and their ground while
    // nothing plays.
    const Hcy::UIA::Rect meterL = moved(drawn.meterLeft, centre->left, centre->top);
    const Hcy::UIA::Rect meterR = moved(drawn.meterRight, centre->left, centre->top);
    const TestSupport::XScreenshot silent = shoot();
    const std::vector<uint32_t> restL = region(silent, meterL.left, meterL.top, meterL.width(), meterL.height());
    const std::vector<uint32_t> restR = region(silent, meterR.left, meterR.top, meterR.width(), meterR.height());
    ASSERT_GT(meterL.width() * meterL.height(), 0);

    // Play in deck A's row: the deck plays.
    const std::pair<int, int> away = toRoot(2, height - 2);
    {
        const auto [px, py] = toRoot(deckA->left + 21, deckA->top + 15);
        hand.moveTo(px, py);
        hand.click(1);
        hand.moveTo(away.first, away.second);
    }
    ASSERT_TRUE(eventually([&] { return !matchesAt(shoot(), drawn.rowWith.at(inA), deckA->left, deckA->top); }))
        << "Play did not light; " << keep(shoot(), width, height, user.out("play.ppm"));
    // Two screenshots 500 ms apart, once the deck is audible: the stripe
    // moved between them, the master meters lit in both.
    bool played = false;
    std::string seen;
    const auto stripeOf = [&](const TestSupport::XScreenshot& shot) {
        return region(shot, stripeA->left, stripeA->top, stripeA->width(), stripeA->height());
    };
    for (int attempt = 0; attempt < 20 && !played; ++attempt) {
        const TestSupport::XScreenshot first = shoot();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const TestSupport::XScreenshot second = shoot();
        const int lit[4] = {litPixels(first, meterL, restL), litPixels(first, meterR, restR),
                            litPixels(second, meterL, restL), litPixels(second, meterR, restR)};
        const bool moving = stripeOf(first) != stripeOf(second);
        played = moving && lit[0] > 0 && lit[1] > 0 && lit[2] > 0 && lit[3] > 0;
        seen = std::string(moving ? "the stripe moved" : "the stripe stood") + ", lit meter pixels " +
               std::to_string(lit[0]) + "/" + std::to_string(lit[1]) + " then " + std::to_string(lit[2]) + "/" +
               std::to_string(lit[3]);
    }
    EXPECT_TRUE(played) << seen << "; " << keep(shoot(), width, height, user.out("playing.ppm"));

    // The other row and "Load Track in Deck B": "Load Selected" on channel
    // 1 loads deck B; deck A plays on.
    chooseAt(probeX, tops[1] + 4, 2);
    EXPECT_TRUE(eventually([&] { return matchesAt(shoot(), drawn.rowWith.at(other), deckB->left, deckB->top); }))
        << "deck B's row does not show \"" << other << "\"; " << keep(shoot(), width, height, user.out("loadedB.ppm"))
        << "\n" << logText(log);

    // Play again stops deck A (a playing deck makes the quit ask first).
    {
        const auto [px, py] = toRoot(deckA->left + 21, deckA->top + 15);
        hand.moveTo(px, py);
        hand.click(1);
        hand.moveTo(away.first, away.second);
    }
    EXPECT_TRUE(eventually([&] { return matchesAt(shoot(), drawn.rowWith.at(inA), deckA->left, deckA->top); }))
        << "deck A did not stop; " << keep(shoot(), width, height, user.out("stopped.ppm"));
    XWindowAttributes before{};
    ASSERT_TRUE(XGetWindowAttributes(screen.x(), main->id, &before));
    const std::pair<int, int> origin = toRoot(0, 0);
    screen.askToClose(main->id);
    ASSERT_EQ(waitForExit(run.pid), 0) << readAll(user.out("first.err"));
    run.pid = -1;
    EXPECT_EQ(settingNumber(user, "View.Window.Size.X"), long(before.width));
    EXPECT_EQ(settingNumber(user, "View.Window.Size.Y"), long(before.height));
    for (const std::string& title : titles)
        EXPECT_NE(readAll(rootOf(user) / "collection.kxl").find(title + ".wav"), std::string::npos)
            << title << " is not in the stored collection";

    // The next start: the same window geometry, layout and collection.
    Running again;
    again.pid = user.start("second", server.display());
    main = startedMainWindow(screen, user, again.pid, 1);
    ASSERT_TRUE(main) << readAll(user.out("second.err"));
    EXPECT_EQ(main->width, width);
    EXPECT_EQ(main->height, height);
    EXPECT_EQ(toRoot(0, 0), origin) << "the window opened elsewhere";
    EXPECT_TRUE(eventually([&] { return (why = layoutDiffers(shoot(), "", "", false)).empty(); }))
        << why << "; " << keep(shoot(), width, height, user.out("second.ppm"));
    EXPECT_TRUE(eventually([&] { return rowTops(shoot(), probeX, height).size() == 2; }))
        << "the collection's two rows; " << keep(shoot(), width, height, user.out("second-rows.ppm"));
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(again.pid), 0) << readAll(user.out("second.err"));
    again.pid = -1;
}
