/*
 * Carries out TagLib's edits directly on an open file and keeps the first error for the end.
 * Inserts and removals shift the rest of the file with moveTail, which like writeBlock puts its
 * bytes down through writeAt; a failing call passes through fail, which stores errno in m_error.
 * The length is tracked in m_length beside each write and truncation instead of being asked again.
 * The caller has to end with finish to learn the outcome, because the destructor closes the file
 * without reporting anything.
 */
#include "Base/Database/AudioFileTags/TagWriteStream.h"

#include "libs/gp/PosixIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace {

// The piece in which bytes are moved when a tag grows or shrinks: large
// enough that the calls cost little beside the copying, small enough to
// stay in the cache.
constexpr long kMovePiece = 1024 * 1024;

} // namespace

TagWriteStream::TagWriteStream(const std::string& nativePath) : m_path(nativePath)
{
    const int fd = Hcy::GP::openRegularFile(nativePath.c_str(), O_RDWR);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > LONG_MAX) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_length = long(st.st_size);
}

TagWriteStream::~TagWriteStream()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool TagWriteStream::fail()
{
    // Reads errno, so it must run right after the failing call or after errno was set by hand; EIO
    // stands in when errno is 0, since 0 in m_error means no failure.
    if (m_error == 0) m_error = errno != 0 ? errno : EIO;
    return false;
}

bool TagWriteStream::finish()
{
    if (m_fd < 0) {
        errno = m_error != 0 ? m_error : EBADF;
        return false;
    }
    // Written with pwrite, nothing waits in a buffer of ours: a close that
    // fails still says the file may not hold what was written.
    if (::close(m_fd) != 0) fail();
    // Cleared even when close failed, so the destructor does not close the same descriptor number
    // again.
    m_fd = -1;
    if (m_error != 0) {
        errno = m_error;
        return false;
    }
    return true;
}

TagLib::ByteVector TagWriteStream::readBlock(unsigned long length)
{
    if (m_fd < 0 || length == 0 || m_position >= m_length) return TagLib::ByteVector();
    const size_t want = size_t(std::min<unsigned long>(length, static_cast<unsigned long>(m_length - m_position)));
    if (want > UINT_MAX) return TagLib::ByteVector();
    TagLib::ByteVector out(static_cast<unsigned int>(want), 0);
    size_t done = 0;
    while (done < want) {
        const ssize_t got = ::pread(m_fd, out.data() + done, want - done, off_t(m_position) + off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(); // what the save writes next may rest on these bytes
        if (got <= 0) break;
        done += size_t(got);
    }
    m_position += long(done);
    if (done < want) out.resize(static_cast<unsigned int>(done));
    return out;
}

bool TagWriteStream::writeAt(long offset, const char* data, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(m_fd, data + done, count - done, off_t(offset) + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A pwrite that returns 0 sets no errno; without this an older, unrelated error would
            // be recorded.
            if (n == 0) errno = EIO;
            return fail();
        }
        done += size_t(n);
    }
    // Only a write past the end lengthens the file: with 1000 bytes, 100 written at 950 give 1050,
    // while 100 written at 200 leave 1000.
    m_length = std::max(m_length, offset + long(count));
    return true;
}

void TagWriteStream::writeBlock(const TagLib::ByteVector& data)
{
    if (m_fd < 0) return;
    if (writeAt(m_position, data.data(), data.size())) m_position += long(data.size());
}

bool TagWriteStream::moveTail(long from, long to)
{
    // Taken once before the loop, because writeAt raises m_length while a tail moves up. A move
    // down leaves m_length alone, and the caller then truncates.
    const long count = m_length - from;
    if (count <= 0 || from == to) return true;
    std::vector<char> piece(size_t(std::min(count, kMovePiece)));
    const bool up = to > from;
    for (long moved = 0; moved < count;) {
        // For a tail of 2.5 MiB moving up, the pieces start at 1.5 MiB, 0.5 MiB and 0, the last
        // one being half a piece long. Moving down they start at 0, 1 MiB and 2 MiB.
        const long n = std::min(long(piece.size()), count - moved);
        // Upwards the last piece goes first.
        const long at = up ? count - moved - n : moved;
        long got = 0;
        while (got < n) {
            const ssize_t r = ::pread(m_fd, piece.data() + got, size_t(n - got), off_t(from + at + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (r == 0) errno = EIO; // the file shrank under us
                return fail();
            }
            got += r;
        }
        if (!writeAt(to + at, piece.data(), size_t(n))) return false;
        moved += n;
    }
    return true;
}

void TagWriteStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace)
{
    if (m_fd < 0) return;
    // Larger values would turn negative in the casts to long below.
    if (start > static_cast<unsigned long>(LONG_MAX) || replace > static_cast<unsigned long>(LONG_MAX)) {
        errno = EOVERFLOW;
        fail();
        return;
    }
    const long at = long(start);
    const long size = long(data.size());
    // What lies beyond the end is not there to be replaced.
    const long replaced = std::max(0L, std::min(long(replace), m_length - at));
    // The tail has to move before the data is written, or the longer data would overwrite its
    // first bytes. Putting 300 bytes over the first 100 of a 1000-byte file moves the tail from
    // 100 to 300, and the length becomes 1200.
    if (size > replaced) {
        if (!moveTail(at + replaced, at + size)) return;
    } else if (size < replaced) {
        if (!moveTail(at + replaced, at + size)) return;
        // Cuts off the old end only after the tail was copied down: 50 bytes over 200 in a
        // 1000-byte file leave 850.
        if (::ftruncate(m_fd, off_t(m_length - (replaced - size))) != 0) {
            fail();
            return;
        }
        m_length -= replaced - size;
    }
    if (writeAt(at, data.data(), data.size())) m_position = at + size;
}

void TagWriteStream::removeBlock(unsigned long start, unsigned long length)
{
    if (m_fd < 0 || start >= static_cast<unsigned long>(m_length) || length == 0) return;
    const long at = long(start);
    // Limited to what the file holds: removing 200 bytes at 900 from 1000 takes 100, so no tail
    // moves and only the truncation remains.
    const long count = long(std::min<unsigned long>(length, static_cast<unsigned long>(m_length - at)));
    if (!moveTail(at + count, at)) return;
    if (::ftruncate(m_fd, off_t(m_length - count)) != 0) {
        fail();
        return;
    }
    m_length -= count;
}

void TagWriteStream::seek(long offset, Position p)
{
    if (m_fd < 0) return;
    long base = 0;
    if (p == Current) base = m_position;
    else if (p == End) base = m_length;
    else if (p != Beginning) return;
    if (offset < 0 && base < -offset) return;
    m_position = base + offset;
}

void TagWriteStream::truncate(long length)
{
    if (m_fd < 0 || length < 0) return;
    if (::ftruncate(m_fd, off_t(length)) != 0) {
        fail();
        return;
    }
    m_length = length;
}
