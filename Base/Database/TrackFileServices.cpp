/*
 * Forwards a track's questions about its analysis files, cover art and audio CD to whichever
 * service objects are registered at that moment. Four process-wide atomic pointers are the only
 * state: the setters publish them, and each query loads the one it needs and makes a virtual call
 * through it. A null pointer yields the neutral answer (false, 0, an empty string or no action),
 * so queries need no start-up order.
 */
#include "Base/Database/TrackFileServices.h"

#include <atomic>

#include "Base/Utils/ByteKey256.h"

using Hcy::GP::String;

namespace {
// Borrowed pointers: nothing here deletes a service, so a registered object must outlive its
// registration and any call that has already loaded its pointer.
std::atomic<AnalysisFileStore*> g_analysisFiles{nullptr};
std::atomic<CoverArtLookup*> g_coverArt{nullptr};
std::atomic<CdReader*> g_cdReader{nullptr};
std::atomic<CdDriveSlots*> g_cdSlots{nullptr};

// Acquire pairs with the release in the setter, so a thread that sees the pointer also sees the
// object as it was built before registration.
AnalysisFileStore* analysisFiles() { return g_analysisFiles.load(std::memory_order_acquire); }
CdReader* cdReader() { return g_cdReader.load(std::memory_order_acquire); }
} // namespace

void setAnalysisFileStore(AnalysisFileStore* store) { g_analysisFiles.store(store, std::memory_order_release); }
void setCoverArtLookup(CoverArtLookup* lookup) { g_coverArt.store(lookup, std::memory_order_release); }
void setCdReader(CdReader* reader) { g_cdReader.store(reader, std::memory_order_release); }

void setCdDriveSlots(CdDriveSlots* slots) { g_cdSlots.store(slots, std::memory_order_release); }

bool stripeFileExists(const ByteKey256& audioId, int32_t stripeKind)
{
    // Loaded once into a local, so the null test and the call use the same object even if another
    // thread changes the registration in between.
    AnalysisFileStore* store = analysisFiles();
    return store && store->stripeFileExists(audioId, stripeKind);
}

bool deleteStripeFile(const ByteKey256& audioId)
{
    AnalysisFileStore* store = analysisFiles();
    return store && store->deleteStripeFile(audioId);
}

bool transientFileExists(const ByteKey256& audioId)
{
    AnalysisFileStore* store = analysisFiles();
    return store && store->transientFileExists(audioId);
}

bool deleteTransientFile(const ByteKey256& audioId)
{
    AnalysisFileStore* store = analysisFiles();
    return store && store->deleteTransientFile(audioId);
}

bool coverArtHasPicture(const String& coverArtId)
{
    CoverArtLookup* lookup = g_coverArt.load(std::memory_order_acquire);
    return lookup && lookup->hasCover(coverArtId);
}

bool getCdTrackStartByDriveLetter(const String& drive, int32_t index, int32_t& seconds)
{
    CdReader* reader = cdReader();
    // A negative index is refused before the reader is asked: -1 gives false and leaves seconds as
    // the caller set it. The upper bound is the reader's to check.
    return reader && index >= 0 && reader->getCdTrackStartByDriveLetter(drive, index, seconds);
}

bool getCdTrackLength(const String& drive, int32_t index, int32_t& seconds)
{
    CdReader* reader = cdReader();
    return reader && index >= 0 && reader->getCdTrackLength(drive, index, seconds);
}

int32_t getCdTrackCount(const String& drive)
{
    CdReader* reader = cdReader();
    // Without a reader the count is 0, the same answer as a drive without a disc, so a loop over
    // the tracks simply does not run.
    return reader ? reader->getCdTrackCount(drive) : 0;
}

String getCdDiscText(const String& drive, int32_t kind)
{
    CdReader* reader = cdReader();
    return reader ? reader->getCdDiscText(drive, kind) : String();
}

String getCdTrackText(const String& drive, int32_t index, int32_t kind)
{
    CdReader* reader = cdReader();
    return reader ? reader->getCdTrackText(drive, index, kind) : String();
}

void setCdDriveLetter(int32_t slot, const String& drive)
{
    if (CdDriveSlots* slots = g_cdSlots.load(std::memory_order_acquire)) slots->setCdDriveLetter(slot, drive);
}

int32_t prepareCdDrive(int32_t slot, bool reset)
{
    CdDriveSlots* slots = g_cdSlots.load(std::memory_order_acquire);
    // The 0 here does not tell a caller whether the slots are unregistered or the disc is
    // unreadable.
    return slots ? slots->prepareCdDrive(slot, reset) : 0;
}

void releaseCdDrive(int32_t slot)
{
    if (CdDriveSlots* slots = g_cdSlots.load(std::memory_order_acquire)) slots->releaseCdDrive(slot);
}

bool ejectCdDrive(int32_t slot)
{
    CdDriveSlots* slots = g_cdSlots.load(std::memory_order_acquire);
    return slots && slots->ejectCdDrive(slot);
}
