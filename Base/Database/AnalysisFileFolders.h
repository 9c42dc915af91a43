#pragma once
// The analysis files a track's flags describe, as they lie on disk: the
// stripe store's overview files and the transients folder's files, both
// named by the track's audio id. The application registers one at start-up
// (setAnalysisFileStore, TrackFileServices.h) once the two folders are set
// up; tests register their own.

#include "Base/Database/TrackFileServices.h"

class AnalysisFileFolders : public AnalysisFileStore {
public:
    // A stripe kind other than 0 also wants the file to open and be a
    // stripe file.
    bool stripeFileExists(const ByteKey256& audioId, int32_t stripeKind) override;
    bool deleteStripeFile(const ByteKey256& audioId) override;
    bool transientFileExists(const ByteKey256& audioId) override;
    bool deleteTransientFile(const ByteKey256& audioId) override;

    // The one the application registers.
    static AnalysisFileFolders& instance();
};
