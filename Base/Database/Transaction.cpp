#include "Base/Database/Transaction.h"

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Utils/Log.h"

#include <string_view>

Transaction::Transaction(const SmartPtr<ContentEntry>& source) : m_source(source)
{
    if (m_source) m_workingCopy = m_source->clone();
}

Transaction::~Transaction()
{
    if (!m_committed) commit();
    m_source.reset();
    m_workingCopy.reset();
}

bool Transaction::commit()
{
    m_committed = true;
    if (!m_workingCopy) return false;
    SmartPtr<ContentCollectionMgr> manager = m_workingCopy->getManager();
    if (!manager) {
        // An entry of a collection whose manager is going: its edit has
        // nowhere to go, which the log says rather than nobody.
        if (m_workingCopy->getCollection())
            writeLog(kLogWarning, std::string_view("Transaction: the entry's collection manager is gone; the change was not applied"));
        return false;
    }
    return manager->commitChange(m_workingCopy, 0);
}
