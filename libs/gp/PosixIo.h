#pragma once
// Small POSIX helpers shared by the base library's platform code.

#include <cerrno>
#include <cstddef>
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

} // namespace Hcy::GP
