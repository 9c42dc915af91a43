/*
 * Fills a collection with whichever standard lists it lacks, so a repeated call adds only what is
 * missing.
 */
#include "Base/App/StandardLists.h"

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"

int32_t createStandardLists(ContentCollectionMgr& collection)
{
    static const struct {
        const char16_t* name;
        int32_t kind;
        const char16_t* query;
    } kLists[] = {
        {kLoopsListName, ContentListTypePlain, u""},
        {kRecordingsListName, ContentListTypePlain, u""},
        {kDynamicTracksListName, ContentListTypeDynamic, u"$TRACKTYPE == \"TRACK\""},
        {kDynamicLoopsListName, ContentListTypeDynamic, u"$TRACKTYPE == \"LOOP\""},
    };
    int32_t made = 0;
    for (const auto& list : kLists) {
        // The name alone decides: a list already holding it keeps its own kind and query.
        if (collection.getListByName(list.name)) continue;
        if (collection.createList(list.kind, list.name, false, list.query)) ++made;
    }
    // A list that could not be made is not counted.
    return made;
}
