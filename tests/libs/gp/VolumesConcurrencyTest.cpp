// The volume table is read from any thread while the GUI thread updates it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "libs/gp/FileName.h"
#include "libs/gp/Volumes.h"
#include "tests/support/TempDir.h"

using namespace Hcy::GP;

namespace {

class CountingListener : public VolumeManagerListener {
public:
    void volumeChanged(uint32_t, const VolumeInfo& v) override
    {
        // Reading the table while being told must not deadlock.
        VolumeInfo copy;
        findVolumeInfo(v.name, copy);
        ++count;
    }
    std::atomic<int> count{0};
};

} // namespace

TEST(VolumesConcurrencyTest, ReadersSeeWholeEntriesWhileTheTableChanges)
{
    TestSupport::TempDir dir;
    // The changing loop below touches only /net/a, so "/" and /net/b stay in the table throughout
    // and the readers always have entries to walk.
    dir.write("mountinfo", "1 0 0:50 / / rw - overlay overlay rw\n"
                           "2 1 0:60 / /net/a rw - nfs4 s:/a rw\n"
                           "3 1 0:61 / /net/b rw - nfs4 s:/b rw\n");
    VolumeSources sources;
    sources.mountInfoPath = (dir / "mountinfo").string();
    sources.sysfsRoot = (dir / "sys").string();
    sources.useUdev = false;
    setVolumeSources(sources);
    ASSERT_TRUE(startVolumes());
    CountingListener listener;
    addVolumeManagerListener(&listener);

    std::atomic<bool> stop{false};
    std::atomic<int> badEntries{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            const FileName file(u"/net/a/music/x.wav");
            while (!stop.load()) {
                VolumeInfo v;
                // The failing call ends the walk. A count taken beforehand could be stale by the
                // next step, because the table shrinks and grows meanwhile.
                for (uint32_t i = 0; getVolumeInfo(i, v); ++i) {
                    if (v.name.empty() || v.kind == VolumeKindUnknown) ++badEntries;
                }
                // Both names are right answers: while /net/a is out of the table, the same path
                // falls back to "/".
                if (findVolumeInfoForFileName(file, v) && v.name != u"/net/a" && v.name != u"/") ++badEntries;
                // Joins the count and the read that depends on it. Without the lock, a removal in
                // between could turn n - 1 into an index past the end and count as a bad entry.
                VolumeTableLock hold;
                uint32_t n = getVolumeCount();
                if (n > 0 && !getVolumeInfo(n - 1, v)) ++badEntries;
            }
        });
    }
    // Two notices a round give the 400 calls expected below; the ten updateVolumes calls must add
    // none.
    for (int i = 0; i < 200; ++i) {
        notifyVolumeChange(1, VolumeInfo{u"/net/a", 0, 0});
        notifyVolumeChange(0, VolumeInfo{u"/net/a", 0, 0});
        if (i % 20 == 0) updateVolumes();
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(badEntries.load(), 0);
    EXPECT_EQ(listener.count.load(), 400);
    stopVolumes();
    setVolumeSources(VolumeSources{});
}
