#include "Base/App/InstanceBlock.h"

#include "libs/gp/DebugOutput.h"
#include "libs/gp/RuntimeFolder.h"
#include "libs/uia/WindowParams.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(std::endian::native == std::endian::little, "the block is little-endian, as this machine");

namespace {

constexpr const char* kChannel = "+App.Instance";

// Said on standard error (the log is not open yet when the block is taken);
// the text is kept for the caller.
std::string logFailure(const std::string& what, const std::string& path, int error = errno)
{
    const std::string text = what + " " + path + ": " + std::strerror(error);
    Hcy::GP::writeDebugOutputNarrow(kChannel, text);
    return text;
}

std::mutex g_reserverLock;
InstanceBlock::SpaceReserver g_reserver;

// The block's bytes taken on the disk now, so that no write into the
// mapping can find a page the file system cannot back. An error number.
int reserveSpace(int fd)
{
    InstanceBlock::SpaceReserver reserver;
    {
        std::lock_guard<std::mutex> hold(g_reserverLock);
        reserver = g_reserver;
    }
    if (reserver) return reserver(fd, off_t(InstanceBlock::kSize));
    return ::posix_fallocate(fd, 0, off_t(InstanceBlock::kSize));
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

void InstanceBlock::setSpaceReserver(SpaceReserver reserver)
{
    std::lock_guard<std::mutex> hold(g_reserverLock);
    g_reserver = std::move(reserver);
}

bool InstanceBlock::acquire(const std::string& path, const Hcy::GP::String& fileArgument)
{
    m_handOver = HandOver::NotAsked;
    m_setupFailure.clear();
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !Hcy::GP::ensurePrivateFolder(path.substr(0, slash))) {
        m_setupFailure = logFailure("no private folder for the instance block", path);
        return true;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_setupFailure = logFailure("cannot open the instance block", path);
        return true;
    }
    if (!isPrivateFile(fd)) {
        m_setupFailure = logFailure("the instance block is not a private file of ours", path);
        ::close(fd);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            m_setupFailure = logFailure("cannot lock the instance block", path);
            ::close(fd);
            return true;
        }
        // Another instance holds it. A block still being made (shorter than
        // its size) takes no deposit: mapping past the end would fault. The
        // bytes are reserved here too (a no-op when the first has them): a
        // block left sparse by a first instance that found no room would
        // fault in this process's write.
        m_handOver = HandOver::Unreachable;
        if (fileArgument.size() >= kTextUnits) {
            // Cut to the block's 259 units it would name another file.
            m_handOver = HandOver::TooLong;
        } else if (fileSize(fd) >= off_t(kSize) && reserveSpace(fd) == 0) {
            void* view = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (view != MAP_FAILED) {
                unsigned char* block = static_cast<unsigned char*>(view);
                if (!fileArgument.empty()) {
                    m_handOver = depositFileArgument(block, fileArgument) ? HandOver::FileDeposited : HandOver::Busy;
                } else {
                    // Without a file the start still asks for the window:
                    // a request already waiting (1 or 3) brings it forward
                    // as well.
                    uint16_t idle = FlagIdle;
                    flagOf(block).compare_exchange_strong(idle, FlagBringToFront, std::memory_order_acq_rel);
                    m_handOver = HandOver::FrontRequested;
                }
                ::munmap(view, kSize);
            }
        }
        ::close(fd);
        return false;
    }
    m_fd = fd;
    // The bytes first, then the size: posix_fallocate grows the file only
    // when it could reserve them, so a second instance never finds a full
    // size over pages nobody can write.
    if (const int error = reserveSpace(fd); error != 0) {
        m_setupFailure = logFailure("no room for the instance block", path, error);
        // A block of a full size left by an earlier run may be sparse: made
        // empty, it takes no deposit (a second instance's write would fault).
        if (::ftruncate(fd, 0) != 0) logFailure("cannot empty the instance block", path);
        return true;
    }
    if (fileSize(fd) != off_t(kSize) && ::ftruncate(fd, off_t(kSize)) != 0) {
        m_setupFailure = logFailure("cannot size the instance block", path);
        return true;
    }
    void* view = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        m_setupFailure = logFailure("cannot map the instance block", path);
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
