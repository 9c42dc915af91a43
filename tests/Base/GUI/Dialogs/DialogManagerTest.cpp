#include "Base/GUI/Dialogs/DialogManager.h"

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
