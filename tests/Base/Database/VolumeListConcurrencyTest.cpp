// The volume list rescanned while other threads ask it: drives come and go
// between scans, and every answer is a copy that a later scan leaves alone.

#include "Base/Database/VolumeList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "libs/gp/Volumes.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using Hcy::GP::String;

namespace {

// Three reader threads query the volume list while the main thread removes and recreates drive
// directories in a fake sysfs tree and triggers rescans. Readers only tally implausible answers,
// and the tally is checked once they have been joined.
TEST(VolumeListConcurrencyTest, RescansBesideQueriesWhileDrivesComeAndGo)
{
    TestSupport::TempDir dir;
    const fs::path sys = dir / "sys";
    for (const char* drive : {"sr0", "sr1", "sr2"}) fs::create_directories(sys / "class/block" / drive);
    const std::string stick = (dir / "stick").string();
    fs::create_directories(fs::path(stick) / "iPod_Control" / "Music");
    dir.write("mountinfo", "21 1 0:50 / / rw - overlay overlay rw\n"
                           "24 21 0:77 / " + stick + " rw - nfs4 server:/x rw\n");
    Hcy::GP::VolumeSources sources;
    sources.mountInfoPath = (dir / "mountinfo").string();
    sources.sysfsRoot = sys.string();
    sources.useUdev = false;
    sources.diskByUuidPath = (dir / "none").string();
    Hcy::GP::setVolumeSources(sources);
    ASSERT_TRUE(Hcy::GP::startVolumes());
    initVolumeList(nullptr);
    rescanVolumeList();

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, asked{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const String first = getAudioCdDriveName(0);
                // An empty name is a valid answer, since a slot may have no drive at that moment;
                // any other name must begin with /dev/sr.
                if (!first.empty() && first.rfind(u"/dev/sr", 0) != 0) ++wrong;
                // Three drives can be present, but the list has two slots.
                if (getAudioCdDriveCount() > 2) ++wrong;
                VolumeRecord record;
                if (findVolumeByName(u"/", record) && record.serial.size() != 8) ++wrong;
                // The results of these calls are ignored; they only have to run beside the
                // rescans.
                findVolumeBySerial(kNoVolumeSerial, record);
                getPortablePlayerMusicFolder(0);
                findAudioCdDrive(u"/dev/sr1");
                ++asked;
            }
        });
    }
    // The changer: drives vanish and return; a rescan also runs on the
    // change notification path.
    for (int round = 0; round < 150; ++round) {
        // Rounds 0 to 3 remove sr1, remove sr0, restore sr1, restore sr0, then the cycle repeats;
        // sr2 stays throughout.
        const char* drive = round % 2 ? "sr0" : "sr1";
        if (round % 4 < 2) fs::remove_all(sys / "class/block" / drive);
        else fs::create_directories(sys / "class/block" / drive);
        // Three shares no factor with the four-round cycle, so within 12 rounds each removal and
        // restore meets both rescan paths.
        if (round % 3 == 0) Hcy::GP::notifyVolumeChange(0, Hcy::GP::VolumeInfo{u"/dev/sr0", 0, 0});
        else {
            Hcy::GP::updateVolumes();
            rescanVolumeList();
        }
    }
    while (asked.load() < 100) std::this_thread::yield();
    // The readers must be joined before the list they query is destroyed.
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    destroyVolumeList();
    Hcy::GP::stopVolumes();
    Hcy::GP::setVolumeSources(Hcy::GP::VolumeSources{});
}

} // namespace
