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
        {u"_LOOPS", ContentListTypePlain, u""},
        {u"_RECORDINGS", ContentListTypePlain, u""},
        {u"$DYNAMICTRACKS", ContentListTypeDynamic, u"$TRACKTYPE == \"TRACK\""},
        {u"$DYNAMICLOOPS", ContentListTypeDynamic, u"$TRACKTYPE == \"LOOP\""},
    };
    int32_t made = 0;
    for (const auto& list : kLists) {
        if (collection.getListByName(list.name)) continue;
        if (collection.createList(list.kind, list.name, false, list.query)) ++made;
    }
    return made;
}
