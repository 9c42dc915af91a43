#pragma once
// The answers the user asked the message dialogs to remember ("Do not ask
// again."), and the listeners told when the user resets them all.
// The table is read and extended from any thread (one lock); the listeners
// are told on the thread that resets.

#include "Base/Utils/CallbackSink.h"

#include <cstdint>
#include <atomic>
#include <map>
#include <mutex>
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

    void rememberAnswer(const std::string& dialogId, int32_t answer);
    // Remembers the answer when the box ended checked and the mask covers
    // it (a mask above 0 with bit 1 << answer set); true when it did.
    bool rememberIfChecked(const std::string& dialogId, int32_t answer, int32_t mask, bool checked);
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
    // A block read back is bounded: at most kMostHidden entries are read,
    // and an entry whose id is empty or longer than kLongestId, or whose
    // answer is no button's (outside 0 ... 6), is skipped.
    void loadHiddenDialogs();
    bool saveHiddenDialogs() const;
    static constexpr int32_t kMostHidden = 1000;
    static constexpr size_t kLongestId = 256;

    // While set (the setup wizard runs) no message dialog is shown: each
    // answers at once. Any thread.
    void setSuppressed(bool on) { m_suppressed.store(on, std::memory_order_release); }
    bool isSuppressed() const { return m_suppressed.load(std::memory_order_acquire); }

private:
    CallbackSink m_sinks{true};
    mutable std::mutex m_lock;
    std::map<std::string, int32_t> m_answers;
    std::atomic<bool> m_suppressed{false};
};
