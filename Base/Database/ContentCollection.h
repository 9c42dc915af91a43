#pragma once
// The entries of one collection. Every ContentCollectionMgr creates exactly
// one and holds it counted; the collection refers back to its manager
// without counting it, and the manager clears that link before it goes.
// Entries of the collection keep a plain pointer to it.

#include "Base/Utils/RefCount.h"
#include "Base/Utils/SmartPtr.h"

class IAppBase;
class ContentCollectionMgr;

class ContentCollection : public RefCount {
public:
    // Logs "ContentCollection (<address>h) created !" at debug level.
    ContentCollection(IAppBase* engine, ContentCollectionMgr* manager);
    // Logs "ContentCollection (<address>h) destroyed !" at debug level.
    ~ContentCollection() override;

    IAppBase* getEngine() const { return m_engine; }
    // The manager, counted; null when it is gone or being deleted (a
    // reference to an object whose count reached 0 is never taken).
    SmartPtr<ContentCollectionMgr> getManager() const;
    // Called by the manager while it goes.
    void detachManager() { m_manager = nullptr; }

private:
    IAppBase* m_engine;
    ContentCollectionMgr* m_manager;
};
