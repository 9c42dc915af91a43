#pragma once
// The application's two collections, made at start-up on the GUI thread,
// which owns them and pumps their commits on every GUI tick:
//   - main: accepts commits from other threads, track upkeep (option A) and
//     file checks of new tracks (option C) on, the "$COLLECTION" list on;
//   - history: accepts commits from other threads, track upkeep and import
//     dates off, one history list (kind 1) at "HISTORY", the play history.
// At shut-down the application lets them go in the reverse order, each
// cleared first: a manager's lists hold it, so only clear frees it.

#include "Base/Utils/SmartPtr.h"

class IAppBase;
class ContentCollectionMgr;
class ContentCollectionMgrSink;
class ContentList;

struct ApplicationCollections {
    SmartPtr<ContentCollectionMgr> main;
    SmartPtr<ContentCollectionMgr> history;
    // The history manager's "HISTORY" list.
    SmartPtr<ContentList> historyList;
};

// Builds both on the calling thread, their owner; `listener` (when given)
// is added to the main collection.
ApplicationCollections createApplicationCollections(IAppBase* context, ContentCollectionMgrSink* listener);

// Releases the history list, clears and releases the history manager, then
// the main one; `listener` (when given) leaves the main collection first.
void releaseApplicationCollections(ApplicationCollections& collections, ContentCollectionMgrSink* listener);
