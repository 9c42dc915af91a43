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

DriveAccessCdReader g_reader;

} // namespace

bool CdAudioModule::start()
{
    // The drive facts need no thread: registered whether it starts or not.
    setCdReader(&g_reader);
    return startCdReader();
}

void CdAudioModule::stop()
{
    setCdReader(nullptr);
    stopCdReader();
}
