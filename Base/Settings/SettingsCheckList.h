#pragma once
// The checks the preferences dialog runs before it lets the user close it
// (an audio device is connected and selected, the output routing is sound).
// Each entry is a check, the message shown when it fails and the command
// that leads the user to the place where it is fixed. The list remembers the
// first check that failed in the last run.
//
// GUI thread only; no lock.

#include "Base/Settings/IAppBaseSink.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <functional>
#include <vector>

class SettingsCheckList : public IAppBaseSink {
public:
    struct Entry {
        std::function<bool()> check;      // true: the condition holds
        Hcy::GP::String message;
        int32_t command = 0;
        void* dialogData = nullptr;       // kept for the dialog, never read here
    };

    // The process-wide list, created empty on first use.
    static SettingsCheckList& instance();
    // Destroys the list; the next `instance` makes a new, empty one.
    static void destroyInstance();

    void addEntry(Entry entry) { m_entries.push_back(std::move(entry)); }
    const std::vector<Entry>& entries() const { return m_entries; }

    // Calls the checks in order and stops at the first that fails; false
    // then, and that entry is remembered. True (nothing remembered) when all
    // pass or there are none.
    bool runChecks();
    // The failed entry's message, or the empty default message.
    const Hcy::GP::String& failedMessage() const;
    // The failed entry's command, or -1.
    int32_t failedCommand() const;
    int32_t failedIndex() const { return m_failedIndex; }

    // Runs the checks whenever the application has applied settings.
    void readSettings(SettingsStore& store) override;

private:
    SettingsCheckList() = default;
    std::vector<Entry> m_entries;
    int32_t m_failedIndex = -1;
    Hcy::GP::String m_defaultMessage;
};
