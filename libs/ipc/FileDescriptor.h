#pragma once
// Owns one POSIX file descriptor and closes it when it goes, so that no path
// out of a function can forget it. Closing keeps errno, so a caller can still
// report the failure that made it give up.

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace Hcy::IPC {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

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

} // namespace Hcy::IPC
