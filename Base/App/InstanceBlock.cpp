#include "Base/App/InstanceBlock.h"

#include "libs/gp/DebugOutput.h"
#include "libs/gp/RuntimeFolder.h"
#include "libs/uia/WindowParams.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(std::endian::native == std::endian::little, "the block is little-endian, as this machine");

namespace {

constexpr const char* kChannel = "+App.Instance";

void logFailure(const std::string& what, const std::string& path)
{
    Hcy::GP::writeDebugOutputNarrow(kChannel, what + " " + path + ": " + std::strerror(errno));
}

// Both processes reach the flag through the shared mapping.
std::atomic_ref<uint16_t> flagOf(unsigned char* block) { return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(block)); }

// The block file must be a regular file of ours that nobody else may touch.
bool isPrivateFile(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

off_t fileSize(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

} // namespace

InstanceBlock::~InstanceBlock()
{
    if (m_view) ::munmap(m_view, kSize);
    if (m_fd >= 0) ::close(m_fd);
}

std::string InstanceBlock::defaultPath() { return Hcy::GP::defaultRuntimeFolder() + "/instance"; }

bool InstanceBlock::acquire(const std::string& path, const Hcy::GP::String& fileArgument)
{
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !Hcy::GP::ensurePrivateFolder(path.substr(0, slash))) {
        logFailure("no private folder for the instance block", path);
        return true;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        logFailure("cannot open the instance block", path);
        return true;
    }
    if (!isPrivateFile(fd)) {
        logFailure("the instance block is not a private file of ours", path);
        ::close(fd);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            logFailure("cannot lock the instance block", path);
            ::close(fd);
            return true;
        }
        // Another instance holds it. A block still being made (shorter than
        // its size) takes no deposit: mapping past the end would fault.
        if (fileSize(fd) >= off_t(kSize)) {
            void* view = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (view != MAP_FAILED) {
                depositFileArgument(static_cast<unsigned char*>(view), fileArgument);
                ::munmap(view, kSize);
            }
        }
        ::close(fd);
        return false;
    }
    m_fd = fd;
    if (fileSize(fd) != off_t(kSize) && ::ftruncate(fd, off_t(kSize)) != 0) {
        logFailure("cannot size the instance block", path);
        return true;
    }
    void* view = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        logFailure("cannot map the instance block", path);
        return true;
    }
    m_view = static_cast<unsigned char*>(view);
    writeFlag(m_view, FlagIdle);
    return true;
}

uint16_t InstanceBlock::takeRequest()
{
    if (!m_view) return 0;
    const uint16_t flag = readFlag(m_view);
    if (flag != FlagFileArgument && flag != FlagBringToFront) return 0;
    writeFlag(m_view, FlagIdle);
    return flag;
}

bool InstanceBlock::depositFileArgument(unsigned char* block, const Hcy::GP::String& argument)
{
    if (readFlag(block) != FlagIdle || argument.empty()) return false;
    char16_t text[kTextUnits] = {};
    Hcy::UIA::copyUtf16Bounded(text, argument.c_str(), kTextUnits);
    std::memcpy(block + 2, text, sizeof text);
    flagOf(block).store(FlagFileArgument, std::memory_order_release);
    return true;
}

uint16_t InstanceBlock::readFlag(const unsigned char* block)
{
    return flagOf(const_cast<unsigned char*>(block)).load(std::memory_order_acquire);
}

void InstanceBlock::writeFlag(unsigned char* block, uint16_t flag) { flagOf(block).store(flag, std::memory_order_release); }

Hcy::GP::String InstanceBlock::readText(const unsigned char* block)
{
    char16_t text[kTextUnits];
    std::memcpy(text, block + 2, sizeof text);
    size_t length = 0;
    while (length < kTextUnits && text[length] != 0) ++length;
    return Hcy::GP::String(text, length);
}
