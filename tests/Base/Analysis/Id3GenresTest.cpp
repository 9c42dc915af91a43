// The ID3v1 genre names by number.

#include "Base/Analysis/Id3Genres.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(Id3Genres, HundredAndFortyEightDistinctNamesAndNothingElse)
{
    std::set<std::u16string> names;
    // The bound comes from the header while the set size is compared with a literal 148, so a name
    // that repeats an earlier one leaves the set short.
    for (int32_t n = 0; n < kId3v1GenreCount; ++n) {
        const char16_t* name = id3v1GenreName(n);
        ASSERT_NE(name, nullptr) << n;
        EXPECT_NE(std::u16string(name), u"") << n;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 148u);
    EXPECT_EQ(std::u16string(id3v1GenreName(0)), u"Blues");
    EXPECT_EQ(std::u16string(id3v1GenreName(17)), u"Rock");
    EXPECT_EQ(std::u16string(id3v1GenreName(79)), u"Hard Rock");
    EXPECT_EQ(std::u16string(id3v1GenreName(80)), u"Folk");
    EXPECT_EQ(std::u16string(id3v1GenreName(127)), u"Drum & Bass");
    EXPECT_EQ(std::u16string(id3v1GenreName(147)), u"Synthpop");
    // 148 is the first number past the end. The result must be an empty string and never null,
    // because std::u16string is built straight from the pointer.
    for (int32_t n : {-1, 148, 255, INT32_MIN, INT32_MAX}) EXPECT_EQ(std::u16string(id3v1GenreName(n)), u"") << n;
}

} // namespace
