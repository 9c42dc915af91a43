// The browser tree draws each node's icon from the program's icon strip:
// every row's icon box shows exactly the strip's frame of the node's icon
// number (open while expanded with children, closed otherwise), drawn here
// from the resources onto the row's colour.

#include "Base/GUI/Browser/BrowserStdTree.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/PictureManager.h"
#include "libs/uia/Picture.h"
#include "tests/Base/GUI/Browser/BrowserFormsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Hcy::GP::String;

class BrowserStdTreeIcons : public ::testing::Test {
protected:
    static constexpr int32_t kWidth = 222, kHeight = 400;
    void SetUp() override
    {
        toolkit = std::make_unique<BrowserFormsTest::Toolkit>();
        ASSERT_TRUE(toolkit->started);
        strip = toolkit->resources.getPictureManager()->acquire(BrowserStdTree::kIconPicture);
        ASSERT_NE(strip, nullptr) << "no icon strip in the resources";
        tree = std::make_unique<BrowserStdTree>();
        tree->setResourceManager(&toolkit->resources);
        tree->setSize(Hcy::TKL::Size{kWidth, kHeight});
        tree->initControls();
        tree->updateBackground();
        picture.resize(kWidth, kHeight, true);
    }
    void TearDown() override
    {
        if (tree) tree->teardown();
        tree.reset();
        if (strip) toolkit->resources.getPictureManager()->release(BrowserStdTree::kIconPicture);
        toolkit.reset();
    }
    void paint()
    {
        picture.fill(0xFF000000);
        tree->paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, kWidth, kHeight}));
    }
    // Whether the icon box of the node of `path`, shown in the visible row
    // `row`, shows the strip's frame drawn on the row colour.
    ::testing::AssertionResult showsIcon(int32_t row, const String& path, int32_t frame)
    {
        SorvaneTreeControl* control = tree->treeControl();
        const Hcy::TKL::TreeNode* node = tree->findNode(path);
        if (!node) return ::testing::AssertionFailure() << "no node";
        const int32_t depth = node->depth();
        const Hcy::UIA::Rect view = control->viewport();
        const int32_t x = view.left + control->offsetX() + control->indent() * depth;
        const int32_t y = view.top + control->offsetY() + row * control->rowStep();
        const int32_t w = strip->getFrameWidth(), h = strip->getFrameHeight();
        Hcy::UIA::Picture expected;
        expected.resize(w, h, true);
        expected.fill(node->selected ? BrowserStdTree::kSelectionColour : BrowserStdTree::kRowColour);
        expected.drawFrame(0, 0, *strip, frame);
        int32_t differing = 0;
        for (int32_t dy = 0; dy < h; ++dy)
            for (int32_t dx = 0; dx < w; ++dx)
                if ((picture.pixel(x + dx, y + dy) & 0xFFFFFF) != (expected.pixel(dx, dy) & 0xFFFFFF)) ++differing;
        if (differing == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << differing << " of " << w * h << " pixels differ from frame " << frame;
    }

    std::unique_ptr<BrowserFormsTest::Toolkit> toolkit;
    std::unique_ptr<BrowserStdTree> tree;
    Hcy::UIA::Picture* strip = nullptr;
    Hcy::UIA::Picture picture;
};

TEST_F(BrowserStdTreeIcons, EachRowShowsItsNodesIconOpenWhenExpanded)
{
    // Behind the icon: the row colour, the selection colour on a selected
    // row.
    struct Row {
        String path;
        int32_t frame;
    };
    const auto check = [&](const std::vector<Row>& rows) {
        paint();
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(Hcy::GP::toUtf8(rows[i].path));
            EXPECT_TRUE(showsIcon(int32_t(i), rows[i].path, rows[i].frame));
        }
    };
    const String sep(1, BrowserStdTree::kSeparator);
    const String set = String(u"$COLLECTIONSET") + sep;
    // Collapsed: the closed icons of the top level.
    check({{u"$COLLECTION", 11}, {u"$PLAYLISTS", 9}, {u"$EXPLORER", 9}, {u"$RECORDER", 17}});

    // Track Collection open: its open icon and its children's.
    SorvaneTreeControl* control = tree->treeControl();
    control->expandNode(tree->findNode(u"$COLLECTION"));
    check({{u"$COLLECTION", 12},
           {set + u"Artists", 9},
           {set + u"Releases", 9},
           {set + u"Labels", 9},
           {set + u"Genres", 9},
           {u"$DYNAMICPLAYLISTTRACKS", 3},
           {u"$DYNAMICPLAYLISTLOOPS", 3},
           {u"$PLAYLISTS", 9}});
    control->collapseAll(tree->findNode(u"$COLLECTION"));

    // Playlists open with a playlist: the folder's open icon, the
    // playlist's 0. Explorer open: Music Folders' 15.
    control->expandNode(tree->findNode(u"$PLAYLISTS"));
    tree->addTreeNode(tree->findNode(u"$PLAYLISTS"), nullptr,
                      BrowserStdTree::TreeNodeInfo(BrowserNodeType::Playlist, u"Set", 0));
    control->expandNode(tree->findNode(u"$EXPLORER"));
    paint();
    EXPECT_TRUE(showsIcon(1, u"$PLAYLISTS", 10)) << "Playlists open";
    EXPECT_TRUE(showsIcon(2, String(u"$PLAYLIST") + sep + u"Set", 0)) << "the playlist";
    EXPECT_TRUE(showsIcon(3, u"$EXPLORER", 10)) << "Explorer open";
    EXPECT_TRUE(showsIcon(5, String(u"$EXPLORER") + sep + u"Music Folders", 15)) << "Music Folders, below Demo Content";
}

} // namespace
