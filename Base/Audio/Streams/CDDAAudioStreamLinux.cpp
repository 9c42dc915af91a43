/*
 * Turns the sectors of one CD track into float blocks, working from a ring buffer that another
 * thread fills. Sector numbers here count from the track's start; m_request is the stream's place
 * with the reader, and -1 means closed. Each successful readBlock ends in seekToBlock, which moves
 * the position and lets prefetch choose the next extension of the ring. Extensions go out through
 * post, which cuts them to the track, and cancel undoes one still being filled.
 */
#include "Base/Audio/Streams/CDDAAudioStreamLinux.h"

#include "Base/Audio/Streams/CdDriveAccess.h"
#include "Base/Audio/Streams/CdReaderThread.h"
#include "Base/Audio/Streams/CdToc.h"
#include "libs/gp/Thread.h"

#include <algorithm>
#include <string>

CDDAAudioStreamLinux::CDDAAudioStreamLinux() = default;

CDDAAudioStreamLinux::~CDDAAudioStreamLinux() { close(); }

uint32_t CDDAAudioStreamLinux::getSampleRate() const { return kCdSampleRate; }

uint32_t CDDAAudioStreamLinux::getBlockFrames() const { return kCdSectorAudioFrames; }

uint32_t CDDAAudioStreamLinux::getTotalFrames() const { return uint32_t(m_lengthSectors) * kCdSectorAudioFrames; }

bool CDDAAudioStreamLinux::open(const char16_t* path)
{
    close();
    if (!path) return false;
    Hcy::GP::String drive;
    int32_t track = 0;
    if (!CdDriveAccess::parseCdTrackPath(Hcy::GP::String(path), drive, track)) return false;
    const int32_t slot = CdDriveAccess::slotOfPath(drive);
    CdDriveAccess::TrackInfo info;
    if (slot < 0 || !CdDriveAccess::trackInfo(slot, track, info)) return false;
    const int32_t request = CdReaderRequests::acquire(this);
    if (request < 0) return false;
    if (!m_ring.isAllocated() && !m_ring.allocate(kCdSectorBytes, kRingSectors)) {
        CdReaderRequests::release(request);
        return false;
    }
    // Set only after the steps that can fail, so a failed open leaves the stream closed and close
    // has nothing to release.
    m_request = request;
    m_name = u"CD Track ";
    m_name.appendUtf8(std::to_string(track + 1).c_str());
    m_driveSlot = slot;
    m_trackFirst = info.firstSector;
    m_lengthSectors = info.lengthSectors;
    m_current = 0;

    m_ring.reset(0);
    post(m_ring.extendForward(kOpenSectors), kOpenSectors);
    // The first sectors before the first read: a deck that loads a CD
    // track would otherwise start on silence.
    while (m_ring.isFilling() && !CdReaderRequests::isDone(m_request) && isCdReaderRunning())
        Hcy::GP::sleepMs(CdReaderRequests::kPollMs);
    return true;
}

void CDDAAudioStreamLinux::close()
{
    if (m_request < 0) return;
    cancel();
    CdReaderRequests::release(m_request);
    m_request = -1;
    m_name.clear();
}

void CDDAAudioStreamLinux::cancel()
{
    CdReaderRequests::cancel(m_request, this);
    if (m_ring.isFilling()) m_ring.revert();
}

void CDDAAudioStreamLinux::post(int32_t first, int32_t count)
{
    // Sectors outside the track: before it lies the previous track (or
    // nothing the drive would read), after it the next one.
    const int32_t from = std::max(first, 0);
    // Summed in 64 bits so that the end cannot overflow. In a track of 1000 sectors, first 896 and
    // count 256 ask for 896 to 999; first -256 and count 256 leave nothing, and the ring's
    // extension is reverted.
    const int32_t to = int32_t(std::min<int64_t>(int64_t(first) + count, m_lengthSectors));
    if (to <= from || !CdReaderRequests::post(m_request, this, from, to - from, m_driveSlot)) m_ring.revert();
}

void CDDAAudioStreamLinux::seekToBlock(uint32_t block)
{
    m_current = int32_t(std::min<uint32_t>(block, uint32_t(INT32_MAX)));
    if (m_request < 0) return;
    prefetch(m_current);
}

void CDDAAudioStreamLinux::prefetch(int32_t sector)
{
    if (!CdDriveAccess::hasToc(m_driveSlot)) return;
    if (m_ring.isValid(sector)) {
        if (m_ring.isFilling()) return;
        const int32_t behind = m_ring.distanceFromStart(sector);
        const int32_t ahead = m_ring.framesAhead(sector);
        const bool backwards = behind < ahead;
        const int32_t have = backwards ? behind : ahead;
        if (have >= kKeepAhead) return;
        // With 130 sectors in hand, 254 are missing and 240 are fetched after rounding down to
        // whole chunks. With 305 in hand, 79 round down to 64, which is too few to ask for.
        int32_t fetch = have >= kLowWater ? kKeepAhead - have : kOpenSectors;
        fetch -= fetch % CdDriveAccess::kSectorsPerRead;
        if (fetch <= kMinimumFetch) return;
        if (backwards)
            post(m_ring.extendBackward(fetch), fetch);
        else
            post(m_ring.extendForward(fetch), fetch);
        return;
    }
    if (m_ring.isPending(sector)) return;
    // The position has left both the valid and the pending sectors, so the fill under way is given
    // up before the ring is extended or restarted.
    cancel();
    const int32_t outside = m_ring.distanceOutside(sector);
    if (outside > -kNearWindow && outside < 0) {
        post(m_ring.extendBackward(kOpenSectors), kOpenSectors);
    } else if (outside >= 0 && outside < kNearWindow) {
        post(m_ring.extendForward(kOpenSectors), kOpenSectors);
    } else {
        // A jump to sector 1000 restarts at 872, and the 256 sectors asked for reach 1127, leaving
        // material on both sides of the target.
        m_ring.reset(std::max(0, sector - kRestartBefore));
        post(m_ring.extendForward(kOpenSectors), kOpenSectors);
    }
}

uint32_t CDDAAudioStreamLinux::readBlock(float* left, float* right)
{
    if (m_request < 0 || !CdDriveAccess::hasToc(m_driveSlot)) return 0;
    // The track's end: what the ring holds beyond it is the next track.
    if (m_current >= m_lengthSectors) return 0;
    const uint8_t* sector = m_ring.validItem(m_current);
    if (!sector) {
        // While a fill is running the caller just gets 0 frames; asking again is needed only when
        // nothing is on its way.
        if (!m_ring.isFilling()) seekToBlock(uint32_t(m_current));
        return 0;
    }
    constexpr float kScale = 1.0f / 32768.0f;
    for (uint32_t i = 0; i < kCdSectorAudioFrames; ++i) {
        const uint8_t* frame = sector + i * 4;
        // Samples are little-endian, left before right. The cast to int16_t restores the sign:
        // bytes 00 80 become -32768 and so -1.0.
        left[i] = float(int16_t(uint16_t(frame[0] | frame[1] << 8))) * kScale;
        right[i] = float(int16_t(uint16_t(frame[2] | frame[3] << 8))) * kScale;
    }
    seekToBlock(uint32_t(m_current) + 1);
    return kCdSectorAudioFrames;
}
