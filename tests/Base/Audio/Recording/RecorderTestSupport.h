#pragma once
// The mix recorder's tests: a signal whose every frame is known by its index,
// a listener that names the files into a temporary folder and records what it
// hears, a real collection manager the recorder enters its files into, and
// a check of a written file's 44-byte header.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Base/Audio/Recording/AudioFileRecorder.h"
#include "Base/Audio/Recording/AudioRecorderSink.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/LockedCountMap.h"
#include "Base/Utils/RefCount.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "tests/support/TempDir.h"

namespace RecorderTest {

// Frame i of the test signal: a ramp on the left, its mirror on the right,
// both running past full scale so that clipping shows.
inline float leftAt(uint64_t i) { return float(int64_t(i % 70001) - 35000) / 32000.0f; }
inline float rightAt(uint64_t i) { return -leftAt(i + 17); }
// What a 16-bit file holds for a sample: clipped, scaled by 32768,
// truncated, held at 32767.
inline int16_t pcm16(float x)
{
    const int32_t scaled = int32_t(std::fmin(std::fmax(x, -1.0f), 1.0f) * 32768.0f);
    return int16_t(scaled > 32767 ? 32767 : scaled);
}

// Pushes `frames` frames of the signal from frame `from` in engine blocks.
class SignalSource {
public:
    // The pair only ever borrows the source's own channels.
    explicit SignalSource(uint32_t block = 128) : m_block(block) {}
    // Audio-thread safe once constructed.
    uint64_t push(AudioFileRecorder& recorder, uint64_t frames)
    {
        uint64_t pushed = 0;
        while (pushed < frames) {
            const uint32_t n = uint32_t(std::min<uint64_t>(m_block, frames - pushed));
            fill(n);
            recorder.push(m_pair);
            pushed += n;
        }
        return pushed;
    }
    uint64_t next() const { return m_next; }
    void restart() { m_next = 0; }

private:
    void fill(uint32_t n)
    {
        float* l = m_storageLeft.data();
        float* r = m_storageRight.data();
        for (uint32_t k = 0; k < n; ++k, ++m_next) {
            l[k] = leftAt(m_next);
            r[k] = rightAt(m_next);
        }
        m_pair.attach(l, r, n, 44100);
    }

    uint32_t m_block;
    std::vector<float> m_storageLeft = std::vector<float>(4096);
    std::vector<float> m_storageRight = std::vector<float>(4096);
    AudioWavePair m_pair;
    uint64_t m_next = 0;
};

// Names file k of a recording "<stem><recording>_<k>.wav" in its folder and
// records the notifications.
class Listener : public AudioRecorderSink {
public:
    explicit Listener(std::string folder) : folder(std::move(folder)) {}
    void nameFile(Hcy::GP::FileName& name, int32_t index) override
    {
        std::lock_guard<std::mutex> hold(lock);
        if (index == 0) ++recordings;
        const std::string path = folder + "/" + stem + std::to_string(recordings) + "_" + std::to_string(index) + ".wav";
        name.assign(Hcy::GP::pathFromNative(path));
        names.push_back(path);
    }
    void recordingStarted(ContentEntryTrack* e) override { std::lock_guard<std::mutex> h(lock); started.push_back(e); }
    void recordingStopped(ContentEntryTrack* e) override { std::lock_guard<std::mutex> h(lock); stopped.push_back(e); }
    void entryCreated(ContentEntryTrack* e) override { std::lock_guard<std::mutex> h(lock); created.push_back(e); }

    std::mutex lock;
    std::string folder;
    std::string stem = "take";
    int recordings = 0;
    std::vector<std::string> names;
    std::vector<ContentEntryTrack*> started, stopped, created;
};

inline std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The header of a closed 16-bit stereo file: its data size, or -1 (with the
// failures reported) when it is not right.
inline int64_t checkedDataBytes(const std::string& path, uint32_t rate)
{
    const std::vector<uint8_t> b = fileBytes(path);
    if (b.size() < 44) {
        ADD_FAILURE() << path << ": " << b.size() << " bytes";
        return -1;
    }
    const uint32_t data = le32(&b[40]);
    const bool ok = std::memcmp(&b[0], "RIFF", 4) == 0 && le32(&b[4]) == 36 + data && std::memcmp(&b[8], "WAVE", 4) == 0 &&
                    std::memcmp(&b[12], "fmt ", 4) == 0 && le32(&b[16]) == 16 && le16(&b[20]) == 1 && le16(&b[22]) == 2 &&
                    le32(&b[24]) == rate && le32(&b[28]) == rate * 4 && le16(&b[32]) == 4 && le16(&b[34]) == 16 &&
                    std::memcmp(&b[36], "data", 4) == 0 && data % 4 == 0 && data <= b.size() - 44;
    EXPECT_TRUE(ok) << path << ": RIFF " << le32(&b[4]) << " data " << data << " file " << b.size();
    return ok ? int64_t(data) : -1;
}

// Whether the file's frames are the signal's from frame `first` on.
inline ::testing::AssertionResult holdsSignal(const std::string& path, uint64_t first)
{
    const std::vector<uint8_t> b = fileBytes(path);
    const uint32_t data = b.size() >= 44 ? le32(&b[40]) : 0;
    for (uint32_t f = 0; f < data / 4; ++f) {
        const int16_t l = int16_t(le16(&b[44 + 4 * f])), r = int16_t(le16(&b[46 + 4 * f]));
        if (l != pcm16(leftAt(first + f)) || r != pcm16(rightAt(first + f)))
            return ::testing::AssertionFailure() << path << " frame " << f << ": " << l << "/" << r << ", expected "
                                                 << pcm16(leftAt(first + f)) << "/" << pcm16(rightAt(first + f));
    }
    return ::testing::AssertionSuccess() << data / 4 << " frames";
}

// Whether every frame of the file follows the one before on the signal's
// ramp (one or two steps up, or clipped, or the ramp's wrap), except where a
// chunk of 4096 frames begins: the places where a recording may start late
// or skip ahead, never in the middle of a chunk.
inline ::testing::AssertionResult isRampInWholeChunks(const std::string& path)
{
    const std::vector<uint8_t> b = fileBytes(path);
    const uint32_t frames = b.size() >= 44 ? le32(&b[40]) / 4 : 0;
    for (uint32_t f = 0; f + 1 < frames; ++f) {
        const int16_t now = int16_t(le16(&b[44 + 4 * f])), next = int16_t(le16(&b[48 + 4 * f]));
        const int diff = next - now;
        const bool clipped = now == 32767 || now == -32767 || next == 32767 || next == -32767;
        if (!clipped && (diff < 0 || diff > 2) && (f + 1) % 4096 != 0)
            return ::testing::AssertionFailure() << path << " frame " << f << ": " << now << " -> " << next;
    }
    return ::testing::AssertionSuccess() << frames << " frames";
}

// The collection the recorder enters its files into: a real manager whose
// owner is the thread that builds the fixture, reached through the engine
// hook as the application's main collection.
class Collection {
public:
    Collection()
    {
        LocationRegistry::destroyInstance();
        LocationRegistry::instance().init();
        s_manager = ContentCollectionMgr::create(nullptr, true);
        CollectionEngineHooks hooks;
        hooks.getCollectionMgr = [](IAppBase*) { return s_manager; };
        setCollectionEngineHooks(hooks);
    }
    ~Collection()
    {
        setCollectionEngineHooks(CollectionEngineHooks());
        s_manager->clear(false);
        s_manager.reset();
        deleteQueuedObjects(false);
        LocationRegistry::destroyInstance();
    }
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;

    ContentCollectionMgr& manager() { return *s_manager; }
    // The stored track at the path, or null.
    SmartPtr<ContentEntryTrack> trackAt(const std::string& path)
    {
        for (const SmartPtr<ContentEntry>& e : s_manager->getCollection()->entriesInOrder()) {
            SmartPtr<ContentEntryTrack> t = e ? SmartPtr<ContentEntry>(e)->asTrack() : nullptr;
            if (t && Hcy::GP::toUtf8(t->getLocation().fullPath()) == path) return t;
        }
        return nullptr;
    }
    // The engine pointer the recorder passes to the hook (any non-null one).
    IAppBase* engine() { return reinterpret_cast<IAppBase*>(this); }

    LockedCountMap inUse;

private:
    static inline SmartPtr<ContentCollectionMgr> s_manager;
};

} // namespace RecorderTest
