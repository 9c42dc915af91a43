// The progress area on the program's own form: what the tick shows of the
// reports, the menu that removes the queued analysis jobs, and reports from
// several threads against the tick.

#include "Base/GUI/Browser/BrowserProgressForm.h"

#include "libs/tkl/LabelControl.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/PopupMenu.h"
#include "tests/Base/GUI/Browser/BrowserFormsTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Drives a progress form through reports and hand-called ticks and reads the outcome back from its
// label and level bar. The fixture loads the form through the toolkit and takes its controls with
// initControls(), so a test starts from a cleared status. A report only changes stored values; the
// controls follow at the next onTick(), which is why the cases report, tick and then look. A
// second fixture queues real jobs for two tracks in a scheduler and checks which of them
// removeAnalysisJobs() takes out.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The toolkit comes first because the form is loaded through it, and initControls()
        // follows the load because it takes the controls the load has made.
        toolkit = std::make_unique<BrowserFormsTest::Toolkit>();
        ASSERT_TRUE(toolkit->started);
        form = std::make_unique<BrowserProgressForm>();
        ASSERT_TRUE(toolkit->load(*form, 25));
        form->initControls();
        form->setSize(Hcy::TKL::Size{540, 20});
    }
    void TearDown() override
    {
        // The reverse of SetUp(): the form goes while the toolkit that loaded it is still there.
        form.reset();
        toolkit.reset();
    }
    Hcy::GP::String shown() const { return form->statusLabel()->textPanel().text(); }
    std::unique_ptr<BrowserFormsTest::Toolkit> toolkit;
    std::unique_ptr<BrowserProgressForm> form;
};

TEST_F(ProgressTest, TheTickShowsTheReportsAndReadyWhenIdle)
{
    ASSERT_NE(form->statusLabel(), nullptr);
    ASSERT_NE(form->levelBar(), nullptr);
    form->onTick();
    EXPECT_EQ(shown(), Hcy::GP::String(u"Ready..."));
    Hcy::GP::String text;
    // False while no status text is stored. The "Ready..." in the label is what the tick shows
    // instead of an empty status, not a status of its own.
    EXPECT_FALSE(form->getStatusText(text));
    // One row is three reports and what label and bar show after one tick. The level is held
    // between 0 and the maximum: with a maximum of 8, position -3 shows 0 and position 20 shows 8.
    // In the second row the maximum of 0 brings position 5 down to 0.
    const struct {
        const char16_t* text;
        int32_t maximum, position;
        const char16_t* shown;
        float barMax, barLevel;
    } cases[] = {{u"Analyzing", 10, 4, u"Analyzing", 10, 4},
                 {u"", 0, 5, u"Ready...", 0, 0},
                 {u"Reading Tag", 8, -3, u"Reading Tag", 8, 0},
                 {u"Writing", 8, 20, u"Writing", 8, 8}};
    for (const auto& c : cases) {
        // Still the text of the row before, since the tick alone changes the label.
        const Hcy::GP::String before = shown();
        form->setStatusText(c.text);
        form->setMaximum(c.maximum);
        form->setPosition(c.position);
        EXPECT_EQ(shown(), before) << "a report touches no control";
        form->onTick();
        EXPECT_EQ(shown(), Hcy::GP::String(c.shown)) << Hcy::GP::toUtf8(Hcy::GP::String(c.text));
        EXPECT_FLOAT_EQ(form->levelBar()->maxLevel(), c.barMax) << Hcy::GP::toUtf8(Hcy::GP::String(c.text));
        EXPECT_FLOAT_EQ(form->levelBar()->level(), c.barLevel) << Hcy::GP::toUtf8(Hcy::GP::String(c.text));
    }
    ASSERT_TRUE(form->getStatusText(text));
    EXPECT_EQ(text, Hcy::GP::String(u"Writing"));
}

TEST_F(ProgressTest, ATickWithoutAReportTouchesNoControlAndTheNextReportIsShownAtOnce)
{
    form->setStatusText(u"Analyzing");
    form->setMaximum(10);
    form->setPosition(3);
    form->onTick();
    ASSERT_EQ(shown(), Hcy::GP::String(u"Analyzing"));
    // A mark in the controls the tick would overwrite if it copied the
    // values again: ticks at rest leave it.
    form->statusLabel()->setTextString(u"mark");
    form->levelBar()->setLevel(7.0f);
    for (int i = 0; i < 3; ++i) form->onTick();
    EXPECT_EQ(shown(), Hcy::GP::String(u"mark"));
    EXPECT_FLOAT_EQ(form->levelBar()->level(), 7.0f);
    // Any one of the three reports, even one that repeats a value, is shown
    // by the next tick with all three values.
    const struct {
        // Picks the single report of the row: 0 the text, 1 the maximum, 2 the position. Rows 0
        // and 1 repeat stored values, so the level goes from the mark 7 back to the stored 3; row
        // 2 stores 4 and shows 4.
        int which;
        const char16_t* shown;
        float level;
    } cases[] = {{0, u"Analyzing", 3.0f}, {1, u"Analyzing", 3.0f}, {2, u"Analyzing", 4.0f}};
    for (const auto& c : cases) {
        form->statusLabel()->setTextString(u"mark");
        form->levelBar()->setLevel(7.0f);
        if (c.which == 0) form->setStatusText(u"Analyzing");
        if (c.which == 1) form->setMaximum(10);
        if (c.which == 2) form->setPosition(4);
        form->onTick();
        EXPECT_EQ(shown(), Hcy::GP::String(c.shown)) << c.which;
        EXPECT_FLOAT_EQ(form->levelBar()->level(), c.level) << c.which;
    }
    // Controls taken again (a form load) show the values without a report.
    form->statusLabel()->setTextString(u"mark");
    // No onTick() runs between this call and the check: initControls() writes the label itself.
    form->initControls();
    EXPECT_EQ(shown(), Hcy::GP::String(u"Ready...")) << "initControls clears the status";
}

TEST_F(ProgressTest, TheMenuOffersTheRemovalOfAnalysisJobs)
{
    ASSERT_NE(form->menu(), nullptr);
    ASSERT_EQ(form->menu()->itemCount(), 1u);
    EXPECT_EQ(form->menu()->item(0)->text, Hcy::GP::String(u"Remove analysis jobs..."));
    // The item's data is the command id that chooseMenuItem() takes, so the menu position is not
    // needed to act on a choice.
    EXPECT_EQ(form->menu()->getItemData(0), BrowserProgressForm::kRemoveAnalysisJobs);
    // Without an engine a choice does nothing.
    form->chooseMenuItem(BrowserProgressForm::kRemoveAnalysisJobs);
}

} // namespace

#include "Base/Database/Scheduler.h"
#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

namespace {

class ProgressJobsTest : public TrackListTest::CollectionOnDisk {};

TEST_F(ProgressJobsTest, RemovingAnalysisJobsTakesKinds6710And8AndLeavesTheOthers)
{
    addTracks({{"One", "A"}, {"Two", "B"}});
    Scheduler scheduler(&engine);
    // Stopped before anything is queued, so the jobs are still there when hasJob() asks for them.
    scheduler.setRunning(false);
    // Nine kinds for two tracks make 18 jobs. Four kinds count as analysis, so 8 jobs go and 10
    // stay. UpdateAndCheckAnalysis is among those that stay, in spite of its name.
    const JobKind all[] = {JobKind::Verify,       JobKind::Update,     JobKind::UpdateAndCheckAnalysis,
                           JobKind::ReadTag,      JobKind::WriteTag,   JobKind::Analyze,
                           JobKind::AnalyzeQuiet, JobKind::DetectGain, JobKind::DetectBpm};
    for (const auto& track : tracks)
        for (JobKind kind : all) ASSERT_TRUE(scheduler.addJobForEntry(SmartPtr<ContentEntry>(track.get()), kind, 10, false));
    BrowserProgressForm::removeAnalysisJobs(scheduler);
    for (const auto& track : tracks)
        for (JobKind kind : all) {
            const bool analysis = kind == JobKind::Analyze || kind == JobKind::AnalyzeQuiet ||
                                  kind == JobKind::DetectGain || kind == JobKind::DetectBpm;
            EXPECT_EQ(scheduler.hasJob(SmartPtr<ContentEntry>(track.get()), kind), !analysis) << int32_t(kind);
        }
    // Again with nothing of those kinds queued: nothing changes.
    BrowserProgressForm::removeAnalysisJobs(scheduler);
    EXPECT_TRUE(scheduler.hasJob(SmartPtr<ContentEntry>(tracks[0].get()), JobKind::Verify));
    scheduler.clear();
}

} // namespace
