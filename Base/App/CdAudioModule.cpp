#include "Base/App/CdAudioModule.h"

#include "Base/Audio/Streams/CdDriveAccess.h"
#include "Base/Audio/Streams/CdReaderThread.h"
#include "Base/Database/TrackFileServices.h"

using Hcy::GP::String;

namespace {

// The collection names a drive by its device node (the folder of its
// "TrackNN.cda" names), as the drive access does.
class DriveAccessCdReader final : public CdReader {
public:
    bool getCdTrackStartByDriveLetter(const String& drive, int32_t index, int32_t& seconds) override
    {
        return CdDriveAccess::getCdTrackStartByDriveLetter(drive, index, seconds);
    }
    bool getCdTrackLength(const String& drive, int32_t index, int32_t& seconds) override
    {
        return CdDriveAccess::getCdTrackLengthByDriveLetter(drive, index, seconds);
    }
    int32_t getCdTrackCount(const String& drive) override { return CdDriveAccess::getCdTrackCount(drive); }
    String getCdDiscText(const String& drive, int32_t kind) override
    {
        return CdDriveAccess::getCdDiscText(drive, kind);
    }
    String getCdTrackText(const String& drive, int32_t index, int32_t kind) override
    {
        return CdDriveAccess::getCdTrackText(drive, index, kind);
    }
};

// The volume list binds its first two CD drives to the slots by device
// node, which is how the drive access names them too.
class DriveAccessCdSlots final : public CdDriveSlots {
public:
    void setCdDriveLetter(int32_t slot, const String& drive) override
    {
        CdDriveAccess::setCdDriveLetter(slot, drive);
    }
    int32_t prepareCdDrive(int32_t slot, bool reset) override { return CdDriveAccess::prepareCdDrive(slot, reset); }
    void releaseCdDrive(int32_t slot) override { CdDriveAccess::releaseCdDrive(slot); }
    bool ejectCdDrive(int32_t slot) override { return CdDriveAccess::ejectCdDrive(slot); }
};

DriveAccessCdReader g_reader;
DriveAccessCdSlots g_slots;

} // namespace

bool CdAudioModule::start()
{
    // The drive facts need no thread: registered whether it starts or not.
    setCdReader(&g_reader);
    setCdDriveSlots(&g_slots);
    return startCdReader();
}

void CdAudioModule::stop()
{
    // Unregistered first: a volume rescan after this binds nothing, so the
    // reader's stop leaves both slots released and empty.
    setCdReader(nullptr);
    setCdDriveSlots(nullptr);
    stopCdReader();
}
