#pragma once
// A track's waveform overview (its "stripe"): a grid of rows (the columns of
// the overview, left to right) by bins (vertical positions), each cell a
// StripeEntry. The live waveform display uses the same record as a ring of
// columns: every row index is masked with rowMask, so indexes wrap around.
//
// The record's stream form is the "STRP" data (write/read); writeFile and
// readFile keep it in the track's stripe file, named by its 256-byte audio
// id (StripeFiles.h). Entries are stored as four 8-bit values each, encoded
// with pow(v, 2/7) and decoded with the file's gamma (3.5), so a stored value
// comes back within the 8-bit resolution.
//
// A value record owned by its holder; one thread at a time (callers that
// share one guard it with their own lock).

#include <cstdint>
#include <vector>

class ByteKey256;
namespace Hcy::GP {
class Stream;
}

// One cell: how much of the waveform line passes through it and the low,
// mid and high band energy that goes with it (0..1 in practice).
struct StripeEntry {
    float coverage = 0.0f;
    float low = 0.0f;
    float mid = 0.0f;
    float high = 0.0f;
};

class StripeData {
public:
    // The four-character code "STRP" as the u32 that starts the data.
    static constexpr uint32_t kCode = 0x53545250;
    // The version written; versions 0 and 1 carry no gamma (read as 1.0).
    static constexpr uint32_t kVersion = 2;
    // The decoding exponent written with version 2 (bits 0x40600000).
    static constexpr float kGamma = 3.5f;
    // The first byte of a stripe file.
    static constexpr uint8_t kFileKind = 5;
    // The largest row count setDimensions accepts (2^30 is still an int32
    // power of two).
    static constexpr int32_t kMaxRows = 1 << 30;

    // All counts 0, no entries.
    StripeData() = default;
    ~StripeData() = default;
    StripeData(const StripeData& other) = default;
    StripeData& operator=(const StripeData& other) = default;
    StripeData(StripeData&& other) noexcept;
    StripeData& operator=(StripeData&& other) noexcept;

    // rowCount and binCount become 0 and the entries are released; rowMask
    // and framesPerRow keep their values.
    void clear();
    bool isEmpty() const { return m_rowCount == 0; }

    // False, nothing changed, when any argument is below 1 (or rows above
    // kMaxRows). Else rowCount = rows rounded up to a power of two, rowMask =
    // rowCount - 1, the bins and frames per row as given, all entries zero.
    bool setDimensions(int32_t rows, int32_t bins, int32_t framesPerRow);
    // With rowCount and binCount above 0: rowCount x binCount zeroed
    // entries; otherwise as clear(). Always true.
    bool allocate();

    int32_t rowCount() const { return m_rowCount; }
    int32_t rowMask() const { return m_rowMask; }
    int32_t binCount() const { return m_binCount; }
    int32_t framesPerRow() const { return m_framesPerRow; }

    // The binCount entries of row (index AND rowMask); null while empty.
    StripeEntry* row(int32_t index);
    const StripeEntry* row(int32_t index) const;
    // Zeroes that row (nothing while empty).
    void clearRow(int32_t index);
    // Copies binCount entries into that row (nothing while empty).
    void setRow(int32_t index, const StripeEntry* entries);

    // The STRP data. False, writing nothing, when rowCount, binCount or
    // framesPerRow is not above 0.
    bool write(Hcy::GP::Stream& stream) const;
    // Reads STRP data. False for another code, a version above 2, a gamma
    // that is not positive and finite, dimensions not above 0, or entries the stream does not hold (a
    // truncated or oversized record: checked before anything is allocated or
    // changed). Stored rows that are not a power of two read into the next
    // power of two rows; the added rows stay zero.
    bool read(Hcy::GP::Stream& stream);

    // The packed u32 of an entry: byte k = clamp(round(pow(v_k, 2/7) x 255),
    // 0, 255) for coverage (top byte), low, mid, high; a negative or
    // non-numeric value gives 0.
    static uint32_t packEntry(const StripeEntry& entry);
    // v_k = pow(byte_k / 255, gamma).
    static StripeEntry unpackEntry(uint32_t packed, float gamma);

    // Writes the stripe file of the audio id (folders created when missing):
    // kind byte 5, u32 256, the 256 id bytes, the STRP data. Empty data
    // leaves no file. The stripe listeners are told either way. True when
    // the file could be opened for writing. Any thread but the audio thread.
    static bool writeFile(const ByteKey256& audioId, const StripeData& data);
    // Reads the stripe file of the audio id into `out` (and the id stored in
    // the file into `storedId` when given). False at once for the all-zero
    // id, and when the file is missing, unreadable, of another kind, or its
    // STRP data is refused by read(). Any thread but the audio thread.
    static bool readFile(const ByteKey256& audioId, StripeData& out, ByteKey256* storedId);

private:
    int32_t m_rowCount = 0;
    int32_t m_rowMask = 0;
    int32_t m_binCount = 0;
    int32_t m_framesPerRow = 0;
    std::vector<StripeEntry> m_entries; // rowCount x binCount, row after row
};
