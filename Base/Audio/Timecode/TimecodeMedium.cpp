/*
 * Holds the two constant tables of timecode media and answers range questions about them.
 * detectMedium picks a record from a code family and a position; that record then tells which
 * browse zone a code lies in and whether a position still belongs to it. The tables are constexpr,
 * so the functions share no state that changes.
 */
#include "Base/Audio/Timecode/TimecodeMedium.h"

namespace {

// name, family, carrier Hz, codes/s, first, last, zero, zone 1, zone 2, end of play, vinyl
constexpr TimecodeMedium kGen2Media[] = {
    {"Unknown Medium", 0, 2500.0f, 1000.0f, 0, 0, 0, 0, 0, 0, true},
    {"Vinyl Gen2 (10m)", 4, 2500.0f, 1000.0f, 8000, 780600, 20670, 620000, 0, 741000, true},
    {"Vinyl Gen2 (15m)", 4, 2500.0f, 1000.0f, 904800, 1969000, 914800, 1812900, 0, 1934000, true},
    {"CD Gen2", 5, 3000.0f, 1200.0f, 1, 2165000, 4800, 1798800, 0, 1792800, false},
};

constexpr TimecodeMedium kLegacyMedia[] = {
    {"Unknown Medium", 1, 2000.0f, 2000.0f, 0, 0, 0, 0, 0, 0, false},
    {"Vinyl 15 min", 1, 2000.0f, 2000.0f, 0, 2160000, 14796, 1821612, 1947997, 2098504, true},
    {"Vinyl 10 min", 1, 2000.0f, 2000.0f, 2160000, 3720000, 2176841, 3385853, 3508775, 3658772, true},
    {"CD", 1, 2000.0f, 2000.0f, 3720000, 7328000, 3728000, 7017927, 0, 7007927, false},
    {"Vinyl 7\"A", 1, 2000.0f, 2000.0f, 7328000, 7830000, 7343000, 7830000, 7830000, 7822000, true},
    {"Vinyl 7\"B", 1, 2000.0f, 2000.0f, 7848000, 8350000, 7862000, 8350000, 8350000, 8342000, true},
    {"CD", 2, 2100.0f, 2100.0f, 100, 3788478, 8500, 3148000, 0, 3137500, false},
};

} // namespace

int32_t TimecodeMedium::zoneAt(int32_t code) const
{
    // A medium with a zone 1 but zone2Start 0 goes straight from 0 to 2: on "CD Gen2" code 1800000
    // gives 2, not 1.
    if ((zone1Start == 0 && zone2Start == 0) || code < zone1Start) return 0;
    if (code < zone2Start) return 1;
    if (code < lastCode) return 2;
    return 0;
}

bool TimecodeMedium::holds(int32_t familyId, int32_t position, bool forward) const
{
    if (familyId != family) return false;
    // Widened to 64 bits so that adding 100 cannot overflow. With firstCode 8000, position 7900
    // read backwards still counts and 7899 does not.
    if (forward ? position < firstCode : int64_t(position) + 100 < firstCode) return false;
    return position <= lastCode;
}

std::span<const TimecodeMedium> gen2Media() { return kGen2Media; }

std::span<const TimecodeMedium> legacyMedia() { return kLegacyMedia; }

int32_t detectMedium(std::span<const TimecodeMedium> table, int32_t familyId, int32_t position)
{
    for (size_t i = 1; i < table.size(); ++i) {
        const TimecodeMedium& m = table[i];
        // Both bounds are exclusive: 2160000, where one legacy vinyl ends and the next begins,
        // matches neither and yields 0.
        if (m.family == familyId && m.firstCode < position && position < m.lastCode) return int32_t(i);
    }
    return 0;
}
