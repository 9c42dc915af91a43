/*
 * Turns single bits from two streams into one shared position. push shifts each bit into its
 * stream's register, then hands over to acquire, track or search according to that stream's state.
 * acquire and search set a stream tracking, and track moves it one position per bit until errors
 * send it back to acquiring. Register, history and position belong to each stream, while the
 * family, direction, error count and reported position are shared, so a change of direction clears
 * both streams.
 */
#include "Base/Audio/Timecode/PositionCodeDecoder.h"

#include <cstdlib>

PositionCodeDecoder::PositionCodeDecoder(CodeFamilyList families) : m_families(families), m_family(families[0])
{
    // Sized once here; later code only overwrites the counters in place, so push never allocates
    // for them.
    for (Stream& st : m_streams) st.searchCounters.assign(families.size(), 0);
}

bool PositionCodeDecoder::anyStreamTracks() const
{
    return m_streams[0].state == Tracking || m_streams[1].state == Tracking;
}

void PositionCodeDecoder::updateAnyTracking()
{
    if (anyStreamTracks()) m_anyTracking = 1;
    else if (m_streams[0].state == Acquiring && m_streams[1].state == Acquiring) m_anyTracking = 0;
}

void PositionCodeDecoder::clearStream(Stream& st)
{
    st.reg = 0;
    st.history = 0;
    st.arrivals = 0;
    st.bitCount = 0;
    st.position = -1;
    st.goodRun = 0;
    for (int32_t& c : st.searchCounters) c = 0;
    // A cleared register holds nothing to track: following it would take
    // every bit as an error on the all-zero state.
    if (st.state == Tracking) st.state = Acquiring;
}

void PositionCodeDecoder::clearErrors()
{
    m_errorCount = 0;
    m_goodSinceError = 1;
}

void PositionCodeDecoder::endTrackingIn(Stream& st)
{
    if (st.state == Tracking) st.state = Acquiring;
}

// A decoder with no tracking stream has no position: one kept from a stream
// that dropped out would be reported as current for ever.
void PositionCodeDecoder::dropPositionWhenNoneTracks()
{
    if (!anyStreamTracks()) {
        m_position = -1;
        m_run = 0;
    }
}

bool PositionCodeDecoder::push(int32_t bit, bool forward, int32_t stream, float speed)
{
    bit &= 1;
    stream = stream ? 1 : 0;
    const int32_t before = m_position;

    if (forward != m_forward) {
        for (Stream& st : m_streams) endTrackingIn(st);
        updateAnyTracking();
        m_position = -1;
        clearStream(m_streams[0]);
        clearStream(m_streams[1]);
        if (!anyStreamTracks()) m_run = 0;
        clearErrors();
        m_forward = forward;
    }

    Stream& st = m_streams[stream];
    const CodeFamily& f = *m_family;
    const uint32_t old = st.reg;
    const uint64_t arrivalsBefore = st.arrivals;
    // Taken from the register before the shift, since the feedback predicts the bit that is about
    // to enter.
    const uint32_t predicted = m_forward ? f.forwardFeedback(old) : f.backwardFeedback(old);
    if (m_forward) {
        st.history = (st.history << 1) | ((old >> (f.bits - 1)) & 1u);
        st.reg = ((old << 1) | uint32_t(bit)) & f.mask();
    } else {
        st.history = (st.history << 1) | (old & 1u);
        st.reg = (old >> 1) | (uint32_t(bit) << (f.bits - 1));
    }
    st.arrivals = (arrivalsBefore << 1) | uint64_t(bit);
    if (st.bitCount < 0x7FFFFFFF) ++st.bitCount;

    switch (st.state) {
    case Acquiring:
        acquire(stream, speed);
        break;
    case Tracking:
        track(stream, uint32_t(bit) == predicted);
        break;
    case Searching:
        search(stream, bit, arrivalsBefore);
        break;
    }

    if (m_position == -1) {
        m_run = 0;
        return false;
    }
    // With both streams at 100, stream 0 moves the position to 101 and returns true; stream 1 then
    // reaches 101 too, changes nothing and returns false.
    if (m_position == before) return false;
    ++m_run;
    return true;
}

int32_t PositionCodeDecoder::acquisitionBits(float speed) const
{
    // With a check length of 12 this gives 12 bits forward at speed 1, 24 backward at speed 1 or
    // either way at 2.5, and 36 cut to 32 above 3.
    int32_t d = 2 * m_checkLength;
    if (speed > 3.0f) d = 3 * m_checkLength;
    else if (speed <= 2.0f && m_forward) d = m_checkLength;
    if (d < 1) d = 1;
    if (d > kMaxCheckBits) d = kMaxCheckBits;
    return d;
}

// Steps the register against the reading direction one bit at a time; each
// step restores the bit that left it, which the history must hold.
bool PositionCodeDecoder::historyMatches(uint32_t reg, bool forward, int32_t bits, uint64_t history) const
{
    const CodeFamily& f = *m_family;
    uint32_t r = reg;
    for (int32_t i = 0; i < bits; ++i) {
        uint32_t restored;
        if (forward) {
            r = f.stepBackward(r);
            restored = r >> (f.bits - 1);
        } else {
            r = f.stepForward(r);
            restored = r & 1u;
        }
        if (restored != ((history >> i) & 1u)) return false;
    }
    return true;
}

void PositionCodeDecoder::startTracking(int32_t s)
{
    Stream& st = m_streams[s];
    // Read before the state changes, or this stream would count itself. A second stream locking on
    // leaves the shared position alone; track brings the two together when they are close.
    const bool noneTracking = !anyStreamTracks();
    st.state = Tracking;
    m_anyTracking = 1;
    if (noneTracking) m_position = st.position;
}

void PositionCodeDecoder::acquire(int32_t s, float speed)
{
    Stream& st = m_streams[s];
    const CodeFamily& f = *m_family;
    const int32_t d = acquisitionBits(speed);
    // Until then the lowest d history bits still include zeros pushed out of the cleared register,
    // not bits of the code.
    if (st.bitCount < f.bits + d) return;

    if (st.reg != 0 && historyMatches(st.reg, m_forward, d, st.history)) {
        st.position = m_forward ? f.positionOf(st.reg) : f.positionOfBackward(st.reg);
        st.goodRun = f.bits + d;
        startTracking(s);
        return;
    }
    // The bits may run the other way: read in the opposite direction the
    // register holds them mirrored, and the bits that left it are the same.
    // Checked only once enough bits arrived to fill that check.
    const uint32_t reversed = CodeFamily::reverseBits(st.reg, f.bits);
    if (st.bitCount >= f.bits + kReversedCheckBits && reversed != 0 &&
        historyMatches(reversed, !m_forward, kReversedCheckBits, st.history)) {
        // The other stream's bits were shifted in the old direction. Clearing it also ends its
        // tracking, so startTracking below adopts this stream's position.
        clearStream(m_streams[1 - s]);
        updateAnyTracking();
        // The owner must pass this new direction from the next push on; the old one would count as
        // a direction change and clear the lock.
        m_forward = !m_forward;
        st.reg = reversed;
        st.position = m_forward ? f.positionOf(reversed) : f.positionOfBackward(reversed);
        st.goodRun = f.bits + kReversedCheckBits;
        startTracking(s);
        return;
    }
    st.position = -1;
}

void PositionCodeDecoder::track(int32_t s, bool matches)
{
    Stream& st = m_streams[s];
    const CodeFamily& f = *m_family;
    if (matches) {
        st.position += m_forward ? 1 : -1;
        ++st.goodRun;
        // The good count starts at 1, so with a window of 20 the twentieth good bit makes it 21
        // and clears the errors. Both streams feed these counts: one wrong bit in each inside the
        // window drops the second.
        if (m_errorCount > 0 && ++m_goodSinceError > m_errorWindow) clearErrors();
    } else {
        st.goodRun = 0;
        ++m_errorCount;
        if (m_errorCount == 1 && m_errorWindow != 0) {
            // The newest bit is the one the feedback disagrees with.
            st.reg ^= m_forward ? 1u : (1u << (f.bits - 1));
            st.position += m_forward ? 1 : -1;
        } else {
            st.state = Acquiring;
            st.position = -1;
            updateAnyTracking();
            dropPositionWhenNoneTracks();
            // Leaving here keeps the -1 away from the follow check below: with the shared position
            // at 5 the distance would be 6, and the other stream's position would be lost.
            return;
        }
    }
    if (m_position != -1 && std::abs(st.position - m_position) <= kFollowDistance) m_position = st.position;
}

void PositionCodeDecoder::search(int32_t s, int32_t bit, uint64_t arrivalsBefore)
{
    Stream& st = m_streams[s];
    for (size_t i = 0; i < m_families.size(); ++i) {
        const CodeFamily& f = *m_families[i];
        // The bits before this one, as this family's register would hold
        // them; an all-zero register agrees with every family and proves
        // nothing.
        const uint32_t before = uint32_t(arrivalsBefore) & f.mask();
        if (before == 0) continue;
        // The family that reaches the threshold is still current on return. Without a lock the
        // last one tried stays set and push shifts by its width, so the lock rebuilds the register
        // from the raw arrivals.
        m_family = &f;
        const uint32_t predicted =
            CodeFamily::parity(before & (m_forward ? f.taps : f.mirroredReverseTaps));
        int32_t& counter = st.searchCounters[i];
        counter = uint32_t(bit) == predicted ? counter + 1 : 0;
        if (counter >= kSearchThreshold) {
            st.reg = f.registerFromArrivals(st.arrivals, m_forward);
            st.state = Tracking;
            st.goodRun = counter;
            Stream& other = m_streams[1 - s];
            other.state = Acquiring;
            m_anyTracking = 1;
            st.position = m_forward ? f.positionOf(st.reg) : f.positionOfBackward(st.reg);
            m_position = st.position;
            return;
        }
    }
}

void PositionCodeDecoder::setCheckLength(int32_t n)
{
    m_checkLength = n;
    for (Stream& st : m_streams) endTrackingIn(st);
    updateAnyTracking();
    m_position = -1;
    clearStream(m_streams[0]);
    clearStream(m_streams[1]);
    if (!anyStreamTracks()) m_run = 0;
}

void PositionCodeDecoder::startSearch(bool on)
{
    for (Stream& st : m_streams) {
        st.state = on ? Searching : Acquiring;
        for (int32_t& c : st.searchCounters) c = 0;
    }
    updateAnyTracking();
    dropPositionWhenNoneTracks();
}

void PositionCodeDecoder::resetStreams(int32_t which)
{
    if (which == 2) {
        for (Stream& st : m_streams) endTrackingIn(st);
        m_position = -1;
    }
    if (which == 0 || which == 2) clearStream(m_streams[0]);
    if (which == 1 || which == 2) clearStream(m_streams[1]);
    updateAnyTracking();
    // Resetting one stream keeps the position and run if the other still tracks, but the shared
    // error count starts afresh for both.
    clearErrors();
    dropPositionWhenNoneTracks();
}
