// The track list's skin pictures as the program's resources give them: the
// icon strip in the Icons column, the rating strip in the Rating column and
// the sort arrow on the sort column's header, each found painted into a
// picture in memory exactly as its frame draws over the row (or header)
// colour, and the wrong frame not.

#include "Base/GUI/Browser/SorvaneListControl.h"

#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"
#include "libs/uia/Picture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace TrackListTest;

// Wide enough for the columns under test to lie fully in the picture without scrolling, and high
// enough for the header and three rows. The pixel searches below read only inside these bounds.
constexpr int32_t kWidth = 2400, kHeight = 100;

// A module that does nothing on start and exit. The fixture needs it only to carry the instance
// whose resources hold the pictures.
class NoModule : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

class TrackListPictures : public CollectionOnDisk {
protected:
    void SetUp() override
    {
        CollectionOnDisk::SetUp();
        // The order from here on matters: region pool, module instance, toolkit, resources, then
        // the form's control. TearDown undoes the same steps backwards.
        Hcy::GP::startRegionPool();
        m_module.setInstance(&Hcy::GP::programResources());
        // The toolkit is shared by the whole process, so it is started only if nobody has done so.
        // m_toolkit remembers that, and TearDown ends only what this fixture began.
        if (!Hcy::TKL::isToolkitInitialised()) {
            ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
            m_toolkit = true;
        }
        ASSERT_TRUE(resources.init(Hcy::TKL::App::kPictureIndexId, Hcy::TKL::App::kFontIndexId));
        // The form gets its resources before the list is added and attached, so the pictures can
        // be found from the first paint on.
        form.setResourceManager(&resources);
        // Row 0 rated 3 stars (153) and loaded in deck B (state bit 32),
        // row 1 unrated, row 2 five stars (255).
        addTracks({{"a", "A", 0, 153, 32}, {"b", "B"}, {"c", "C", 0, 255}});
        auto made = std::make_unique<SorvaneListControl>();
        made->setId(1);
        made->setRect(Hcy::UIA::Rect{0, 0, kWidth, kHeight});
        list = static_cast<SorvaneListControl*>(form.addControl(std::move(made)));
        form.updateBackground();
        list->setEngine(&engine);
        list->setList(collection, nullptr, 0);
        list->layout();
        picture.resize(kWidth, kHeight, true);
    }
    void TearDown() override
    {
        // TearDown runs even when an assertion has ended SetUp early, and then there may be no
        // list yet.
        if (list) {
            list->setList(nullptr, nullptr, 0);
            form.deleteControl(list->getId());
        }
        // Each successful acquire is paid back by one release, while the picture manager still
        // exists. An id acquired twice stands in the vector twice and is released twice.
        for (uint32_t id : m_acquired) resources.getPictureManager()->release(id);
        resources.release();
        if (m_toolkit) Hcy::TKL::exitToolkit();
        m_module.setInstance(nullptr);
        Hcy::GP::endRegionPool();
        CollectionOnDisk::TearDown();
    }
    void paint()
    {
        picture.fill(0xFF000000);
        list->paintRegion(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, kWidth, kHeight}));
    }
    Hcy::UIA::Picture* skin(uint32_t id)
    {
        Hcy::UIA::Picture* p = resources.getPictureManager()->acquire(id);
        // Only a picture that was found is noted for release. A null goes back to the test, which
        // asserts on it.
        if (p) m_acquired.push_back(id);
        return p;
    }
    // The frame drawn over a patch of `background`, as the list draws it.
    static std::unique_ptr<Hcy::UIA::Picture> overColour(const Hcy::UIA::Picture& strip, int32_t frame,
                                                         uint32_t background)
    {
        auto patch = std::make_unique<Hcy::UIA::Picture>();
        // The patch has exactly the size of one frame, so a match means that the whole frame is
        // visible.
        patch->resize(strip.getFrameWidth(), strip.getFrameHeight(), true);
        // The background goes in first because the frame is drawn over it. Where the frame is
        // transparent the row colour shows through, so the patch matches only with the right
        // background.
        patch->fill(background);
        patch->drawFrame(0, 0, strip, frame);
        return patch;
    }
    static int32_t frames(const Hcy::UIA::Picture& strip)
    {
        // The frames are stacked from top to bottom: a strip 96 high with frames of 16 holds 6. A
        // frame height of 0 gives no frames instead of a division by zero.
        return strip.getFrameHeight() > 0 ? strip.height() / strip.getFrameHeight() : 0;
    }
    // Whether the patch shows, pixel for pixel, somewhere inside the area.
    bool shows(const Hcy::UIA::Picture& patch, const Hcy::UIA::Rect& area) const
    {
        // Right and bottom are exclusive, and the patch must fit entirely. A patch larger than the
        // area is therefore never found, which is why the tests first assert that the frames fit.
        for (int32_t y = area.top; y + patch.height() <= area.bottom; ++y)
            for (int32_t x = area.left; x + patch.width() <= area.right; ++x) {
                bool same = true;
                // Both loops stop at the first differing pixel, which keeps trying every position
                // affordable.
                for (int32_t py = 0; py < patch.height() && same; ++py)
                    for (int32_t px = 0; px < patch.width() && same; ++px)
                        same = picture.pixel(x + px, y + py) == patch.pixel(px, py);
                if (same) return true;
            }
        return false;
    }
    // A cell of a row (or the header with row -1) in the painted picture.
    Hcy::UIA::Rect cell(int32_t row, int32_t key)
    {
        const Hcy::UIA::Rect& view = list->viewport();
        const int32_t position = list->positionOfKey(key);
        const int32_t left = view.left + list->columnLeft(position);
        const int32_t right = left + list->getColumnWidth(position);
        // The header shares its left and right edges with the column below it. Only the top and
        // bottom come from the header's own rectangle, which neither the scroll nor a row affects.
        if (row < 0) {
            const Hcy::UIA::Rect header = list->headerRect();
            return Hcy::UIA::Rect{left, header.top, right, header.bottom};
        }
        const int32_t top = view.top + list->offsetY() + list->rowTop(row);
        return Hcy::UIA::Rect{left, top, right, top + list->getRowHeight(row)};
    }

    // Declared before the form, which is given a pointer to it. Members are destroyed in reverse
    // order, so the form goes first.
    Hcy::TKL::ResourceManager resources;
    Hcy::TKL::Form form;
    SorvaneListControl* list = nullptr;
    Hcy::UIA::Picture picture;

private:
    NoModule m_module;
    bool m_toolkit = false;
    std::vector<uint32_t> m_acquired;
};

TEST_F(TrackListPictures, TheIconAndRatingStripsShowTheFramesOfTheirRows)
{
    Hcy::UIA::Picture* icons = skin(SorvaneListControl::kIconStripPicture);
    Hcy::UIA::Picture* stars = skin(SorvaneListControl::kRatingStripPicture);
    ASSERT_NE(icons, nullptr) << "the program's resources hold the icon strip";
    ASSERT_NE(stars, nullptr) << "the program's resources hold the rating strip";
    ASSERT_GE(frames(*icons), 19);
    // One frame for each of 0 to 5 stars. The check for the wrong frame below wraps around at this
    // same 6.
    ASSERT_EQ(frames(*stars), 6);
    ASSERT_NE(skin(SorvaneListControl::kCoverOverlayPicture), nullptr);
    ASSERT_LE(icons->getFrameHeight(), list->getRowHeight(0)) << "an icon fits its row";
    ASSERT_LE(stars->getFrameHeight(), list->getRowHeight(0));
    // The Rating column as wide as its stars and its selector ask.
    const int32_t ratingAt = list->positionOfKey(SorvaneListControl::ColRating);
    // Done before painting and before any cell is measured, since a narrower column would clip the
    // stars and moving its edge would make earlier rectangles stale.
    list->setColumnWidth(ratingAt, list->getPreferredColumnWidth(ratingAt) + 4);
    paint();

    // A row's own background (striped, or marked: the track in a deck).
    const auto back = [&](const Hcy::UIA::Rect& r) { return picture.pixel(r.left, r.top); };
    const Hcy::UIA::Rect icons0 = cell(0, SorvaneListControl::ColIcons);
    // The corner pixel of a cell serves as its background colour. This check makes sure that it
    // really is the row colour and not part of an icon.
    EXPECT_EQ(back(icons0), SorvaneListControl::kMarkedRowColour);
    EXPECT_TRUE(shows(*overColour(*icons, 1, back(icons0)), icons0)) << "deck B's icon on row 0";
    EXPECT_FALSE(shows(*overColour(*icons, 0, back(icons0)), icons0)) << "not deck A's";
    const Hcy::UIA::Rect icons1 = cell(1, SorvaneListControl::ColIcons);
    EXPECT_EQ(back(icons1), SorvaneListControl::kOddRowColour);
    EXPECT_FALSE(shows(*overColour(*icons, 1, back(icons1)), icons1)) << "row 1 is in no deck";

    // ceiling(ranking / 51) stars: 153 -> 3, none -> 0, 255 -> 5.
    const std::pair<int32_t, int32_t> rated[] = {{0, 3}, {1, 0}, {2, 5}};
    for (const auto& [row, frame] : rated) {
        const Hcy::UIA::Rect rating = cell(row, SorvaneListControl::ColRating);
        // The search reads pixels up to the cell's right edge, so that edge must lie in the
        // picture.
        ASSERT_LE(rating.right, kWidth);
        // Taken anew for each row, as the marked, the odd and the even row have three different
        // backgrounds.
        const uint32_t colour = back(rating);
        EXPECT_TRUE(shows(*overColour(*stars, frame, colour), rating)) << "row " << row << ", frame " << frame;
        // The next frame must not be found: 4 for 3 stars, 1 for none, and 5 wraps around to 0.
        EXPECT_FALSE(shows(*overColour(*stars, (frame + 1) % 6, colour), rating)) << "row " << row;
    }
    // The frames differ: a strip of one picture repeated would pass above.
    for (int32_t f = 1; f < 6; ++f) {
        // Neighbouring frames are compared over the same black, so a difference can only come from
        // the frames themselves. Six frames give five pairs.
        const auto a = overColour(*stars, f - 1, 0xFF000000), b = overColour(*stars, f, 0xFF000000);
        bool differ = false;
        for (int32_t y = 0; y < a->height() && !differ; ++y)
            for (int32_t x = 0; x < a->width() && !differ; ++x) differ = a->pixel(x, y) != b->pixel(x, y);
        EXPECT_TRUE(differ) << "rating frames " << f - 1 << " and " << f;
    }
}

TEST_F(TrackListPictures, TheSortColumnsHeaderShowsItsArrow)
{
    Hcy::UIA::Picture* arrows = skin(SorvaneListControl::kSortArrowPicture);
    ASSERT_NE(arrows, nullptr) << "the program's resources hold the sort arrows";
    ASSERT_EQ(frames(*arrows), 6);
    const uint32_t header = SorvaneListControl::kSortHeaderColour;
    // Ascending (direction 0) by Title: frame 1, not the descending frame 0.
    ASSERT_TRUE(manager->setListSortOrder(collection->getPath(), {ListSortKey{SorvaneListControl::ColTitle, 0}}));
    // Attaching the list again makes the control take up the sort order that was just stored for
    // it.
    list->setList(collection, nullptr, 0);
    list->layout();
    ASSERT_EQ(list->sortColumn(), int32_t(SorvaneListControl::ColTitle));
    ASSERT_LE(arrows->getFrameHeight(), list->headerRect().height()) << "the arrow fits the header";
    paint();
    // This rectangle is used again after the order is reversed, since sorting does not move the
    // columns.
    const Hcy::UIA::Rect title = cell(-1, SorvaneListControl::ColTitle);
    EXPECT_TRUE(shows(*overColour(*arrows, 1, header), title));
    EXPECT_FALSE(shows(*overColour(*arrows, 0, header), title));
    // The patch is laid over the plain header colour here. Over the sort colour it could not match
    // this header even if an arrow were drawn on it.
    EXPECT_FALSE(shows(*overColour(*arrows, 1, SorvaneListControl::kHeaderColour), cell(-1, SorvaneListControl::ColArtist)))
        << "only on the sort column";

    // Descending: frame 0.
    ASSERT_TRUE(manager->setListSortOrder(collection->getPath(), {ListSortKey{SorvaneListControl::ColTitle, 1}}));
    list->setList(collection, nullptr, 0);
    // The picture is blackened first, so the ascending arrow of the earlier paint is gone and
    // cannot be found by mistake.
    paint();
    EXPECT_TRUE(shows(*overColour(*arrows, 0, header), title));
    EXPECT_FALSE(shows(*overColour(*arrows, 1, header), title));
}

} // namespace
