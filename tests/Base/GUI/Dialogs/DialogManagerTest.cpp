#include "Base/GUI/Dialogs/DialogManager.h"

#include "libs/gp/Registry.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

TEST(DialogManager, ResetForgetsAnswersThenTellsListeners)
{
    struct Listener : DialogManagerSink {
        void onDialogsReset() override
        {
            int32_t answer = 0;
            sawAnswer = DialogManager::instance().rememberedAnswer("switch", answer);
            ++resets;
        }
        int resets = 0;
        bool sawAnswer = true;
    } listener;
    DialogManager& manager = DialogManager::instance();
    manager.rememberAnswer("switch", 2);
    int32_t answer = 0;
    ASSERT_TRUE(manager.rememberedAnswer("switch", answer));
    EXPECT_EQ(answer, 2);
    manager.addSink(&listener);
    manager.resetHiddenDialogs();
    EXPECT_EQ(listener.resets, 1);
    EXPECT_FALSE(listener.sawAnswer); // forgotten before the listeners are told
    manager.removeSink(&listener);
    manager.resetHiddenDialogs();
    EXPECT_EQ(listener.resets, 1);
}

TEST(DialogManager, RememberedAnswersComeBackFromTheRegistry)
{
    TestSupport::TempDir dir;
    Hcy::GP::setUserStoreFolder((dir / "user").string());
    Hcy::GP::setMachineStoreFolder((dir / "machine").string());
    ASSERT_TRUE(Hcy::GP::Registry::open("DialogManagerTest", "DialogManagerTest"));
    DialogManager& manager = DialogManager::instance();
    manager.resetHiddenDialogs();
    manager.rememberAnswer("IDS_MSG_CHANGE_DEVICE", 2);
    manager.rememberAnswer("IDS_PREFER_TAG_DATA_COLLECTION", 8);
    manager.rememberAnswer("IDS_THIRD", 1);
    ASSERT_TRUE(manager.saveHiddenDialogs());
    int32_t count = 0;
    Hcy::GP::Registry::readNumber("Dialogs.HiddenCount", 0, count, 0);
    EXPECT_EQ(count, 3);
    Hcy::GP::String id;
    Hcy::GP::Registry::readString("Dialogs.Hidden0.StringID", "", id, 0);
    EXPECT_EQ(Hcy::GP::toUtf8(id), "IDS_MSG_CHANGE_DEVICE");

    // A shorter block leaves no entries of the longer one behind.
    manager.resetHiddenDialogs();
    manager.rememberAnswer("IDS_ONE", 3);
    ASSERT_TRUE(manager.saveHiddenDialogs());
    EXPECT_FALSE(Hcy::GP::Registry::readString("Dialogs.Hidden1.StringID", "", id, 0));
    EXPECT_FALSE(Hcy::GP::Registry::readString("Dialogs.Hidden2.StringID", "", id, 0));

    manager.resetHiddenDialogs();
    manager.rememberAnswer("stale", 1);
    manager.loadHiddenDialogs();
    int32_t answer = 0;
    EXPECT_FALSE(manager.rememberedAnswer("stale", answer)) << "loading replaces the table";
    ASSERT_TRUE(manager.rememberedAnswer("IDS_ONE", answer));
    EXPECT_EQ(answer, 3);
    EXPECT_FALSE(manager.rememberedAnswer("IDS_MSG_CHANGE_DEVICE", answer));
    manager.resetHiddenDialogs();
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
    Hcy::GP::setMachineStoreFolder("");
}
