/*
 * Sets up the main and history collections with their differing options, and takes them down
 * history first. The release detaches only the listener it is handed, so that must be the one
 * given at creation.
 */
#include "Base/Database/ApplicationCollections.h"

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"

ApplicationCollections createApplicationCollections(IAppBase* context, ContentCollectionMgrSink* listener)
{
    ApplicationCollections made;
    made.main = ContentCollectionMgr::create(context, true);
    made.main->setOptionA(true);
    made.main->setOptionC(true);
    made.main->setCollectionListEnabled(true);
    if (listener) made.main->addSink(listener);

    made.history = ContentCollectionMgr::create(context, true);
    made.history->setOptionA(false);
    made.history->setOptionB(false);
    made.historyList = made.history->createList(ContentListTypeHistory, u"HISTORY", false, Hcy::GP::String());
    return made;
}

void releaseApplicationCollections(ApplicationCollections& collections, ContentCollectionMgrSink* listener)
{
    collections.historyList.reset();
    // The null test skips a collection that was never made.
    if (collections.history) collections.history->clear(false);
    collections.history.reset();
    if (collections.main) {
        // Done before clear, so the listener is no longer attached while the collection empties.
        if (listener) collections.main->removeSink(listener);
        collections.main->clear(false);
    }
    collections.main.reset();
}
