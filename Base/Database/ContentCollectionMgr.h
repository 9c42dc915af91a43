#pragma once
// The owner of one collection: every other part of the program reaches
// entries and lists through a manager. Always held through counted
// references (SmartPtr).

#include "Base/Database/ContentCollection.h"
#include "Base/Utils/RefCount.h"
#include "Base/Utils/SmartPtr.h"

class IAppBase;

class ContentCollectionMgr : public RefCount {
public:
    // Creates the manager's collection with (context, this manager).
    explicit ContentCollectionMgr(IAppBase* context);
    // Unlinks and releases the collection.
    ~ContentCollectionMgr() override;

    IAppBase* getContext() const { return m_context; }
    const SmartPtr<ContentCollection>& getCollection() const { return m_collection; }

private:
    IAppBase* m_context;
    SmartPtr<ContentCollection> m_collection;
};
