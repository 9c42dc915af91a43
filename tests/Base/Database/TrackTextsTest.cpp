#include "Base/Database/TrackTexts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "tests/Base/Database/CollectionTestSupport.h"

using namespace CollectionTest;

namespace {

String textOf(uint32_t n) { return W(n % 3 == 0 ? "short" : "a text long enough to live on the heap " + std::to_string(n)); }

} // namespace

// Sets and clears in a scrambled order against a plain array of 21 texts:
// every slot reads what the array holds after each step, whichever slots
// are set around it (the node array grows, shrinks and shifts).
TEST(TrackTexts, SlotsReadWhatWasStoredThroughEveryGrowthAndShrink)
{
    TrackTexts texts;
    std::array<String, TrackTexts::kSlotCount> expected;
    uint32_t state = 12345;
    for (int step = 0; step < 4000; ++step) {
        state = state * 1664525u + 1013904223u;
        const int32_t slot = int32_t((state >> 8) % TrackTexts::kSlotCount);
        const bool clearIt = ((state >> 20) % 4) == 0;
        const String value = clearIt ? String() : textOf(state >> 24);
        const bool changed = texts.set(slot, value, (state >> 4) & 1);
        EXPECT_EQ(changed, expected[size_t(slot)] != value) << "step " << step;
        expected[size_t(slot)] = value;
        uint32_t mask = 0;
        for (int32_t s = 0; s < TrackTexts::kSlotCount; ++s) {
            ASSERT_EQ(texts.get(s), expected[size_t(s)]) << "step " << step << " slot " << s;
            if (!expected[size_t(s)].empty()) mask |= 1u << s;
        }
        ASSERT_EQ(texts.setMask(), mask) << "step " << step;
    }
    texts.clearAll();
    for (int32_t s = 0; s < TrackTexts::kSlotCount; ++s) EXPECT_TRUE(texts.get(s).empty());
}

// A reference to a slot's text stays valid and unchanged while other slots
// are set and cleared around it.
TEST(TrackTexts, ReferenceToATextSurvivesChangesOfOtherSlots)
{
    TrackTexts texts;
    texts.set(10, W("the kept text, longer than the inline buffer"), false);
    const String& kept = texts.get(10);
    const char16_t* units = kept.data();
    for (int32_t s = 0; s < TrackTexts::kSlotCount; ++s)
        if (s != 10) texts.set(s, textOf(uint32_t(s)), s % 2 == 0);
    for (int32_t s = 0; s < TrackTexts::kSlotCount; ++s)
        if (s != 10) texts.clear(s);
    EXPECT_EQ(&texts.get(10), &kept);
    EXPECT_EQ(kept.data(), units);
    EXPECT_EQ(kept, W("the kept text, longer than the inline buffer"));
}

// Equal pooled values share one node, which goes when its last holder lets
// it go; unpooled values are each their own.
TEST(TrackTexts, PooledValuesAreSharedAndFreedWithTheirLastHolder)
{
    const size_t before = TrackTexts::pooledCount();
    {
        TrackTexts a, b, c;
        const String artist = W("An artist only this test uses");
        a.set(1, artist, true);
        b.set(4, artist, true);
        EXPECT_EQ(&a.get(1), &b.get(4));
        EXPECT_EQ(TrackTexts::pooledCount(), before + 1);
        c.set(1, artist, false);
        EXPECT_NE(&c.get(1), &a.get(1));
        EXPECT_EQ(TrackTexts::pooledCount(), before + 1);
        a.clear(1);
        EXPECT_EQ(b.get(4), artist);
        EXPECT_EQ(TrackTexts::pooledCount(), before + 1);
        // A new value for b's slot lets the last holder of the old one go.
        b.set(4, W("Another artist only this test uses"), true);
        EXPECT_EQ(TrackTexts::pooledCount(), before + 1);
        a.set(2, artist, true);
        EXPECT_EQ(TrackTexts::pooledCount(), before + 2);
    }
    EXPECT_EQ(TrackTexts::pooledCount(), before);
}

// Thousands of pooled values taken and let go in a random order, so that
// the pool's index grows several times and removals land inside runs of
// neighbouring entries: every holder of a value shares the one node of it
// (a look-up that stopped short after a removal would make a second), and
// the pool holds exactly the values someone holds.
TEST(TrackTexts, ThePoolKeepsOneNodePerHeldValueThroughGrowthAndRemovals)
{
    const size_t before = TrackTexts::pooledCount();
    constexpr size_t kHolders = 6000;
    constexpr uint32_t kValues = 9000;
    const auto valueOf = [](uint32_t v) {
        return W("pooled " + std::string(v % 7, 'x') + " value " + std::to_string(v) + " of the pool test");
    };
    {
        std::vector<TrackTexts> holders(kHolders);
        std::vector<int64_t> held(kHolders, -1);
        const auto check = [&](int step) {
            std::map<int64_t, const String*> nodeOf;
            for (size_t h = 0; h < kHolders; ++h) {
                if (held[h] < 0) continue;
                const String& text = holders[h].get(0);
                ASSERT_EQ(text, valueOf(uint32_t(held[h]))) << "step " << step;
                const auto [it, first] = nodeOf.emplace(held[h], &text);
                ASSERT_EQ(it->second, &text) << "value " << held[h] << " has two nodes at step " << step;
            }
            ASSERT_EQ(TrackTexts::pooledCount(), before + nodeOf.size()) << "step " << step;
        };
        uint32_t state = 777;
        for (int step = 0; step < 60000; ++step) {
            state = state * 1664525u + 1013904223u;
            const size_t h = (state >> 8) % kHolders;
            // Fills first, then about as many removals as takings.
            const bool release = step > 20000 && ((state >> 3) % 2) == 0;
            const int64_t value = release ? -1 : int64_t((state >> 12) % kValues);
            holders[h].set(0, value < 0 ? String() : valueOf(uint32_t(value)), true);
            held[h] = value;
            if (step % 5000 == 4999) check(step);
        }
        check(60000);
        for (size_t h = 0; h < kHolders; h += 2) {
            holders[h].clearAll();
            held[h] = -1;
        }
        check(60001);
    }
    EXPECT_EQ(TrackTexts::pooledCount(), before);
}

// share() takes the other's node; an equal text or an unset source slot
// over an unset slot changes nothing; an unset source clears a set slot.
TEST(TrackTexts, ShareTakesTheSourceNodeAndReportsChange)
{
    TrackTexts from, to;
    from.set(3, W("a title that is unique to this test"), false);
    EXPECT_TRUE(to.share(3, from));
    EXPECT_EQ(&to.get(3), &from.get(3));
    EXPECT_FALSE(to.share(3, from));
    TrackTexts equal;
    equal.set(3, W("a title that is unique to this test"), false);
    EXPECT_FALSE(equal.share(3, from));
    EXPECT_FALSE(to.share(5, from));
    to.set(6, W("x"), false);
    EXPECT_TRUE(to.share(6, from));
    EXPECT_TRUE(to.get(6).empty());
    from.clear(3);
    EXPECT_EQ(to.get(3), W("a title that is unique to this test"));
}

// The track's texts through its own setters: a text set from another of the
// same track's texts, clones that share the texts and change apart, and the
// change marks the setters promised.
class TrackTextsOfTracks : public CollectionFixture {};

TEST_F(TrackTextsOfTracks, ClonesShareTextsAndStayIndependent)
{
    SmartPtr<ContentEntryTrack> track = makeTrack(&engine, path("/music/shared texts.mp3"));
    track->setTitle(W("Title of the shared texts track"));
    track->setArtist(W("Artist of the shared texts track"));
    // Set from its own text: the slot grows the node array meanwhile.
    track->setRemixer(track->getArtist());
    track->setComment(track->getTitle());
    EXPECT_EQ(track->getRemixer(), W("Artist of the shared texts track"));
    EXPECT_EQ(track->getComment(), W("Title of the shared texts track"));
    track->clearChangedAttributes();

    SmartPtr<ContentEntry> copy = track->clone();
    SmartPtr<ContentEntryTrack> clone = copy->asTrack();
    ASSERT_TRUE(clone);
    EXPECT_EQ(&clone->getArtist(), &track->getArtist());
    EXPECT_EQ(&clone->getTitle(), &track->getTitle());
    clone->clearChangedAttributes();
    clone->setArtist(W("Another artist"));
    EXPECT_TRUE(clone->isAttributeChanged(kAttrArtist));
    EXPECT_EQ(track->getArtist(), W("Artist of the shared texts track"));
    clone->setTitle(String());
    EXPECT_TRUE(track->getTitle() == W("Title of the shared texts track"));

    // A changed-only copy back marks exactly the texts that differ.
    track->clearChangedAttributes();
    clone->clearChangedAttributes();
    clone->setArtist(W("Artist of the shared texts track"));
    clone->setGenre(W("Techno"));
    ASSERT_TRUE(clone->copyTo(SmartPtr<ContentEntry>(track.get()), true));
    EXPECT_FALSE(track->isAttributeChanged(kAttrArtist));
    EXPECT_TRUE(track->isAttributeChanged(kAttrGenre));
    EXPECT_EQ(track->getGenre(), W("Techno"));
}
