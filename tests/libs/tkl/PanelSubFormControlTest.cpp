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
