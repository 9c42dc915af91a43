#include "Base/Audio/Mixer/LevelMappingTable.h"

#include <cmath>

namespace {

// Fader and Volume: linear 0.4 x up to 0.25 (0.1 there), then exponential
// from 0.1 to `top` over the remaining three quarters.
long double faderShape(long double x, float top)
{
    if (x < 0.25f) return 0.4f * x;
    const long double low = std::log(static_cast<long double>(0.1f));
    const long double high = std::log(static_cast<long double>(top));
    return std::exp(low + (high - low) * (x - 0.25f) * 1.3333334f);
}

} // namespace

template <MappingType T>
long double LevelMappingTable<T>::curve(long double x)
{
    if constexpr (T == MappingType::Fader) {
        return faderShape(x, 1.0f);
    } else if constexpr (T == MappingType::Volume) {
        return faderShape(x, 3.162f);
    } else if constexpr (T == MappingType::XFade0) {
        return (std::cos(x * 3.1415f - 3.1415f) + 1.0f) * 0.5f;
    } else if constexpr (T == MappingType::XFade1) {
        const long double root = std::sqrt(x);
        if (x < 0.25f) return root * (std::cos(x * 12.566f - 3.1415f) + 1.0f) * 0.5f;
        return root;
    } else {
        if (x < 0.05f) return 0.25f * x;
        const long double low = std::log(static_cast<long double>(0.1f));
        return (std::log(x) - low) * 0.75f / (std::log(1.0L) - low) + 0.25f;
    }
}

template <MappingType T>
LevelMappingTable<T>::LevelMappingTable()
{
    const float s = 1.0f / 259.0f;
    for (uint32_t i = 0; i < kEntries; ++i) m_entries[i] = float(curve(static_cast<long double>(i) * s));
}

template <MappingType T>
const std::shared_ptr<const LevelMappingTable<T>>& LevelMappingTable<T>::shared()
{
    // Built on first use; the initialisers below make that first use happen
    // before main, and a static initialiser elsewhere that runs earlier
    // still finds the table built.
    static const std::shared_ptr<const LevelMappingTable> table = std::make_shared<const LevelMappingTable>();
    return table;
}

template class LevelMappingTable<MappingType::Volume>;
template class LevelMappingTable<MappingType::Fader>;
template class LevelMappingTable<MappingType::XFade0>;
template class LevelMappingTable<MappingType::XFade1>;
template class LevelMappingTable<MappingType::Level>;

namespace {

// The five tables exist before main: no lookup on the audio thread ever
// builds one.
struct BuildBeforeMain {
    BuildBeforeMain()
    {
        VolumeTable::shared();
        FaderTable::shared();
        XFade0Table::shared();
        XFade1Table::shared();
        LevelTable::shared();
    }
} const buildBeforeMain;

} // namespace
