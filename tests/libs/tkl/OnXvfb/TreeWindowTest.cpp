// A tree view of 10,000 nodes in a native window on an X server of the
// test's own: the user opens a folder by its icon, turns the wheel once and
// clicks a row; the screen, read back, equals the same tree painted by the
// test in that state.

#include "libs/tkl/TreeControl.h"

#include "libs/gp/String.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/XTestHand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TreeWindowTests {

using Hcy::TKL::TreeControl;
using Hcy::TKL::TreeNode;
using Hcy::UIA::Rect;

constexpr int32_t kFolders = 100, kPerFolder = 99;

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

// A form of 200 x 150 filled by a tree of 100 folders of 99 entries, rows
// 10 high and 1 apart in solid colours (no font: the rows show as bars).
TreeControl* fill(Hcy::TKL::Form& form, Hcy::TKL::ResourceManager& manager)
{
    form.setResourceManager(&manager);
    form.setSize(Hcy::TKL::Size{200, 150});
    form.setBackgroundColour(0xFF000000);
    form.updateBackground();
    auto made = std::make_unique<TreeControl>();
    made->setId(1);
    made->setRect(Rect{0, 0, 200, 150});
    auto* tree = static_cast<TreeControl*>(form.addControl(std::move(made)));
    tree->background().setType(Hcy::TKL::TextPanelColour);
    tree->background().setColour(0xFF101820);
    tree->setPanelType(Hcy::TKL::TextPanelColour);
    tree->setRowColour(0xFF305070);
    tree->setSelectionColour(0xFFE0A030);
    tree->fullRowHit = true;
    for (int32_t f = 0; f < kFolders; ++f) {
        TreeNode* folder = tree->addNode(nullptr, u"f" + Hcy::GP::toWideString(std::to_string(f)));
        for (int32_t c = 0; c < kPerFolder; ++c) tree->addNode(folder, u"e");
    }
    return tree;
}

class TreeOnXvfb : public XvfbRig::ToolkitOnXvfb {};

TEST_F(TreeOnXvfb, OpeningScrollingAndSelectingShowOnTheScreen)
{
    resources.add("PM", 1, ToolkitResources::pmIndex({}));
    resources.add("FM", 1, ToolkitResources::fmIndex({}));
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_TRUE(toolkitResources.init(1, 1));

    Hcy::TKL::Form form;
    TreeControl* tree = fill(form, toolkitResources);
    ASSERT_EQ(tree->rowCount(), kFolders + 1);

    PaintCountingWindow window;
    window.setResourceManager(&toolkitResources);
    window.formManager()->addForm(&form, 0, 0, 200, 150, true);
    Hcy::UIA::WindowParams params;
    params.setRect(30, 40, 200, 150);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > 0; }));
    settle();

    TestSupport::XTestHand hand(display());
    // Folder 2 is row 3: its icon lies at x 4 .. 17 (depth 1).
    TreeNode* folder = tree->root()->children()[2];
    hand.moveTo(30 + 8, 40 + 3 * 11 + 5);
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return folder->expanded; }));
    EXPECT_EQ(tree->rowCount(), kFolders + 1 + kPerFolder);
    // One notch down: one row.
    hand.click(5);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return tree->offsetY() == -11; }));
    // A click on the sixth row from the top: row 6 (root, three folders,
    // then folder 2's entries), its third entry.
    hand.moveTo(30 + 100, 40 + 5 * 11 + 5);
    hand.click(1);
    TreeNode* entry = folder->children()[2];
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return entry->selected; }));
    const int paints = window.paints;
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > paints; }));
    settle();

    // The same tree painted here in that state.
    Hcy::TKL::ResourceManager ownResources;
    ASSERT_TRUE(ownResources.init(1, 1));
    Hcy::TKL::Form expectedForm;
    TreeControl* expectedTree = fill(expectedForm, ownResources);
    expectedTree->root()->children()[2]->expanded = true;
    expectedTree->selectNode(expectedTree->root()->children()[2]->children()[2]);
    expectedTree->invalidate();
    expectedTree->scrollTo(0, -11);
    Hcy::TKL::FormManager composer;
    composer.addForm(&expectedForm, 0, 0, 200, 150, true);
    Hcy::UIA::Picture expected;
    expected.resize(200, 150, true);
    expected.fill(0);
    composer.paintInto(expected, false);
    composer.removeAllForms();

    TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, 200, 150);
    ASSERT_TRUE(shot.valid());
    EXPECT_EQ(shot.differences(expected.pixels(), 200), (std::vector<std::pair<int, int>>{}));
    // The selected row is where the click was.
    EXPECT_EQ(expected.pixel(100, 5 * 11 + 5), 0xFFE0A030u);
    EXPECT_EQ(expected.pixel(100, 5 * 11 + 10), 0xFF101820u); // between rows

    window.close();
    window.formManager()->removeAllForms();
}

} // namespace TreeWindowTests
