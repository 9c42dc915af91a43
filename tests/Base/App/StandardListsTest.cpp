// The standard lists of a collection, made when missing, left when present.

#include "Base/App/StandardLists.h"

#include "Base/App/IAppBase.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListDynamic.h"
#include "Base/Utils/RefCount.h"

#include <gtest/gtest.h>

namespace {

// Checks list creation on a collection whose application is a stub with an empty program folder,
// no controls and deck 0 in focus. The test seeds one plain list, then calls createStandardLists
// twice on the same collection, so the second call depends on what the first left there.
class ListsApp : public IAppBase {
public:
    void getProgramDirectory(Hcy::GP::FileName& folder) const override { folder.clear(); }
    ControlManager* getControls() override { return nullptr; }
    int32_t focusedDeckIndex() const override { return 0; }
};

} // namespace

TEST(StandardLists, MissingListsAreMadeWithTheirKindsAndQueriesPresentOnesStay)
{
    // Declared before the collection, which is given its address, so it is destroyed after the
    // smart pointers below.
    ListsApp app;
    SmartPtr<ContentCollectionMgr> collection = ContentCollectionMgr::create(&app, true);
    // A user's "_LOOPS" with a row order of its own stays as it is.
    SmartPtr<ContentList> loops = collection->createList(ContentListTypePlain, u"_LOOPS", false, u"");
    ASSERT_TRUE(loops);

    // The return value counts the lists made: "_RECORDINGS" and the two dynamic ones, with
    // "_LOOPS" already there.
    EXPECT_EQ(createStandardLists(*collection), 3);
    // Compares addresses, so a new list under the same name would fail too.
    EXPECT_EQ(collection->getListByName(u"_LOOPS").get(), loops.get());
    SmartPtr<ContentList> recordings = collection->getListByName(u"_RECORDINGS");
    ASSERT_TRUE(recordings);
    EXPECT_EQ(recordings->getKind(), ContentListTypePlain);
    const struct {
        const char16_t* name;
        const char16_t* query;
    } dynamic[] = {{u"$DYNAMICTRACKS", u"$TRACKTYPE == \"TRACK\""}, {u"$DYNAMICLOOPS", u"$TRACKTYPE == \"LOOP\""}};
    for (const auto& d : dynamic) {
        SmartPtr<ContentList> list = collection->getListByName(d.name);
        ASSERT_TRUE(list) << Hcy::GP::toUtf8(d.name);
        EXPECT_EQ(list->getKind(), ContentListTypeDynamic);
        // The query text is read through the dynamic list's own type; the raw pointer is valid
        // only while `list` holds its reference.
        auto* query = dynamic_cast<ContentListDynamic*>(list.get());
        ASSERT_NE(query, nullptr);
        EXPECT_EQ(query->getQueryText(), d.query);
    }
    EXPECT_EQ(createStandardLists(*collection), 0) << "a second load makes none";
    collection->clear(false);
}
