#pragma once
// Transfer-curve lookup tables of the wave shapers: n samples of a curve,
// stored as (sample - bias, slope to the next sample) pairs around an
// operating point that is consistent with the shaper's own feedback.

#include <cstdint>
#include <memory>

namespace Hcy::DSP::WaveShapingTables {

class TableBase {
public:
    struct Entry {
        float value; // curve sample minus the bias
        float slope; // next sample minus this one (the last repeats its predecessor's)
    };

    explicit TableBase(int32_t n);
    virtual ~TableBase();
    TableBase(const TableBase&) = delete;
    TableBase& operator=(const TableBase&) = delete;

    // Sets the scales, finds the bias (the solution of m = r(l + h m) on the
    // linearly interpolated curve r, when findBias) and the operating point,
    // and fills the table. Not on the audio thread (it asks the derived table
    // for its curve).
    void prepare(bool findBias, float input, float gain, float feedback, bool useFeedback);

    int32_t size() const { return m_n; }
    int32_t operatingIndex() const { return m_operatingIndex; }
    float operatingFraction() const { return m_operatingFraction; }
    float inputScale() const { return m_inputScale; }
    float feedbackScale() const { return m_feedbackScale; }
    float bias() const { return m_bias; }
    const Entry* table() const { return m_table.get(); }

protected:
    // The n curve samples.
    virtual std::unique_ptr<double[]> curveSamples() const = 0;

private:
    int32_t m_n;
    int32_t m_operatingIndex = 0;
    float m_operatingFraction = 0.0f;
    float m_inputScale = 0.0f;
    float m_feedbackScale = 0.0f;
    float m_bias = 0.0f;
    std::unique_ptr<Entry[]> m_table;
};

} // namespace Hcy::DSP::WaveShapingTables
