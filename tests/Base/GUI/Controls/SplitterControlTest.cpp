// The splitter between two panes: drags move the boundary within the
// panes' forms' minimum widths (the right one's wins), a host narrower
// than the panes shrinks the right pane, a wider one widens it, and
// nothing moves unless the panes lie side by side.

#include "Base/GUI/Controls/SplitterControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "tests/libs/tkl/FormRecords.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/MouseEvent.h"

#include <gtest/gtest.h>

using Hcy::TKL::Form;
using Hcy::TKL::SubFormControl;
using Hcy::UIA::Rect;

namespace {

struct Ratios : SplitterControlSink {
    void onSplitterMoved(float ratio) override { seen.push_back(ratio); }
    std::vector<float> seen;
};

// A host form 300 wide with a left pane 0..100 and a right pane 104..280
// (right offset 20), each hosting a plain form.
class Splitter : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.setSize({300, 100});
        left.hostForm(&leftForm);
        right.hostForm(&rightForm);
        left.setRect(Rect{0, 0, 100, 100});
        right.setRect(Rect{104, 0, 280, 100});
        splitter.setRect(Rect{100, 0, 104, 100});
        splitter.setHostForm(&host);
        splitter.setPanes(&left, &right, true);
        splitter.addSink(&ratios);
    }
    void minimum(SubFormControl& pane, int32_t width) { pane.hostedForm()->setMinimumSize(true, {width, 10}); }

    // First: every form of the test is gone before the pool ends.
    struct RegionPool {
        RegionPool() { Hcy::GP::startRegionPool(); }
        ~RegionPool() { Hcy::GP::endRegionPool(); }
    } pool;
    Form host, leftForm, rightForm;
    SubFormControl left, right;
    SplitterControl splitter;
    Ratios ratios;
};

} // namespace

TEST_F(Splitter, ADragMovesTheBoundaryAndTellsTheRatio)
{
    splitter.applyPosition(30);
    EXPECT_EQ(left.getRect(), (Rect{0, 0, 130, 100}));
    EXPECT_EQ(right.getRect(), (Rect{134, 0, 280, 100}));
    EXPECT_EQ(splitter.getRect(), (Rect{130, 0, 134, 100}));
    EXPECT_EQ(left.hostedForm()->getSize().width, 130);
    ASSERT_EQ(ratios.seen.size(), 1u);
    EXPECT_FLOAT_EQ(ratios.seen[0], 130.0f / 276.0f);
}

TEST_F(Splitter, TheLeftPaneStopsAtItsFormsMinimum)
{
    minimum(left, 80);
    splitter.applyPosition(-50);
    EXPECT_EQ(left.getRect().width(), 80);
    // The right pane moved only as far as the left one shrank.
    EXPECT_EQ(right.getRect(), (Rect{84, 0, 280, 100}));
}

TEST_F(Splitter, TheRightPanesMinimumWins)
{
    minimum(right, 150);
    minimum(left, 120);
    splitter.applyPosition(60);
    EXPECT_EQ(right.getRect().width(), 150);
    EXPECT_EQ(right.getRect().right, 280);
    EXPECT_EQ(left.getRect().width(), 126);
}

TEST_F(Splitter, ANarrowerHostShrinksTheRightPaneAndKeepsItsOffset)
{
    host.setSize({250, 100});
    splitter.applyPosition(0);
    EXPECT_EQ(left.getRect().width(), 100);
    EXPECT_EQ(right.getRect(), (Rect{104, 0, 230, 100}));
}

TEST_F(Splitter, AWiderHostWidensTheRightPaneAndKeepsItsOffset)
{
    host.setSize({500, 100});
    splitter.applyPosition(0);
    EXPECT_EQ(left.getRect().width(), 100);
    EXPECT_EQ(right.getRect(), (Rect{104, 0, 480, 100}));
    // A drag on the wider host keeps the right edge there.
    splitter.applyPosition(20);
    EXPECT_EQ(left.getRect().width(), 120);
    EXPECT_EQ(right.getRect(), (Rect{124, 0, 480, 100}));
}

TEST_F(Splitter, PanesOnTopOfEachOtherMoveNothing)
{
    splitter.setPanes(&left, &right, false);
    splitter.applyPosition(30);
    EXPECT_EQ(left.getRect().width(), 100);
    EXPECT_FLOAT_EQ(splitter.getRatio(), 0.5f);
    EXPECT_TRUE(ratios.seen.empty());
}

TEST_F(Splitter, RatiosSetAndReadBack)
{
    EXPECT_FLOAT_EQ(splitter.getRatio(), 100.0f / 276.0f);
    splitter.setRatio(0.5f);
    EXPECT_EQ(left.getRect().width(), 138);
    EXPECT_EQ(right.getRect().width(), 138);
}

TEST_F(Splitter, APressAndMoveDragTheBoundary)
{
    Hcy::UIA::MouseEvent press{101, 50, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    splitter.handleEvent(Hcy::UIA::EventMouse, &press);
    EXPECT_TRUE(splitter.dragging());
    Hcy::UIA::MouseMoveEvent move{111, 50, 0};
    splitter.handleEvent(Hcy::UIA::EventMouseMove, &move);
    EXPECT_EQ(left.getRect().width(), 110);
    Hcy::UIA::MouseEvent release{111, 50, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseUp};
    splitter.handleEvent(Hcy::UIA::EventMouse, &release);
    EXPECT_FALSE(splitter.dragging());
    Hcy::UIA::MouseMoveEvent later{140, 50, 0};
    splitter.handleEvent(Hcy::UIA::EventMouseMove, &later);
    EXPECT_EQ(left.getRect().width(), 110);
}

// ---- record ----------------------------------------------------------------------------------

namespace {

class SplitterRecord : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        Hcy::TKL::registerControlTypeByFunction(&SplitterControl::registeredTypeName, &SplitterControl::create);
    }
    void TearDown() override
    {
        form.reset();
        Hcy::TKL::exitToolkit();
    }
    struct RegionPool {
        RegionPool() { Hcy::GP::startRegionPool(); }
        ~RegionPool() { Hcy::GP::endRegionPool(); }
    } pool;
    std::unique_ptr<Form> form = std::make_unique<Form>();
};

} // namespace

// The forms name the splitter as a sub-type of "Switch" and give it the
// switch's record part: the reader must take the whole part, or every
// control after the splitter is read from the wrong place.
TEST_F(SplitterRecord, TheSwitchPartIsReadSoTheNextControlIsFound)
{
    using namespace FormRecords;
    Common splitterPlace;
    splitterPlace.left = 100, splitterPlace.right = 104, splitterPlace.bottom = 100;
    Bytes splitterRecord = common(splitterPlace);
    const Bytes part = switchPart(0, 0);
    splitterRecord.insert(splitterRecord.end(), part.begin(), part.end());
    Common labelPlace;
    labelPlace.left = 10, labelPlace.top = 120, labelPlace.right = 90, labelPlace.bottom = 140;
    Bytes bytes = FormRecords::form(
        Header{}, {entry(3, "Switch", "Splitter", splitterRecord), labelEntry(4, labelPlace, "After")});

    Hcy::GP::MemoryStorage storage;
    storage.attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
    Hcy::GP::Stream stream;
    stream.setStorage(&storage);
    ASSERT_TRUE(form->read(stream));
    EXPECT_EQ(stream.position(), int64_t(bytes.size()));
    auto* splitter = dynamic_cast<SplitterControl*>(form->findControl(3));
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->getRect(), (Rect{100, 0, 104, 100}));
    Hcy::TKL::Control* label = form->findControl(4);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->typeName(), "Label");
    EXPECT_EQ(label->getRect(), (Rect{10, 120, 90, 140}));
}

// Over the bar the pointer shows the size arrows (XC_sb_h_double_arrow);
// moving on to the pane gives the default pointer back.
TEST_F(SplitterRecord, TheSizePointerShowsOverTheBarOnly)
{
    FormRecords::RecordingContainer container;
    form->setSize({300, 100});
    form->setFormContainer(&container);
    form->updateBackground();
    auto* bar = static_cast<SplitterControl*>(form->addControl(std::make_unique<SplitterControl>()));
    bar->setRect(Rect{100, 0, 104, 100});
    Hcy::UIA::MouseMoveEvent over{102, 50, 0};
    form->handleEvent(Hcy::UIA::EventMouseMove, &over);
    EXPECT_EQ(container.cursorKind, uint32_t(Hcy::UIA::Cursor::SizeWE));
    EXPECT_EQ(form->cursorControl(), bar);
    Hcy::UIA::MouseMoveEvent beside{50, 50, 0};
    form->handleEvent(Hcy::UIA::EventMouseMove, &beside);
    EXPECT_EQ(form->cursorControl(), nullptr) << "reset when the pointer leaves the bar";
    form->setFormContainer(nullptr);
}
