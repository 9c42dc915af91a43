#pragma once
// The calling thread without the capabilities that let root read and enter
// any folder (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), for as long as the
// object lives: a folder of mode 0 then refuses this thread as it refuses
// an ordinary user, so that a test run as root (CI) can show what an
// unreadable folder does. Linux keeps capabilities per thread: the rest of
// the test program keeps them, and they come back (from the permitted set,
// which is left alone) when the object goes. An ordinary user has nothing
// to lower.
//
// refuses(folder) says whether the folder really cannot be read now: a test
// skips, with the reason, when it can (a file system that ignores modes,
// or a container without the capabilities' control).

#include <filesystem>
#include <string>

#include <dirent.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TestSupport {

class WithoutFileAccessOverride {
public:
    WithoutFileAccessOverride()
    {
        if (!read(m_saved)) return;
        m_read = true;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) lowered[cap / 32].effective &= ~(1u << (cap % 32));
        m_lowered = write(lowered);
    }
    ~WithoutFileAccessOverride()
    {
        if (m_lowered) write(m_saved);
    }
    WithoutFileAccessOverride(const WithoutFileAccessOverride&) = delete;
    WithoutFileAccessOverride& operator=(const WithoutFileAccessOverride&) = delete;

    // True when `folder` cannot be listed by this thread now.
    static bool refuses(const std::filesystem::path& folder)
    {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return true;
        ::closedir(dir);
        return false;
    }
    // Why a test cannot show an unreadable folder here.
    static std::string whyNot()
    {
        return "an unreadable folder cannot be made here: this thread still reads a folder of mode 0 (the "
               "capabilities could not be lowered, or the file system ignores modes)";
    }

private:
    static bool read(__user_cap_data_struct (&data)[2])
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capget, &header, data) == 0;
    }
    static bool write(__user_cap_data_struct (&data)[2])
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capset, &header, data) == 0;
    }

    __user_cap_data_struct m_saved[2]{};
    bool m_read = false;
    bool m_lowered = false;
};

} // namespace TestSupport
