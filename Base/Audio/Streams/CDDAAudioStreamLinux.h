#pragma once
// An audio-CD track as a stream: "/dev/sr0/Track03.cda" is track 3 of the
// disc in the drive of a prepared drive slot (CdDriveAccess.h).
//
// Blocks are sectors: 588 stereo frames of 16-bit audio at 44100 Hz
// (bitrate 1411200), delivered as value / 32768. The format name is
// "CD Track %i" with the track number from 1.
//
// CD drives are slow and seek badly, so the stream never reads the drive:
// it keeps a ring of 768 sectors around its play position, which the CD
// reader thread (CdReaderThread.h) fills on request. Opening asks for the
// first 256 sectors and waits for them (polling every 30 ms). Each read
// and seek then keeps sectors ahead of the play position (or behind it,
// playing backwards): with fewer than 128 ahead it asks for 256, with more
// for 384 less what is ahead, in whole chunks of 16 and only when more than
// 64 are missing. A jump into neither window nor close to it starts the
// ring afresh 128 sectors before the target. A sector not in the ring gives
// 0 frames and is asked for (again). At most five CD streams are open at
// once; a data track (length 0) does not open.
//
// Threads: a stream is used by one thread at a time (the loader's), never
// the audio thread; open blocks until the first sectors arrive.

#include "Base/Audio/Streams/AudioStream.h"
#include "Base/Audio/Streams/FrameRingBuffer.h"
#include "libs/gp/String.h"

#include <cstdint>

class CDDAAudioStreamLinux : public AudioStream {
public:
    static constexpr int32_t kRingSectors = 768;
    static constexpr int32_t kOpenSectors = 256;
    static constexpr int32_t kRestartBefore = 128;
    static constexpr int32_t kNearWindow = 192;
    static constexpr int32_t kKeepAhead = 384;
    static constexpr int32_t kLowWater = 128;
    static constexpr int32_t kMinimumFetch = 64;
    static constexpr uint32_t kBitrate = 1411200;

    CDDAAudioStreamLinux();
    ~CDDAAudioStreamLinux() override;

    const char16_t* getFormatName() const override { return m_name.c_str(); }
    uint32_t getSampleRate() const override;
    int32_t getBitrate() const override { return int32_t(kBitrate); }
    uint32_t getTotalFrames() const override;
    bool isEncrypted() const override { return false; }
    bool open(const char16_t* path) override;
    void close() override;
    uint32_t getBlockFrames() const override;
    uint32_t getBlockCount() const override { return uint32_t(m_lengthSectors); }
    // Also the prefetch: runs after every read.
    void seekToBlock(uint32_t block) override;
    uint32_t getCurrentBlock() const override { return uint32_t(m_current); }
    uint32_t readBlock(float* left, float* right) override;

    // For the CD reader and tests.
    FrameRingBuffer& ring() { return m_ring; }
    const FrameRingBuffer& ring() const { return m_ring; }
    int32_t trackFirstSector() const { return m_trackFirst; }
    int32_t requestSlot() const { return m_request; }
    int32_t driveSlot() const { return m_driveSlot; }

private:
    void prefetch(int32_t sector);
    // Asks for sectors first .. first + count - 1, the part inside the
    // track; the ring goes back when nothing is left to ask for.
    void post(int32_t first, int32_t count);
    // Withdraws or stops this stream's request and gives the ring back.
    void cancel();

    int32_t m_request = -1;
    Hcy::GP::String m_name;
    int32_t m_driveSlot = 0;
    int32_t m_trackFirst = 0;
    int32_t m_lengthSectors = 0;
    int32_t m_current = 0;
    FrameRingBuffer m_ring;
};
