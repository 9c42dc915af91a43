/*
 * Fills the exp2 and log2 tables once, in double precision, and hands out the pointers that
 * readTable interpolates from.
 */
#include "libs/fxcore/FastMath.h"

#include <array>

namespace Hcy::FXCORE::FastMath {

namespace {

struct Tables {
    std::array<float, kTablePoints> exp2;
    std::array<float, kTablePoints> log2;
    Tables()
    {
        for (int32_t k = 0; k < kTablePoints; ++k) {
            // The last point, k = 1021, gives 2^0.5 here and log2 2 = 1 below.
            exp2[size_t(k)] = float(std::exp2(double(k) / 1021.0 - 0.5));
            log2[size_t(k)] = float(std::log2(1.0 + double(k) / 1021.0));
        }
    }
};

// Filled at static initialisation, before any engine runs.
const Tables g_tables;

} // namespace

const float* exp2Table() { return g_tables.exp2.data(); }
const float* log2Table() { return g_tables.log2.data(); }

} // namespace Hcy::FXCORE::FastMath
