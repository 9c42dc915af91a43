/*
 * Runs an ordered list of checks held by one lazily created instance and keeps the index of the
 * first failure, from which the message and command getters answer until the next run.
 */
#include "Base/Settings/SettingsCheckList.h"

#include <memory>

namespace {
std::unique_ptr<SettingsCheckList>& holder()
{
    static std::unique_ptr<SettingsCheckList> list;
    return list;
}
} // namespace

SettingsCheckList& SettingsCheckList::instance()
{
    if (!holder()) holder().reset(new SettingsCheckList());
    return *holder();
}

void SettingsCheckList::destroyInstance() { holder().reset(); }

bool SettingsCheckList::runChecks()
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        // An entry without a function counts as failed; calling an empty std::function would
        // throw.
        if (!e.check || !e.check()) {
            m_failedIndex = int32_t(i);
            return false;
        }
    }
    m_failedIndex = -1;
    return true;
}

const Hcy::GP::String& SettingsCheckList::failedMessage() const
{
    return m_failedIndex < 0 ? m_defaultMessage : m_entries[size_t(m_failedIndex)].message;
}

int32_t SettingsCheckList::failedCommand() const
{
    return m_failedIndex < 0 ? -1 : m_entries[size_t(m_failedIndex)].command;
}

void SettingsCheckList::readSettings(SettingsStore&) { runChecks(); }
