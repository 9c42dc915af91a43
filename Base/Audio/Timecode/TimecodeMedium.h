#pragma once
// The timecode media the decoders know: which stretch of which code family
// each medium carries and where its lead-in, play area and end zones lie.
// Two read-only tables, one per decoder generation; record 0 of each is
// "Unknown Medium", the medium before one is detected.
//
// Codes are positions in the family's sequence (CodeFamily::positionOf).
// Read-only data: any thread.

#include <cstdint>
#include <span>

struct TimecodeMedium {
    char name[20];          // NUL-padded; shown in the status text
    int32_t family;         // code family id (0: none)
    float carrierHz;        // at speed 1; the legacy decoder reads it as codes per second
    float codesPerSecond;   // at speed 1
    int32_t firstCode;      // start of the code range and of the lead-in
    int32_t lastCode;       // end of the code range
    int32_t zeroCode;       // position 0 ms: the end of the lead-in
    int32_t zone1Start;     // browse zone near the end of the medium
    int32_t zone2Start;     // its second part; 0 when the medium has none
    int32_t endOfPlay;      // end of the play area
    bool vinyl;             // false: a CD

    // Codes per second as the derived values use it: never below 1.
    double rate() const { return codesPerSecond < 1.0f ? 1.0 : double(codesPerSecond); }
    double leadInSeconds() const { return double(zeroCode - firstCode) / rate(); }
    double playSeconds() const { return double(endOfPlay - zeroCode) / rate(); }
    // Milliseconds of music at a code; speedFactor 1.35 at 45 rpm.
    double msAtCode(int32_t code, double speedFactor) const
    {
        return double(code - zeroCode) * 1000.0 / (rate() * speedFactor);
    }
    // 0 before zone 1 (or when the medium has no zones), 1 before zone 2,
    // 2 before the last code, else 0.
    int32_t zoneAt(int32_t code) const;
    // Whether a decoded position belongs to this medium: its family, and
    // within its code range. Read backwards a position up to 100 codes
    // before the first still counts: the reader runs into the lead-in's
    // start from behind.
    bool holds(int32_t familyId, int32_t position, bool forward) const;
};

// Index 0..3: "Unknown Medium", "Vinyl Gen2 (10m)", "Vinyl Gen2 (15m)", "CD Gen2".
std::span<const TimecodeMedium> gen2Media();
// Index 0..6: "Unknown Medium", "Vinyl 15 min", "Vinyl 10 min", "CD", the
// two 7-inch sides, and the 2100 Hz "CD".
std::span<const TimecodeMedium> legacyMedia();

// The medium a position detected under a family belongs to: the first
// record from 1 on with that family and first < position < last, else
// record 0. Returns the record's index. Audio thread: no allocation.
int32_t detectMedium(std::span<const TimecodeMedium> table, int32_t familyId, int32_t position);
