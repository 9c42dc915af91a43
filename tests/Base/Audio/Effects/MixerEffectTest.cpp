/*
 * Checks the display name that MixerEffect derives from its numeric type: 0 to 7 have names of
 * their own, while 8, 9 and the largest uint32_t read as "Unknown".
 */
#include "Base/Audio/Effects/MixerEffect.h"

#include <gtest/gtest.h>

namespace {

// An empty process is enough here, since no audio is run.
class NamedOnly : public MixerEffect {
public:
    using MixerEffect::MixerEffect;
    void process(AudioWavePair&, const MixerEffectTiming&) override {}
};

} // namespace

TEST(MixerEffect, NamesByType)
{
    const struct {
        uint32_t type;
        const char16_t* name;
    } cases[] = {{0, u"Generic"}, {1, u"FX1"}, {2, u"FX2"}, {3, u"FX3"}, {4, u"FX4"}, {5, u"EQ"},
                 {6, u"Lim."},    {7, u"Fltr"}, {8, u"Unknown"}, {9, u"Unknown"}, {0xffffffffu, u"Unknown"}};
    for (const auto& c : cases) {
        NamedOnly effect(c.type);
        EXPECT_EQ(effect.type(), c.type);
        EXPECT_EQ(effect.getName(), Hcy::GP::String(c.name)) << c.type;
    }
}
