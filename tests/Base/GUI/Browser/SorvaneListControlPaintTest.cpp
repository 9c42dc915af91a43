// The track list painted into a picture in memory: the row backgrounds
// (stripes, marked, selected), and only the visible rows asked for their
// cells. (The sort column's header is checked in the running program,
// tests/app/TrackListEndToEndTest.cpp, where the header has its font.)

#include "Base/GUI/Browser/SorvaneListControl.h"

#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/SelectorControl.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"

#include <gtest/gtest.h>

namespace {

using namespace TrackListTest;

// The control, the picture and the update region all use this one size, so a point in the control
// is the same point in the picture.
constexpr int32_t kWidth = 600, kHeight = 300;

// Notes each row the painting asks about and then lets the base class answer, so the list paints
// as it would without the recording.
class PaintedList : public SorvaneListControl {
public:
    void getCellValue(int32_t row, int32_t key, Hcy::TKL::EditValue& value) override
    {
        asked.insert(row);
        SorvaneListControl::getCellValue(row, key, value);
    }
    // A set, because one row is asked once for each of several columns and should count once. Its
    // order also makes begin the lowest row asked and rbegin the highest.
    std::set<int32_t> asked;
};

class TrackListPainted : public CollectionOnDisk {
protected:
    void SetUp() override
    {
        CollectionOnDisk::SetUp();
        // Row 2 carries state bit 32, which marks it. With the 200 rows added below there are 204,
        // far more than 300 pixels can show, so the scrolling tests have somewhere to go.
        std::vector<TrackTags> all = {{"a", "A"}, {"b", "B"}, {"c", "C", 0, 0, 32}, {"d", "D"}};
        for (int i = 0; i < 200; ++i) all.push_back({"t" + std::to_string(i), "T"});
        addTracks(all);
        // The selection is kept by the collection's manager and not by the control, so it can be
        // made before the control exists.
        manager->setListSelection(collection->getPath(), 3, true);
        auto made = std::make_unique<PaintedList>();
        made->setId(1);
        made->setRect(Hcy::UIA::Rect{0, 0, kWidth, kHeight});
        // The form takes ownership here. The plain pointer stays usable until deleteControl in
        // TearDown.
        list = static_cast<PaintedList*>(form.addControl(std::move(made)));
        // The form takes its look: its controls are attached to it.
        form.updateBackground();
        list->setEngine(&engine);
        list->setList(collection, nullptr, 0);
        list->layout();
        picture.resize(kWidth, kHeight, true);
    }
    void TearDown() override
    {
        // Taken down in reverse: the control lets go of the collection, the form destroys the
        // control, and only then does the base class close the collection.
        list->setList(nullptr, nullptr, 0);
        form.deleteControl(list->getId());
        CollectionOnDisk::TearDown();
    }
    void paint()
    {
        // Opaque black is none of the row colours, so neither an unpainted area nor the remains of
        // an earlier paint can pass a colour check.
        picture.fill(0xFF000000);
        list->paintRegion(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, kWidth, kHeight}));
    }
    // The colour in the middle of the Icons cell of a row.
    uint32_t rowPixel(int32_t row)
    {
        const Hcy::UIA::Rect& view = list->viewport();
        // rowTop counts from the top of the first row and offsetY is the scroll, zero or negative,
        // so their sum is the place inside the viewport. A row at 400 with an offset of -400 lands
        // on view.top.
        return picture.pixel(view.left + 4, view.top + list->offsetY() + list->rowTop(row) + list->getRowHeight(row) / 2);
    }

    Hcy::TKL::Form form;
    PaintedList* list = nullptr;
    Hcy::UIA::Picture picture;
};

TEST_F(TrackListPainted, RowBackgroundsStripeAndMarkAndSelect)
{
    paint();
    EXPECT_EQ(rowPixel(0), 0xff262828u);
    EXPECT_EQ(rowPixel(1), 0xff1c1e1eu);
    EXPECT_EQ(rowPixel(2), 0xff253d40u) << "marked by its play state";
    EXPECT_EQ(rowPixel(3), 0xff46858cu) << "selected";
    // Rows 4 and 5 go on with the even and odd colours, so the marked and the selected row before
    // them do not shift the stripes.
    EXPECT_EQ(rowPixel(4), 0xff262828u);
    EXPECT_EQ(rowPixel(5), 0xff1c1e1eu);
}

TEST_F(TrackListPainted, OnlyTheVisibleRowsAreAskedForTheirCells)
{
    // The offset is the negated row top, which brings row 100 to the upper edge of the viewport.
    list->scrollTo(0, -list->rowTop(100));
    // Forgets the rows asked for before this point, so that only the paint below is measured.
    list->asked.clear();
    paint();
    ASSERT_FALSE(list->asked.empty());
    // The division drops the remainder, and a row may be cut at either edge, hence the 2. A view
    // of 270 with rows of 20 would give 13 + 2 = 15.
    const int32_t visible = list->viewport().height() / list->defaultRowHeight() + 2;
    EXPECT_LE(int32_t(list->asked.size()), visible);
    // One row above row 100 is tolerated, for a row that just touches the upper edge.
    EXPECT_GE(*list->asked.begin(), 99);
    EXPECT_LE(*list->asked.rbegin(), 100 + visible);
}

struct DoubleClicks : SorvaneListControlSink {
    void onEntryDoubleClicked(const SmartPtr<ContentEntry>& entry, int32_t index) override
    {
        // A missing entry is noted as 0 instead of being dereferenced, so the test fails on a
        // comparison and does not crash.
        heard.push_back({entry ? entry->getLocationId() : 0u, index});
    }
    std::vector<std::pair<uint32_t, int32_t>> heard;
};

TEST_F(TrackListPainted, ADoubleClickTellsTheRowsEntryAndConsumesTheNextPress)
{
    DoubleClicks listener;
    list->addListener(&listener);
    const Hcy::UIA::Rect& view = list->viewport();
    // The point lies 3 pixels below the top of row 2. offsetY is left out because nothing has
    // scrolled yet.
    Hcy::UIA::MouseEvent event{view.left + 50, view.top + list->rowTop(2) + 3, 0, Hcy::UIA::MouseLeft,
                               Hcy::UIA::MouseDoubleClick};
    list->handleEvent(Hcy::UIA::EventMouse, &event);
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_EQ(listener.heard[0].first, tracks[2]->getLocationId());
    EXPECT_EQ(listener.heard[0].second, 2);
    // The same event at the same point is sent again as a plain press. The order matters, since it
    // is the double click before it that makes the list consume this press.
    event.action = Hcy::UIA::MouseDown;
    EXPECT_TRUE(list->handleEvent(Hcy::UIA::EventMouse, &event)) << "the press after a double click is consumed";
    // Keys go to the application's mapping unless an edit is open.
    Hcy::UIA::KeyEvent key{};
    EXPECT_FALSE(list->handleEvent(Hcy::UIA::EventKeyDown, &key));
    // The listener lives on the stack and the list holds its address, so it has to be removed
    // before the test returns.
    list->removeListener(&listener);
}

struct ButtonNews : SorvaneListControlSink {
    void onFindRelated(const String& display, int32_t, const SearchExpression&) override { found.push_back(display); }
    void onPrelisten(const SmartPtr<ContentEntry>& entry) override
    {
        prelistened.push_back(entry ? entry->getLocationId() : 0u);
    }
    std::vector<String> found;
    std::vector<uint32_t> prelistened;
};

TEST_F(TrackListPainted, CellButtonsFollowTheirFlagsAndAct)
{
    // Gathers the distinct widths. Comparing with a set of one value proves that all the controls
    // have that width and also that there is at least one, as no controls would give an empty set.
    auto widths = [](const std::vector<Hcy::TKL::Control*>& kept) {
        std::set<int32_t> all;
        for (Hcy::TKL::Control* c : kept) all.insert(c->getRect().width());
        return all;
    };
    // Made when the list is attached (the templates; the live ones too
    // where the form has resources to host them).
    ASSERT_GE(list->findRelatedControls().size(), 9u) << "125..132 and 141";
    ASSERT_GE(list->extraControls().size(), 5u) << "136..140";
    EXPECT_EQ(widths(list->findRelatedControls()), (std::set<int32_t>{0})) << "off: no room in the cells";
    EXPECT_FALSE(list->buttonShown(125, 0));
    EXPECT_TRUE(list->buttonShown(134, 0)) << "prelisten always";

    list->setFindRelatedButtons(true);
    EXPECT_EQ(widths(list->findRelatedControls()), (std::set<int32_t>{SorvaneListControl::kButtonWidth}));
    EXPECT_EQ(widths(list->extraControls()), (std::set<int32_t>{SorvaneListControl::kButtonWidth}));
    EXPECT_TRUE(list->buttonShown(125, 0));
    // The two switches are independent: the extra buttons shrink to 0 while the related ones keep
    // their width.
    list->setExtraButtons(false);
    EXPECT_EQ(widths(list->extraControls()), (std::set<int32_t>{0}));
    EXPECT_EQ(widths(list->findRelatedControls()), (std::set<int32_t>{SorvaneListControl::kButtonWidth}));

    ButtonNews news;
    list->addListener(&news);
    // The handler is called directly, with no control, as if the button in row 1 had been pressed.
    // That row's artist is B, which is the text the listener must receive.
    list->onControlChanged(125, nullptr, 1, SorvaneListControl::ColArtist);
    list->onControlChanged(134, nullptr, 2, SorvaneListControl::ColPrelisten);
    EXPECT_EQ(news.found, (std::vector<String>{u"B"}));
    EXPECT_EQ(news.prelistened, (std::vector<uint32_t>{tracks[2]->getLocationId()}));
    list->removeListener(&news);

    // The rating selector shows the row's stars while the list is editable.
    tracks[0]->setRanking(153);
    // Commits the new ranking before the selector is filled. 153 / 51 gives the 3 stars expected
    // below.
    manager->commitChange(tracks[0], 0);
    std::unique_ptr<Hcy::TKL::Control> selector = list->createCellControl(SorvaneListControl::kRatingSelector, false);
    ASSERT_NE(dynamic_cast<Hcy::TKL::SelectorControl*>(selector.get()), nullptr);
    selector->setId(SorvaneListControl::kRatingSelector);
    EXPECT_TRUE(list->acceptControl(*selector, 0, SorvaneListControl::ColRating));
    EXPECT_FLOAT_EQ(static_cast<Hcy::TKL::SelectorControl*>(selector.get())->getValue(), 3.0f);
    // Attaches the same collection again with only the first capability flag set. The same
    // selector, row and column that were accepted above are now refused.
    list->setList(collection, nullptr, SorvaneListControl::makeListCapabilities(true, false, false, false, false));
    EXPECT_FALSE(list->acceptControl(*selector, 0, SorvaneListControl::ColRating)) << "read-only: no selector";
}

} // namespace

namespace {

using namespace TrackListTest;

// Kept at namespace level because coverOf is handed over as a bare function and can carry no state
// of its own.
std::shared_ptr<const Hcy::UIA::Picture> g_cover;
std::shared_ptr<const Hcy::UIA::Picture> coverOf(const Hcy::GP::String& id)
{
    return id == u"042\\COVER" ? g_cover : nullptr;
}

TEST_F(TrackListPainted, TheCoverArtCellDrawsTheCoverOfItsTrack)
{
    auto cover = std::make_shared<Hcy::UIA::Picture>();
    cover->resize(20, 12, true);
    cover->fill(0xFF00FF00);
    g_cover = cover;
    // The source is set on the class and not on one list, so it would stay in force for later
    // tests if it were not set back to null below.
    SorvaneListControl::setCoverPictureSource(&coverOf);
    tracks[1]->setCoverArtId(u"042\\COVER");
    manager->commitChange(tracks[1], 0);
    paint();
    const Hcy::UIA::Rect& view = list->viewport();
    // Three pixels into the cell, and three down in the lambda below, is well within the 20 by 12
    // cover and clear of the cell's edge.
    const int32_t x = view.left + list->columnLeft(list->positionOfKey(SorvaneListControl::ColCoverArt)) + 3;
    auto at = [&](int32_t row) { return picture.pixel(x, view.top + list->offsetY() + list->rowTop(row) + 3); };
    EXPECT_EQ(at(1), 0xFF00FF00u) << "the cover at the cell's top-left";
    EXPECT_EQ(at(0), 0xff262828u) << "a track without a cover";
    SorvaneListControl::setCoverPictureSource(nullptr);
    // Painting again starts from black, so finding the odd row colour shows that the cell was
    // drawn anew without the cover.
    paint();
    EXPECT_EQ(at(1), 0xff1c1e1eu) << "no cache: no cover";
    g_cover.reset();
}

} // namespace

namespace {

TEST_F(TrackListPainted, ScrollToEntryCentresARowOutOfViewAndLeavesAVisibleOne)
{
    const int32_t rowHeight = list->getRowHeight(0);
    list->scrollToEntry(tracks[2]);
    EXPECT_EQ(list->offsetY(), 0) << "a visible row does not scroll";
    list->scrollToEntry(tracks[150]);
    // The row's top measured from the top of the viewport, after the scroll.
    const int32_t top = list->rowTop(150) + list->offsetY();
    EXPECT_NEAR(top, list->viewport().height() / 2, rowHeight) << "its top in the middle";
    const int32_t before = list->offsetY();
    // A null entry is accepted and leaves the scroll position alone.
    list->scrollToEntry(nullptr);
    EXPECT_EQ(list->offsetY(), before);
}

} // namespace
