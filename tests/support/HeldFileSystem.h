#pragma once
// A file system whose reads a test can hold: a slow disk or network share
// on demand. The files a test writes into `backing()` are seen read-only
// through a FUSE mount at `path()`, served by a thread of this object with
// pread on the real files (direct I/O, so every read reaches it and none
// is served from the page cache). holdNextReadOf(name) makes the next read
// of that file wait, without a reply, until the test releases it or until
// `limit` has passed (a thread the code under test waits for must not wait
// for ever); meanwhile every other request is answered as usual.
//
// Mounting needs /dev/fuse and the right to mount (root, or a user
// namespace that allows FUSE): mounted() tells, why() says what failed.
//
// The kernel's side of the protocol is <linux/fuse.h>; only what opening,
// reading and looking up plain files in one folder needs is answered, the
// rest gets ENOSYS (the kernel then stops asking for it).

#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace TestSupport {

class HeldFileSystem {
public:
    explicit HeldFileSystem(std::chrono::milliseconds limit = std::chrono::seconds(30)) : m_limit(limit)
    {
        m_device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_device < 0) {
            m_why = std::string("/dev/fuse: ") + std::strerror(errno);
            return;
        }
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            m_why = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        const std::string options = "fd=" + std::to_string(m_device) + ",rootmode=40000,user_id=" +
                                    std::to_string(::getuid()) + ",group_id=" + std::to_string(::getgid());
        if (::mount("sorvane-held", m_point.path().c_str(), "fuse.sorvane-held", MS_NOSUID | MS_NODEV,
                    options.c_str()) != 0) {
            m_why = std::string("mount: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
        m_server = std::thread([this] { serve(); });
    }
    ~HeldFileSystem()
    {
        release();
        if (m_mounted) ::umount2(m_point.path().c_str(), MNT_DETACH);
        if (m_wake[1] >= 0) {
            const char stop = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &stop, 1);
        }
        if (m_server.joinable()) m_server.join();
        for (const auto& [handle, fd] : m_open) ::close(fd);
        for (int fd : {m_wake[0], m_wake[1], m_device})
            if (fd >= 0) ::close(fd);
    }
    HeldFileSystem(const HeldFileSystem&) = delete;
    HeldFileSystem& operator=(const HeldFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }
    // Where the files are written, and where the code under test reads them.
    const std::filesystem::path& backing() const { return m_backing.path(); }
    const std::filesystem::path& path() const { return m_point.path(); }

    // The next read of the file `name` (in path()) gets no answer until
    // release or the limit.
    void holdNextReadOf(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_holdName = name;
    }
    // True once a read is held.
    bool waitHeld(std::chrono::milliseconds within = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, within, [&] { return m_held.has_value(); });
    }
    bool isHolding()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_held.has_value();
    }
    // Answers the held read (if any) and holds nothing more.
    void release()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_holdName.reset();
        answerHeld();
    }

private:
    struct HeldRead {
        uint64_t unique = 0;
        uint64_t handle = 0;
        uint64_t offset = 0;
        uint32_t size = 0;
        std::chrono::steady_clock::time_point deadline;
    };

    void serve()
    {
        std::vector<char> buffer(kMaxWrite + 4096);
        for (;;) {
            int timeout = -1;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                if (m_held) {
                    const auto left = m_held->deadline - std::chrono::steady_clock::now();
                    timeout = int(std::max<int64_t>(
                        0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1));
                }
            }
            pollfd fds[2] = {{m_device, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            const int ready = ::poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
            if (ready == 0) {
                // The limit passed: the reader goes on.
                std::lock_guard<std::mutex> hold(m_lock);
                answerHeld();
                continue;
            }
            if ((fds[0].revents & POLLIN) == 0) {
                if (fds[0].revents & (POLLERR | POLLHUP)) return;
                continue;
            }
            const ssize_t n = ::read(m_device, buffer.data(), buffer.size());
            if (n < 0) {
                // ENOENT: the request was interrupted before it was read.
                if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;
                return; // ENODEV: unmounted
            }
            if (size_t(n) < sizeof(fuse_in_header)) continue;
            fuse_in_header in;
            std::memcpy(&in, buffer.data(), sizeof in);
            handle(in, buffer.data() + sizeof in, size_t(n) - sizeof in);
        }
    }

    void handle(const fuse_in_header& in, const char* body, size_t bodySize)
    {
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in request{};
            std::memcpy(&request, body, std::min(bodySize, sizeof request));
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = FUSE_KERNEL_MINOR_VERSION;
            out.max_readahead = request.max_readahead;
            out.max_write = kMaxWrite;
            out.time_gran = 1;
            out.max_background = 16;
            out.congestion_threshold = 12;
            reply(in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_LOOKUP: {
            const std::string name(body, strnlen(body, bodySize));
            fuse_entry_out out{};
            if (in.nodeid != FUSE_ROOT_ID || !attributesOf(name, out.attr)) {
                reply(in.unique, -ENOENT, nullptr, 0);
                return;
            }
            out.nodeid = out.attr.ino;
            out.generation = 1;
            reply(in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_GETATTR: {
            fuse_attr_out out{};
            if (!attributesOf(in.nodeid, out.attr)) {
                reply(in.unique, -ENOENT, nullptr, 0);
                return;
            }
            reply(in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_OPEN: {
            fuse_open_in request{};
            std::memcpy(&request, body, std::min(bodySize, sizeof request));
            if ((request.flags & O_ACCMODE) != O_RDONLY) {
                reply(in.unique, -EROFS, nullptr, 0);
                return;
            }
            const std::optional<std::string> name = nameOf(in.nodeid);
            const int fd = name ? ::open((backing() / *name).c_str(), O_RDONLY | O_CLOEXEC) : -1;
            if (fd < 0) {
                reply(in.unique, -ENOENT, nullptr, 0);
                return;
            }
            fuse_open_out out{};
            {
                std::lock_guard<std::mutex> hold(m_lock);
                out.fh = ++m_lastHandle;
                m_open[out.fh] = fd;
                m_openNames[out.fh] = *name;
            }
            out.open_flags = FOPEN_DIRECT_IO;
            reply(in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_READ: {
            fuse_read_in request{};
            std::memcpy(&request, body, std::min(bodySize, sizeof request));
            std::lock_guard<std::mutex> hold(m_lock);
            const auto named = m_openNames.find(request.fh);
            if (!m_held && m_holdName && named != m_openNames.end() && named->second == *m_holdName) {
                m_holdName.reset();
                m_held = HeldRead{in.unique, request.fh, request.offset, request.size,
                                  std::chrono::steady_clock::now() + m_limit};
                m_changed.notify_all();
                return;
            }
            answerRead(in.unique, request.fh, request.offset, request.size);
            return;
        }
        case FUSE_RELEASE: {
            fuse_release_in request{};
            std::memcpy(&request, body, std::min(bodySize, sizeof request));
            {
                std::lock_guard<std::mutex> hold(m_lock);
                if (const auto it = m_open.find(request.fh); it != m_open.end()) {
                    ::close(it->second);
                    m_open.erase(it);
                }
                m_openNames.erase(request.fh);
            }
            reply(in.unique, 0, nullptr, 0);
            return;
        }
        case FUSE_OPENDIR: {
            fuse_open_out out{};
            reply(in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_READDIR:
            // Nothing is listed: the tests name their files.
        case FUSE_RELEASEDIR:
        case FUSE_FLUSH:
            reply(in.unique, 0, nullptr, 0);
            return;
        case FUSE_STATFS: {
            fuse_statfs_out out{};
            out.st.bsize = 4096;
            out.st.frsize = 4096;
            out.st.namelen = 255;
            reply(in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            return; // no answer is expected
        default:
            reply(in.unique, -ENOSYS, nullptr, 0);
            return;
        }
    }

    // Under m_lock.
    void answerHeld()
    {
        if (!m_held) return;
        const HeldRead held = *m_held;
        m_held.reset();
        answerRead(held.unique, held.handle, held.offset, held.size);
    }

    // Under m_lock.
    void answerRead(uint64_t unique, uint64_t handle, uint64_t offset, uint32_t size)
    {
        const auto it = m_open.find(handle);
        if (it == m_open.end()) {
            reply(unique, -EBADF, nullptr, 0);
            return;
        }
        std::vector<char> data(size);
        const ssize_t got = ::pread(it->second, data.data(), size, off_t(offset));
        if (got < 0)
            reply(unique, -errno, nullptr, 0);
        else
            reply(unique, 0, data.data(), size_t(got));
    }

    void reply(uint64_t unique, int32_t error, const void* body, size_t size)
    {
        fuse_out_header out{};
        out.len = uint32_t(sizeof out + size);
        out.error = error;
        out.unique = unique;
        iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(body), size}};
        // ENOENT: the request was interrupted and is no longer awaited.
        [[maybe_unused]] const ssize_t n = ::writev(m_device, parts, size ? 2 : 1);
    }

    // Node 1 is the folder, node 2 + i the i-th name looked up.
    bool attributesOf(const std::string& name, fuse_attr& attr)
    {
        if (name.empty() || name.find('/') != std::string::npos) return false;
        struct stat st {};
        if (::lstat((backing() / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        uint64_t node = 0;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            auto [it, added] = m_nodes.emplace(name, m_nodes.size() + 2);
            node = it->second;
        }
        fill(attr, st, node);
        return true;
    }
    bool attributesOf(uint64_t node, fuse_attr& attr)
    {
        if (node == FUSE_ROOT_ID) {
            struct stat st {};
            if (::stat(backing().c_str(), &st) != 0) return false;
            fill(attr, st, node);
            attr.mode = S_IFDIR | 0555;
            return true;
        }
        const std::optional<std::string> name = nameOf(node);
        return name && attributesOf(*name, attr);
    }
    std::optional<std::string> nameOf(uint64_t node)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const auto& [name, id] : m_nodes)
            if (id == node) return name;
        return std::nullopt;
    }
    static void fill(fuse_attr& attr, const struct stat& st, uint64_t node)
    {
        attr.ino = node;
        attr.size = uint64_t(st.st_size);
        attr.blocks = uint64_t(st.st_blocks);
        attr.atime = uint64_t(st.st_atim.tv_sec);
        attr.mtime = uint64_t(st.st_mtim.tv_sec);
        attr.ctime = uint64_t(st.st_ctim.tv_sec);
        attr.atimensec = uint32_t(st.st_atim.tv_nsec);
        attr.mtimensec = uint32_t(st.st_mtim.tv_nsec);
        attr.ctimensec = uint32_t(st.st_ctim.tv_nsec);
        attr.mode = (st.st_mode & ~0777u) | 0444u;
        attr.nlink = 1;
        attr.uid = st.st_uid;
        attr.gid = st.st_gid;
        attr.blksize = 4096;
    }

    static constexpr uint32_t kMaxWrite = 128 * 1024;

    // First: the folders outlive the mount and its server.
    TempDir m_backing;
    TempDir m_point;
    const std::chrono::milliseconds m_limit;
    int m_device = -1;
    int m_wake[2] = {-1, -1};
    bool m_mounted = false;
    std::string m_why;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, uint64_t> m_nodes;
    std::map<uint64_t, int> m_open;
    std::map<uint64_t, std::string> m_openNames;
    uint64_t m_lastHandle = 0;
    std::optional<std::string> m_holdName;
    std::optional<HeldRead> m_held;

    std::thread m_server;
};

} // namespace TestSupport
