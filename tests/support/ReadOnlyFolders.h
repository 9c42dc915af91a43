#pragma once
// Folders the test process cannot change, whoever it runs as: mode 0555,
// and where that does not stop the process (root ignores modes) the
// immutable attribute as well, so that no entry can be made, renamed or
// removed in them. Restored when the object goes. usable() says whether the
// folders really refuse a new file.

#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace TestSupport {

class ReadOnlyFolders {
public:
    explicit ReadOnlyFolders(std::vector<std::filesystem::path> folders) : m_folders(std::move(folders))
    {
        for (const auto& folder : m_folders)
            std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
        if (!refusesNewFile()) {
            for (const auto& folder : m_folders) setImmutable(folder, true);
            m_immutable = true;
        }
        m_usable = refusesNewFile();
    }
    ~ReadOnlyFolders()
    {
        for (const auto& folder : m_folders) {
            if (m_immutable) setImmutable(folder, false);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
        }
    }
    ReadOnlyFolders(const ReadOnlyFolders&) = delete;
    ReadOnlyFolders& operator=(const ReadOnlyFolders&) = delete;

    bool usable() const { return m_usable; }

private:
    bool refusesNewFile() const
    {
        for (const auto& folder : m_folders) {
            const auto probe = folder / ".probe";
            const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                ::unlink(probe.c_str());
                return false;
            }
        }
        return true;
    }
    static void setImmutable(const std::filesystem::path& folder, bool on)
    {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }

    std::vector<std::filesystem::path> m_folders;
    bool m_immutable = false;
    bool m_usable = false;
};

} // namespace TestSupport
