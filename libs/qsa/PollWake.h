#pragma once
// An eventfd that wakes a device or port thread waiting in poll. Signalling
// is one non-blocking write of 8 bytes: safe on the audio thread. Included
// only by the drivers' sources that poll.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace Hcy::QSA {

class PollWake {
public:
    PollWake() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~PollWake()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    PollWake(const PollWake&) = delete;
    PollWake& operator=(const PollWake&) = delete;

    int fd() const { return m_fd; }
    void signal() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
    }
    void clear() const
    {
        uint64_t value;
        [[maybe_unused]] const ssize_t n = ::read(m_fd, &value, sizeof value);
    }

private:
    int m_fd;
};

} // namespace Hcy::QSA
