#pragma once
// A fixture for tests of the CD drive access, reader and streams: installs
// a fake drive backend (FakeCdDrive.h) and, at the end, stops the CD reader
// (which releases and unbinds both drive slots) and restores the program's
// backend.

#include "Base/Audio/Streams/CdDriveAccess.h"
#include "Base/Audio/Streams/CdReaderThread.h"
#include "tests/support/FakeCdDrive.h"

#include <gtest/gtest.h>

namespace TestSupport {

class CdTestRig : public ::testing::Test {
protected:
    void SetUp() override { setCdDriveBackend(&drive); }
    void TearDown() override
    {
        stopCdReader();
        setCdDriveBackend(nullptr);
    }

    // A disc of tracks with these lengths in sectors in a drive.
    FakeCdDrive::Disc& insert(const std::string& node, const std::vector<int32_t>& lengths,
                              const std::vector<int32_t>& dataTracks = {})
    {
        FakeCdDrive::Disc& disc = drive.discs[node];
        disc.toc = makeCdToc(lengths, dataTracks);
        return disc;
    }
    // Binds the slot to the node and prepares it: the track count.
    int32_t prepare(int32_t slot, const std::string& node)
    {
        CdDriveAccess::setCdDriveLetter(slot, Hcy::GP::W(node));
        return CdDriveAccess::prepareCdDrive(slot, false);
    }

    FakeCdDrive drive;
};

} // namespace TestSupport
