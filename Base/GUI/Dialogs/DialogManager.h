#pragma once
// The answers the user asked the message dialogs to remember ("Do not ask
// again."), and the listeners told when the user resets them all.
// GUI thread.

#include "Base/Utils/CallbackSink.h"

#include <cstdint>
#include <map>
#include <string>

class DialogManagerSink {
public:
    // Every remembered answer was forgotten.
    virtual void onDialogsReset() = 0;

protected:
    ~DialogManagerSink() = default;
};

class DialogManager {
public:
    static DialogManager& instance();

    void addSink(DialogManagerSink* sink) { m_sinks.addSink(sink); }
    void removeSink(DialogManagerSink* sink) { m_sinks.removeSink(sink); }

    void rememberAnswer(const std::string& dialogId, int32_t answer) { m_answers[dialogId] = answer; }
    // False when no answer is remembered for the dialog.
    bool rememberedAnswer(const std::string& dialogId, int32_t& answer) const;
    // Forgets every remembered answer, then tells every listener.
    void resetHiddenDialogs();

    // The remembered answers in the registry, as one block:
    // "Dialogs.HiddenCount" and, per answer i, "Dialogs.Hidden<i>.StringID"
    // and "Dialogs.Hidden<i>.DesiredOperation". Loading replaces the table
    // (per user, then machine-wide; an entry without its id is skipped);
    // saving writes per user and deletes the entries of a longer block
    // written before. Save: true when every value was written.
    void loadHiddenDialogs();
    bool saveHiddenDialogs() const;

private:
    CallbackSink m_sinks{true};
    std::map<std::string, int32_t> m_answers;
};
