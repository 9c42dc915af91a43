/*
 * Checks a keyed text list: setting a key again replaces its value, lookups ignore letter case and
 * leave the output alone on a miss, and a changed flag goes up with edits and down only through
 * setChanged(false).
 */
#include "libs/media/Metadata.h"

#include <gtest/gtest.h>

#include <string>

using Hcy::MEDIA::Metadata;

TEST(Metadata, SetReplacesTheEntryOfTheSameKey)
{
    Metadata list;
    EXPECT_FALSE(list.isChanged());
    list.set("Hcy-TrackName", "First");
    list.set("Hcy-TrackArtist", "Someone");
    list.set("Hcy-TrackName", "Second");
    EXPECT_EQ(list.size(), 2u);
    std::string text;
    ASSERT_TRUE(list.get("Hcy-TrackName", text));
    EXPECT_EQ(text, "Second");
    EXPECT_TRUE(list.isChanged());
}

TEST(Metadata, GetIgnoresLetterCaseAndLeavesTheOutputAloneWhenMissing)
{
    Metadata list;
    list.set("Hcy-StreamName", "Night Radio");
    list.set("Hcy-StreamURL", "");
    std::string text = "untouched";
    ASSERT_TRUE(list.get("hcy-streamname", text));
    EXPECT_EQ(text, "Night Radio");
    // An empty value is a value.
    ASSERT_TRUE(list.get("HCY-STREAMURL", text));
    EXPECT_EQ(text, "");
    text = "untouched";
    EXPECT_FALSE(list.get("Hcy-StreamGenre", text));
    EXPECT_EQ(text, "untouched");
}

TEST(Metadata, ClearEmptiesTheListAndMarksItChanged)
{
    Metadata list;
    list.set("Hcy-AlbumName", "Long Player");
    // set() has already raised the flag. Without lowering it here, the check after clear() would
    // pass even if clear() did not mark the list.
    list.setChanged(false);
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(list.isChanged());
    std::string text;
    EXPECT_FALSE(list.get("Hcy-AlbumName", text));
    list.setChanged(false);
    EXPECT_FALSE(list.isChanged());
}
