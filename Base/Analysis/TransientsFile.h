#pragma once
// A track's transient markers on disk: one file per track in the transients
// folder ("Transients" in the program's data folder), found by the track's
// 256-byte audio id (analysisFilePath, Base/Utils/Stripe/AnalysisFilePath.h).
//
// File (little-endian): kind byte 4, u32 256, the 256 id bytes, then the
// stream form of the two lists:
//
//     u8 version 1, u32 list count (written as 2),
//     per list: u32 n, n doubles (IEEE, 8 bytes each)
//
// low band first. The per-track metadata block carries the same stream form
// in its TRNS chunk.
//
// Threads: the folder is set at start-up (initTransientsFolder) and read by
// any thread afterwards; files are written by the analysis job and read by
// the BPM detection, without a lock of their own. Never on the audio thread.

#include <cstdint>

class ByteKey256;
class LiveBeatDetector;
class TransientList;
namespace Hcy::GP {
class FileName;
class Stream;
}

namespace TransientsFile {
// The first byte of a transients file.
constexpr uint8_t kFileKind = 4;
// The stream form's version byte.
constexpr uint8_t kVersion = 1;
} // namespace TransientsFile

// The stream form of `markers` (TransientList::kBands lists). With write:
// writes both lists, true. Without: the version byte must be 1; then the
// list count c and, for the first min(c, 2) lists (none when c is 0 or
// reads as a negative 32-bit value), n and n doubles into list i; lists
// beyond the second are not read (the stream is left after the second).
// False, with every list untouched, for another version and for a stream
// that does not hold what it announces (a count larger than the bytes that
// remain is refused before anything is allocated). A stream form announcing
// one list fills the low-band list only.
bool serializeTransients(Hcy::GP::Stream& stream, TransientList* markers, bool write);

// Builds the transients folder from the data folder ("<root>/Transients/"),
// keeps it for all later calls and creates it (last level only) when
// missing. False when the folder still does not exist (start-up gives up
// with IDS_MSG_ERR_INIT_RESOLVE_TRANSIENTDIR).
bool initTransientsFolder(const Hcy::GP::FileName& root);
// The folder kept by initTransientsFolder (empty before).
Hcy::GP::FileName transientsFolder();

// The transients file of the id. With createFolders the transients folder
// and the sub-folder are created when missing (false when one cannot be);
// without it nothing is checked on disk. False before initTransientsFolder.
bool transientsFilePath(const ByteKey256& audioId, Hcy::GP::FileName& out, bool createFolders);

// Writes the file of the id (folders created when missing): kind byte, u32
// 256, the id, the stream form of `markers` (two lists), through a temporary
// renamed over the old file. True when the whole file was written; on
// failure the old file stays. No listener is told.
// With KeepExisting (lists that come from outside, a tag's block) a file
// that is there for the id stays as it is and the answer is false.
enum class TransientsWrite { Replace, KeepExisting };
bool writeTransientsFile(const ByteKey256& audioId, const TransientList* markers,
                         TransientsWrite how = TransientsWrite::Replace);
// Reads the file of the id into `markers` (two lists) and the id stored in
// it into `storedId` when given. False for the all-zero id (the disk is not
// touched), a missing or unreadable file, another kind byte, a header cut
// short, and a stream form that is cut short or announces more than the
// file holds (the lists are then untouched). A stream form of another
// version reads as true with the lists as they were: callers judge by the
// list counts.
bool readTransientsFile(const ByteKey256& audioId, TransientList* markers, ByteKey256* storedId);
// The path can be built and the file exists.
bool transientsFileExists(const ByteKey256& audioId);
// True when the file existed and was deleted.
bool deleteTransientsFile(const ByteKey256& audioId);

// The markers of a track the detector has just analysed: list i holds the
// detector's onsets of row i, converted from frames to milliseconds at its
// sample rate.
void buildTransientMarkers(const LiveBeatDetector& detector, TransientList* markers);
