#include "Base/Audio/Timecode/CodeFamily.h"

#include <cassert>
#include <mutex>

namespace {

struct FamilyDefinition {
    int32_t id;
    int32_t bits;
    uint32_t taps;
    uint32_t seed;
};

// Family 3 is defined but searched by neither decoder.
constexpr FamilyDefinition kFamilies[5] = {
    {1, 23, 0x410410, 1}, {2, 22, 0x204840, 1}, {3, 20, 0xAAB2C, 0xD7F87}, {4, 22, 0x206080, 1}, {5, 22, 0x206200, 1},
};

CodeFamily g_families[5];
std::once_flag g_built[5];

void fillTapPositions(uint32_t mask, int32_t (&positions)[4])
{
    if (__builtin_popcount(mask) > 4) return; // the mask alone describes it
    int32_t n = 0;
    for (int32_t bit = 0; bit < 32; ++bit)
        if (mask >> bit & 1u) positions[n++] = bit;
}

void build(CodeFamily& f, const FamilyDefinition& d)
{
    assert(d.bits > 10 && d.bits < 32);
    f.id = d.id;
    f.bits = d.bits;
    f.taps = d.taps;
    f.seed = d.seed;
    f.reverseTaps = ((d.taps << 1) & f.mask()) | 1u;
    f.mirroredReverseTaps = CodeFamily::reverseBits(f.reverseTaps, d.bits);
    fillTapPositions(f.taps, f.forwardTapPositions);
    fillTapPositions(f.reverseTaps, f.backwardTapPositions);

    const int32_t size = f.indexSize();
    const uint32_t slots = uint32_t(size - 1);
    f.index = std::make_unique<int32_t[]>(size_t(size));
    // Step through the whole period once; every state whose low 10 bits
    // are zero records how far it lies from the seed.
    const uint32_t m = f.mask();
    uint32_t s = f.seed;
    for (uint32_t k = 1; k <= m; ++k) {
        s = f.stepForward(s);
        if ((s & 0x3FFu) == 0) f.index[(s >> 10) & slots] = int32_t(k);
    }
    // The all-zero state is in no sequence; its slot stays 0.
    f.index[0] = 0;
}

} // namespace

uint32_t CodeFamily::reverseBits(uint32_t x, int32_t n)
{
    uint32_t r = 0;
    for (int32_t i = 0; i < n; ++i) r |= ((x >> i) & 1u) << (n - 1 - i);
    return r;
}

int32_t CodeFamily::positionOf(uint32_t state) const
{
    const uint32_t m = mask();
    const uint32_t slots = uint32_t(indexSize() - 1);
    uint32_t s = state & m;
    // A maximal sequence reaches a state with its low 10 bits zero within
    // some 16000 steps; the bound only keeps a foreign state from looping.
    int64_t n = 0;
    while ((s & 0x3FFu) != 0 && n < int64_t(m)) {
        s = stepForward(s);
        ++n;
    }
    int64_t p = int64_t(index[(s >> 10) & slots]) - n;
    // The last states of the period step past the seed before they find
    // an indexed state: their position is counted from the end, never
    // negative (a negative one would read as "none").
    if (p < 0) p += int64_t(m);
    return int32_t(p);
}

int32_t CodeFamily::positionOfBackward(uint32_t state) const
{
    int64_t p = int64_t(positionOf(state)) - (bits - 1);
    if (p < 0) p += int64_t(mask());
    return int32_t(p);
}

uint32_t CodeFamily::registerFromArrivals(uint64_t arrivals, bool forward) const
{
    const uint32_t newest = uint32_t(arrivals) & mask();
    return forward ? newest : reverseBits(newest, bits);
}

CodeFamily makeCodeFamily(int32_t id)
{
    assert(id >= 1 && id <= 5);
    CodeFamily f;
    build(f, kFamilies[id - 1]);
    return f;
}

const CodeFamily& codeFamily(int32_t id)
{
    assert(id >= 1 && id <= 5);
    const int32_t i = id - 1;
    std::call_once(g_built[i], [i] { g_families[i] = makeCodeFamily(i + 1); });
    return g_families[i];
}

CodeFamilyList legacyCodeFamilies()
{
    static const CodeFamily* const list[2] = {&codeFamily(1), &codeFamily(2)};
    return list;
}

CodeFamilyList gen2CodeFamilies()
{
    static const CodeFamily* const list[2] = {&codeFamily(4), &codeFamily(5)};
    return list;
}
