#pragma once
// The lists every collection has once the program has started: "_LOOPS" and
// "_RECORDINGS" (plain lists), "$DYNAMICTRACKS" (the query
// `$TRACKTYPE == "TRACK"`) and "$DYNAMICLOOPS" (`$TRACKTYPE == "LOOP"`).
// Those missing are made; those present are left as they are.
//
// The collection's owner thread.

#include <cstdint>

class ContentCollectionMgr;

// The number of lists made.
int32_t createStandardLists(ContentCollectionMgr& collection);
