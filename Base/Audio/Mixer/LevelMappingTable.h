#pragma once
// The mixer's fixed curves, held as tables of 260 floats and looked up
// without interpolation: control positions (faders, volume knobs, the
// crossfader) to linear gains, and peak amplitudes to meter positions.
//
//   Fader   0 .. 1 -> 0 .. 1.0     linear up to 0.25 (-20 dB), then 20 dB per 0.75 of travel
//   Volume  0 .. 1 -> 0 .. 3.162   the same shape up to +10 dB
//   XFade0  0 .. 1 -> 0 .. 1       raised cosine
//   XFade1  0 .. 1 -> 0 .. 1       square root, rounded off below 0.25
//   Level   peak   -> position     0.1 (-20 dB) shows at 0.25, full scale at 1
//
// Entry i holds curve(i x s), s = 1/259 as a 32-bit float. Each table is
// built once, before main, and never changes.
//
// Threads: lookups from any thread, the audio thread included (no
// allocation, no lock).

#include <cstdint>
#include <memory>

enum class MappingType { Volume, Fader, XFade0, XFade1, Level };

template <MappingType T>
class LevelMappingTable {
public:
    static constexpr uint32_t kEntries = 260;

    // The one table of this curve.
    static const LevelMappingTable& instance() { return *shared(); }
    static const std::shared_ptr<const LevelMappingTable>& shared();

    // 0 when x < 0, x > 1 or x is NaN; otherwise entry trunc(x x 259).
    float lookup(float x) const
    {
        // Written so that NaN fails: it has no index.
        if (!(x >= 0.0f && x <= 1.0f)) return 0.0f;
        return m_entries[uint32_t(x * float(kEntries - 1))];
    }
    float entry(uint32_t i) const { return i < kEntries ? m_entries[i] : 0.0f; }

    // The curve itself at x, in extended precision.
    static long double curve(long double x);

    LevelMappingTable();

private:
    float m_entries[kEntries];
};

extern template class LevelMappingTable<MappingType::Volume>;
extern template class LevelMappingTable<MappingType::Fader>;
extern template class LevelMappingTable<MappingType::XFade0>;
extern template class LevelMappingTable<MappingType::XFade1>;
extern template class LevelMappingTable<MappingType::Level>;

using VolumeTable = LevelMappingTable<MappingType::Volume>;
using FaderTable = LevelMappingTable<MappingType::Fader>;
using XFade0Table = LevelMappingTable<MappingType::XFade0>;
using XFade1Table = LevelMappingTable<MappingType::XFade1>;
using LevelTable = LevelMappingTable<MappingType::Level>;
