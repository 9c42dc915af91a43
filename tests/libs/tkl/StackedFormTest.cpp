// The stacked form: pages loaded into it shown one at a time, its size and
// theirs settled by the first page, the page to return to when the current
// one goes, events and painting through the current page only, and the
// pages' requests handed on with the stacked form as the requester.

#include "libs/tkl/StackedForm.h"

#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/StackedSubFormControl.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/FormRig.h"
#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace FormRecords;
using FormRig::TestForm;
using FormRig::TestHost;
using Hcy::TKL::Form;
using Hcy::TKL::Size;
using Hcy::TKL::StackedForm;
using Hcy::UIA::Rect;

namespace {

// The three pages have different sizes, so a measured size tells which page settled it. The tests
// use these ids both to load a page and to show it.
constexpr int32_t kSmallPage = 50;     // 50 x 30
constexpr int32_t kWidePage = 51;      // 70 x 40
constexpr int32_t kResizablePage = 52; // minimum 20 x 20
// Opaque colours, one for each page's background, so a single pixel read back tells which page was
// painted.
constexpr uint32_t kRedPage = 0xFFFF0000, kGreenPage = 0xFF00FF00, kBluePage = 0xFF0000FF;

// Each test starts with an empty 200 x 100 stacked form inside the host and with the three page
// records ready to load. Tests append pages through page() and read the result from the host, the
// log or the pages themselves.
class Stacked : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        install();
        // A failed ASSERT leaves SetUp at once. Googletest then skips the test body but still runs
        // TearDown, which can therefore meet a stacked form that was never made.
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        Header small;
        small.width = 50, small.height = 30;
        small.background = panel(1, kRedPage);
        resources.add("FRM", kSmallPage, form(small, 0));
        Header wide;
        wide.width = 70, wide.height = 40;
        wide.background = panel(1, kGreenPage);
        resources.add("FRM", kWidePage, form(wide, 0));
        Header resizable;
        resizable.width = 20, resizable.height = 20;
        resizable.background = panel(1, kBluePage);
        // The minimum size is what makes this page resizable; the other two headers set none. The
        // sizes the tests stretch it to are all above 20 x 20, so the minimum itself never decides
        // a result.
        resizable.hasMinimum = 1, resizable.minimumWidth = 20, resizable.minimumHeight = 20;
        resources.add("FRM", kResizablePage, form(resizable, 0));
        resources.add("PM", 1, ToolkitResources::pmIndex({}));
        resources.add("FM", 1, ToolkitResources::fmIndex({}));
        ASSERT_TRUE(manager.init(1, 1));
        host.resources = &manager;
        stacked = std::make_unique<StackedForm>();
        // page() creates pages with new and the fixture never deletes them, so the stacked form
        // has to own them.
        stacked->setOwnsForms(true);
        stacked->setSize(Size{200, 100});
        host.addForm(stacked.get(), 0, 0, 200, 100, true);
    }
    void TearDown() override
    {
        // The host was given a bare pointer, so it lets go of the stacked form before that is
        // destroyed. The explicit reset matters too: left to the member's destructor, the pages
        // would go only after the manager was released and the toolkit shut down.
        host.removeAllForms();
        stacked.reset();
        manager.release();
        Hcy::TKL::exitToolkit();
    }
    // Loads a page from the FRM record `id` and appends it, showing it if `show` is set. The
    // stacked form owns the result, so the pointer must not be used once the page has been
    // removed.
    TestForm* page(int32_t id, bool show, std::string name = "page")
    {
        auto* made = new TestForm(std::move(name), &log);
        made->logOwnEvents = false;
        stacked->loadAndAppendForm(made, id, show);
        return made;
    }
    // One flag per page in the order of appending. Comparing the whole vector also catches a
    // second page left visible.
    std::vector<bool> visibility() const
    {
        std::vector<bool> out;
        for (uint32_t i = 0; i < stacked->formCount(); ++i) out.push_back(stacked->getForm(i)->isVisible());
        return out;
    }

    // Declared before the stacked form and so destroyed after it, because the pages keep a pointer
    // to the log.
    FormRig::Log log;
    Hcy::TKL::ResourceManager manager;
    TestHost host;
    std::unique_ptr<StackedForm> stacked;
};

} // namespace

TEST_F(Stacked, TheFirstPageSettlesTheSizesAndLaterPagesKeepTheirsUnlessResizable)
{
    // The id names a record that exists, yet the load is refused: FRM records belong to the pages,
    // not to the stacked form.
    EXPECT_FALSE(stacked->loadResource(kSmallPage));
    TestForm* first = page(kSmallPage, true);
    EXPECT_EQ(stacked->currentPage(), first);
    EXPECT_EQ(stacked->getSize(), (Size{50, 30}));
    // The host's rectangle shrinks from 200 x 100 along with the form, keeping its top left
    // corner.
    EXPECT_EQ(host.formRect(stacked.get()), (Rect{0, 0, 50, 30}));
    TestForm* wide = page(kWidePage, true);
    EXPECT_EQ(wide->getSize(), (Size{70, 40}));
    EXPECT_EQ(stacked->getSize(), (Size{50, 30}));
    // Recorded as 20 x 20, this page is stretched to the 50 x 30 the first page settled.
    TestForm* resizable = page(kResizablePage, true);
    EXPECT_EQ(resizable->getSize(), (Size{50, 30}));
    EXPECT_EQ(visibility(), (std::vector<bool>{false, false, true}));

    // A resizable first page follows the stacked form instead.
    stacked->removeAllForms();
    // With no page left the next one counts as the first again, which the resizable case below
    // depends on.
    EXPECT_EQ(stacked->currentPage(), nullptr);
    stacked->setSize(Size{120, 90});
    TestForm* followed = page(kResizablePage, true);
    EXPECT_EQ(followed->getSize(), (Size{120, 90}));
    EXPECT_EQ(stacked->getSize(), (Size{120, 90}));
    // Resizing the stacked form resizes every page.
    page(kSmallPage, false);
    // Unlike loading, this overrides even a page without a minimum size: the small page goes from
    // 50 x 30 to 150 x 60 although it is hidden.
    stacked->setSize(Size{150, 60});
    for (uint32_t i = 0; i < stacked->formCount(); ++i)
        EXPECT_EQ(stacked->getForm(i)->getSize(), (Size{150, 60})) << i;
}

TEST_F(Stacked, ShowPageShowsOnePageAtATimeAndIgnoresUnknownIds)
{
    TestForm* small = page(kSmallPage, true);
    // The small page is 30 high and this one 40, so its rectangle runs from 30 to 70.
    TestForm* wide = page(kWidePage, false);
    // Appended hidden below the page shown, and not moved when shown.
    EXPECT_EQ(stacked->formRect(wide), (Rect{0, 30, 70, 70}));
    // No page has this id, so the current page stays. The previous id also stays at -1, its value
    // while there is no page to return to.
    stacked->showPage(999);
    EXPECT_EQ(stacked->currentPage(), small);
    EXPECT_EQ(stacked->previousPageId(), -1);
    EXPECT_EQ(visibility(), (std::vector<bool>{true, false}));
    stacked->showPage(kWidePage);
    EXPECT_EQ(stacked->currentPage(), wide);
    EXPECT_EQ(stacked->previousPageId(), kSmallPage);
    EXPECT_EQ(visibility(), (std::vector<bool>{false, true}));
    EXPECT_EQ(stacked->formRect(wide), (Rect{0, 30, 70, 70}));
    // Hidden, the stacked form only changes the current page; the page is
    // shown with it.
    host.showForm(stacked.get(), false);
    EXPECT_EQ(visibility(), (std::vector<bool>{false, false}));
    stacked->showPage(kSmallPage);
    EXPECT_EQ(stacked->currentPage(), small);
    EXPECT_EQ(visibility(), (std::vector<bool>{false, false}));
    host.showForm(stacked.get(), true);
    EXPECT_EQ(visibility(), (std::vector<bool>{true, false}));
}

TEST_F(Stacked, RemovingTheCurrentPageReturnsToThePreviousThenToTheFirstOther)
{
    TestForm* small = page(kSmallPage, true);
    TestForm* wide = page(kWidePage, false);
    TestForm* resizable = page(kResizablePage, false);
    // From the small page, this call makes 50 the previous id and the next one replaces it with
    // 52. One id is remembered, not a history.
    stacked->showPage(kResizablePage);
    stacked->showPage(kWidePage);
    ASSERT_EQ(stacked->previousPageId(), kResizablePage);
    stacked->removeForm(wide);
    EXPECT_EQ(stacked->currentPage(), resizable);
    // Returning uses up the remembered id. The next removal therefore has nothing to return to and
    // falls back to the first page left, the small one.
    EXPECT_EQ(stacked->previousPageId(), -1);
    EXPECT_TRUE(resizable->isVisible());
    stacked->removeForm(resizable);
    EXPECT_EQ(stacked->currentPage(), small);
    EXPECT_TRUE(small->isVisible());
    EXPECT_EQ(stacked->formCount(), 1u);
    // A page that is not current goes without changing the current one.
    TestForm* other = page(kWidePage, false);
    stacked->removeForm(other);
    EXPECT_EQ(stacked->currentPage(), small);
}

TEST_F(Stacked, EventsAndPaintingGoThroughTheCurrentPageOnly)
{
    TestForm* small = page(kSmallPage, true, "small");
    TestForm* wide = page(kWidePage, false, "wide");
    // Both controls cover the point (10, 10) of their own page, so a click passed to the hidden
    // page as well would log "b".
    small->add("a", Rect{0, 0, 50, 30}, 3, true, 0xFF0000FF);
    wide->add("b", Rect{0, 0, 70, 40}, 3, true, 0xFF00FF00);
    // Clears the repaint pending from loading, so the region asked for after showPage comes from
    // the switch of pages.
    stacked->validate();

    Hcy::UIA::MouseEvent press{10, 10, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    stacked->handleEvent(Hcy::UIA::EventMouse, &press);
    const FormRig::Seen click = FormRig::seen("a", Hcy::UIA::EventMouse, Hcy::UIA::Point{10, 10});
    EXPECT_NE(std::find(log.begin(), log.end(), click), log.end());
    for (const FormRig::Seen& s : log) EXPECT_EQ(s.who, "a");

    stacked->showPage(kWidePage);
    Hcy::GP::UpdateRegion region;
    EXPECT_TRUE(stacked->getRepaintRegion(region));
    Hcy::UIA::Picture picture;
    ASSERT_TRUE(picture.resize(100, 100, true));
    // Black is neither page's colour, so a pixel still black afterwards was not painted.
    picture.fillRect(0, 0, 100, 100, 0xFF000000);
    stacked->paintTo(picture, region);
    // The wide page paints only inside the stacked form's 50 x 30.
    EXPECT_EQ(picture.pixel(49, 29), 0xFF00FF00u);
    // This point lies within the page's own 70 x 40, so only clipping to the stacked form keeps it
    // black. The green at y 29 above also shows the page painted from the origin, although its
    // rectangle starts at y 30.
    EXPECT_EQ(picture.pixel(60, 35), 0xFF000000u);
    stacked->validate();
    EXPECT_FALSE(stacked->getRepaintRegion(region));

    // The page's requests reach the host with the stacked form asking.
    wide->setCursor(wide->controls()[0].get(), 3);
    // The list holds one requester, the stacked form; the wide page does not appear in it.
    EXPECT_EQ(host.named("cursor"), (std::vector<const void*>{stacked.get()}));
    wide->captureMouse(wide->controls()[0].get());
    EXPECT_EQ(host.named("capture"), (std::vector<const void*>{stacked.get()}));

    // The only page left removed: nothing current, events not handled.
    stacked->removeForm(small);
    stacked->removeForm(wide);
    EXPECT_EQ(stacked->currentPage(), nullptr);
    // The log still holds the earlier click, which would hide whether this press reached a
    // control.
    log.clear();
    EXPECT_FALSE(stacked->handleEvent(Hcy::UIA::EventMouse, &press));
    EXPECT_TRUE(log.empty());
}

TEST_F(Stacked, AStackedSubFormShowsFrmPagesOneAtATimeAndTakesTheFirstPagesSize)
{
    // A local form, so it and the control it owns are destroyed before TearDown releases the
    // manager.
    Form parent;
    parent.setResourceManager(&manager);
    parent.setFormContainer(&host);
    parent.setSize({400, 300});
    parent.setBackgroundType(1);
    // White is no page's colour, so it marks the pixels the control does not cover.
    parent.setBackgroundColour(0xFFFFFFFF);
    parent.updateBackground();
    auto made = std::make_unique<Hcy::TKL::StackedSubFormControl>();
    made->setId(3);
    // A form id of the record is dropped: the stacked form has no FRM.
    made->setFormResourceId(uint32_t(kSmallPage));
    made->setRect(Rect{10, 20, 210, 120});
    // The parent takes ownership here; the pointer returned is for use while the control stays in
    // it.
    auto* sub = static_cast<Hcy::TKL::StackedSubFormControl*>(parent.addControl(std::move(made)));
    StackedForm* pages = sub->stackedForm();
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(sub->formResourceId(), 0u);
    EXPECT_EQ(pages->getSize(), (Size{200, 100}));
    pages->setOwnsForms(true);
    for (int32_t id : {kSmallPage, kWidePage, kResizablePage}) pages->loadAndAppendForm(new Form, id, id == kSmallPage);
    EXPECT_EQ(pages->formCount(), 3u);
    // The first page's 50 x 30 replaces the control's 200 x 100 while the top left corner stays:
    // 10 + 50 = 60 and 20 + 30 = 50.
    EXPECT_EQ(sub->getRect(), (Rect{10, 20, 60, 50}));

    Hcy::UIA::Picture picture;
    ASSERT_TRUE(picture.resize(100, 100, true));
    // Samples the control's first pixel, its last one and the first beyond its corner, as right
    // and bottom are exclusive. Wiping the picture first keeps colours of an earlier call from
    // passing for new painting.
    const auto shown = [&] {
        picture.fill(0);
        Hcy::GP::UpdateRegion region;
        region.addRect(Hcy::GP::RegionRect{0, 0, 100, 100});
        parent.paintTo(picture, region);
        return std::vector<uint32_t>{picture.pixel(10, 20), picture.pixel(59, 49), picture.pixel(60, 50)};
    };
    EXPECT_EQ(shown(), (std::vector<uint32_t>{kRedPage, kRedPage, 0xFFFFFFFFu}));
    pages->showPage(kWidePage);
    EXPECT_EQ(pages->currentPage()->resourceId(), kWidePage);
    // The wide page shows only inside the control's 50 x 30.
    EXPECT_EQ(shown(), (std::vector<uint32_t>{kGreenPage, kGreenPage, 0xFFFFFFFFu}));
    pages->showPage(kResizablePage);
    // Blue at (59, 49) shows the page was stretched; at its recorded 20 x 20 it would end at (29,
    // 39).
    EXPECT_EQ(shown(), (std::vector<uint32_t>{kBluePage, kBluePage, 0xFFFFFFFFu}));
    size_t visible = 0;
    for (uint32_t i = 0; i < pages->formCount(); ++i) visible += pages->getForm(i)->isVisible() ? 1 : 0;
    EXPECT_EQ(visible, 1u);
}
