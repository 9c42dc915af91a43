/*
 * Reads a position from one stream of carrier cycles. push decides one bit by comparing a cycle's
 * level with the one before, then passes it to search, acquire or track according to the mode.
 * search picks a family and locks, acquire locks within the current family, and track follows the
 * code until errors end the lock. They share one register, history and bit count, which shiftIn
 * advances.
 */
#include "Base/Audio/Timecode/TimeDecoder.h"

#include <cassert>

namespace Hcy::SCRATCH::LEGACY {

TimeDecoder::TimeDecoder(CodeFamilyList families) : m_families(families), m_family(families[0])
{
    // search indexes a fixed array of kMaxFamilies counters by family, so a longer list would run
    // past its end.
    assert(!families.empty() && families.size() <= size_t(kMaxFamilies));
}

void TimeDecoder::clearRegisters()
{
    m_register = 0;
    m_history = 0;
    m_arrivals = 0;
    m_bitCount = 0;
    m_run = 0;
    m_errorCount = 0;
    m_goodSinceError = 1;
    for (int32_t& c : m_searchCounters) c = 0;
}

void TimeDecoder::restart(int32_t checkLength)
{
    m_checkLength = checkLength;
    if (m_mode == Tracking) m_mode = Acquiring;
    m_position = -1;
    clearRegisters();
}

void TimeDecoder::startSearch(bool on)
{
    m_mode = on ? Searching : Acquiring;
    for (int32_t& c : m_searchCounters) c = 0;
    // Neither searching nor acquiring holds a position; one kept from the
    // tracking before would be reported as current.
    m_position = -1;
    m_run = 0;
}

void TimeDecoder::shiftIn(uint32_t bit)
{
    const CodeFamily& f = *m_family;
    if (m_forward) {
        // The leaving bit must be saved before the register is overwritten; acquire later compares
        // it with the one a step back restores.
        m_history = (m_history << 1) | ((m_register >> (f.bits - 1)) & 1u);
        m_register = ((m_register << 1) | bit) & f.mask();
    } else {
        m_history = (m_history << 1) | (m_register & 1u);
        m_register = (m_register >> 1) | (bit << (f.bits - 1));
    }
    m_arrivals = (m_arrivals << 1) | bit;
}

int32_t TimeDecoder::push(const float amplitudes[4], bool forward)
{
    if (forward != m_forward) {
        if (m_mode == Tracking) m_mode = Acquiring;
        clearRegisters();
        m_position = -1;
        m_forward = forward;
    }

    const float x = forward ? amplitudes[0] + amplitudes[1] + amplitudes[2] + amplitudes[3]
                            : amplitudes[1] + amplitudes[3];
    uint32_t bit;
    // After a level of 1.0, a 0 turns to 1 only above about 1.122 and a 1 turns to 0 only below
    // about 0.891; between them the bit repeats. NaN fails either comparison and repeats it too.
    if (m_lastBit == 0) bit = x > m_lastAmplitude * kLevelStep ? 1u : 0u;
    else bit = x * kLevelStep < m_lastAmplitude ? 0u : 1u;
    // A level that is no number would stay the reference for ever; the next
    // cycle compares with silence instead.
    m_lastAmplitude = x == x ? x : 0.0f;
    m_lastBit = int32_t(bit);

    switch (m_mode) {
    case Searching:
        search(bit);
        break;
    case Acquiring:
        acquire(bit);
        break;
    case Tracking:
        track(bit);
        break;
    }
    return m_position;
}

void TimeDecoder::search(uint32_t bit)
{
    const uint64_t before = m_arrivals;
    const CodeFamily* found = nullptr;
    for (size_t i = 0; i < m_families.size(); ++i) {
        const CodeFamily& f = *m_families[i];
        const uint32_t reg = uint32_t(before) & f.mask();
        if (reg == 0) continue;
        m_family = &f;
        const uint32_t predicted = CodeFamily::parity(reg & (m_forward ? f.taps : f.mirroredReverseTaps));
        int32_t& counter = m_searchCounters[i];
        counter = bit == predicted ? counter + 1 : 0;
        if (counter >= kSearchThreshold) {
            found = &f;
            break;
        }
    }
    // Shifted after the loop, since the predictions rest on the bits before this one. The width
    // used is that of the last family tried, so a lock rebuilds the register from the arrivals.
    shiftIn(bit);
    if (m_bitCount < 0x7FFFFFFF) ++m_bitCount;
    if (found) {
        m_register = found->registerFromArrivals(m_arrivals, m_forward);
        m_mode = Tracking;
        m_position = m_forward ? found->positionOf(m_register) : found->positionOfBackward(m_register);
        // As at acquisition, the run starts at the bits the lock rests on.
        m_run = kSearchThreshold + found->bits;
        m_errorCount = 0;
        m_goodSinceError = 1;
    }
}

void TimeDecoder::acquire(uint32_t bit)
{
    shiftIn(bit);
    if (m_bitCount < 0x7FFFFFFF) ++m_bitCount;
    const CodeFamily& f = *m_family;
    if (m_bitCount < m_checkLength + f.bits || m_register == 0) return;
    // The history holds 64 bits, so a longer check length compares only those, though the wait
    // above and the run still use the full length.
    const int32_t checked = m_checkLength < 64 ? m_checkLength : 64;
    uint32_t r = m_register;
    for (int32_t i = 0; i < checked; ++i) {
        uint32_t restored;
        if (m_forward) {
            r = f.stepBackward(r);
            restored = r >> (f.bits - 1);
        } else {
            r = f.stepForward(r);
            restored = r & 1u;
        }
        if (restored != ((m_history >> i) & 1u)) return;
    }
    m_position = m_forward ? f.positionOf(m_register) : f.positionOfBackward(m_register);
    m_mode = Tracking;
    m_run = m_checkLength + f.bits;
}

void TimeDecoder::track(uint32_t bit)
{
    const CodeFamily& f = *m_family;
    const uint32_t predicted = m_forward ? f.forwardFeedback(m_register) : f.backwardFeedback(m_register);
    if (bit == predicted) {
        shiftIn(bit);
        m_position += m_forward ? 1 : -1;
        ++m_run;
        // The good count starts at 1, so with the default window of 1 a single good bit makes it 2
        // and clears the error; two wrong bits in a row end the lock.
        if (m_errorCount > 0 && ++m_goodSinceError > m_errorWindow) {
            m_errorCount = 0;
            m_goodSinceError = 1;
        }
        return;
    }
    m_run = 0;
    ++m_errorCount;
    if (m_errorCount == 1 && m_errorWindow != 0) {
        // The predicted bit goes in instead of the one read, which keeps the register on the code
        // while the position moves on.
        shiftIn(predicted);
        m_position += m_forward ? 1 : -1;
        return;
    }
    m_mode = Acquiring;
    // With the count back at 0, acquire needs a full m_checkLength + f.bits new bits before it can
    // lock again.
    clearRegisters();
    m_position = -1;
}

} // namespace Hcy::SCRATCH::LEGACY
