#include "Base/Database/AudioFileTags/TagFileCopy.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace {

// Pieces in which bytes go through user space.
constexpr int64_t kCopyPiece = 64 * 1024;
// From this length on the kernel copies: below it the two seeks and the
// flush cost more than they save.
constexpr int64_t kKernelCopyFrom = 1024 * 1024;

bool copyBuffered(std::FILE* source, std::FILE* destination, int64_t count)
{
    std::vector<uint8_t> piece(size_t(std::min(count, kCopyPiece)));
    while (count > 0) {
        const size_t n = size_t(std::min<int64_t>(count, int64_t(piece.size())));
        if (std::fread(piece.data(), 1, n, source) != n || std::fwrite(piece.data(), 1, n, destination) != n)
            return false;
        count -= int64_t(n);
    }
    return true;
}

// The kernel's copy between the streams' files at their positions; the
// streams are moved past what it copied. `count` is left at what remains
// when the file systems refuse (the rest then goes through the buffer).
bool copyInKernel(std::FILE* source, std::FILE* destination, int64_t& count)
{
    if (std::fflush(destination) != 0) return false;
    off_t in = ftello(source), out = ftello(destination);
    if (in < 0 || out < 0) return false;
    bool ok = true;
    while (count > 0) {
        const ssize_t n = ::copy_file_range(fileno(source), &in, fileno(destination), &out, size_t(count), 0);
        if (n > 0) {
            count -= n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Refused between these files: the rest goes through the buffer.
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                      errno == EBADF))
            break;
        ok = false; // a read or write error, or the source ended early
        break;
    }
    // The streams' own positions follow the kernel's copy.
    return fseeko(source, in, SEEK_SET) == 0 && fseeko(destination, out, SEEK_SET) == 0 && ok;
}

} // namespace

bool copyFileBytes(std::FILE* source, std::FILE* destination, int64_t count)
{
    if (count < 0) return false;
    if (count >= kKernelCopyFrom && !copyInKernel(source, destination, count)) return false;
    return count == 0 || copyBuffered(source, destination, count);
}
