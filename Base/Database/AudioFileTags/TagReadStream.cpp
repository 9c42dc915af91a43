/*
 * Serves TagLib's reads of an audio file from memory where it can. The constructor takes the
 * descriptor and the length once; seek only moves the position, and readBlock starts there and
 * moves it on by what it delivered. A small read goes through windowAt, which finds or loads an
 * aligned window, while a large one calls readAt directly; both end in the same pread loop.
 * Without an open file the descriptor stays -1 and the length 0, so reads come back empty.
 */
#include "Base/Database/AudioFileTags/TagReadStream.h"

#include "libs/gp/PosixIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

TagReadStream::TagReadStream(const std::string& nativePath) : m_path(nativePath)
{
    // A named pipe given the name of an audio file would hold a plain open
    // for good: only a regular file is opened, without waiting.
    const int fd = Hcy::GP::openRegularFile(nativePath.c_str(), O_RDONLY);
    if (fd < 0) return;
    struct stat st;
    // Offsets and lengths are kept in a long, as TagLib's interface has them, so a larger file is
    // not opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > LONG_MAX) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_length = long(st.st_size);
}

TagReadStream::~TagReadStream()
{
    if (m_fd >= 0) ::close(m_fd);
}

size_t TagReadStream::readAt(long offset, char* to, size_t count) const
{
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(m_fd, to + done, count - done, off_t(offset) + off_t(done));
        // An interrupted call is repeated; an error or the end of the file stops the loop with the
        // bytes read so far.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    return done;
}

const TagReadStream::Window* TagReadStream::windowAt(long offset, const char*& bytes)
{
    // Rounds down to the window's start: offset 10000 gives 10000 - 1808 = 8192.
    const long start = offset - offset % long(kWindowBytes);
    int oldest = 0;
    for (int i = 0; i < kWindows; ++i) {
        if (m_window[i].start == start) {
            m_window[i].used = ++m_clock;
            bytes = m_bytes[i];
            return &m_window[i];
        }
        // An empty window has used 0 and the clock hands out values from 1, so empty windows are
        // filled before a loaded one is replaced.
        if (m_window[i].used < m_window[oldest].used) oldest = i;
    }
    Window& w = m_window[oldest];
    const size_t want = size_t(std::min<long>(long(kWindowBytes), m_length - start));
    const size_t got = readAt(start, m_bytes[oldest], want);
    if (got == 0) {
        w = Window();
        return nullptr;
    }
    w.start = start;
    w.size = uint32_t(got);
    w.used = ++m_clock;
    bytes = m_bytes[oldest];
    return &w;
}

TagLib::ByteVector TagReadStream::readBlock(unsigned long length)
{
    if (m_fd < 0 || length == 0) return TagLib::ByteVector();
    if (m_position >= m_length) return TagLib::ByteVector();
    const size_t want = size_t(std::min<unsigned long>(length, static_cast<unsigned long>(m_length - m_position)));
    if (want > UINT_MAX) return TagLib::ByteVector();
    TagLib::ByteVector out(static_cast<unsigned int>(want), 0);
    char* to = out.data();
    size_t done = 0;
    if (want > kWindowBytes) {
        // A large block (a tag with its pictures) is read once, straight.
        done = readAt(m_position, to, want);
    } else {
        // A read may straddle two windows: 500 bytes at 8000 take 192 from the window at 0 and 308
        // from the one at 8192.
        while (done < want) {
            const long at = m_position + long(done);
            const char* bytes = nullptr;
            const Window* w = windowAt(at, bytes);
            if (!w) break;
            const size_t in = size_t(at - w->start);
            if (in >= w->size) break; // the file ended early (it shrank since the open)
            const size_t part = std::min(want - done, size_t(w->size) - in);
            std::memcpy(to + done, bytes + in, part);
            done += part;
        }
    }
    m_position += long(done);
    if (done < want) out.resize(static_cast<unsigned int>(done));
    return out;
}

void TagReadStream::seek(long offset, Position p)
{
    if (m_fd < 0) return;
    long base = 0;
    if (p == Current) base = m_position;
    else if (p == End) base = m_length;
    else if (p != Beginning) return;
    if (offset < 0 && base < -offset) return; // before the start: refused, as fseek refuses it
    m_position = base + offset;
}

void TagReadStream::writeBlock(const TagLib::ByteVector&) {}

void TagReadStream::insert(const TagLib::ByteVector&, unsigned long, unsigned long) {}

void TagReadStream::removeBlock(unsigned long, unsigned long) {}

void TagReadStream::truncate(long) {}
