// The show functions over a scripted presenter: the one table between the
// dialog's results and the answers (both ways), the answers of Return and
// Escape per set, the Escape answer of a dialog nobody answered, the
// remembered answers under their mask, the suppression while the wizard
// runs, and questions from workers served one after the other.

#include "Base/GUI/Dialogs/MessageAnswers.h"

#include "Base/GUI/Dialogs/DialogManager.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/StringTables.h"
#include "libs/uia/AsyncEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Presses the button whose answer it is told (or cannot show at all).
class AnsweringPresenter : public MessageDialogPresenter {
public:
    bool present(const MessageDialog& dialog, const Hcy::GP::String&, int32_t& result, bool& dontShowAgain) override
    {
        const int32_t now = ++m_inFlight;
        mostAtOnce = std::max(mostAtOnce.load(), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard hold(m_lock);
        ++shown;
        boxOffered.push_back(dialog.hasDontShowAgain());
        hadTimeout.push_back(dialog.hasTimeout());
        onGuiThread.push_back(Hcy::UIA::isGuiThread());
        --m_inFlight;
        if (!shows) return false;
        // The button that stands for the answer, or no button at all (a
        // quit ended the dialog): the dialog's cancel result.
        result = pressed < 0 ? dialog.cancelResult() : resultForAnswer(ButtonSet(dialog.type()), pressed);
        dontShowAgain = tick;
        return true;
    }
    bool shows = true;
    int32_t pressed = AnswerOk; // -1: no button
    bool tick = false;
    int32_t shown = 0;
    std::atomic<int32_t> mostAtOnce{0};
    std::vector<bool> boxOffered, hadTimeout, onGuiThread;

private:
    std::mutex m_lock;
    std::atomic<int32_t> m_inFlight{0};
};

class MessageAnswersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setMessageDialogPresenter(&presenter);
        DialogManager::instance().resetHiddenDialogs();
        // The two questions of the program's quit, in its own words.
        const std::string table = R"(<?xml version="1.0" encoding="UTF-8"?>
<STRINGTABLE VERSION="1">
  <HEAD COMPANY="Halcyra" PROGRAM="Sorvane"/>
  <TABLE>
    <STRING ID="IDS_MSG_QUIT_PLAYING"><p>- decks are playing</p></STRING>
    <STRING ID="IDS_MSG_REALLY_QUIT"><p>Quit Sorvane ?</p></STRING>
  </TABLE>
</STRINGTABLE>
)";
        ASSERT_TRUE(StringTable::loadFromBytes(table.data(), table.size()));
    }
    void TearDown() override
    {
        setMessageDialogPresenter(nullptr);
        DialogManager::instance().setSuppressed(false);
        DialogManager::instance().resetHiddenDialogs();
        StringTable::clear();
    }
    AnsweringPresenter presenter;
};

TEST_F(MessageAnswersTest, EveryButtonOfEverySetMapsToItsAnswerAndBack)
{
    const struct {
        ButtonSet set;
        std::vector<int32_t> answersLeftToRight;
        int32_t onReturn, onEscape;
    } sets[] = {
        {ButtonSet::Ok, {AnswerOk}, AnswerOk, AnswerOk},
        {ButtonSet::OkCancel, {AnswerOk, AnswerCancel}, AnswerOk, AnswerCancel},
        {ButtonSet::YesNo, {AnswerYes, AnswerNo}, AnswerYes, AnswerNo},
        {ButtonSet::YesNoCancel, {AnswerYes, AnswerNo, AnswerCancel}, AnswerYes, AnswerCancel},
        {ButtonSet::RetryCancel, {AnswerRetry, AnswerCancel}, AnswerRetry, AnswerCancel},
        {ButtonSet::AbortRetryIgnore, {AnswerAbort, AnswerRetry, AnswerIgnore}, AnswerRetry, AnswerAbort},
        // Left, middle, right: the third, second and first caption.
        {ButtonSet::Custom, {AnswerYes, AnswerCancel, AnswerOk}, AnswerOk, AnswerOk},
    };
    for (const auto& c : sets) {
        MessageDialog dialog(u"?", int32_t(c.set));
        if (c.set == ButtonSet::Custom) dialog.setCustomButtons(u"File", u"Collection", u"Cancel");
        std::vector<int32_t> answers;
        for (const MessageDialog::Button& button : dialog.buttons()) {
            answers.push_back(answerForResult(button.result));
            EXPECT_EQ(resultForAnswer(c.set, answers.back()), button.result) << int32_t(c.set);
        }
        EXPECT_EQ(answers, c.answersLeftToRight) << int32_t(c.set);
        EXPECT_EQ(returnAnswer(c.set), c.onReturn) << int32_t(c.set);
        EXPECT_EQ(escapeAnswer(c.set), c.onEscape) << int32_t(c.set);
    }
    // No button of the set stands for these.
    EXPECT_EQ(resultForAnswer(ButtonSet::YesNo, AnswerOk), MessageDialog::ResultNone);
    EXPECT_EQ(resultForAnswer(ButtonSet::Ok, AnswerNone), MessageDialog::ResultNone);
    EXPECT_EQ(answerForResult(MessageDialog::ResultNone), AnswerNone);
}

TEST_F(MessageAnswersTest, ACustomSetWithOneCaptionAnswersZeroForItsOnlyButton)
{
    MessageDialog lone(u"?", MessageDialog::TypeCustom);
    lone.setCustomButtons(u"Close", u"", u"");
    ASSERT_EQ(lone.buttons().size(), 1u);
    presenter.pressed = AnswerOk;
    EXPECT_EQ(showMessageDialogCustom(u"Done.", u"Close", u"", u"", 0, nullptr, nullptr), AnswerOk);
    // Return answers it too.
    EXPECT_EQ(returnAnswer(ButtonSet::Custom), 0);
}

// A dialog that ends with no button pressed (a quit closed it) or could
// not be shown answers as Escape does, never as a button nobody pressed.
TEST_F(MessageAnswersTest, ADialogNobodyAnsweredAnswersItsEscapeAnswer)
{
    presenter.pressed = -1;
    EXPECT_EQ(showMessageDialog(u"Keep?", ButtonSet::YesNoCancel, AnswerNone, 0, false, nullptr, nullptr),
              AnswerCancel);
    presenter.shows = false;
    EXPECT_EQ(showMessageDialog(u"Keep?", ButtonSet::YesNo, AnswerNone, 0, false, nullptr, nullptr), AnswerNo);
    EXPECT_EQ(showMessageDialog(u"Retry?", ButtonSet::AbortRetryIgnore, AnswerNone, 0, false, nullptr, nullptr),
              AnswerAbort);
}

TEST_F(MessageAnswersTest, AQuestionRemembersOnlyTheAnswersItsMaskCovers)
{
    const char* id = "IDS_MSG_REALLY_QUIT";
    presenter.tick = true;
    presenter.pressed = AnswerNo;
    EXPECT_FALSE(showStringTableMessageOfType(id, MessageType::Question, false, -1));
    EXPECT_TRUE(presenter.boxOffered.back());
    int32_t remembered = AnswerNone;
    EXPECT_FALSE(DialogManager::instance().rememberedAnswer(id, remembered)) << "a checked No is not remembered";

    presenter.pressed = AnswerYes;
    EXPECT_TRUE(showStringTableMessageOfType(id, MessageType::Question, false, -1));
    ASSERT_TRUE(DialogManager::instance().rememberedAnswer(id, remembered));
    EXPECT_EQ(remembered, AnswerYes);
    const int32_t shownBefore = presenter.shown;
    presenter.pressed = AnswerNo;
    EXPECT_TRUE(showStringTableMessageOfType(id, MessageType::Question, false, -1));
    EXPECT_EQ(presenter.shown, shownBefore) << "answered without a dialog";

    struct Listener : DialogManagerSink {
        void onDialogsReset() override { ++resets; }
        int resets = 0;
    } listener;
    DialogManager::instance().addSink(&listener);
    DialogManager::instance().resetHiddenDialogs();
    DialogManager::instance().removeSink(&listener);
    EXPECT_EQ(listener.resets, 1);
    EXPECT_FALSE(showStringTableMessageOfType(id, MessageType::Question, false, -1));
    EXPECT_EQ(presenter.shown, shownBefore + 1) << "shown again after the reset";

    // Info and Confirm remember "OK"; a mask of 0 offers no box.
    presenter.pressed = AnswerOk;
    EXPECT_TRUE(showStringTableMessageOfType("IDS_MSG_QUIT_PLAYING", MessageType::Confirm, false, 0));
    EXPECT_FALSE(presenter.boxOffered.back());
    EXPECT_FALSE(DialogManager::instance().rememberedAnswer("IDS_MSG_QUIT_PLAYING", remembered));
}

TEST_F(MessageAnswersTest, AnUnknownIdShowsAndRemembersNothing)
{
    presenter.tick = true;
    EXPECT_EQ(showStringTableMessage("IDS_NO_SUCH_MESSAGE", ButtonSet::Ok, AnswerOk, 1, false, nullptr), AnswerNone);
    EXPECT_EQ(showStringTableMessage(nullptr, ButtonSet::Ok, AnswerOk, 1, false, nullptr), AnswerNone);
    EXPECT_EQ(presenter.shown, 0);
    int32_t remembered = AnswerNone;
    EXPECT_FALSE(DialogManager::instance().rememberedAnswer("IDS_NO_SUCH_MESSAGE", remembered));
}

TEST_F(MessageAnswersTest, WhileTheWizardRunsNothingIsShownAndEveryDialogAnswersAtOnce)
{
    DialogManager::instance().setSuppressed(true);
    presenter.tick = true;
    EXPECT_FALSE(showStringTableMessageOfType("IDS_MSG_QUIT_PLAYING", MessageType::Confirm, false, -1));
    int32_t remembered = AnswerNone;
    EXPECT_FALSE(DialogManager::instance().rememberedAnswer("IDS_MSG_QUIT_PLAYING", remembered));
    bool box = true;
    EXPECT_EQ(showMessageDialog(u"Replace?", ButtonSet::OkCancel, AnswerNone, 1, false, &box, nullptr), AnswerCancel);
    EXPECT_FALSE(box) << "the caller's box flag is cleared";
    // An armed timeout answers its own answer.
    EXPECT_EQ(showMessageDialog(u"Go on?", ButtonSet::YesNo, AnswerYes, 0, true, nullptr, nullptr), AnswerYes);
    EXPECT_EQ(presenter.shown, 0);
}

TEST_F(MessageAnswersTest, TheTimeoutAndTheBoxReachTheDialog)
{
    bool box = true;
    presenter.tick = false;
    showMessageDialog(u"Go on?", ButtonSet::YesNo, AnswerYes, 4, true, &box, nullptr);
    EXPECT_TRUE(presenter.hadTimeout.back());
    EXPECT_TRUE(presenter.boxOffered.back());
    EXPECT_FALSE(box) << "the box's final state goes back to the caller";
    showMessageDialog(u"Go on?", ButtonSet::YesNo, AnswerYes, 0, false, &box, nullptr);
    EXPECT_FALSE(presenter.hadTimeout.back());
    EXPECT_FALSE(presenter.boxOffered.back());
}

TEST_F(MessageAnswersTest, WorkersQuestionsAreShownOnTheGuiThreadOneAfterTheOther)
{
    ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
    {
        InvokeInGuiThread invoker;
        presenter.pressed = AnswerRetry;
        const int32_t direct =
            showMessageDialog(u"Again?", ButtonSet::RetryCancel, AnswerNone, 0, false, nullptr, nullptr);
        std::atomic<int32_t> done{0};
        std::vector<int32_t> answers(2, -1);
        std::vector<std::thread> workers;
        for (size_t i = 0; i < 2; ++i)
            workers.emplace_back([&, i] {
                answers[i] = showMessageDialog(u"Again?", ButtonSet::RetryCancel, AnswerNone, 0, false, nullptr, nullptr);
                ++done;
            });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (done.load() < 2 && std::chrono::steady_clock::now() < until) Hcy::UIA::waitAndProcessEvents(20);
        for (auto& worker : workers) worker.join();
        EXPECT_EQ(answers, (std::vector<int32_t>{direct, direct}));
        EXPECT_EQ(direct, AnswerRetry);
        EXPECT_EQ(presenter.onGuiThread, (std::vector<bool>{true, true, true}));
        EXPECT_EQ(presenter.mostAtOnce.load(), 1);
    }
    Hcy::UIA::destroyAsyncEventWindow();
}

// Once the GUI thread has left its loop for good, a worker waiting for its
// question's answer stops waiting and takes the Escape answer, and a later
// question answers so at once; nothing is shown.
TEST_F(MessageAnswersTest, AfterTheGuiThreadHasGoneAWorkersQuestionAnswersItsEscapeAnswer)
{
    ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
    {
        InvokeInGuiThread invoker;
        presenter.pressed = AnswerYes;
        std::atomic<int32_t> waiting{-1};
        // The GUI thread processes nothing from here on.
        std::thread worker([&] {
            waiting = showMessageDialog(u"Save?", ButtonSet::YesNoCancel, AnswerNone, 0, false, nullptr, nullptr);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let it start waiting (not asserted)
        setGuiTakesNoMoreDialogs(true);
        worker.join();
        EXPECT_EQ(waiting.load(), AnswerCancel);
        int32_t later = -1;
        std::thread(
            [&] { later = showMessageDialog(u"Retry?", ButtonSet::AbortRetryIgnore, AnswerNone, 0, false, nullptr, nullptr); })
            .join();
        EXPECT_EQ(later, AnswerAbort);
        // The landed short form answers as unshown too.
        int32_t plain = -1;
        std::thread([&] { plain = showMessageDialogDefault(u"Done.", MessageDialog::TypeMessage); }).join();
        EXPECT_EQ(plain, MessageDialog::ResultNone);
        setGuiTakesNoMoreDialogs(false);
    }
    Hcy::UIA::destroyAsyncEventWindow();
    EXPECT_EQ(presenter.shown, 0);
}

} // namespace
