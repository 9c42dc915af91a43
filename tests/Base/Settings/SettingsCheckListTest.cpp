/*
 * Tests the shared list of start-up style checks, each made of a condition, a message and a
 * command number. runChecks asks the conditions in the order they were added and stops at the
 * first that fails, whose message and command can then be read until the next run.
 */
#include "Base/Settings/SettingsCheckList.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"

#include <gtest/gtest.h>

using Hcy::GP::W;

namespace {

class SettingsCheckListTest : public ::testing::Test {
protected:
    // The list is one shared instance and some entries refer to local variables of a test by
    // reference, so it must be emptied before another test runs the checks.
    void TearDown() override { SettingsCheckList::destroyInstance(); }
};

TEST_F(SettingsCheckListTest, EmptyListPasses)
{
    SettingsCheckList& list = SettingsCheckList::instance();
    EXPECT_TRUE(list.runChecks());
    EXPECT_TRUE(list.failedMessage().empty());
    EXPECT_EQ(list.failedCommand(), -1);
}

TEST_F(SettingsCheckListTest, StopsAtTheFirstFailingCheck)
{
    bool deviceOk = false, routingOk = true;
    int routingCalls = 0;
    SettingsCheckList& list = SettingsCheckList::instance();
    list.addEntry({[&] { return deviceOk; }, W("Please connect and select an audio device."), 13051});
    list.addEntry({[&] {
                       ++routingCalls;
                       return routingOk;
                   },
                   W("Please check your output routing."), 13054});

    EXPECT_FALSE(list.runChecks());
    // The second condition also has to be left alone, not merely ignored: the counter would show a
    // call.
    EXPECT_EQ(routingCalls, 0);
    EXPECT_EQ(list.failedCommand(), 13051);
    EXPECT_EQ(list.failedMessage(), W("Please connect and select an audio device."));

    deviceOk = true;
    routingOk = false;
    EXPECT_FALSE(list.runChecks());
    EXPECT_EQ(list.failedCommand(), 13054);

    routingOk = true;
    EXPECT_TRUE(list.runChecks());
    EXPECT_EQ(list.failedCommand(), -1);
    EXPECT_TRUE(list.failedMessage().empty());
}

TEST_F(SettingsCheckListTest, ReadSettingsRefreshesTheResultAndDestroyEmpties)
{
    initSettingsRegistry();
    SettingsCheckList& list = SettingsCheckList::instance();
    list.addEntry({[] { return false; }, W("no"), 7});
    SettingsStore store;
    // readSettings is called through the interface, as a settings round does, and runs the checks
    // without a call to runChecks.
    IAppBaseSink& sink = list;
    sink.readSettings(store);
    EXPECT_EQ(list.failedIndex(), 0);
    SettingsCheckList::destroyInstance();
    EXPECT_TRUE(SettingsCheckList::instance().entries().empty());
    EXPECT_EQ(SettingsCheckList::instance().failedCommand(), -1);
}

} // namespace
