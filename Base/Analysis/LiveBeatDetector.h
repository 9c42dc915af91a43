#pragma once
// Finds onsets in stereo audio while a track is decoded ahead of playback:
// row 0 follows a band around 140 Hz (kick drums), row 1 a band around
// 7 kHz (hi-hats, snares). Each row keeps its onset positions (frame
// indexes of the track) ascending; every onset also feeds a tempo estimate
// from the intervals between onsets. Decks without a beat grid take their
// beat phase and their snapping (next / previous low-band onset) from here.
//
//     LiveBeatDetector detector;
//     detector.setSampleRate(44100);          // empties the tables
//     detector.reserveFor(totalFrames);       // tables sized for the track
//     detector.process(first, left, right, frames);   // refresh thread
//     int32_t i = detector.findOnset(0, position);     // audio thread
//
// Threads: process, setSampleRate, reserveFor and reset run on the thread
// that decodes (holding the stream loader's refresh or load locks). The
// queries (findOnset, findPreviousOnset, onsetPosition, onsetCount,
// beatPhase) may run on the audio thread meanwhile, without a lock: the
// tables are reserved for the whole track when it opens, so they do not
// move while it plays; should a pathological run of seeks still fill one,
// the grown table is published atomically and the old one is kept until
// the tables are next emptied (setSampleRate, reserveFor, destruction),
// which happens only under the loader's load locks, while no player reads.
// beatPhase updates the phase lock and must stay on one thread (the audio
// thread).

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class LiveBeatDetector {
public:
    static constexpr uint32_t kRows = 2;
    static constexpr uint32_t kHistory = 24;
    static constexpr uint32_t kCandidates = 180;
    static constexpr uint32_t kInitialCapacity = 2048;

    // The coefficients of 44.1 kHz and empty tables without storage (the
    // first setSampleRate, reserveFor or onset makes it).
    LiveBeatDetector();
    ~LiveBeatDetector();
    LiveBeatDetector(const LiveBeatDetector&) = delete;
    LiveBeatDetector& operator=(const LiveBeatDetector&) = delete;

    // Derives the coefficients for the rate, empties both tables (capacity
    // back to 2048), then reset.
    void setSampleRate(uint32_t rate);
    // Empties both tables and sizes each for every onset a track of
    // `frames` frames can hold (onsets of a row lie at least its minimum
    // onset length apart), so that decoding the track never grows them.
    void reserveFor(uint32_t frames);
    // Clears histories, tempo values, filter and envelope states and the
    // phase lock; the tables are kept.
    void reset();

    // Analyses frames start .. start + count - 1 (left + right, not halved).
    void process(uint32_t start, const float* left, const float* right, uint32_t count);
    // Enters an onset at p into a row and updates the tempo estimate; what
    // process calls per detected onset.
    void registerOnset(uint32_t row, uint32_t p);

    // The index of the first onset of the row strictly after `position`,
    // which receives that onset; -1 and 0 when there is none.
    int32_t findOnset(uint32_t row, uint32_t& position) const;
    // findOnset in row 0, the same answer, found sooner when it is the
    // entry at `hint` (any value) or the one after it.
    int32_t findOnsetFrom(int32_t hint, uint32_t& position) const;
    // The last onset strictly before `position`, likewise.
    int32_t findPreviousOnset(uint32_t row, uint32_t& position) const;
    // The position of an entry; 0 for a negative index or one past the end.
    double onsetPosition(uint32_t row, int32_t index) const;
    uint32_t onsetCount(uint32_t row) const;
    // Entries the table of a row can take before it must grow.
    uint32_t onsetCapacity(uint32_t row) const;
    // Phase of p within the beat, -0.5 .. 0.5. Audio thread (one thread).
    double beatPhase(double p, float tempo);

    uint32_t sampleRate() const { return m_sampleRate; }
    // The estimates are written by the decoding thread and read by the
    // deck's: each is one atomic value.
    float currentTempo() const { return m_tempo.load(std::memory_order_relaxed); }
    float currentConfidence() const { return m_confidence.load(std::memory_order_relaxed); }
    float bestTempo() const { return m_bestTempo.load(std::memory_order_relaxed); }
    float bestConfidence() const { return m_bestConfidence.load(std::memory_order_relaxed); }
    // Set by every row-0 onset; the reader clears it.
    bool takeNewLowOnset() { return m_newLowOnset.exchange(false, std::memory_order_relaxed); }
    // Minimum onset lengths in samples, per row.
    float minimumOnsetLength(uint32_t row) const { return m_bands[row & 1].minLength; }

private:
    struct Band {
        // Two cascaded state-variable filters.
        float b1 = 0, l1 = 0, b2 = 0, l2 = 0;
        float peak = 0, envelope = 0, threshold = 0, counter = 0;
        bool inOnset = false;
        // From the rate.
        float f = 0, q = 0, peakDecay = 0, thresholdDecay = 0, thresholdFloor = 0, minLength = 0;
        float maxLengthFactor = 0;
        void clearState();
    };

    // One row's positions. Readers load `data` and `count`; the writer
    // publishes a grown array before the count that needs it.
    struct Table {
        std::atomic<std::atomic<uint32_t>*> data{nullptr};
        std::atomic<uint32_t> count{0};
        uint32_t capacity = 0;
        std::unique_ptr<std::atomic<uint32_t>[]> owned;
        std::vector<std::unique_ptr<std::atomic<uint32_t>[]>> retired;
        void allocate(uint32_t entries);
        bool grow();
        uint32_t at(uint32_t i) const { return data.load(std::memory_order_acquire)[i].load(std::memory_order_relaxed); }
    };

    // The coefficients for the rate (0: 44.1 kHz); the tables untouched.
    void tune(uint32_t rate);
    void processBand(Band& band, uint32_t row, float x, uint32_t p);
    // Appends p after dropping every entry at or after it; p's index, or -1
    // when the table could not take it.
    int32_t insertOnset(uint32_t row, uint32_t p);
    void estimateTempo();
    // lo and hi of the binary search that narrows a table to 4 entries.
    void narrow(uint32_t row, uint32_t p, uint32_t& lo, uint32_t& hi) const;

    uint32_t m_sampleRate = 44100;
    uint32_t m_history[kRows][kHistory] = {};
    uint32_t m_accumulator = 0;
    std::atomic<float> m_tempo{0}, m_confidence{0}, m_bestTempo{0}, m_bestConfidence{0};
    std::atomic<bool> m_newLowOnset{false};
    Band m_bands[kRows];
    float m_envelopeG = 0;
    Table m_tables[kRows];
    float m_lockConfidence = 0;
    uint32_t m_reference = 0;
    int32_t m_lastIndex = -1;
    // Where beatPhase's last search ended (beatPhase's thread only).
    int32_t m_searchHint = 0;
};
