#pragma once
// Small POSIX helpers shared by the base library's platform code.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace Hcy::GP {

// Writes all `length` bytes, retrying after signals and short writes; false
// on the first error. Async-signal-safe (it calls write(2) only), so the
// crash handler may use it.
inline bool writeAll(int fd, const void* data, size_t length)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        length -= size_t(n);
    }
    return true;
}

// Reads a whole file into `text`, at most `limit` bytes (the rest is left
// unread). False, with errno from the failing call, when the file cannot be
// opened or read.
inline bool readWholeFile(const char* path, std::string& text, size_t limit = SIZE_MAX)
{
    text.clear();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[16384];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    return true;
}

} // namespace Hcy::GP
