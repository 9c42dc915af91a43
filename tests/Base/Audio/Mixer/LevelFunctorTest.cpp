/*
 * Checks a gain built as the product of callables that are asked again at each evaluation. Factors
 * are multiplied in the order they were added and a zero ends the walk, switches contribute 1 or
 * 0, and empty callables are turned away when added, so that evaluating cannot throw on them.
 */
#include "Base/Audio/Mixer/LevelFunctor.h"

#include <gtest/gtest.h>

TEST(LevelFunctor, ProductOfFactorsStoppingAtZero)
{
    LevelFunctor none;
    // With no factors the product is 1, which leaves a signal unchanged.
    EXPECT_EQ(none.evaluate(), 1.0f);

    LevelFunctor f;
    int thirdCalls = 0;
    float second = 0.0f;
    ASSERT_TRUE(f.addFactor([] { return 0.5f; }));
    ASSERT_TRUE(f.addFactor([&] { return second; }));
    ASSERT_TRUE(f.addFactor([&] {
        ++thirdCalls;
        return 3.0f;
    }));
    EXPECT_EQ(f.evaluate(), 0.0f);
    EXPECT_EQ(thirdCalls, 0) << "a zero ends the product";
    second = 0.5f;
    // 0.5 x 0.5 x 3; the third factor is now reached.
    EXPECT_EQ(f.evaluate(), 0.75f);
    EXPECT_EQ(thirdCalls, 1);

    // The bound gain of an edge evaluates the functor as it is then.
    const LevelFunctor::Factor gain = f.gainFunction();
    // Changed after the gain was bound: 0.5 x 2 x 3 = 3 shows that no earlier result was stored.
    second = 2.0f;
    EXPECT_EQ(gain(), 3.0f);
}

TEST(LevelFunctor, SwitchFactorsAreOneOrZero)
{
    LevelFunctor f;
    bool muted = false;
    ASSERT_TRUE(f.addFactor([] { return 0.8f; }));
    ASSERT_TRUE(f.addSwitchFactor([&] { return !muted; }));
    EXPECT_EQ(f.evaluate(), 0.8f);
    muted = true;
    EXPECT_EQ(f.evaluate(), 0.0f);
}

TEST(LevelFunctor, EmptyCallablesAreRefused)
{
    // An empty factor would throw during a render on the audio thread.
    LevelFunctor f;
    EXPECT_FALSE(f.addFactor(LevelFunctor::Factor()));
    EXPECT_FALSE(f.addSwitchFactor(LevelFunctor::Switch()));
    EXPECT_FALSE(f.addFactor(nullptr));
    EXPECT_EQ(f.factorCount(), 0u);
    EXPECT_NO_THROW(EXPECT_EQ(f.evaluate(), 1.0f));
    ASSERT_TRUE(f.addFactor([] { return 0.25f; }));
    EXPECT_EQ(f.factorCount(), 1u);
    EXPECT_NO_THROW(EXPECT_EQ(f.evaluate(), 0.25f));
}
