#include "Base/Database/ContentCollection.h"

#include <cinttypes>
#include <cstdio>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Utils/Log.h"

namespace {

void logLifetime(const void* collection, const char* what)
{
    char line[80];
    std::snprintf(line, sizeof line, "ContentCollection (%" PRIxPTR "h) %s !", uintptr_t(collection), what);
    writeLog(kLogDebug, std::string_view(line));
}

} // namespace

ContentCollection::ContentCollection(IAppBase* engine, ContentCollectionMgr* manager)
    : m_engine(engine), m_manager(manager)
{
    logLifetime(this, "created");
}

ContentCollection::~ContentCollection() { logLifetime(this, "destroyed"); }

SmartPtr<ContentCollectionMgr> ContentCollection::getManager() const
{
    // Never a forced reference: a manager whose count reached 0 is queued
    // for deletion, and reviving it would leave the holder with a pointer
    // the deletion thread frees.
    return SmartPtr<ContentCollectionMgr>(m_manager);
}
