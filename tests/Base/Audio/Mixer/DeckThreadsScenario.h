#pragma once
// Decks as the mixer deck will run them: stream loaders filled by the real
// "RefreshThread" and a "LoadThread" taking requests, while a thread of the
// test plays one loader in 128-frame blocks the way a player does (the open
// lock try-entered around the render), with seeks, loop jumps, reverse
// stretches and beat queries, paced at the speed of audio.
//
// Every forward or reverse block read with nothing pending is checked frame
// by frame against the pattern the stream decodes, so a read of stale ring
// slots shows. The audio thread's allocations and blocking waits are
// counted.

#include "Base/Audio/Mixer/LoadThread.h"
#include "Base/Audio/Mixer/RefreshThread.h"
#include "Base/Audio/Streams/AudioStreamLoader.h"
#include "Base/Audio/Streams/StreamBuffer.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/PatternAudioStream.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace DeckThreadsTest {

// The mixer deck's part: elements refreshed with the clock's time, audio
// thread requests carried out on the load thread.
class Owner : public ElementRefresher, public LoadRequestHandler {
public:
    void refreshElements(bool force) override
    {
        if (const uint32_t elapsed = clock.take(force)) {
            for (AudioStreamLoader* loader : loaders) loader->refresh(float(elapsed));
            refreshes.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void executeLoadRequest(const LoadRequest& request) override
    {
        requests.fetch_add(1, std::memory_order_relaxed);
        lastIndex.store(request.index, std::memory_order_relaxed);
    }

    ElementRefreshClock clock;
    std::vector<AudioStreamLoader*> loaders;
    std::atomic<int> refreshes{0};
    std::atomic<int> requests{0};
    std::atomic<int32_t> lastIndex{-1};
};

struct Outcome {
    TestSupport::AllocationCounts counts;
    uint32_t blocks = 0;
    uint32_t fullBlocks = 0;    // 128 frames of decoded audio
    uint32_t checkedBlocks = 0; // compared with the pattern
    uint32_t wrongFrames = 0;
    uint32_t busyBlocks = 0;    // the open lock was taken
    double phaseSum = 0.0;
    uint32_t seeks = 0, loopJumps = 0, reverseStretches = 0, requestsPosted = 0;
};

// Plays `seconds` of blocks; past them, while fewer than `checkedWanted`
// blocks were checked against the pattern (a loaded machine leaves the
// refresh thread behind the paced reads), it plays on in the same way, for
// at most two minutes.
inline Outcome playWhileRefreshing(double seconds, uint32_t checkedWanted = 0)
{
    constexpr uint32_t kRate = 44100;
    constexpr uint32_t kBlock = 128;
    constexpr uint32_t kTrackBlocks = kRate * 600 / 1024; // ten minutes
    auto stream = std::make_shared<TestSupport::PatternAudioStream>(kTrackBlocks);
    AudioStreamLoader deck;
    AudioStreamLoader other(13, false); // a sample player beside it
    deck.setStream(stream);
    other.setStream(std::make_shared<TestSupport::PatternAudioStream>(kTrackBlocks));

    Owner owner;
    owner.loaders = {&deck, &other};
    LoadThread loadThread;
    RefreshThread refreshThread;
    refreshThread.setLoadThread(&loadThread);
    loadThread.startWith(&owner);
    refreshThread.startWith(&owner);
    // The first seconds of the track are there before play starts.
    while (deck.buffer(0).windowEndBlock() < 40) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const uint32_t blocks = uint32_t(seconds * kRate / kBlock);
    const uint32_t loopStart = 30 * kRate;
    Outcome outcome;
    std::thread audio([&] {
        AudioWavePair out;
        out.resize(kBlock);
        TestSupport::AllocationCounter::markThisThread();
        const auto started = std::chrono::steady_clock::now();
        uint32_t seekTo = 60 * kRate;
        bool reverse = false;
        double phaseSum = 0.0;
        deck.setBufferPosition(loopStart, AudioStreamLoader::LoopStartSlot);
        const auto deadline = started + std::chrono::minutes(2);
        for (uint32_t b = 0;
             b < blocks || (outcome.checkedBlocks < checkedWanted && std::chrono::steady_clock::now() < deadline);
             ++b) {
            // Paced at the speed of audio: the refresh runs at its own.
            std::this_thread::sleep_until(started + std::chrono::microseconds(uint64_t(b) * kBlock * 1000000 / kRate));
            if (!deck.tryEnterOpenLock()) {
                ++outcome.busyBlocks;
                continue;
            }
            if (b % 700 == 350) { // a seek, as the deck reader makes it
                deck.setBufferPosition(seekTo, AudioStreamLoader::SeekTargetSlot);
                deck.wakeRefresh();
                deck.setBufferPosition(seekTo, AudioStreamLoader::MainSlot);
                seekTo = (seekTo + 47 * kRate) % (500 * kRate);
                ++outcome.seeks;
            } else if (b % 700 == 600) { // back to the loop's start
                deck.setBufferPosition(loopStart, AudioStreamLoader::MainSlot);
                ++outcome.loopJumps;
            } else if (b % 1000 == 100 || b % 1000 == 250) { // a reverse stretch
                reverse = !reverse;
                deck.setReverse(reverse);
                outcome.reverseStretches += reverse ? 1 : 0;
            }
            if (b % 2000 == 1999) {
                LoadRequest request;
                request.kind = LoadRequestKind::UnloadDeck;
                request.index = int32_t(b % 4);
                loadThread.postRequest(request);
                ++outcome.requestsPosted;
            }
            const bool plain = !deck.isJumpPending() && deck.crossfadeRemainder() == 0;
            const uint32_t from = uint32_t(deck.position());
            uint32_t count = 0;
            deck.read(kBlock, out, 0, count);
            ++outcome.blocks;
            if (count == kBlock) ++outcome.fullBlocks;
            if (plain && count == kBlock) {
                ++outcome.checkedBlocks;
                for (uint32_t k = 0; k < kBlock; ++k) {
                    const uint32_t frame = reverse ? from - k : from + k;
                    if (out.left()[k] != TestSupport::patternLeft(frame) ||
                        out.right()[k] != TestSupport::patternRight(frame))
                        ++outcome.wrongFrames;
                }
            }
            // What a deck without a beat grid asks per block.
            uint32_t onset = from;
            deck.beatDetector().findOnset(0, onset);
            deck.beatDetector().findPreviousOnset(0, onset);
            phaseSum += deck.beatDetector().beatPhase(double(from), deck.beatDetector().bestTempo());
            deck.leaveOpenLock();
        }
        outcome.counts = TestSupport::AllocationCounter::unmarkThisThread();
        outcome.phaseSum = phaseSum;
    });
    audio.join();
    // The last request reaches the load thread by the refresh tick; the
    // refresh thread goes on at its own pace, which a loaded machine slows.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((owner.requests.load() < int(outcome.requestsPosted) || owner.refreshes.load() <= int(seconds * 10)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    refreshThread.stop();
    loadThread.stop();
    EXPECT_EQ(owner.requests.load(), int(outcome.requestsPosted));
    EXPECT_EQ(loadThread.droppedRequests(), 0u);
    EXPECT_GT(owner.refreshes.load(), int(seconds * 10));
    return outcome;
}

} // namespace DeckThreadsTest
