#include "Base/GUI/Dialogs/MessageAnswers.h"

#include "Base/GUI/Dialogs/DialogManager.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/uia/AsyncEvent.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

namespace {

struct Mapping {
    int32_t result;
    int32_t answer;
};

// Results and answers, both ways. The custom buttons answer by place: the
// right (first caption) 0, the middle 1, the left 2.
constexpr Mapping kMappings[] = {
    {MessageDialog::ResultOk, AnswerOk},         {MessageDialog::ResultCancel, AnswerCancel},
    {MessageDialog::ResultYes, AnswerYes},       {MessageDialog::ResultNo, AnswerNo},
    {MessageDialog::ResultAbort, AnswerAbort},   {MessageDialog::ResultRetry, AnswerRetry},
    {MessageDialog::ResultIgnore, AnswerIgnore}, {MessageDialog::ResultFirst, AnswerOk},
    {MessageDialog::ResultSecond, AnswerCancel}, {MessageDialog::ResultThird, AnswerYes},
    {MessageDialog::ResultNone, AnswerNone},
};

bool isCustomResult(int32_t result)
{
    return result == MessageDialog::ResultFirst || result == MessageDialog::ResultSecond ||
           result == MessageDialog::ResultThird;
}

// One worker's question at a time travels to the GUI thread.
std::timed_mutex g_requestLock;
// How often a waiting worker looks whether the GUI thread has gone.
constexpr auto kClosedPoll = std::chrono::milliseconds(50);

// The request to show: built and run on the GUI thread.
struct Request {
    Hcy::GP::String text;
    ButtonSet set = ButtonSet::Ok;
    Hcy::GP::String custom[3];
    int32_t timeoutAnswer = AnswerNone;
    int32_t rememberMask = 0;
    bool timeout = false;
    bool dontShowAgain = false;
    bool withBox = false;
    bool withCaption = false;
    Hcy::GP::String caption;
};

// GUI thread (or a caller without one): the dialog, run; the answer starts
// at the set's Escape answer, so a dialog ended by no button (a quit)
// answers as Escape does.
int32_t runRequest(Request& request)
{
    MessageDialog dialog(request.text, int32_t(request.set));
    if (request.set == ButtonSet::Custom) dialog.setCustomButtons(request.custom[0], request.custom[1], request.custom[2]);
    const int32_t escape = escapeAnswer(request.set);
    if (DialogManager::instance().isSuppressed()) {
        request.dontShowAgain = false;
        return request.timeout ? request.timeoutAnswer : escape;
    }
    // A timeout answer no button stands for (AnswerNone) ends as ResultNone.
    if (request.timeout) dialog.setTimeout(resultForAnswer(request.set, request.timeoutAnswer));
    if (request.withBox)
        dialog.setDontShowAgain(&request.dontShowAgain,
                                request.withCaption ? request.caption : Hcy::GP::String(u"Do Not Show Again."));
    if (!dialog.run(Hcy::GP::String())) {
        writeLog(kLogError, u"Not shown (answered as Escape): " + request.text);
        return escape;
    }
    return answerForResult(dialog.result());
}

int32_t showRequest(Request& request)
{
    if (Hcy::UIA::isGuiThread() || !InvokeInGuiThread::instance()) return runRequest(request);
    std::unique_lock serve(g_requestLock, std::defer_lock);
    // Waiting for the lock, too, ends once the GUI thread has gone.
    while (!serve.try_lock_for(kClosedPoll))
        if (guiTakesNoMoreDialogs()) break;
    if (guiTakesNoMoreDialogs()) {
        writeLog(kLogError, u"Not shown (answered as Escape): " + request.text);
        return escapeAnswer(request.set);
    }
    auto answered = std::make_shared<std::promise<std::pair<int32_t, bool>>>();
    std::future<std::pair<int32_t, bool>> result = answered->get_future();
    auto shared = std::make_shared<Request>(request);
    invokeInGuiThread([shared, answered] {
        const int32_t answer = runRequest(*shared);
        answered->set_value({answer, shared->dontShowAgain});
    });
    try {
        while (result.wait_for(kClosedPoll) != std::future_status::ready) {
            if (guiTakesNoMoreDialogs()) {
                writeLog(kLogError, u"Not shown (answered as Escape): " + request.text);
                return escapeAnswer(request.set);
            }
        }
        const auto [answer, box] = result.get();
        request.dontShowAgain = box;
        return answer;
    } catch (const std::future_error&) {
        // The GUI thread takes no more jobs (the program is ending): the
        // question is answered as Escape would, and not lost from the log.
        writeLog(kLogError, u"Not shown (answered as Escape): " + request.text);
        return escapeAnswer(request.set);
    }
}

int32_t showFromTable(const char* id, Request& request)
{
    if (!id) return AnswerNone;
    int32_t remembered = AnswerNone;
    if (DialogManager::instance().rememberedAnswer(id, remembered)) return remembered;
    if (!StringTable::contains(id)) return AnswerNone;
    request.text = StringTable::lookup(id);
    if (request.text.empty()) return AnswerNone;
    request.withBox = request.rememberMask > 0;
    request.dontShowAgain = false;
    const int32_t answer = showRequest(request);
    DialogManager::instance().rememberIfChecked(id, answer, request.rememberMask, request.dontShowAgain);
    return answer;
}

} // namespace

int32_t answerForResult(int32_t result)
{
    for (const Mapping& m : kMappings)
        if (m.result == result) return m.answer;
    return AnswerNone;
}

int32_t resultForAnswer(ButtonSet set, int32_t answer)
{
    for (const Mapping& m : kMappings)
        if (m.answer == answer && m.result != MessageDialog::ResultNone &&
            isCustomResult(m.result) == (set == ButtonSet::Custom)) {
            for (const MessageDialog::Button& button : MessageDialog(Hcy::GP::String(), int32_t(set)).buttons())
                if (button.result == m.result) return m.result;
            // The custom set's middle and left exist only with a caption:
            // they stand for their answer all the same.
            if (set == ButtonSet::Custom) return m.result;
        }
    return MessageDialog::ResultNone;
}

int32_t returnAnswer(ButtonSet set)
{
    return answerForResult(MessageDialog(Hcy::GP::String(), int32_t(set)).acceptResult());
}

int32_t escapeAnswer(ButtonSet set)
{
    return answerForResult(MessageDialog(Hcy::GP::String(), int32_t(set)).cancelResult());
}

bool maskRemembers(int32_t mask, int32_t answer)
{
    return mask > 0 && answer >= 0 && answer < 31 && (mask & (1 << answer)) != 0;
}

namespace {

// A direct text's dialog: the "Do Not Show Again." box shown where the
// answer can be remembered and the caller asks for it, its state handed
// back (also when a suppressed question cleared it).
int32_t showWithBox(Request& request, bool* dontShowAgain, const Hcy::GP::String* caption)
{
    request.withBox = request.rememberMask > 0 && dontShowAgain;
    request.dontShowAgain = dontShowAgain && *dontShowAgain;
    request.withCaption = caption != nullptr;
    if (caption) request.caption = *caption;
    const int32_t answer = showRequest(request);
    if (dontShowAgain && (request.withBox || DialogManager::instance().isSuppressed()))
        *dontShowAgain = request.dontShowAgain;
    return answer;
}

} // namespace

int32_t showMessageDialog(const Hcy::GP::String& text, ButtonSet set, int32_t timeoutAnswer, int32_t rememberMask,
                          bool timeout, bool* dontShowAgain, const Hcy::GP::String* caption)
{
    Request request;
    request.text = text;
    request.set = set;
    request.timeoutAnswer = timeoutAnswer;
    request.rememberMask = rememberMask;
    request.timeout = timeout;
    return showWithBox(request, dontShowAgain, caption);
}

int32_t showMessageDialogCustom(const Hcy::GP::String& text, const Hcy::GP::String& first,
                                const Hcy::GP::String& second, const Hcy::GP::String& third, int32_t rememberMask,
                                bool* dontShowAgain, const Hcy::GP::String* caption)
{
    Request request;
    request.text = text;
    request.set = ButtonSet::Custom;
    request.custom[0] = first;
    request.custom[1] = second;
    request.custom[2] = third;
    request.rememberMask = rememberMask;
    return showWithBox(request, dontShowAgain, caption);
}

int32_t showStringTableMessage(const char* id, ButtonSet set, int32_t timeoutAnswer, int32_t rememberMask,
                               bool timeout, const Hcy::GP::String* caption)
{
    Request request;
    request.set = set;
    request.timeoutAnswer = timeoutAnswer;
    request.rememberMask = rememberMask;
    request.timeout = timeout;
    request.withCaption = caption != nullptr;
    if (caption) request.caption = *caption;
    return showFromTable(id, request);
}

int32_t showStringTableMessageCustom(const char* id, const Hcy::GP::String& first, const Hcy::GP::String& second,
                                     const Hcy::GP::String& third, int32_t rememberMask,
                                     const Hcy::GP::String* caption)
{
    Request request;
    request.set = ButtonSet::Custom;
    request.custom[0] = first;
    request.custom[1] = second;
    request.custom[2] = third;
    request.rememberMask = rememberMask;
    request.withCaption = caption != nullptr;
    if (caption) request.caption = *caption;
    return showFromTable(id, request);
}

bool showStringTableMessageOfType(const char* id, MessageType type, bool timeout, int32_t rememberMask)
{
    struct TypeRow {
        ButtonSet set;
        int32_t timeoutAnswer;
        int32_t defaultMask;
        int32_t positive;
    };
    static constexpr TypeRow kTypes[] = {
        {ButtonSet::Ok, AnswerOk, 1 << AnswerOk, AnswerOk},
        {ButtonSet::OkCancel, AnswerNone, 1 << AnswerOk, AnswerOk},
        {ButtonSet::YesNo, AnswerNone, 1 << AnswerYes, AnswerYes},
    };
    const int32_t index = int32_t(type);
    if (index < 0 || index > 2) return false;
    const TypeRow& row = kTypes[index];
    const int32_t mask = rememberMask == -1 ? row.defaultMask : rememberMask;
    return showStringTableMessage(id, row.set, row.timeoutAnswer, mask, timeout, nullptr) == row.positive;
}
