#pragma once
// What the end-to-end tests of a new user's session read from the program's
// resources and the screen: the built-in layout's cells at the window's
// size, forms drawn by the toolkit (the header's logo, the micro deck rows
// with their titles, the crossfader panel as its controls start, the
// browser tree's first rows), the rows of the track list, and the program's
// menus opened and chosen from as a user's hand does.

#include "tests/app/RowPictures.h"
#include "tests/app/DeckPictures.h"
#include "tests/app/ExpectedPictures.h"
#include "tests/app/MenuChoice.h"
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
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using DeckScreen::Patch;

namespace NewUserScreen {

using RowPictures::Module;
using RowPictures::rgb;

inline 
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

inline std::map<int32_t, Hcy::UIA::Rect> builtInCells(int32_t width, int32_t height)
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

inline std::optional<Patch> crossfaderPicture(Hcy::TKL::ResourceManager& resources)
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
    int treeRowStep = 0;             // from a row's top to the next one's
    int expanderX = -1;              // a click on the Playlists row there opens it
    // Playlists open with one playlist of the name drawn (when asked): its
    // row, 150 pixels of it, not selected and selected.
    Patch playlistRow, playlistRowSelected;
    Hcy::UIA::Rect meterLeft, meterRight; // the master meters in the header's centre form
    std::string why;
};

using DeckScreen::formPicture;

inline std::optional<Hcy::UIA::Rect> widgetRect(Hcy::TKL::ResourceManager& resources, int32_t id, int32_t key)
{
    Hcy::TKL::Form form;
    form.setResourceManager(&resources);
    if (!form.loadResource(id)) return std::nullopt;
    const Hcy::TKL::Control* widget = form.findControl(key);
    if (!widget) return std::nullopt;
    return widget->getRect();
}

inline bool drawTreeRows(Hcy::TKL::ResourceManager& resources, Drawn& out)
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
    const int right = RowPictures::labelsRight(picture, view, top, bottom, control->rowHeight());
    if (right < 0) return false;
    out.treeRows.width = std::min(right + 4, int(view.right));
    out.treeRows.height = bottom - top;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < out.treeRows.width; ++x) out.treeRows.pixels.push_back(picture.pixel(x, y));
    out.treeRowMiddle = control->rowHeight() / 2;
    out.treeRowStep = control->rowStep();
    const int playlistsMiddle = top + out.treeRowStep + out.treeRowMiddle;
    for (int x = view.left; x < view.left + 80 && out.expanderX < 0; ++x) {
        bool onIcon = false;
        if (control->hitTest(Hcy::UIA::Point{x, playlistsMiddle}, &onIcon) && onIcon) out.expanderX = x + 2 - view.left;
    }
    tree.teardown();
    return true;
}

inline bool drawPlaylistRow(Hcy::TKL::ResourceManager& resources, const Hcy::GP::String& name, Drawn& out)
{
    constexpr int32_t kWidth = 222, kHeight = 400, kBand = 150;
    BrowserStdTree tree;
    tree.setResourceManager(&resources);
    tree.setSize(Hcy::TKL::Size{kWidth, kHeight});
    tree.initControls();
    tree.selectPath(BrowserNodeKeys::kCollection);
    Hcy::TKL::TreeControl* control = tree.treeControl();
    if (!control) return false;
    tree.updateBackground();
    Hcy::UIA::Picture picture;
    if (!picture.resize(kWidth, kHeight, true)) return false;
    const auto paint = [&](Patch& into) {
        picture.fill(0xFF000000);
        tree.paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, kWidth, kHeight}));
        const int top = control->viewport().top + 2 * control->rowStep();
        into.width = kBand;
        into.height = control->rowStep() - 1;
        into.pixels.clear();
        for (int y = top; y < top + into.height; ++y)
            for (int x = 0; x < kBand; ++x) into.pixels.push_back(picture.pixel(x, y));
    };
    control->expandNode(tree.findNode(u"$PLAYLISTS"));
    tree.addTreeNode(tree.findNode(u"$PLAYLISTS"), nullptr,
                     BrowserStdTree::TreeNodeInfo(BrowserNodeType::Playlist, name, 0));
    paint(out.playlistRow);
    tree.selectPath(BrowserStdTree::treePathOfPlaylist(name, false));
    paint(out.playlistRowSelected);
    tree.teardown();
    return true;
}

inline Drawn drawFromTheResources(const std::vector<std::string>& titles, const std::string& playlist = "")
{
    Drawn drawn;
    const std::string why = RowPictures::withTheResources([&](Hcy::TKL::ResourceManager& resources) {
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
        if (!playlist.empty() && !drawPlaylistRow(resources, Hcy::GP::W(playlist), drawn))
            drawn.why = "the playlist's row could not be drawn";
    });
    if (!why.empty()) drawn.why = why;
    if (drawn.why.empty() && (drawn.logo.pixels.empty() || drawn.emptyRow.pixels.empty() ||
                              drawn.rowWith.size() != titles.size() || drawn.crossfader.pixels.empty() ||
                              drawn.meterLeft.width() <= 0))
        drawn.why = "a form could not be drawn";
    return drawn;
}

// The tops of the list's rows along the column x: each screen row is
// classed by the row colour most of the 81 pixels around x show.
inline std::vector<int> rowTops(const TestSupport::XScreenshot& shot, int x, int height)
{
    // A row a deck holds is drawn marked.
    return RowPictures::majorityBandTops(shot, x, height,
                                         {rgb(SorvaneListControl::kRowColour), rgb(SorvaneListControl::kOddRowColour),
                                          rgb(SorvaneListControl::kSelectedRowColour),
                                          rgb(SorvaneListControl::kMarkedRowColour)});
}

// The open menu's box and its lit entries: the screen's own finders.
using Box = ProgramScreen::MenuBox;
using ProgramScreen::highlightAt;
using ProgramScreen::menuBox;

// Lit pixels of a meter: those that differ from the meter at rest.
inline int litPixels(const TestSupport::XScreenshot& shot, const Hcy::UIA::Rect& meter, const std::vector<uint32_t>& rest)
{
    const std::vector<uint32_t> now = DeckScreen::region(shot, meter.left, meter.top, meter.width(), meter.height());
    int lit = 0;
    for (size_t i = 0; i < now.size() && i < rest.size(); ++i) lit += now[i] != rest[i] ? 1 : 0;
    return lit;
}

// Where a patch differs from the window at (x0, y0): its first pixel that
// differs and how many do, for a failure's message.
inline std::string mismatch(const TestSupport::XScreenshot& shot, const Patch& patch, int32_t x0, int32_t y0)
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

inline Hcy::UIA::Rect moved(const Hcy::UIA::Rect& r, int dx, int dy)
{
    return Hcy::UIA::Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// A value of the settings file as a number; -1 when absent.
inline long settingNumber(const ProgramRun::User& user, const char* name)
{
    const std::string text = ProgramRun::storedSetting(user, name);
    return text.empty() ? -1 : std::strtol(text.c_str(), nullptr, 10);
}

using ProgramScreen::typeText;

// The program's main window under a user's hand: screenshots, clicks at
// window coordinates and its menus chosen from.
struct Desk {
    Desk(const std::string& display, Display* x, ::Window window, int width, int height)
        : display(display), x(x), window(window), width(width), height(height), hand(display)
    {
    }
    TestSupport::XScreenshot shoot() const { return TestSupport::XScreenshot(display, window, 0, 0, width, height); }
    std::pair<int, int> toRoot(int px, int py) const
    {
        int rx = 0, ry = 0;
        ::Window child = 0;
        XTranslateCoordinates(x, window, DefaultRootWindow(x), px, py, &rx, &ry, &child);
        return {rx, ry};
    }
    void moveTo(int px, int py)
    {
        const auto [rx, ry] = toRoot(px, py);
        hand.moveTo(rx, ry);
    }
    void clickAt(int px, int py, int button = 1)
    {
        moveTo(px, py);
        hand.click(button);
    }
    // Selects at (px, py), opens the menu there and chooses the entry of
    // the index among those that light up under the pointer: why not, or "".
    std::string chooseAt(int px, int py, int entry)
    {
        const ::Window root = DefaultRootWindow(x);
        const int screenWidth = DisplayWidth(x, DefaultScreen(x)), screenHeight = DisplayHeight(x, DefaultScreen(x));
        clickAt(px, py, 1);
        hand.click(3);
        Box box;
        if (!ProgramRun::eventually([&] { return (box = menuBox(display, root, screenWidth, screenHeight)).found(); }))
            return "no menu opened on the right click";
        const int lit = ProgramScreen::chooseLitEntry(hand, display, root, box, entry);
        if (lit <= entry) return "the menu lit " + std::to_string(lit) + " entries";
        if (!ProgramRun::eventually([&] { return !menuBox(display, root, screenWidth, screenHeight).found(); }))
            return "the menu stayed open";
        return "";
    }

    std::string display;
    Display* x;
    ::Window window;
    int width, height;
    TestSupport::XTestHand hand;
};

} // namespace NewUserScreen
