// The application's sub-form hosts: the multi sub-form's stack of panels
// (appended, hidden, moved, removed) and the tab sub-form's pages.

#include "libs/tkl/PanelSubFormControl.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

using namespace FormRecords;
using Hcy::TKL::Form;
using Hcy::TKL::MultiSubFormControl;
using Hcy::TKL::TabSubFormControl;
using Hcy::UIA::Rect;

namespace {

class Hosts : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        resources.add("PM", 1, ToolkitResources::pmIndex({}));
        resources.add("FM", 1, ToolkitResources::fmIndex({}));
        ASSERT_TRUE(manager.init(1, 1));
        parent = std::make_unique<Form>();
        parent->setResourceManager(&manager);
        parent->setFormContainer(&container);
        parent->setSize({400, 300});
        parent->updateBackground();
        for (int32_t i = 0; i < 3; ++i) {
            pages[size_t(i)] = std::make_unique<Form>();
            pages[size_t(i)]->setSize({100, 10 * (i + 1)});
        }
    }
    void TearDown() override
    {
        parent.reset();
        for (auto& page : pages) page.reset();
        manager.release();
        Hcy::TKL::exitToolkit();
    }
    template <class C>
    C* add(Rect rect)
    {
        auto made = std::make_unique<C>();
        made->setId(9);
        made->setRect(rect);
        return static_cast<C*>(parent->addControl(std::move(made)));
    }
    Form* page(size_t i) { return pages[i].get(); }

    Hcy::TKL::ResourceManager manager;
    RecordingContainer container;
    std::unique_ptr<Form> parent;
    std::array<std::unique_ptr<Form>, 3> pages;
};

// The tops of the visible panels, in stacking order.
std::vector<int32_t> tops(const MultiSubFormControl& multi)
{
    std::vector<int32_t> out;
    for (const auto* panel : multi.panels())
        if (panel->isVisible()) out.push_back(panel->getRect().top);
    return out;
}

} // namespace

TEST_F(Hosts, HidingTheSecondOfThreeStacksTheThirdBelowTheFirst)
{
    auto* multi = add<MultiSubFormControl>(Rect{0, 0, 200, 200});
    ASSERT_NE(multi->hostedForm(), nullptr);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(multi->appendForm(page(i), true), uint32_t(i + 1));
    EXPECT_EQ(tops(*multi), (std::vector<int32_t>{0, 10, 30}));
    EXPECT_EQ(multi->panels()[2]->getRect(), (Rect{0, 30, 100, 60}));
    EXPECT_EQ(multi->panels()[0]->getId(), 1);
    EXPECT_EQ(multi->panels()[2]->getId(), 3);
    // Each panel hosts its form, which sees the panel as its container.
    EXPECT_EQ(multi->panels()[1]->hostedForm(), page(1));
    EXPECT_EQ(page(1)->formContainer(), multi->panels()[1]);

    EXPECT_TRUE(multi->showForms(page(1), false));
    EXPECT_EQ(tops(*multi), (std::vector<int32_t>{0, 10}));
    EXPECT_EQ(multi->panels()[2]->getRect().top, 10);
    EXPECT_FALSE(multi->panels()[1]->isEnabled());
}

TEST_F(Hosts, AMovedFormShowsItsPlaceAtTheNextStacking)
{
    auto* multi = add<MultiSubFormControl>(Rect{0, 0, 200, 200});
    for (size_t i = 0; i < 3; ++i) multi->appendForm(page(i), true);
    EXPECT_TRUE(multi->moveForm(page(2), 0));
    EXPECT_EQ(multi->panels()[0]->hostedForm(), page(2));
    // Not stacked again yet.
    EXPECT_EQ(multi->panels()[0]->getRect().top, 30);
    multi->showForms(page(0), true);
    EXPECT_EQ(tops(*multi), (std::vector<int32_t>{0, 30, 40}));
    // Beyond the end: last.
    EXPECT_TRUE(multi->moveForm(page(2), 17));
    EXPECT_EQ(multi->panels()[2]->hostedForm(), page(2));
    EXPECT_FALSE(multi->moveForm(multi->hostedForm(), 0));
}

TEST_F(Hosts, AFormNeverAppendedIsNeitherShownNorMoved)
{
    auto* multi = add<MultiSubFormControl>(Rect{0, 0, 200, 200});
    multi->appendForm(page(0), true);
    Form stranger;
    EXPECT_FALSE(multi->showForms(&stranger, false));
    EXPECT_FALSE(multi->moveForm(&stranger, 0));
    EXPECT_TRUE(multi->panels()[0]->isVisible());
    // Null: every panel, true.
    EXPECT_TRUE(multi->showForms(nullptr, false));
    EXPECT_FALSE(multi->panels()[0]->isVisible());
}

TEST_F(Hosts, AfterRemovingAllFormsPanelIdsStartAgainAtOne)
{
    auto* multi = add<MultiSubFormControl>(Rect{0, 0, 200, 200});
    for (size_t i = 0; i < 3; ++i) multi->appendForm(page(i), true);
    const size_t controls = multi->hostedForm()->controlCount();
    multi->removeAllForms();
    EXPECT_TRUE(multi->panels().empty());
    EXPECT_EQ(multi->hostedForm()->controlCount(), controls - 3);
    EXPECT_EQ(page(0)->formContainer(), nullptr);
    multi->appendForm(page(1), true);
    EXPECT_EQ(multi->panels()[0]->getId(), 1);
    // Leaving its form removes every form first.
    parent->deleteControl(9);
    EXPECT_EQ(page(1)->formContainer(), nullptr);
}

TEST_F(Hosts, ATabPageStaysHiddenUntilItIsThePage)
{
    auto* tabs = add<TabSubFormControl>(Rect{10, 10, 160, 110});
    // No form class in the record: an empty placeholder of its own.
    ASSERT_NE(tabs->placeholder(), nullptr);
    tabs->appendForm(page(0), true);
    tabs->appendForm(page(1), true);
    EXPECT_FALSE(page(0)->isVisible());
    EXPECT_FALSE(page(1)->isVisible());
    tabs->setPage(page(1));
    EXPECT_EQ(tabs->hostedForm(), page(1));
    EXPECT_EQ(page(1)->getSize(), (Hcy::TKL::Size{150, 100}));
    EXPECT_FALSE(page(0)->isVisible());

    tabs->setPage(nullptr);
    EXPECT_EQ(tabs->hostedForm(), nullptr);
    EXPECT_EQ(tabs->currentPage(), nullptr);
    // The page is its owner's still.
    EXPECT_EQ(page(1)->getSize().width, 150);
}

TEST_F(Hosts, DetachingATabHostDeletesItsPlaceholderAndLeavesThePage)
{
    auto* tabs = add<TabSubFormControl>(Rect{0, 0, 50, 50});
    tabs->appendForm(page(0), false);
    tabs->setPage(page(0));
    std::unique_ptr<Hcy::TKL::Control> taken = parent->removeControl(9);
    EXPECT_EQ(tabs->placeholder(), nullptr);
    EXPECT_EQ(tabs->hostedForm(), nullptr);
    EXPECT_EQ(page(0)->getSize().width, 50);
    // Attached again: a new placeholder is hosted.
    parent->addControl(std::move(taken));
    EXPECT_NE(tabs->placeholder(), nullptr);
    EXPECT_EQ(tabs->hostedForm(), tabs->placeholder());
}

namespace {

// A sub-form control's part: version 1, the form class, no form resource.
Bytes subFormPart(std::string_view formClass)
{
    Writer w;
    w.u32(1);
    str(w, formClass);
    w.u32(0);
    return w.bytes;
}

Bytes tabEntry(uint32_t key, Common c, std::string_view formClass)
{
    Bytes record = common(c);
    const Bytes part = subFormPart(formClass);
    record.insert(record.end(), part.begin(), part.end());
    return entry(key, "SubForm", "Sorvane.TabSubForm", record);
}

Common at(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    Common c;
    c.left = left, c.top = top, c.right = right, c.bottom = bottom;
    return c;
}

} // namespace

// Tab hosts read from a form resource: without a form class the host makes
// an empty placeholder of its own; a class nobody registered leaves an
// empty host of a plain form, which is no placeholder.
TEST_F(Hosts, TabHostsFromAResourceGetAPlaceholderOnlyWithoutAFormClass)
{
    Hcy::TKL::registerControlType(TabSubFormControl::registeredTypeName(), &TabSubFormControl::create);
    resources.add("FRM", 70,
                  form(Header{}, {tabEntry(1, at(0, 0, 50, 40), ""), tabEntry(2, at(50, 0, 90, 40), "No.Such.Form")}));
    Form loaded;
    loaded.setResourceManager(&manager);
    ASSERT_TRUE(loaded.loadResource(70));
    auto* plain = dynamic_cast<TabSubFormControl*>(loaded.findControl(1));
    auto* unknown = dynamic_cast<TabSubFormControl*>(loaded.findControl(2));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(unknown, nullptr);
    ASSERT_NE(plain->placeholder(), nullptr);
    EXPECT_EQ(plain->hostedForm(), plain->placeholder());
    EXPECT_EQ(plain->placeholder()->controlCount(), 0u);
    EXPECT_EQ(unknown->placeholder(), nullptr);
    ASSERT_NE(unknown->hostedForm(), nullptr);
    EXPECT_EQ(unknown->hostedForm()->controlCount(), 0u);
    // Detached, the placeholder goes; the host of the unknown class keeps
    // its plain form for the next attachment.
    std::unique_ptr<Hcy::TKL::Control> taken = loaded.removeControl(1);
    EXPECT_EQ(plain->placeholder(), nullptr);
}

// Sizes no picture can have, counts beyond the data and unknown control
// types: the reader stops at the record that holds them, keeps what it
// read before and reads nothing beyond the resource.
TEST_F(Hosts, AbsurdSizesAndCountsAreRefusedByTheReader)
{
    Hcy::TKL::registerControlType(TabSubFormControl::registeredTypeName(), &TabSubFormControl::create);
    const Bytes good = tabEntry(1, at(0, 0, 50, 40), "");
    struct Case {
        const char* name;
        Bytes resource;
        std::vector<int32_t> kept; // control keys read
        Hcy::TKL::Size size;
    };
    Header wide;
    wide.width = 0x80000000u; // 2^31: a negative width
    Header high;
    high.height = 40000;
    const Case cases[] = {
        {"width 2^31 of a sub-form", form(Header{}, {good, tabEntry(2, at(0, 0, int32_t(0x80000000u), 10), "")}),
         {1}, {300, 200}},
        {"width past 32 bits", form(Header{}, {good, tabEntry(2, at(-(1 << 30), 0, 1 << 30, 10), "")}), {1},
         {300, 200}},
        // (x, y, 0, 0): a control that takes its hosted form's size.
        {"a rectangle the wrong way round", form(Header{}, {good, tabEntry(2, at(40, 0, 10, 10), "")}), {1, 2},
         {300, 200}},
        {"a height of -2^31", form(Header{}, {good, tabEntry(2, at(0, int32_t(0x7FFFFFFF), 10, -1), "")}), {1},
         {300, 200}},
        {"a control count of -1", form(Header{}, 0xFFFFFFFFu, {good}), {1}, {300, 200}},
        {"an unknown control type", form(Header{}, {good, entry(2, "Nope", "Nada", common(Common{})), good}), {1},
         {300, 200}},
        {"a form width of 2^31", form(wide, {good}), {}, {Hcy::TKL::Form::kDefaultWidth, Hcy::TKL::Form::kDefaultHeight}},
        {"a form higher than any picture", form(high, {good}), {}, {Hcy::TKL::Form::kDefaultWidth,
                                                                     Hcy::TKL::Form::kDefaultHeight}},
    };
    uint32_t id = 80;
    for (const Case& c : cases) {
        resources.add("FRM", id, c.resource);
        Form loaded;
        loaded.setResourceManager(&manager);
        EXPECT_TRUE(loaded.loadResource(int32_t(id))) << c.name;
        std::vector<int32_t> keys;
        for (const auto& control : loaded.controls()) keys.push_back(control->getId());
        EXPECT_EQ(keys, c.kept) << c.name;
        EXPECT_EQ(loaded.getSize(), c.size) << c.name;
        ++id;
    }
}
