#include "Base/Database/ContentCollectionMgr.h"

ContentCollectionMgr::ContentCollectionMgr(IAppBase* context) : m_context(context)
{
    // The forced first reference lives only until the counted member holds
    // the new collection.
    RefPtr<ContentCollection> made(new ContentCollection(context, this));
    m_collection = made.get();
}

ContentCollectionMgr::~ContentCollectionMgr()
{
    // The collection may outlive the manager (its entries' holders reach it);
    // it must not lead them back to a deleted manager.
    if (ContentCollection* collection = m_collection.get()) collection->detachManager();
    m_collection.reset();
}
