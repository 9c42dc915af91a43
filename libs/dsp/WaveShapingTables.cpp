#include "libs/dsp/WaveShapingTables.h"

#include <cmath>

namespace Hcy::DSP::WaveShapingTables {

TableBase::TableBase(int32_t n) : m_n(n > 0 ? n : 0), m_table(new Entry[m_n > 0 ? m_n : 1]()) {}

TableBase::~TableBase() = default;

void TableBase::prepare(bool findBias, float input, float gain, float feedback, bool useFeedback)
{
    const int32_t n = m_n;
    const int32_t last = n - 1;
    const double inputScale = double(n) * gain;
    const double f = double(n) * gain * feedback;
    const double h = useFeedback ? f : 0.0;
    const double l = double(n) * input - h;
    m_inputScale = float(inputScale);
    m_feedbackScale = float(f);
    if (n <= 0) return;

    const std::unique_ptr<double[]> r = curveSamples();
    const auto slopeAt = [&](int32_t k) {
        if (n < 2) return 0.0;
        return k < last ? r[k + 1] - r[k] : r[last] - r[last - 1];
    };

    double m = 0.0;
    if (findBias) {
        // Newton steps along the interpolated curve: each lands on the line
        // segment of the current sample, and the walk ends on the segment
        // that holds the solution. A segment as steep as the feedback line
        // (1 - h u = 0) or a walk that keeps jumping has no such landing:
        // the walk is bounded and keeps its last estimate.
        for (int32_t guard = 0; guard < 2 * n + 2; ++guard) {
            double position = l + h * m;
            int32_t k = std::isfinite(position) ? int32_t(std::fmax(0.0, std::fmin(double(last), position))) : 0;
            m = r[k];
            const double u = slopeAt(k);
            const double denominator = 1.0 - h * u;
            if (denominator == 0.0) break;
            const double o = (l + h * m - k) / denominator;
            if (!std::isfinite(o)) break;
            m = m + u * o;
            const bool inside = (o >= 0.0 && o <= 1.0) || (o < 0.0 && k == 0) || (o >= 1.0 && k == last);
            if (inside) break;
        }
    }

    m_bias = float(m);
    const double x = l + h * m;
    m_operatingIndex = int32_t(x + 0.5);
    m_operatingFraction = float(x - m_operatingIndex);
    for (int32_t k = 0; k < n; ++k) m_table[k] = {float(r[k] - m), float(slopeAt(k))};
}

} // namespace Hcy::DSP::WaveShapingTables
