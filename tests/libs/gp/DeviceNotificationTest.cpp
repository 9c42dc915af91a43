#include "libs/gp/DeviceNotification.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libs/gp/GuiThreadChannel.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/Volumes.h"
#include "tests/support/TempDir.h"

using namespace Hcy::GP;
namespace fs = std::filesystem;
using TestSupport::TempDir;

namespace {

// Several recorders write into one shared log with their own tag, so a test can compare the order
// of calls across listeners and not just within one.
class Recorder : public DeviceNotificationListener {
public:
    explicit Recorder(std::string tag, std::vector<std::string>* log) : m_tag(std::move(tag)), m_log(log) {}
    void onDeviceChange(uint32_t removed) override
    {
        add("device " + std::to_string(removed));
        // The entry is logged first, so the log still shows the call during which the listener
        // took itself off the list.
        if (removeSelfOnDeviceChange) removeDeviceNotificationListener(this);
    }
    void onDeviceInterfaceChange(uint32_t removed, const DeviceInterfaceRecord& r) override
    {
        add("interface " + std::to_string(removed) + " " + r.subsystem);
    }
    void onVolumeChange(uint32_t removed, const char16_t* volume) override
    {
        add("volume " + std::to_string(removed) + " " + toUtf8(String(volume)));
        // Kept so that a test can prove the call came on its own thread and not on the watcher's.
        threads.push_back(std::this_thread::get_id());
    }
    bool removeSelfOnDeviceChange = false;
    std::vector<std::thread::id> threads;

private:
    void add(const std::string& what) { m_log->push_back(m_tag + ": " + what); }
    std::string m_tag;
    // Not owned; the log must outlive the recorder.
    std::vector<std::string>* m_log;
};

// Takes the listeners off the list on every way out of a test, a failed ASSERT included. Declare
// it after the recorders: it is then destroyed before them, and the list never keeps a pointer to
// a dead one. A listener may already be gone by then, as when it removed itself.
struct RemoveGuard {
    std::vector<DeviceNotificationListener*> listeners;
    ~RemoveGuard()
    {
        for (auto* l : listeners) removeDeviceNotificationListener(l);
    }
};

class VolumeRecorder : public VolumeManagerListener {
public:
    void volumeChanged(uint32_t removed, const VolumeInfo& v) override
    {
        // The entry is the removed flag, the volume name and the kind as a number, for instance "1
        // /media/A 8".
        seen.push_back(std::to_string(removed) + " " + toUtf8(v.name) + " " + std::to_string(v.kind));
    }
    std::vector<std::string> seen;
};

// Stands in for the windowing layer's GUI queue: the watcher thread posts,
// the test thread (our GUI thread) delivers. Channels live in one set under
// one lock, so a channel that is gone is never delivered to.
class TestGuiQueue {
public:
    class Channel : public GuiThreadChannel {
    public:
        explicit Channel(std::function<void()> deliver) : m_deliver(std::move(deliver))
        {
            std::lock_guard lock(s_lock);
            s_channels.insert(this);
        }
        // Taking the lock here makes the destructor wait for a running delivery, so m_deliver is
        // not destroyed while it is being called.
        ~Channel() override
        {
            std::lock_guard lock(s_lock);
            s_channels.erase(this);
        }
        bool post() override
        {
            // Only a flag is set, as this is called on the watcher thread. Several posts before
            // the next pass therefore become one delivery.
            m_posted.store(true);
            return true;
        }

    private:
        friend class TestGuiQueue;
        std::function<void()> m_deliver;
        std::atomic<bool> m_posted{false};
    };

    static std::unique_ptr<GuiThreadChannel> open(std::function<void()> deliver)
    {
        return std::make_unique<Channel>(std::move(deliver));
    }
    // Runs the delivery of every channel posted to since the last pass.
    static void processPending()
    {
        // Held during the deliveries as well, and the mutex is not recursive: a delivery that
        // opens or destroys a channel would deadlock.
        std::lock_guard lock(s_lock);
        // The flag is cleared before the delivery runs, so a post that arrives meanwhile is kept
        // for the next pass and not lost.
        for (Channel* c : s_channels)
            if (c->m_posted.exchange(false)) c->m_deliver();
    }

private:
    static inline std::mutex s_lock;
    static inline std::set<Channel*> s_channels;
};

} // namespace

TEST(DeviceNotificationTest, VolumeBroadcastsTellEveryListenerPerVolumeInOrder)
{
    std::vector<std::string> log;
    Recorder a("a", &log), b("b", &log);
    RemoveGuard guard{{&a, &b}};
    addDeviceNotificationListener(&a);
    addDeviceNotificationListener(&b);
    // Volumes form the outer loop and listeners the inner one: both listeners hear of A before
    // either hears of B.
    dispatchVolumeBroadcast(0, {u"/media/A", u"/media/B"});
    EXPECT_EQ(log, (std::vector<std::string>{"a: volume 0 /media/A", "b: volume 0 /media/A",
                                             "a: volume 0 /media/B", "b: volume 0 /media/B"}));
    log.clear();
    dispatchDeviceBroadcast(1);
    EXPECT_EQ(log, (std::vector<std::string>{"a: device 1", "b: device 1"}));
}

TEST(DeviceNotificationTest, ListenerRemovingItselfMidBroadcastSkipsNobody)
{
    std::vector<std::string> log;
    Recorder a("a", &log), b("b", &log), c("c", &log);
    RemoveGuard guard{{&a, &b, &c}};
    a.removeSelfOnDeviceChange = true;
    addDeviceNotificationListener(&a);
    addDeviceNotificationListener(&b);
    addDeviceNotificationListener(&c);
    DeviceInterfaceRecord record{"hidraw", "", "/sys/devices/x", "/dev/hidraw3"};
    // Each listener gets its device call and then its interface call before the next one has its
    // turn. `a` leaves during the first and so gets no second, while `b`, which moves up into its
    // place, must not be passed over.
    dispatchDeviceInterfaceBroadcast(0, record);
    EXPECT_EQ(log, (std::vector<std::string>{"a: device 0", "b: device 0", "b: interface 0 hidraw",
                                             "c: device 0", "c: interface 0 hidraw"}));
}

TEST(DeviceNotificationTest, RegistrationsCountAndTheSwitchGatesThem)
{
    std::vector<std::string> log;
    Recorder a("a", &log);
    // Listed twice because it is registered twice, and each removal takes away one registration.
    RemoveGuard guard{{&a, &a}};
    addDeviceNotificationListener(&a);
    addDeviceNotificationListener(&a);
    dispatchDeviceBroadcast(0);
    EXPECT_EQ(log.size(), 2u);
    removeDeviceNotificationListener(&a);   // the first registration only
    log.clear();
    dispatchDeviceBroadcast(0);
    EXPECT_EQ(log.size(), 1u);
    removeDeviceNotificationListener(&a);

    setDeviceNotificationEnabled(false);
    addDeviceNotificationListener(&a);
    // Switched on again before the broadcast, so the empty log shows that the registration itself
    // was dropped and not merely that the broadcast was held back.
    setDeviceNotificationEnabled(true);
    log.clear();
    dispatchDeviceBroadcast(0);
    EXPECT_TRUE(log.empty());
}

TEST(DeviceNotificationTest, WindowTitleAndClassName)
{
    EXPECT_EQ(deviceNotificationWindowTitle(makeFourCC('S', 'O', 'R', 'V')), u"Hcy-SORV-DeviceNotificationWindow");
    // The codes 1 and 31 are control characters and appear as question marks in the title.
    EXPECT_EQ(deviceNotificationWindowTitle(makeFourCC('A', 1, 'B', 31)), u"Hcy-A?B?-DeviceNotificationWindow");
    EXPECT_EQ(deviceNotificationWindowTitle(getApplicationCode()), u"Hcy-\?\?\?\?-DeviceNotificationWindow");
    std::string cls = deviceNotificationClassName();
    EXPECT_EQ(cls.rfind("HcyDeviceNotificationWndClass", 0), 0u);
    // Something must follow the fixed prefix; the test leaves open what it is.
    EXPECT_GT(cls.size(), std::string("HcyDeviceNotificationWndClass").size());
}

// The watcher follows a mount table we rewrite; what it sees reaches the
// listeners and the volume table on the GUI thread's queue.
class DeviceWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the start below, so that the watcher's channel is opened in the test
        // queue.
        setGuiThreadChannelFactory(&TestGuiQueue::open);
        stick = (dir / "STICK").string();
        fs::create_directories(stick);
        fs::create_directories(dir / "sys/class/block/sdb/sdb1");
        dir.write("sys/class/block/sdb/removable", "1");
        fs::create_directories(dir / "sys/dev/block");
        // Stands for the sysfs link from a device number to its block device. A mount line with
        // 8:17 leads through it to sdb1, whose parent sdb is marked removable.
        fs::create_directory_symlink("../../class/block/sdb/sdb1", dir / "sys/dev/block/8:17");
        // The first table has no stick, so its later appearance counts as a change and not as part
        // of the starting state.
        writeTable(false, false);
        VolumeSources sources;
        sources.mountInfoPath = (dir / "mountinfo").string();
        sources.sysfsRoot = (dir / "sys").string();
        // Leaves the mount table as the source of changes, so that devices plugged into the test
        // machine do not interfere.
        sources.useUdev = false;
        setVolumeSources(sources);
        setDeviceWatchInterval(5);
        ASSERT_TRUE(startDeviceNotification());
        ASSERT_TRUE(startVolumes());
        addVolumeManagerListener(&volumes);
    }
    void TearDown() override
    {
        // Everything is stopped before the fixture's folder is deleted, and then the process-wide
        // settings are replaced so that the next test does not read this folder.
        stopVolumes();
        stopDeviceNotification();
        setGuiThreadChannelFactory(nullptr);
        setVolumeSources(VolumeSources{});
        setDeviceWatchInterval(1000);
    }
    void writeTable(bool withStick, bool withGhost)
    {
        std::string text = "1 0 0:50 / / rw - overlay overlay rw\n";
        if (withStick) text += "40 1 8:17 / " + stick + " rw - vfat /dev/sdb1 rw\n";
        // A stick whose mount point is already gone is never ready, so the
        // table does not hold it.
        if (withGhost) text += "41 1 8:17 / " + (dir / "ghost").string() + " rw - vfat /dev/sdb1 rw\n";
        // The table is written under another name and then renamed over the old one. The watcher
        // looks every 5 ms, and a rename lets it see either the old table or the new one but never
        // half of one.
        std::string tmp = (dir / "mountinfo.new").string();
        std::ofstream(tmp) << text;
        fs::rename(tmp, dir / "mountinfo");
    }
    // Runs the GUI loop until `done` or two seconds passed.
    template <class Done>
    bool pumpUntil(Done done)
    {
        // The deadline turns a change that is never told into a failed test instead of an endless
        // loop.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Deliveries run here, on the calling thread, which is what makes the test thread the
            // GUI thread.
            TestGuiQueue::processPending();
        }
        return true;
    }

    TempDir dir;
    std::string stick;
    VolumeRecorder volumes;
};

TEST_F(DeviceWatchTest, MountsAndUnmountsReachListenersOnTheGuiThread)
{
    std::vector<std::string> log;
    Recorder r("r", &log);
    RemoveGuard guard{{&r}};
    addDeviceNotificationListener(&r);
    EXPECT_TRUE(deviceNotificationStarted());
    EXPECT_TRUE(startDeviceNotification());   // a second start changes nothing

    writeTable(true, false);
    ASSERT_TRUE(pumpUntil([&] { return !volumes.seen.empty(); }));
    // Exactly one entry: the overlay mount was there from the start, and the second start must not
    // make the news arrive twice.
    EXPECT_EQ(log, (std::vector<std::string>{"r: volume 0 " + stick}));
    EXPECT_EQ(volumes.seen, (std::vector<std::string>{"0 " + stick + " 8"}));
    VolumeInfo v;
    EXPECT_TRUE(findVolumeInfo(W(stick), v));
    for (auto id : r.threads) EXPECT_EQ(id, std::this_thread::get_id());

    writeTable(false, true);
    // One rewrite takes the stick away and adds the ghost, which makes two notices on top of the
    // first.
    ASSERT_TRUE(pumpUntil([&] { return volumes.seen.size() >= 3; }));
    // The removal of the stick, then the arrival of a mount that is not
    // ready (and so not in the table: kind 0).
    EXPECT_EQ(volumes.seen[1], "1 " + stick + " 8");
    EXPECT_EQ(volumes.seen[2], "0 " + (dir / "ghost").string() + " 0");
    EXPECT_FALSE(findVolumeInfo(W(stick), v));

    writeTable(false, false);
    ASSERT_TRUE(pumpUntil([&] { return volumes.seen.size() >= 4; }));
    // A removal the table never knew is still told, with kind 0.
    EXPECT_EQ(volumes.seen[3], "1 " + (dir / "ghost").string() + " 0");
}

TEST_F(DeviceWatchTest, ArrivalUnderANonUtf8MountPointKeepsItsBytes)
{
    // The literal is split because "c" is a hex digit and would be read as part of the escape. A
    // single 0xFC byte is not valid UTF-8, so a plain conversion could not bring it back.
    const std::string latin1 = (dir / "St").string() + "\xFC" "ck";
    fs::create_directories(latin1);
    // Keeps the name in the form it was told, since going through toUtf8 as Recorder does could
    // hide a damaged byte.
    struct NameRecorder : DeviceNotificationListener {
        void onVolumeChange(uint32_t, const char16_t* volume) override { names.emplace_back(volume); }
        std::vector<String> names;
    } listener;
    RemoveGuard guard{{&listener}};
    addDeviceNotificationListener(&listener);
    {
        std::string tmp = (dir / "mountinfo.new").string();
        std::ofstream(tmp) << "1 0 0:50 / / rw - overlay overlay rw\n"
                              "42 1 8:17 / " + latin1 + " rw - vfat /dev/sdb1 rw\n";
        fs::rename(tmp, dir / "mountinfo");
    }
    ASSERT_TRUE(pumpUntil([&] { return !volumes.seen.empty() && !listener.names.empty(); }));
    ASSERT_EQ(listener.names.size(), 1u);
    EXPECT_EQ(pathToNative(listener.names[0]), latin1);
    // Told as a ready removable volume: its mount point was found again.
    VolumeInfo v;
    ASSERT_TRUE(findVolumeInfo(pathFromNative(latin1), v));
    EXPECT_EQ(pathToNative(v.name), latin1);
    EXPECT_EQ(v.kind, uint32_t(VolumeKindRemovable));
}

TEST_F(DeviceWatchTest, StoppingEndsTheWatcherAndLateChangesAreNotTold)
{
    stopDeviceNotification();
    EXPECT_FALSE(deviceNotificationStarted());
    writeTable(true, false);
    // Six watch intervals of 5 ms, enough for a watcher that was still running to notice the
    // stick.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    TestGuiQueue::processPending();
    EXPECT_TRUE(volumes.seen.empty());
    // It can be started again and sees what changed from then on.
    ASSERT_TRUE(startDeviceNotification());
    // The restarted watcher takes the table with the stick as its starting point, so this rewrite
    // is a removal.
    writeTable(false, false);
    ASSERT_TRUE(pumpUntil([&] { return !volumes.seen.empty(); }));
    // The arrival fell in the stopped time, so the table never held the stick.
    EXPECT_EQ(volumes.seen[0], "1 " + stick + " 0");
}

TEST(DeviceWatchRealTest, StartsOnTheRealMountTableAndUdev)
{
    setGuiThreadChannelFactory(&TestGuiQueue::open);
    setVolumeSources(VolumeSources{});
    ASSERT_TRUE(startDeviceNotification());
    TestGuiQueue::processPending();
    // Stopped while the factory is still set; the test expects no particular notice, as the real
    // mounts differ between machines.
    stopDeviceNotification();
    setGuiThreadChannelFactory(nullptr);
}

// Without a GUI queue the watcher still starts; nothing is handed over.
TEST(DeviceWatchRealTest, StartsWithoutAGuiQueue)
{
    // No factory is installed here, because the tests before this one reset it to null when they
    // finish.
    setVolumeSources(VolumeSources{});
    ASSERT_TRUE(startDeviceNotification());
    stopDeviceNotification();
}
