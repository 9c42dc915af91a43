#pragma once
// The numbers of an AIFF or AIFF-C header. Their fields are big-endian in
// the file; the two swaps reverse each fixed-size field's bytes in place,
// which makes them little-endian (host order on our machines), and the
// sample rate is a 10-byte IEEE 754 80-bit extended number.
//
// Common-chunk record, the first 18 bytes of "COMM":
//   0-1 channels (16 bits), 2-5 sample frames (32 bits, unsigned),
//   6-7 bits per sample (16 bits), 8-17 sample rate (80-bit extended).
// Sound-data header, the first 8 bytes of "SSND":
//   0-3 offset of the first frame after the header, 4-7 block size.
//
// No state: any thread. Nothing is checked here; the reader checks the
// values.

#include <cstdint>

inline constexpr int kCommonChunkRecordBytes = 18;
inline constexpr int kSoundDataHeaderBytes = 8;
inline constexpr int kExtendedBytes = 10;

// Bytes 0-7 end in the order 1, 0, 5, 4, 3, 2, 7, 6; the rate bytes (8-17)
// stay as they are.
void swapCommonChunkFields(uint8_t* record);
// Bytes 0-7 end in the order 3, 2, 1, 0, 7, 6, 5, 4.
void swapSoundDataHeader(uint8_t* header);

// The 80-bit extended number at `bytes` (file order: sign and 15-bit
// exponent, then a 64-bit significand with an explicit integer bit) as a
// double. Reads the 10 bytes only, at any alignment.
//
// The significand is rounded once to 53 bits (to nearest, ties to even)
// and taken by its arithmetic value, integer bit clear or not, then scaled
// by 2^(E - 16383) and given its sign last. So a normal value in the range
// of a double is that value rounded, an exponent beyond 2^1023 gives an
// infinity (the extended NaN patterns included, except a zero significand,
// which gives a NaN: infinity x 0), and one below 2^-1074 gives a zero with
// the sign (every extended denormal included).
double extendedToDouble(const uint8_t* bytes);
