/*
 * Finds onsets in a stereo stream in a low and a high band, estimates a tempo from their spacing
 * and places a play position within a beat. Each sample passes through both bands; a detected
 * onset enters its band's table, and its interval enters a history that feeds the tempo estimate.
 * The lookups and the beat phase read the tables. The writer stores an entry, or a larger array,
 * before it releases the count, and the lookups acquire the count before they read entries.
 * Setting the rate or reserving room empties the tables.
 */
#include "Base/Analysis/LiveBeatDetector.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Added to recursive states so that they never decay into denormals.
constexpr float kDenormalGuard = 1e-12f;

} // namespace

void LiveBeatDetector::Band::clearState()
{
    b1 = l1 = b2 = l2 = 0.0f;
    peak = envelope = threshold = counter = 0.0f;
    inOnset = false;
}

// Empties the table and replaces its storage. If the heap refuses, the capacity becomes 0 and the
// next onset tries again through grow. The new entries are uninitialised, so nothing may read at
// or beyond the count.
void LiveBeatDetector::Table::allocate(uint32_t entries)
{
    if (entries < kInitialCapacity) entries = kInitialCapacity;
    // Nothing reads while the tables are emptied (see the header).
    count.store(0, std::memory_order_release);
    data.store(nullptr, std::memory_order_release);
    retired.clear();
    owned.reset(new (std::nothrow) std::atomic<uint32_t>[entries]);
    capacity = owned ? entries : 0;
    data.store(owned.get(), std::memory_order_release);
}

// Doubles the storage, or creates the first array when there is none. On failure it returns false
// before anything has changed, so the old array stays usable.
bool LiveBeatDetector::Table::grow()
{
    const uint32_t n = count.load(std::memory_order_relaxed);
    const uint32_t entries = capacity ? capacity * 2 : kInitialCapacity;
    std::unique_ptr<std::atomic<uint32_t>[]> bigger(new (std::nothrow) std::atomic<uint32_t>[entries]);
    if (!bigger) return false;
    for (uint32_t i = 0; i < n; ++i)
        bigger[i].store(owned[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    // A reader may still be inside the old array: it stays until the
    // tables are next emptied.
    data.store(bigger.get(), std::memory_order_release);
    if (owned) retired.push_back(std::move(owned));
    owned = std::move(bigger);
    capacity = entries;
    return true;
}

// The tables get their storage from the first setSampleRate, reserveFor or
// onset: a player never loaded holds none.
LiveBeatDetector::LiveBeatDetector()
{
    tune(44100);
    reset();
}

LiveBeatDetector::~LiveBeatDetector() = default;

void LiveBeatDetector::setSampleRate(uint32_t rate)
{
    tune(rate);
    for (Table& table : m_tables) table.allocate(kInitialCapacity);
    reset();
}

void LiveBeatDetector::tune(uint32_t rate)
{
    if (rate == 0) rate = 44100;
    m_sampleRate = rate;
    const double r = double(rate);
    Band& low = m_bands[0];
    low.f = float(kTwoPi * 140.0 / r);
    low.q = 0.5f;
    low.peakDecay = float(1.0 - 30.0 / r);
    low.thresholdDecay = float(1.0 - 0.9 / r);
    low.thresholdFloor = 0.7f;
    // The shortest onset, 1/800 of a minute or 75 ms: 3307 samples at 44100 Hz. With the factor 3
    // below, an onset is held for about 225 ms at most. The high band's values give about 9.4 ms
    // and 56 ms.
    low.minLength = float((rate * 60u) / 800u);
    low.maxLengthFactor = 3.0f;
    Band& high = m_bands[1];
    // The high band's frequency is fixed at its 44.1 kHz value whatever
    // the rate.
    high.f = float(kTwoPi * 7000.0 / 44100.0);
    high.q = 0.4f;
    high.peakDecay = float(1.0 - 40.0 / r);
    high.thresholdDecay = float(1.0 - 2.4 / r);
    high.thresholdFloor = 0.3f;
    high.minLength = float((rate * 60u) / 6400u);
    high.maxLengthFactor = 6.0f;
    m_envelopeG = float(kTwoPi * 300.0 / r);
}

// Sizes both tables for a track of this many frames. It depends on the minimum lengths set by
// tune, so the sample rate has to be set first. Ten minutes at 44100 Hz are 26460000 frames:
// 26460000 / 3308 + 256 = 8254 low entries and 26460000 / 414 + 256 = 64169 high ones.
void LiveBeatDetector::reserveFor(uint32_t frames)
{
    for (uint32_t row = 0; row < kRows; ++row) {
        // Within one decoding run onsets lie more than the minimum length
        // apart; the slack covers the seams of runs restarted by seeks.
        const uint64_t spacing = uint64_t(m_bands[row].minLength) + 1;
        const uint64_t entries = uint64_t(frames) / spacing + 256;
        m_tables[row].allocate(uint32_t(std::min<uint64_t>(entries, 0x3FFFFFFFu)));
    }
}

// Clears the filters, interval history, tempo estimates and beat lock, but leaves the onset tables
// alone. With the last index at -1, the next onset beatPhase finds is scored afresh.
void LiveBeatDetector::reset()
{
    for (auto& row : m_history) std::fill(std::begin(row), std::end(row), 0u);
    m_accumulator = 0;
    m_tempo.store(0.0f, std::memory_order_relaxed);
    m_confidence.store(0.0f, std::memory_order_relaxed);
    m_bestTempo.store(0.0f, std::memory_order_relaxed);
    m_bestConfidence.store(0.0f, std::memory_order_relaxed);
    for (Band& band : m_bands) band.clearState();
    m_lockConfidence = 0.0f;
    m_reference = 0;
    m_lastIndex = -1;
}

void LiveBeatDetector::process(uint32_t start, const float* left, const float* right, uint32_t count)
{
    if (!left || !right) return;
    for (uint32_t i = 0; i < count; ++i) {
        const float x = left[i] + right[i];
        const uint32_t p = start + i;
        processBand(m_bands[0], 0, x, p);
        processBand(m_bands[1], 1, x, p);
    }
}

void LiveBeatDetector::processBand(Band& band, uint32_t row, float x, uint32_t p)
{
    const float f = band.f;
    const float q = band.q;
    // Two second-order sections in series: the first passes what lies below the band's frequency,
    // and y is the high-pass output of the second, so together they form a band-pass. The order of
    // updates matters, since l1 uses the b1 just computed and l2 the new b2.
    band.b1 = band.b1 + f * (x - q * band.b1 - band.l1);
    band.l1 = band.l1 + f * band.b1 + kDenormalGuard;
    const float y = band.l1 - q * band.b2 - band.l2;
    band.b2 = band.b2 + f * y;
    band.l2 = band.l2 + f * band.b2 + kDenormalGuard;

    band.peak *= band.peakDecay;
    const float magnitude = std::fabs(y);
    if (magnitude > band.peak) band.peak = magnitude;
    // The peak jumps up at once and decays slowly; the envelope follows it with a lag, so a single
    // loud sample does not trigger an onset as readily as a sustained rise.
    band.envelope = band.envelope + (band.peak - band.envelope) * m_envelopeG + kDenormalGuard;

    if (band.inOnset) {
        // During an onset the threshold climbs to its highest peak, and afterwards it decays from
        // there, so a soft sound soon after a loud one is ignored. In the low band a threshold of
        // 2.0 falls to about 0.81 within a second, and the envelope must then exceed 70% of that,
        // about 0.57.
        if (band.peak > band.threshold) band.threshold = band.peak;
        if (band.counter > band.minLength) {
            if (band.envelope < band.threshold * 0.125f || band.counter > band.maxLengthFactor * band.minLength)
                band.inOnset = false;
        }
    } else {
        band.threshold *= band.thresholdDecay;
        if (band.threshold < band.thresholdFloor) band.threshold = band.thresholdFloor;
        if (band.envelope > band.threshold * 0.7f) {
            registerOnset(row, p);
            band.counter = 0.0f;
            band.inOnset = true;
        }
    }
    band.counter += 1.0f;
}

// Appends p and returns its index, or -1 when there is no room. Dropping entries at or beyond p
// keeps the row strictly ascending, which the binary search relies on. With 100, 200, 300 in the
// row, an onset at 200 drops the last two and is stored at index 1.
int32_t LiveBeatDetector::insertOnset(uint32_t row, uint32_t p)
{
    Table& table = m_tables[row];
    uint32_t n = table.count.load(std::memory_order_relaxed);
    const bool full = n >= table.capacity;
    // Decoding restarted earlier (a seek back): the later entries go.
    while (n > 0 && table.owned[n - 1].load(std::memory_order_relaxed) >= p) --n;
    // A table that had reached its capacity grows (published before the
    // count that needs it); when the heap refuses, it keeps what fits.
    if (full && !table.grow() && n >= table.capacity) {
        table.count.store(n, std::memory_order_release);
        return -1;
    }
    table.owned[n].store(p, std::memory_order_relaxed);
    table.count.store(n + 1, std::memory_order_release);
    return int32_t(n);
}

void LiveBeatDetector::registerOnset(uint32_t row, uint32_t p)
{
    row &= 1;
    const int32_t index = insertOnset(row, p);
    if (index < 0) return;
    // The predecessor is below p after insertOnset, so the subtraction cannot wrap. The first
    // entry of a row has no predecessor and counts as 0.
    const uint32_t interval = index > 0 ? p - m_tables[row].owned[uint32_t(index) - 1].load(std::memory_order_relaxed) : 0;
    uint32_t counted = interval;
    if (row == 0) {
        m_newLowOnset.store(true, std::memory_order_relaxed);
    } else {
        // High-band onsets can follow each other very closely, so their intervals are summed until
        // they reach 150 ms, 6615 samples at 44100 Hz, and only the sum enters the history.
        m_accumulator += interval;
        if (m_accumulator < (m_sampleRate * 60u) / 400u) return; // under 150 ms
        counted = m_accumulator;
        m_accumulator = 0;
    }
    uint32_t* history = m_history[row];
    std::copy(history + 1, history + kHistory, history);
    history[kHistory - 1] = counted;
    estimateTempo();
}

// Collects single intervals and combinations of two, three and four neighbours from both rows,
// then takes the candidate with the most others close to it. The combinations let a beat show up
// even when its single intervals vary. The fixed loops read up to index 23, so a row needs at
// least 24 intervals; with exactly 24, the passes write 180 candidates.
void LiveBeatDetector::estimateTempo()
{
    const uint32_t* h0 = m_history[0];
    const uint32_t* h1 = m_history[1];
    uint32_t c[kCandidates];
    uint32_t n = 0;
    for (uint32_t j = 0; j < kHistory; ++j) {
        c[n++] = h0[j];
        c[n++] = h1[j];
    }
    for (uint32_t j = 0; j + 1 < kHistory; ++j) {
        c[n++] = (h0[j] + h0[j + 1]) / 2;
        c[n++] = (h1[j] + h1[j + 1]) / 2;
    }
    for (uint32_t k = 0; k < 11; ++k) {
        for (uint32_t s = 2 * k; s <= 2 * k + 1; ++s) {
            c[n++] = (h0[s] + h0[s + 1] + h0[s + 2]) / 3;
            c[n++] = (h1[s] + h1[s + 1] + h1[s + 2]) / 3;
        }
    }
    for (uint32_t group = 0; group < 7; ++group) {
        for (uint32_t s = 3 * group; s < 3 * group + 3; ++s) c[n++] = (h0[s] + h0[s + 1] + h0[s + 2] + h0[s + 3]) / 2;
        for (uint32_t s = 3 * group; s < 3 * group + 3; ++s) c[n++] = (h1[s] + h1[s + 1] + h1[s + 2] + h1[s + 3]) / 4;
    }
    std::sort(c, c + kCandidates, std::greater<uint32_t>());

    // The median stands in when no candidate has a neighbour. Zeros from an unfilled history have
    // a limit of 0 and so never gain one.
    uint32_t winner = c[kCandidates / 2];
    uint32_t winnerK = 0;
    double winnerD = 0.0;
    for (uint32_t j = 0; j < kCandidates; ++j) {
        // Neighbours lie within 0.6% of the candidate: for 20000 samples the limit is 120, so
        // 19900 and 20100 both count.
        const double limit = double(c[j]) * 0.006;
        uint32_t k = 0;
        double d = 0.0;
        for (uint32_t i = 0; i < kCandidates; ++i) {
            if (i == j) continue;
            const double diff = std::fabs(double(c[i]) - double(c[j]));
            if (diff < limit) {
                ++k;
                d += diff;
            }
        }
        // More neighbours win, then the smaller total distance. On a full tie the earlier
        // candidate stays, which after the descending sort is the longer interval.
        if (k > winnerK || (k == winnerK && d < winnerD)) {
            winner = c[j];
            winnerK = k;
            winnerD = d;
        }
    }

    uint32_t h = winner;
    const uint32_t minute = m_sampleRate * 60u;
    // An interval that is too short is doubled once: at 44100 Hz, 11025 samples (240 BPM) become
    // 22050 (120 BPM). If it is still too short, as 0 is, the previous estimate stands. The check
    // below rejects intervals longer than 15 seconds.
    if (h < minute / 200u) { // faster than 200 BPM
        h *= 2;
        if (h < minute / 200u) return;
    }
    if (h > minute / 4u) return;
    const float tempo = float(double(minute) / double(h) * 1.003);
    // With no neighbour (k = 0) this is 0/0: not a number, never the best.
    double confidence = (double(winnerK) / (0.6 * double(kCandidates))) * (1.0 / (10.0 * double(winnerK) / winnerD + 1.0));
    if (confidence > 0.99) confidence = 0.99;
    const float current = float(confidence);
    m_tempo.store(tempo, std::memory_order_relaxed);
    m_confidence.store(current, std::memory_order_relaxed);
    // The best pair is replaced only by an estimate at least as confident, so a weak passage does
    // not displace it; on equal confidence the newer tempo wins.
    if (current > 0.05f && current >= m_bestConfidence.load(std::memory_order_relaxed)) {
        m_bestTempo.store(tempo, std::memory_order_relaxed);
        m_bestConfidence.store(current, std::memory_order_relaxed);
    }
}

// Bisects until at most four entries remain between lo and hi. Entries before lo are below p and
// those from hi on are at or above it; the callers finish with a linear scan.
void LiveBeatDetector::narrow(uint32_t row, uint32_t p, uint32_t& lo, uint32_t& hi) const
{
    const Table& table = m_tables[row & 1];
    lo = 0;
    hi = table.count.load(std::memory_order_acquire);
    while (hi - lo > 4) {
        const uint32_t mid = (lo + hi) / 2;
        if (table.at(mid) < p)
            lo = mid;
        else
            hi = mid;
    }
}

int32_t LiveBeatDetector::findOnset(uint32_t row, uint32_t& position) const
{
    const Table& table = m_tables[row & 1];
    uint32_t lo, hi;
    narrow(row, position, lo, hi);
    const uint32_t n = table.count.load(std::memory_order_acquire);
    // The scan runs to the end of the row, not to hi, because the entry at hi may equal the
    // position, and only a greater one is wanted.
    for (uint32_t i = lo; i < n; ++i) {
        const uint32_t value = table.at(i);
        if (value > position) {
            position = value;
            return int32_t(i);
        }
    }
    position = 0;
    return -1;
}

int32_t LiveBeatDetector::findOnsetFrom(int32_t hint, uint32_t& position) const
{
    // The rows are ascending, so an entry beyond the position whose
    // predecessor is not beyond it is the first one beyond it: the search's
    // answer. The play head moves on by a block at a time, and the onset the
    // last block found, or the one after it, is mostly that entry; checking
    // them reads one or two cache lines where the search reads a dozen, as
    // does the last entry when the play head is beyond every onset.
    const Table& table = m_tables[0];
    const uint32_t n = table.count.load(std::memory_order_acquire);
    // Nothing beyond the last entry (the play head past the onsets found so
    // far, or a row without any): no entry is.
    if (n == 0 || table.at(n - 1) <= position) {
        position = 0;
        return -1;
    }
    for (uint32_t i = uint32_t(std::max(hint, 0)), tries = 0; tries < 2 && i < n; ++i, ++tries) {
        const uint32_t value = table.at(i);
        if (value <= position) continue;
        // The predecessor lies beyond the position too, so the hint is too far ahead, as after a
        // seek back, and the full search takes over.
        if (i > 0 && table.at(i - 1) > position) break;
        position = value;
        return int32_t(i);
    }
    return findOnset(0, position);
}

int32_t LiveBeatDetector::findPreviousOnset(uint32_t row, uint32_t& position) const
{
    const Table& table = m_tables[row & 1];
    uint32_t lo, hi;
    narrow(row, position, lo, hi);
    // Entries from hi on are not below the position, so the first smaller one going down is the
    // nearest. From 200 in a row of 100, 200, 300 it finds 100.
    for (uint32_t i = hi; i > 0; --i) {
        const uint32_t value = table.at(i - 1);
        if (value < position) {
            position = value;
            return int32_t(i - 1);
        }
    }
    position = 0;
    return -1;
}

double LiveBeatDetector::onsetPosition(uint32_t row, int32_t index) const
{
    const Table& table = m_tables[row & 1];
    if (index < 0 || uint32_t(index) >= table.count.load(std::memory_order_acquire)) return 0.0;
    return double(table.at(uint32_t(index)));
}

uint32_t LiveBeatDetector::onsetCount(uint32_t row) const
{
    return m_tables[row & 1].count.load(std::memory_order_acquire);
}

uint32_t LiveBeatDetector::onsetCapacity(uint32_t row) const { return m_tables[row & 1].capacity; }

// Returns where p lies relative to the nearest beat of a grid through the reference onset, as a
// fraction of a beat from -0.5 to 0.5. The reference is rechosen only when the next onset after p
// changes; other calls just measure against it.
double LiveBeatDetector::beatPhase(double p, float tempo)
{
    int64_t c;
    if (bestConfidence() > 0.01f && tempo > 4.0f)
        c = int64_t(double(m_sampleRate) * 60.0 / double(tempo));
    else
        c = int64_t(double(m_sampleRate) * 0.5); // 120 BPM
    if (c <= 0) c = 1;

    uint32_t onset = p <= 0.0 ? 0u : (p >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(p));
    const int32_t i = findOnsetFrom(m_searchHint, onset);
    if (i >= 0) m_searchHint = i;
    if (i >= 0 && i != m_lastIndex) {
        m_lastIndex = i;
        // The lock fades by 4% with each new onset, halving in about 17, so a later onset with a
        // lower score can still take over as reference.
        m_lockConfidence *= 0.96f;
        const Table& table = m_tables[0];
        double score = 0.0;
        int64_t span = 0;
        // Walks back over at most 48 intervals. Stopping at 1 keeps j - 1 valid; for onset 0 the
        // loop does not run, and its score of 0 is enough only while the lock is 0.
        const int32_t last = std::max(1, i - 47);
        for (int32_t j = i; j >= last; --j) {
            // The span carries on from one interval to the next, folded by whole beats. With c =
            // 22050 and onsets 11025 apart, the second step reaches 22050 and adds 1, the third
            // folds to 11025 and scales the score by 0.99, and the fourth adds 1 again, giving
            // 1.99.
            span += int64_t(table.at(uint32_t(j))) - int64_t(table.at(uint32_t(j - 1)));
            bool crossed = false;
            while (span > c) {
                span -= c;
                crossed = true;
            }
            const double cd = double(c);
            if (double(span) > 0.99 * cd && double(span) < 1.01 * cd) {
                const double off = (cd - double(span)) / cd;
                score += 1.0 - 100.0 * off * off;
            } else if (crossed) {
                score *= 0.99;
            }
        }
        if (score >= double(m_lockConfidence)) {
            m_lockConfidence = float(score);
            m_reference = table.at(uint32_t(i));
        }
    }
    // Folds the distance to the nearest beat: with c = 22050, a position 17050 samples after the
    // reference becomes -5000, or about -0.227 of a beat.
    double d = p - double(m_reference);
    const double half = double(c / 2);
    while (d < -half) d += double(c);
    while (d > half) d -= double(c);
    return d / double(c);
}
