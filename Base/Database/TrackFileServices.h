#pragma once
// What a track asks of the neighbouring subsystems about its file: the
// analysis files stored for its audio id (waveform overview, "stripe", and
// transient data), the cover-art store, and the CD reader for tracks of an
// audio CD. Each service is an interface its subsystem registers at
// start-up; the track calls the free functions below.
//
// While a service is not registered the functions answer what is true of a
// program without it: no analysis file exists and none can be deleted, the
// cover-art store holds no picture, and there is no CD drive (no disc, no
// track, no text, no slot to bind).
//
// Registrations are for the run (or a test); any thread may call.

#include <cstdint>

#include "libs/gp/String.h"

class ByteKey256;

class AnalysisFileStore {
public:
    virtual bool stripeFileExists(const ByteKey256& audioId, int32_t stripeKind) = 0;
    virtual bool deleteStripeFile(const ByteKey256& audioId) = 0;
    virtual bool transientFileExists(const ByteKey256& audioId) = 0;
    virtual bool deleteTransientFile(const ByteKey256& audioId) = 0;

protected:
    ~AnalysisFileStore() = default;
};

// The cover-art cache as the collection asks it (the cache itself lives
// above the collection and registers here).
class CoverArtLookup {
public:
    // True when the cache holds the picture of the cover-art id.
    virtual bool hasCover(const Hcy::GP::String& coverArtId) = 0;

protected:
    ~CoverArtLookup() = default;
};

// The audio-CD reader. On Linux a CD drive is named by the folder its track
// names lie in (the "drive" of a track called ".../Track07.cda").
class CdReader {
public:
    // The start of track `index` (from 0) in whole seconds; false when the
    // drive is no CD drive or the index is not below the disc's track count.
    virtual bool getCdTrackStartByDriveLetter(const Hcy::GP::String& drive, int32_t index, int32_t& seconds) = 0;
    // The length of track `index` in whole seconds, from its start to the
    // next track's (to the disc's end for the last); false as above.
    virtual bool getCdTrackLength(const Hcy::GP::String& drive, int32_t index, int32_t& seconds) = 0;
    // The number of tracks of the disc in the drive; 0 without a disc.
    virtual int32_t getCdTrackCount(const Hcy::GP::String& drive) = 0;
    // CD-Text of the disc: kind 0 title, 1 performer; empty when none.
    virtual Hcy::GP::String getCdDiscText(const Hcy::GP::String& drive, int32_t kind) = 0;
    // CD-Text of a track: kind 0 title, 1 performer, 3 a third text.
    virtual Hcy::GP::String getCdTrackText(const Hcy::GP::String& drive, int32_t index, int32_t kind) = 0;

protected:
    ~CdReader() = default;
};

// The CD reader's two drive slots (0 and 1), which the volume list binds to
// the machine's first two CD drives. A drive is named by its device node.
class CdDriveSlots {
public:
    // Releases the slot's drive when one is bound, then binds the drive (an
    // empty name leaves the slot empty).
    virtual void setCdDriveLetter(int32_t slot, const Hcy::GP::String& drive) = 0;
    // With reset releases first; when the slot holds no table of contents
    // yet, opens the drive and reads it. The disc's track count; 0 without a
    // readable disc.
    virtual int32_t prepareCdDrive(int32_t slot, bool reset) = 0;
    // Stops a read of the slot, closes its drive and frees its buffers;
    // nothing when it is not prepared.
    virtual void releaseCdDrive(int32_t slot) = 0;
    // Ejects the slot's disc; true when it was ejected.
    virtual bool ejectCdDrive(int32_t slot) = 0;

protected:
    ~CdDriveSlots() = default;
};

// Null unregisters.
void setAnalysisFileStore(AnalysisFileStore* store);
void setCoverArtLookup(CoverArtLookup* lookup);
void setCdReader(CdReader* reader);
void setCdDriveSlots(CdDriveSlots* slots);

bool stripeFileExists(const ByteKey256& audioId, int32_t stripeKind);
bool deleteStripeFile(const ByteKey256& audioId);
bool transientFileExists(const ByteKey256& audioId);
bool deleteTransientFile(const ByteKey256& audioId);
bool coverArtHasPicture(const Hcy::GP::String& coverArtId);
bool getCdTrackStartByDriveLetter(const Hcy::GP::String& drive, int32_t index, int32_t& seconds);
bool getCdTrackLength(const Hcy::GP::String& drive, int32_t index, int32_t& seconds);
int32_t getCdTrackCount(const Hcy::GP::String& drive);
Hcy::GP::String getCdDiscText(const Hcy::GP::String& drive, int32_t kind);
Hcy::GP::String getCdTrackText(const Hcy::GP::String& drive, int32_t index, int32_t kind);
// The slot operations; without registered slots nothing is bound, no disc
// is read (0 tracks) and nothing is ejected.
void setCdDriveLetter(int32_t slot, const Hcy::GP::String& drive);
int32_t prepareCdDrive(int32_t slot, bool reset);
void releaseCdDrive(int32_t slot);
bool ejectCdDrive(int32_t slot);
