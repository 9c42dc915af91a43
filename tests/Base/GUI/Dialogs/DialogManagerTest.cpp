/*
 * Drives the one process-wide DialogManager through remembering, forgetting, saving and loading
 * answers, and through its rule for which answers may be kept. Every test works on the same
 * instance(), so an answer left over from one test would be visible in the next; each therefore
 * ends with resetHiddenDialogs(). The two tests that use the Registry first point both store
 * folders into a temporary directory, then open it, and at the end close it and clear the folders.
 * Saved answers take the form of a count, "Dialogs.HiddenCount", and numbered entries below
 * "Dialogs.Hidden0." and onwards.
 */
#include "Base/GUI/Dialogs/DialogManager.h"

#include "libs/gp/Registry.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

TEST(DialogManager, ResetForgetsAnswersThenTellsListeners)
{
    struct Listener : DialogManagerSink {
        // Looks the answer up from inside the callback, the one moment that shows whether the
        // table was emptied before or after the listeners were told.
        void onDialogsReset() override
        {
            int32_t answer = 0;
            sawAnswer = DialogManager::instance().rememberedAnswer("switch", answer);
            ++resets;
        }
        int resets = 0;
        // Starts as true so that the check below passes only if the callback ran and its lookup
        // failed.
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
    // The manager outlives this local listener, so the pointer has to be taken out before the
    // function ends. The second reset proves the removal: the counter stays at 1.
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
    // The count of 3 expected below holds only if the table starts empty.
    manager.resetHiddenDialogs();
    manager.rememberAnswer("IDS_MSG_CHANGE_DEVICE", 2);
    manager.rememberAnswer("IDS_PREFER_TAG_DATA_COLLECTION", 8);
    manager.rememberAnswer("IDS_THIRD", 1);
    ASSERT_TRUE(manager.saveHiddenDialogs());
    int32_t count = 0;
    Hcy::GP::Registry::readNumber("Dialogs.HiddenCount", 0, count, 0);
    EXPECT_EQ(count, 3);
    // Numbering starts at 0. This id comes first both by time of remembering and by alphabet, so
    // the check does not settle which of the two decides the order.
    Hcy::GP::String id;
    Hcy::GP::Registry::readString("Dialogs.Hidden0.StringID", "", id, 0);
    EXPECT_EQ(Hcy::GP::toUtf8(id), "IDS_MSG_CHANGE_DEVICE");

    // A shorter block leaves no entries of the longer one behind.
    manager.resetHiddenDialogs();
    manager.rememberAnswer("IDS_ONE", 3);
    ASSERT_TRUE(manager.saveHiddenDialogs());
    // The returned bool tells whether the entry exists; the default text does not turn a missing
    // entry into a success.
    EXPECT_FALSE(Hcy::GP::Registry::readString("Dialogs.Hidden1.StringID", "", id, 0));
    EXPECT_FALSE(Hcy::GP::Registry::readString("Dialogs.Hidden2.StringID", "", id, 0));

    manager.resetHiddenDialogs();
    // "stale" exists in memory only, while the saved block holds just IDS_ONE with answer 3.
    // Loading must drop the first and bring back the second.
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

// A damaged block is read bounded: a negative count reads nothing, a huge
// one only what the bound lets through, and entries without a button's
// answer or with an overlong id are skipped.
TEST(DialogManager, ADamagedBlockIsReadBoundedAndItsBadEntriesSkipped)
{
    TestSupport::TempDir dir;
    Hcy::GP::setUserStoreFolder((dir / "user").string());
    Hcy::GP::setMachineStoreFolder((dir / "machine").string());
    ASSERT_TRUE(Hcy::GP::Registry::open("DialogManagerTest", "DialogManagerTest"));
    DialogManager& manager = DialogManager::instance();
    // Writes an entry straight to the Registry, bypassing the manager, so that values it would not
    // remember itself can be stored. The count is left alone and set separately in the loop.
    auto entry = [](int32_t i, const std::string& id, int32_t answer) {
        const std::string prefix = "Dialogs.Hidden" + std::to_string(i) + ".";
        Hcy::GP::Registry::writeString((prefix + "StringID").c_str(), Hcy::GP::W(id), 0);
        Hcy::GP::Registry::writeNumber((prefix + "DesiredOperation").c_str(), answer, 0);
    };
    entry(0, "IDS_KEPT", 2);
    entry(1, "IDS_NONE", 7);
    // The answer 0 is valid, as IDS_ALSO_KEPT shows, so only the id's length can be the reason for
    // skipping this entry.
    entry(2, std::string(10000, 'x'), 0);
    entry(3, "IDS_BEYOND", 42);
    entry(4, "IDS_NEGATIVE", -1);
    // Stands last, behind four bad entries, to show that a bad entry is passed over and does not
    // end the reading.
    entry(5, "IDS_ALSO_KEPT", 0);
    int32_t answer = 0;
    // The six entries stay stored throughout and only the count changes: -1 and 0 load none of
    // them, 6 covers indexes 0 to 5, and INT32_MAX claims far more than exist yet still yields the
    // two good ones.
    const struct {
        int32_t count;
        bool kept;
    } counts[] = {{-1, false}, {0, false}, {6, true}, {INT32_MAX, true}};
    for (const auto& c : counts) {
        Hcy::GP::Registry::writeNumber("Dialogs.HiddenCount", c.count, 0);
        manager.loadHiddenDialogs();
        EXPECT_EQ(manager.rememberedAnswer("IDS_KEPT", answer), c.kept) << c.count;
        EXPECT_EQ(manager.rememberedAnswer("IDS_ALSO_KEPT", answer), c.kept) << c.count;
        for (const char* skipped : {"IDS_NONE", "IDS_BEYOND", "IDS_NEGATIVE"})
            EXPECT_FALSE(manager.rememberedAnswer(skipped, answer)) << skipped;
        EXPECT_FALSE(manager.rememberedAnswer(std::string(10000, 'x'), answer));
    }
    manager.resetHiddenDialogs();
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
    Hcy::GP::setMachineStoreFolder("");
}

// The cases fit a mask with one bit per answer: answer 2 needs bit 1 << 2 = 4, so mask 4 admits
// it, while answer 3 would need 8. Answer 40 lies beyond the bits of a 32-bit mask and is refused
// even when all the positive bits are set.
TEST(DialogManager, OnlyACheckedBoxWhoseAnswerTheMaskNamesIsRemembered)
{
    DialogManager& manager = DialogManager::instance();
    manager.resetHiddenDialogs();
    const struct {
        int32_t answer, mask;
        bool checked, remembered;
    } cases[] = {
        {2, 4, true, true},    // "Yes" under the question's mask
        {3, 4, true, false},   // "No" is not in it
        {2, 4, false, false},  // the box was not checked
        {0, 1, true, true},    // "OK"
        {0, 0, true, false},   // no mask, no memory
        {0, -1, true, false},  // a negative mask neither
        {7, -1, true, false},  // nothing shown
        {40, 0x7FFFFFFF, true, false},
    };
    for (const auto& c : cases) {
        // Without this, the answer remembered by the first case would still be found in the
        // second, which expects none.
        manager.resetHiddenDialogs();
        EXPECT_EQ(manager.rememberIfChecked("IDS_Q", c.answer, c.mask, c.checked), c.remembered) << c.answer << " " << c.mask;
        int32_t answer = -1;
        EXPECT_EQ(manager.rememberedAnswer("IDS_Q", answer), c.remembered);
    }
    manager.resetHiddenDialogs();
}
