#pragma once
// The lists every collection has once the program has started: "_LOOPS" and
// "_RECORDINGS" (plain lists), "$DYNAMICTRACKS" (the query
// `$TRACKTYPE == "TRACK"`) and "$DYNAMICLOOPS" (`$TRACKTYPE == "LOOP"`).
// Those missing are made; those present are left as they are.
//
// The collection's owner thread.

#include <cstdint>

class ContentCollectionMgr;

// Their names, also what the application's list accessors look up.
constexpr const char16_t* kLoopsListName = u"_LOOPS";
constexpr const char16_t* kRecordingsListName = u"_RECORDINGS";
constexpr const char16_t* kDynamicTracksListName = u"$DYNAMICTRACKS";
constexpr const char16_t* kDynamicLoopsListName = u"$DYNAMICLOOPS";

// The number of lists made.
int32_t createStandardLists(ContentCollectionMgr& collection);
