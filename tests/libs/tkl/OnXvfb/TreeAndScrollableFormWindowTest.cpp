// One native window on an X server of the test's own: a tree view of 10,000
// nodes on the left, and on the right a scrollable form of 40 switches read
// from the program's form sources as the resource compiler makes them. The
// user opens a folder by its icon, turns the wheel once over the tree,
// clicks a row, drags the form's thumb and clicks a switch that was out of
// sight. After each gesture the screen, read back, equals the same window
// painted by the test in that state; the switch hears exactly one click.

#include "libs/tkl/ScrollableForm.h"
#include "libs/tkl/TreeControl.h"

#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "libs/gp/String.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/XTestHand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TreeAndScrollableFormWindowTests {

using Hcy::TKL::ScrollableForm;
using Hcy::TKL::TreeControl;
using Hcy::TKL::TreeNode;
using Hcy::UIA::Rect;

// The switches' form in resources/source/forms and the index of its
// window's pictures and fonts.
constexpr int32_t kSwitchForm = 5995, kIndex = 5000;
constexpr int32_t kLeft = 30, kTop = 40;
// The tree's form and the scrollable form side by side, each 200 x 150.
constexpr int32_t kPane = 200, kHeight = 150, kWidth = 2 * kPane;
constexpr int32_t kFolders = 100, kPerFolder = 99;
constexpr int32_t kSwitches = 40, kPitch = 20, kContentHeight = 804;
constexpr uint32_t kBackground = 0xFF101820, kSelection = 0xFFE0A030;

class PaintCountingWindow : public Hcy::TKL::Window<Hcy::UIA::PopupWindow> {
public:
    using Window::Window;
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == Hcy::UIA::EventWindowPaint) ++paints;
        return Window::handleEvent(type, event);
    }
    int paints = 0;
};

struct Clicks : Hcy::TKL::ControlListener {
    bool onControlEvent(int32_t key, int32_t type, void*) override
    {
        if (type == Hcy::TKL::EventValueChanged) ++count[key];
        return false;
    }
    std::map<int32_t, int> count;
};

// A form of 200 x 150 filled by a tree of 100 folders of 99 entries, rows
// 10 high and 1 apart in solid colours (no font: the rows show as bars).
TreeControl* fillTree(Hcy::TKL::Form& form, Hcy::TKL::ResourceManager& manager)
{
    form.setResourceManager(&manager);
    form.setSize(Hcy::TKL::Size{kPane, kHeight});
    form.setBackgroundColour(0xFF000000);
    form.updateBackground();
    auto made = std::make_unique<TreeControl>();
    made->setId(1);
    made->setRect(Rect{0, 0, kPane, kHeight});
    auto* tree = static_cast<TreeControl*>(form.addControl(std::move(made)));
    tree->background().setType(Hcy::TKL::TextPanelColour);
    tree->background().setColour(kBackground);
    tree->setPanelType(Hcy::TKL::TextPanelColour);
    tree->setRowColour(0xFF305070);
    tree->setSelectionColour(kSelection);
    tree->fullRowHit = true;
    for (int32_t f = 0; f < kFolders; ++f) {
        TreeNode* folder = tree->addNode(nullptr, u"f" + Hcy::GP::toWideString(std::to_string(f)));
        for (int32_t c = 0; c < kPerFolder; ++c) tree->addNode(folder, u"e");
    }
    return tree;
}

bool loadSwitches(ScrollableForm& form, Hcy::TKL::ResourceManager& manager)
{
    form.setResourceManager(&manager);
    if (!form.loadResource(kSwitchForm)) return false;
    form.setContentSize(kPane, kContentHeight);
    return form.controlCount() == size_t(kSwitches);
}

// What the user has done so far, as the expected picture applies it.
struct State {
    bool folderOpen = false;
    int32_t treeOffset = 0;
    bool entrySelected = false;
    int32_t formOffset = 0;
};

class TreeAndScrollableFormOnXvfb : public XvfbRig::ToolkitOnXvfb {
protected:
    // The program's form sources, the switches' form among them.
    bool compileForms()
    {
        ResourceCompiler::Options options;
        options.sources = std::filesystem::path(SORVANE_SOURCE_DIR) / "resources/source";
        options.fonts = SORVANE_FONT_FOLDER;
        const ResourceCompiler::Compilation compiled = ResourceCompiler::compile(options);
        bool found = false;
        for (const ResourceCompiler::Output& out : compiled.outputs) {
            resources.add(out.type.c_str(), out.id, out.bytes);
            found = found || (out.type == "FRM" && out.id == uint32_t(kSwitchForm));
        }
        return found;
    }

    // The window painted here in that state. The last picture stays for
    // the pixel checks.
    std::vector<std::pair<int, int>> screenShows(PaintCountingWindow& window, const State& state)
    {
        Hcy::TKL::ResourceManager own;
        EXPECT_TRUE(own.init(kIndex, kIndex));
        Hcy::TKL::Form treeForm;
        TreeControl* tree = fillTree(treeForm, own);
        TreeNode* folder = tree->root()->children()[2];
        if (state.folderOpen) folder->expanded = true;
        if (state.entrySelected) tree->selectNode(folder->children()[2]);
        tree->invalidate();
        tree->scrollTo(0, state.treeOffset);
        ScrollableForm switches;
        EXPECT_TRUE(loadSwitches(switches, own));

        Hcy::TKL::FormManager composer;
        composer.addForm(&treeForm, 0, 0, kPane, kHeight, true);
        composer.addForm(&switches, kPane, 0, kWidth, kHeight, true);
        switches.setSize(Hcy::TKL::Size{kPane, kHeight});
        switches.scrollTo(0, state.formOffset);
        expected = std::make_unique<Hcy::UIA::Picture>();
        expected->resize(kWidth, kHeight, true);
        expected->fill(0);
        composer.paintInto(*expected, false);
        composer.removeAllForms();

        // The window may still be painting the last change: look until it
        // shows the picture, with a generous bound.
        std::vector<std::pair<int, int>> last{{-1, -1}};
        WindowTests::pumpUntil(
            [&] {
                settle();
                TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, kWidth, kHeight);
                if (!shot.valid()) return false;
                last = shot.differences(expected->pixels(), kWidth);
                return last.empty();
            },
            std::chrono::seconds(20));
        return last;
    }

    std::unique_ptr<Hcy::UIA::Picture> expected;
};

TEST_F(TreeAndScrollableFormOnXvfb, ExpandingScrollingSelectingDraggingAndClickingShowOnTheScreen)
{
    ASSERT_TRUE(compileForms());
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_TRUE(toolkitResources.init(kIndex, kIndex));

    Hcy::TKL::Form treeForm;
    TreeControl* tree = fillTree(treeForm, toolkitResources);
    ASSERT_EQ(tree->rowCount(), kFolders + 1);
    ScrollableForm switches;
    ASSERT_TRUE(loadSwitches(switches, toolkitResources));
    Clicks clicks;
    for (const auto& c : switches.controls()) c->addListener(&clicks);

    PaintCountingWindow window;
    window.setResourceManager(&toolkitResources);
    window.formManager()->addForm(&treeForm, 0, 0, kPane, kHeight, true);
    window.formManager()->addForm(&switches, kPane, 0, kWidth, kHeight, true);
    switches.setSize(Hcy::TKL::Size{kPane, kHeight});
    Hcy::UIA::WindowParams params;
    params.setRect(kLeft, kTop, kWidth, kHeight);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > 0; }));
    settle();
    ASSERT_TRUE(switches.verticalBarShown());
    State state;
    EXPECT_EQ(screenShows(window, state), (std::vector<std::pair<int, int>>{}));

    TestSupport::XTestHand hand(display());

    // 1. Folder 2 is row 3: its icon lies at x 4 .. 17 (depth 1).
    TreeNode* folder = tree->root()->children()[2];
    hand.moveTo(kLeft + 8, kTop + 3 * 11 + 5);
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return folder->expanded; }));
    EXPECT_EQ(tree->rowCount(), kFolders + 1 + kPerFolder);
    state.folderOpen = true;
    EXPECT_EQ(screenShows(window, state), (std::vector<std::pair<int, int>>{}));

    // 2. One notch down over the tree: one row.
    hand.click(5);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return tree->offsetY() == -11; }));
    EXPECT_EQ(switches.offsetY(), 0) << "the wheel over the tree leaves the form";
    state.treeOffset = -11;
    EXPECT_EQ(screenShows(window, state), (std::vector<std::pair<int, int>>{}));

    // 3. A click on the sixth row from the top: row 6 (root, three folders,
    // then folder 2's entries), its third entry.
    hand.moveTo(kLeft + 100, kTop + 5 * 11 + 5);
    hand.click(1);
    TreeNode* entry = folder->children()[2];
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return entry->selected; }));
    state.entrySelected = true;
    EXPECT_EQ(screenShows(window, state), (std::vector<std::pair<int, int>>{}));
    // The selected row is where the click was.
    EXPECT_EQ(expected->pixel(100, 5 * 11 + 5), kSelection);
    EXPECT_EQ(expected->pixel(100, 5 * 11 + 10), kBackground); // between rows
    EXPECT_TRUE(clicks.count.empty());

    // 4. The form's thumb dragged down by 60 pixels.
    const Rect thumb = switches.rectOf(ScrollableForm::VerticalThumb);
    const int32_t tx = kPane + (thumb.left + thumb.right) / 2, ty = (thumb.top + thumb.bottom) / 2;
    hand.moveTo(kLeft + tx, kTop + ty);
    hand.button(1, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return switches.scrolling(); }));
    for (int32_t step = 1; step <= 6; ++step) {
        hand.moveTo(kLeft + tx, kTop + ty + 10 * step);
        const int32_t before = switches.offsetY();
        WindowTests::pumpUntil([&] { return switches.offsetY() != before; });
    }
    hand.button(1, false);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !switches.scrolling(); }));
    const int32_t offset = switches.offsetY();
    ASSERT_LT(offset, -200);
    EXPECT_TRUE(clicks.count.empty());
    EXPECT_EQ(tree->offsetY(), -11) << "the drag leaves the tree";
    EXPECT_TRUE(entry->selected);
    state.formOffset = offset;
    EXPECT_EQ(screenShows(window, state), (std::vector<std::pair<int, int>>{}));

    // 5. A click on the switch now 60 pixels below the window's top.
    const int32_t contentY = 60 - offset;
    const int32_t key = (contentY - 4) / kPitch + 1;
    ASSERT_LT((contentY - 4) % kPitch, 16) << "between two switches";
    hand.moveTo(kLeft + kPane + 50, kTop + 60);
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return clicks.count[key] >= 1; }));
    EXPECT_EQ(screenShows(window, state), (std::vector<std::pair<int, int>>{}));
    EXPECT_EQ(clicks.count, (std::map<int32_t, int>{{key, 1}}));
    EXPECT_TRUE(entry->selected) << "the tree keeps its selection";

    window.close();
    window.formManager()->removeAllForms();
}

} // namespace TreeAndScrollableFormWindowTests
