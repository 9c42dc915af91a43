#pragma once
// Owns one socket descriptor and closes it when it goes, so that no path out
// of a function can forget it. Closing keeps errno, so a caller can still
// report the failure that made it give up.

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace Hcy::UIA::DETAIL {

class SocketDescriptor {
public:
    SocketDescriptor() = default;
    explicit SocketDescriptor(int fd) : m_fd(fd) {}
    ~SocketDescriptor() { reset(); }
    SocketDescriptor(SocketDescriptor&& other) noexcept : m_fd(other.release()) {}
    SocketDescriptor& operator=(SocketDescriptor&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    SocketDescriptor(const SocketDescriptor&) = delete;
    SocketDescriptor& operator=(const SocketDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(m_fd, -1); }

    // Closes the held descriptor (if any) and takes `fd`.
    void reset(int fd = -1)
    {
        if (m_fd >= 0) {
            const int err = errno;
            ::close(m_fd);
            errno = err;
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

} // namespace Hcy::UIA::DETAIL
