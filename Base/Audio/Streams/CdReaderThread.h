#pragma once
// The CD reader: one background thread that does all CD drive I/O for the
// CD streams (CDDAAudioStreamLinux.h). A stream posts a request (a range of
// its track's sectors) in its request slot; the thread takes requests
// lowest slot first, reads each range through the drive access
// (CdDriveAccess.h) into the stream's ring and then commits the ring
// (read whole), commits what arrived (the drive refused the range) or
// reverts it (any other failure, an abort, a released drive).
//
// Locks, always taken in this order:
//   the request lock - the request table and slot owners; held by the
//       thread for the whole of one range read and taken afresh for the
//       next, so a poster waits for the range being read and, as the lock
//       is not fair, at most for those of the other slots waiting;
//   the serve lock - which stream is being served; held by the thread
//       around each chunk it writes and the final commit, and by a stream
//       that cancels. After a cancel returns, the thread touches that
//       stream's ring no more until the stream posts again.
//
// startCdReader and stopCdReader run once each at the program's start and
// exit (and around tests). Stopping releases both drive slots, then stops
// and joins the thread before its event goes away. The request lock lives
// as long as the process: a stream still open after stop keeps using it.

#include <cstdint>

class CDDAAudioStreamLinux;

namespace Hcy::GP {
class CriticalSection;
}

bool startCdReader();
void stopCdReader();
bool isCdReaderRunning();
// The CD streams open now (the eject refuses while there are any).
int32_t openCdStreamCount();

namespace CdReaderRequests {

constexpr int32_t kSlots = 5;
// How often a waiting open and a drive release look again.
constexpr uint32_t kPollMs = 30;
// The pause between the two wake-ups of a drive release.
constexpr uint32_t kReleaseWakeGapMs = 200;

Hcy::GP::CriticalSection& requestLock();

// A free request slot for the stream (0..4), or -1 when five are owned.
// Under the request lock: streams open on several threads at once.
int32_t acquire(CDDAAudioStreamLinux* stream);
void release(int32_t slot);

// Fills the slot's request (sectors first .. first + count - 1 of the
// stream's track on a drive slot) and wakes the thread. False, nothing
// posted, when the drive slot holds no TOC.
bool post(int32_t slot, CDDAAudioStreamLinux* stream, int32_t first, int32_t count, int32_t driveSlot);
// The slot's last request has been served (whatever its outcome).
bool isDone(int32_t slot);
// Withdraws the stream's request when it is still waiting and, when the
// thread is serving it, stops that: the stream is no longer served and its
// drive's abort flag is set. Afterwards the thread leaves the stream's ring
// alone.
void cancel(int32_t slot, CDDAAudioStreamLinux* stream);
// Any request waiting to be taken.
bool anyPending();
// For a drive release: wakes the thread twice, 200 ms apart, then polls
// every 30 ms until no request waits. Returns at once while the thread
// does not run.
void drainForRelease();

} // namespace CdReaderRequests
