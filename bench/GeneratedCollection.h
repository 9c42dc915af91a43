/*
 * Builds reproducible track records from nothing but an index and can load them into a collection
 * manager. valuesOf hashes the index once with mix32 and cuts different bit ranges out of that
 * hash for many fields, while album, catalogue number and track number follow from the index
 * itself. makeTrack turns these values into a track object with cues sized by the same tempo, and
 * generatedManager applies the tracks in index order between beginCommit and endCommit. No state
 * is kept between calls.
 */
#pragma once
// The generated collection the collection benchmarks share: 100,000 tracks
// from a fixed hash, about 15,000 artists (a few with many tracks, most with
// a handful), thirty title words, twenty genres and three cues a track.
// The same n always gives the same track.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Utils/ByteKey256.h"
#include "Base/Utils/RefCount.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

namespace GeneratedCollection {

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

constexpr uint32_t kTracks = 100000;
constexpr uint32_t kArtists = 15000;

// The table lengths serve as moduli below, so adding, removing or reordering entries changes the
// text of existing tracks.
inline const char* const kWords[] = {"Love",  "Night",  "Dance", "Deep",  "Sun",    "Dream", "Fire",  "City",  "Heart",
                                     "Light", "Moon",   "Soul",  "Time",  "Water",  "Gold",  "Rain",  "Wild",  "Echo",
                                     "Blue",  "Shadow", "Storm", "River", "Silver", "Glass", "Drift", "Pulse", "Motion",
                                     "Garden", "Signal", "Tide"};
inline const char* const kSyllables[] = {"ka", "lo", "mi", "ra", "ven", "tor", "el", "an", "dre", "su", "vi", "no",
                                         "ber", "ix", "qua", "zel", "ta", "mor", "phi", "gen", "ul", "os", "ri", "de"};
inline const char* const kGenres[] = {"Deep House", "Techno", "Drum & Bass", "Disco", "Electronica", "House",
                                      "Minimal", "Trance", "Dubstep", "Hip-Hop", "Funk", "Soul", "Breaks",
                                      "Tech House", "Progressive House", "Garage", "Ambient", "Electro", "Jungle", "Pop"};
inline const char* const kMixes[] = {"Original Mix", "Extended Mix", "Radio Edit", "Dub", "Club Mix", "Instrumental"};
inline const char* const kKeys[] = {"8A", "11B", "4A", "1B", "6A", "9B", "12A", "3B"};

// Each step can be undone (xor with a shifted copy, multiply by an odd number), so distinct inputs
// give distinct outputs. Zero stays zero.
inline uint32_t mix32(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

inline std::string artistName(uint32_t a)
{
    std::string name;
    // The + 1 keeps artist 0 off zero, which mix32 maps to itself: every syllable would then be
    // "ka".
    uint32_t h = mix32(a + 1);
    for (int part = 0; part < 2; ++part) {
        std::string word;
        const int syllables = 2 + int(h % 2);
        for (int s = 0; s < syllables; ++s) {
            word += kSyllables[h % std::size(kSyllables)];
            // h runs on into the second word, so both words draw on one chain of hashes.
            h = mix32(h);
        }
        word[0] = char(word[0] - 'a' + 'A');
        name += (part ? " " : "") + word;
    }
    return name + " " + std::to_string(a % 97); // keeps 15,000 names distinct
}

// The numbers have no initialisers, so valuesOf must assign each one; strings it skips stay
// default-constructed.
struct TrackValues {
    FileName location;
    String title, artist, album, genre, label, comment, remixer, mix, catalog, key;
    int32_t bitrate, playTime, trackNumber, ranking;
    float bpm;
    ByteKey256 audioId;
};

inline TrackValues valuesOf(uint32_t n)
{
    // The odd multiplier wraps at 32 bits without collisions. About a quarter of 100,000 tracks go
    // to the first 300 artists, some 83 each; the rest add about 5 per artist. Track 0 hashes to
    // 0, giving tempo 90.0 and play time 150.
    const uint32_t h = mix32(n * 2654435761u);
    // A few artists own many tracks, most a handful.
    const uint32_t artist = (h % 4 == 0) ? (h >> 8) % 300 : (h >> 8) % kArtists;
    const std::string artistText = artistName(artist);
    // Ten consecutive tracks share an album: 1230 to 1239 all give "Deep Sun 123". The artist is
    // still drawn per track.
    const std::string album = std::string(kWords[(n / 10) % std::size(kWords)]) + " " +
                              kWords[(n / 300) % std::size(kWords)] + " " + std::to_string(n / 10);
    // Ending in n makes each title unique, and with it the file path.
    const std::string title = std::string(kWords[h % std::size(kWords)]) + " " +
                              kWords[(h >> 5) % std::size(kWords)] + " " + std::to_string(n);
    TrackValues v;
    v.location = FileName(W("/home/dj/Music/" + artistText + "/" + album + "/" + std::to_string(n % 10 + 1) + " " +
                            title + ".mp3"));
    v.title = W(title);
    v.artist = W(artistText);
    v.album = W(album);
    v.genre = W(kGenres[(h >> 11) % std::size(kGenres)]);
    v.label = W("Label " + std::to_string((h >> 13) % 800) + " Records");
    // Every third track has a comment; the figure comes from n, not from the bitrate field.
    if (n % 3 == 0) v.comment = W("Bought in the shop, " + std::to_string(n % 5 == 0 ? 256 : 320) + " kbps");
    if (n % 4 == 0) v.remixer = W(artistName((h >> 3) % kArtists));
    v.mix = W(kMixes[(h >> 17) % std::size(kMixes)]);
    v.catalog = W("CAT" + std::to_string(n / 10));
    v.key = W(kKeys[(h >> 19) % std::size(kKeys)]);
    v.bitrate = (h % 10 == 0) ? 192000 : 320000;
    v.playTime = int32_t(150 + (h >> 4) % 400);
    v.trackNumber = int32_t(n % 10 + 1);
    // Six steps from 0 to 255.
    v.ranking = int32_t((h >> 9) % 6) * 51;
    // 90.0 to 179.9 in tenths.
    v.bpm = 90.0f + float((h >> 7) % 900) / 10.0f;
    // Byte i depends on n + i, so the next track's id is this one shifted by a byte.
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) v.audioId.setByte(i, uint8_t(mix32(n + i)));
    return v;
}

// A beat grid, a hot cue and an eight-beat hot loop at the given tempo.
inline std::vector<ContentEntryTrackCue> cuesOf(float bpm)
{
    ContentEntryTrackCue grid, drop, loop;
    grid.setName(W("AutoGrid"));
    grid.setType(ContentEntryTrackCue::TypeGrid);
    grid.setStart(31.5);
    drop.setName(W("Drop"));
    drop.setStart(62000.25);
    drop.setHotcue(0);
    loop.setName(W("Break loop"));
    loop.setType(ContentEntryTrackCue::TypeLoop);
    loop.setStart(93500.0);
    // Milliseconds per beat times eight: 4000 at 120 beats per minute. The tempo must not be zero.
    loop.setLength(60000.0 / double(bpm) * 8.0);
    loop.setHotcue(1);
    return {grid, drop, loop};
}

inline SmartPtr<ContentEntryTrack> makeTrack(const TrackValues& v)
{
    RefPtr<ContentEntryTrack> made(new ContentEntryTrack(nullptr, nullptr, v.location));
    ContentEntryTrack& t = *made;
    t.setLocation(v.location, String());
    t.setTitle(v.title);
    t.setArtist(v.artist);
    t.setAlbum(v.album);
    t.setGenre(v.genre);
    t.setLabel(v.label);
    t.setComment(v.comment);
    t.setRemixer(v.remixer);
    t.setMix(v.mix);
    t.setCatalogNumber(v.catalog);
    t.setKey(v.key);
    t.setBitrate(v.bitrate);
    t.setPlayTime(v.playTime);
    t.setTrackNumber(v.trackNumber);
    t.setRanking(v.ranking);
    t.setAttr24Float(v.bpm);
    t.setAudioId(v.audioId);
    t.setCues(cuesOf(v.bpm));
    // Keep this after the last setter, so that no change marks from filling the track remain.
    t.clearChangedAttributes();
    return SmartPtr<ContentEntryTrack>(made.get());
}

// A manager holding the first `tracks` generated tracks, committed on this
// thread as one commit (which indexes them into its tables); commitMs, when
// given, gets the time the commit took.
inline SmartPtr<ContentCollectionMgr> generatedManager(double* commitMs = nullptr, uint32_t tracks = kTracks)
{
    SmartPtr<ContentCollectionMgr> manager = ContentCollectionMgr::create(nullptr, true);
    manager->setOptionB(false);
    // The measured time includes generating the values and track objects, but not creating the
    // manager.
    const auto start = std::chrono::steady_clock::now();
    ContentCollectionMgr::CommitHandle handle;
    manager->beginCommit(handle);
    for (uint32_t n = 0; n < tracks; ++n) manager->applyChange(handle, makeTrack(valuesOf(n)), 0);
    manager->endCommit(handle);
    if (commitMs)
        *commitMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return manager;
}

} // namespace GeneratedCollection
