/*
 * Gives a test of track files a fixture whose outside services are fakes held in memory, while the
 * audio files themselves are real files on disk. SetUp puts the fakes, which are members of the
 * fixture, behind the global hooks and registration calls, and TearDown takes them out again
 * before the members are destroyed. In between, code under test reaches the fakes through those
 * globals; a test prepares their public containers and flags first and reads the recorded calls
 * afterwards. Small helpers convert paths, set file times and probe the tag lock.
 */
#pragma once
// Set-up of the tests of tracks' files: a scheduler that records what is
// queued, a tag codec for ".wav" files that keeps the title in the file's
// bytes, and stand-ins for the analysis files, the cover-art store, the CD
// reader and the volume list, each registered for one test.
//
// The fake codec's file format: the whole file is the title text (UTF-8).
// Reading an unreadable file fails with 1, writing into a read-only one too.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/Scheduler.h"
#include "Base/Database/TagCodecs.h"
#include "Base/Database/TrackFileServices.h"
#include "Base/Database/VolumeList.h"
#include "Base/Utils/ByteKey256.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/FileType.h"
#include "tests/Base/Database/CollectionTestSupport.h"

namespace TrackFileTest {

using namespace CollectionTest;
namespace fs = std::filesystem;

// One recorded scheduler call. The manager is a bare pointer that is compared by address and holds
// no reference.
struct QueuedJob {
    uint32_t entryId;
    JobKind kind;
    int32_t priority;
    bool preempt;
    const ContentCollectionMgr* manager;
    bool operator==(const QueuedJob& o) const
    {
        return entryId == o.entryId && kind == o.kind && priority == o.priority && preempt == o.preempt &&
               manager == o.manager;
    }
};

// Records the calls in place of queueing them.
class RecordingScheduler : public Scheduler {
public:
    RecordingScheduler() : Scheduler(nullptr) {}
    bool addJob(const SmartPtr<ContentCollectionMgr>& manager, uint32_t entryId, JobKind kind, int32_t priority,
                bool preempt) override
    {
        // Calls may come from several threads, so both vectors change under this mutex. It is
        // public, so a test can hold it too while it reads them as other threads run.
        std::lock_guard<std::mutex> held(lock);
        added.push_back({entryId, kind, priority, preempt, manager.get()});
        return true;
    }
    void removeJob(const SmartPtr<ContentEntry>& entry, JobKind kind, bool wait) override
    {
        std::lock_guard<std::mutex> held(lock);
        // A removal reuses the job record: priority carries the wait flag as 1 or 0, and preempt
        // and manager are fixed at false and null. A waiting removal for location id 7 is recorded
        // as {7, kind, 1, false, nullptr}; a null entry gives id 0.
        removed.push_back({entry ? entry->getLocationId() : 0, kind, wait ? 1 : 0, false, nullptr});
    }
    std::mutex lock;
    std::vector<QueuedJob> added;
    std::vector<QueuedJob> removed;
};

class TitleFileCodec : public TagCodec {
public:
    int32_t readTags(ContentEntryTrack& track, bool skipPrivateBlock, bool withTransients) override
    {
        // Counted before the file is opened, so a failed read counts as well.
        ++reads;
        lastSkip = skipPrivateBlock;
        lastTransients = withTransients;
        // The hook runs in the middle of the call, before the file is opened, so a test can change
        // the file or look at the lock state at that moment.
        if (onRead) onRead();
        std::ifstream in(Hcy::GP::pathToNative(track.getLocation().fullPath()), std::ios::binary);
        if (!in) return ContentEntryTrack::TagFailed;
        // A tag sits at the start: the title ends at a zero byte or 256 bytes.
        char head[256];
        in.read(head, sizeof head);
        // A file shorter than the buffer puts the stream into a failed state, but gcount() still
        // tells how many bytes arrived, and only those are searched. The bytes "Hi", zero, "xyz"
        // give the title "Hi"; an empty file gives an empty title.
        const std::string text(head, std::find(head, head + in.gcount(), '\0'));
        track.setTitle(W(text));
        // Reached only when the file could be opened; a failed read leaves title and version as
        // they were.
        track.setMetadataVersion(metadataVersion);
        return ContentEntryTrack::TagDone;
    }
    int32_t writeTags(ContentEntryTrack& track, bool withBlock, bool withTransients, bool blockOnly) override
    {
        // The flags are only recorded: the title is written whatever they say. The entry is added
        // before the file is opened, so failed attempts are listed too.
        writes.push_back({withBlock, withTransients, blockOnly});
        if (onWrite) onWrite();
        // Truncating drops the old content, so a shorter title leaves no tail of a longer one
        // behind.
        std::ofstream out(Hcy::GP::pathToNative(track.getLocation().fullPath()), std::ios::binary | std::ios::trunc);
        if (!out) return ContentEntryTrack::TagFailed;
        out << Hcy::GP::toUtf8(track.getTitle());
        // Flushing here brings out an error in the buffered write while it can still decide the
        // result.
        return out.flush() ? ContentEntryTrack::TagDone : ContentEntryTrack::TagFailed;
    }
    struct Write {
        bool withBlock, withTransients, blockOnly;
        bool operator==(const Write& o) const
        {
            return withBlock == o.withBlock && withTransients == o.withTransients && blockOnly == o.blockOnly;
        }
    };
    int32_t reads = 0;
    bool lastSkip = false, lastTransients = false;
    int32_t metadataVersion = 5;
    std::vector<Write> writes;
    std::function<void()> onRead, onWrite;
};

// Keys made from different values of b differ in byte 0, which is enough to tell them apart in a
// test.
inline ByteKey256 keyOf(uint8_t b)
{
    ByteKey256 key;
    key.setByte(0, b);
    return key;
}
inline String keyText(const ByteKey256& key)
{
    String out;
    key.toString(out);
    return out;
}

// Stands for the analysis files by two sets of key texts. A test has to insert keyText(id), since
// that is the form the look-ups use.
class FakeAnalysisFiles : public AnalysisFileStore {
public:
    bool stripeFileExists(const ByteKey256& id, int32_t kind) override
    {
        // The kind is kept for the test to inspect and has no influence on the answer.
        lastStripeKind = kind;
        return stripes.count(keyText(id)) != 0;
    }
    // With refuseDeletes set, the erase is not reached and the entry stays. Deleting an id that is
    // not in the set also returns false, because erase then reports 0.
    bool deleteStripeFile(const ByteKey256& id) override { return !refuseDeletes && stripes.erase(keyText(id)) != 0; }
    bool transientFileExists(const ByteKey256& id) override { return transients.count(keyText(id)) != 0; }
    bool deleteTransientFile(const ByteKey256& id) override
    {
        return !refuseDeletes && transients.erase(keyText(id)) != 0;
    }
    std::set<String> stripes, transients;
    bool refuseDeletes = false;
    int32_t lastStripeKind = -1;
};

class FakeCoverArt : public CoverArtLookup {
public:
    bool hasCover(const String& id) override { return pictures.count(id) != 0; }
    std::set<String> pictures;
};

// One disc per drive: each track's start and the disc's end in seconds,
// and CD-Text.
class FakeCdReader : public CdReader {
public:
    struct Disc {
        std::vector<int32_t> starts;
        int32_t end = 0; // the disc's length
        String title, performer;
        std::map<std::pair<int32_t, int32_t>, String> trackTexts; // (index, kind)
    };
    bool getCdTrackStartByDriveLetter(const String& drive, int32_t index, int32_t& seconds) override
    {
        // Every request for a start is noted, even one that fails below; the other queries leave
        // no record.
        asked.push_back({drive, index});
        auto d = discs.find(drive);
        // The sign is tested before the cast, as a negative index would turn into a huge size_t.
        // On failure the caller's seconds stay untouched.
        if (d == discs.end() || index < 0 || size_t(index) >= d->second.starts.size()) return false;
        seconds = d->second.starts[size_t(index)];
        return true;
    }
    bool getCdTrackLength(const String& drive, int32_t index, int32_t& seconds) override
    {
        auto d = discs.find(drive);
        if (d == discs.end() || index < 0 || size_t(index) >= d->second.starts.size()) return false;
        const std::vector<int32_t>& starts = d->second.starts;
        // A track lasts until the next one starts, and the last until the disc's end: starts {0,
        // 200} with end 350 give 200 and 150 seconds.
        seconds = (size_t(index) + 1 < starts.size() ? starts[size_t(index) + 1] : d->second.end) - starts[size_t(index)];
        return true;
    }
    int32_t getCdTrackCount(const String& drive) override
    {
        auto d = discs.find(drive);
        return d == discs.end() ? 0 : int32_t(d->second.starts.size());
    }
    String getCdDiscText(const String& drive, int32_t kind) override
    {
        auto d = discs.find(drive);
        if (d == discs.end()) return String();
        // Kind 0 is the title and kind 1 the performer; other kinds give an empty text.
        return kind == 0 ? d->second.title : kind == 1 ? d->second.performer : String();
    }
    String getCdTrackText(const String& drive, int32_t index, int32_t kind) override
    {
        auto d = discs.find(drive);
        if (d == discs.end()) return String();
        auto t = d->second.trackTexts.find({index, kind});
        return t == d->second.trackTexts.end() ? String() : t->second;
    }
    std::map<String, Disc> discs;
    std::vector<std::pair<String, int32_t>> asked;
};

class FakeVolumeList : public VolumeListSource {
public:
    bool findVolumeBySerial(const String& serial, VolumeRecord& out) override
    {
        // The first match wins when serials repeat, and out is assigned only on a match.
        for (const VolumeRecord& v : volumes)
            if (v.serial == serial) return out = v, true;
        return false;
    }
    bool findVolumeByName(const String& driveName, VolumeRecord& out) override
    {
        for (const VolumeRecord& v : volumes)
            if (v.driveName == driveName) return out = v, true;
        return false;
    }
    std::vector<VolumeRecord> volumes;
};

// Whether another thread can take the tag lock at once.
inline bool tagLockIsFree()
{
    // The thread that enters the lock also leaves it, so a successful probe keeps nothing locked.
    // join() ends that thread before the result is read. A null lock counts as not free.
    bool entered = false;
    std::thread([&] {
        Hcy::GP::CriticalSection* lock = ContentEntryTrack::tagLock();
        entered = lock && lock->tryEnter();
        if (entered) lock->leave();
    }).join();
    return entered;
}

// The scheduler hook is a plain function pointer and can carry no fixture, so the running test's
// scheduler is kept here. Returning a reference lets SetUp and TearDown assign it, and the static
// in an inline function is one object for the whole program.
inline RecordingScheduler*& currentScheduler()
{
    static RecordingScheduler* scheduler = nullptr;
    return scheduler;
}
inline Scheduler* recordingSchedulerOf(IAppBase*) { return currentScheduler(); }

inline String text(const fs::path& p) { return Hcy::GP::pathFromNative(p.string()); }
inline FileName fileAt(const fs::path& p) { return FileName(text(p)); }

// Sets a file's modification time (seconds since the epoch).
inline void setModified(const fs::path& p, time_t when)
{
    struct timespec times[2] = {{when, 0}, {when, 0}};
    // A fatal assertion leaves only this helper; the calling test goes on after it.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class TrackFileFixture : public CollectionFixture {
protected:
    void SetUp() override
    {
        CollectionFixture::SetUp();
        Hcy::GP::registerStandardFileTypes();
        CollectionEngineHooks hooks;
        hooks.getSettings = &settingsOf;
        hooks.getCollectionMgr = &mainCollectionOf;
        hooks.getScheduler = &recordingSchedulerOf;
        setCollectionEngineHooks(hooks);
        currentScheduler() = &scheduler;
        ContentEntryTrack::initClass();
        registerTagCodec(wavType(), &codec);
        setAnalysisFileStore(&analysis);
        setCoverArtLookup(&coverArt);
        setCdReader(&cd);
        setVolumeListSource(&volumeList);
    }
    void TearDown() override
    {
        // The globals hold addresses of this fixture's members, so each has to be cleared before
        // the fixture goes, or the next test would reach destroyed objects.
        setVolumeListSource(nullptr);
        setCdReader(nullptr);
        setCoverArtLookup(nullptr);
        setAnalysisFileStore(nullptr);
        registerTagCodec(wavType(), nullptr);
        ContentEntryTrack::exitClass();
        currentScheduler() = nullptr;
        // The mirrors are the process's: back to a program before settings.
        store.setValue("Browser.ID3Mode", SettingValue(0), true);
        // Both values must be in the store before applySettings is handed it, and the base fixture
        // is torn down only after that.
        store.setValue("Browser.Dir.Music", SettingValue(std::vector<String>()), true);
        ContentEntryTrack::applySettings(store);
        CollectionFixture::TearDown();
    }
    static const Hcy::GP::FileType* wavType() { return Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Wav); }

    // A track at a path of any bytes (trackAt reads its text as UTF-8).
    SmartPtr<ContentEntryTrack> trackAtNative(const fs::path& file)
    {
        SmartPtr<ContentEntryTrack> track = makeTrack(&engine, fileAt(file));
        track->setLocation(fileAt(file), String());
        // Building the track may leave change marks; dropping them lets a test see just the marks
        // of its own steps.
        track->clearChangedAttributes();
        return track;
    }

    // A registered track at the file, verified and present as it was built,
    // with the file's stamp stored and nothing marked.
    SmartPtr<ContentEntryTrack> storedTrack(const fs::path& file)
    {
        SmartPtr<ContentEntryTrack> track = trackAtNative(file);
        // The order matters: the check and the stamp come first and the marks are cleared last, so
        // that none set by either remains.
        track->checkFile(false);
        track->storeFileStamp();
        track->clearChangedAttributes();
        return track;
    }

    TestSupport::TempDir dir;
    // The test framework builds a new fixture for each test, so the records and counters in these
    // fakes start empty every time.
    RecordingScheduler scheduler;
    TitleFileCodec codec;
    FakeAnalysisFiles analysis;
    FakeCoverArt coverArt;
    FakeCdReader cd;
    FakeVolumeList volumeList;
};

} // namespace TrackFileTest
