/*
 * Picks the per-user runtime folder's path and, as a separate step, creates and checks a folder.
 */
#include "libs/gp/RuntimeFolder.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace Hcy::GP {

std::string defaultRuntimeFolder()
{
    const char* xdg = ::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/sorvane";
    return "/tmp/sorvane-" + std::to_string(::geteuid());
}

bool ensurePrivateFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat reports a symlink as itself, so the directory test below rejects it.
    if (::lstat(folder.c_str(), &st) != 0) return false;
    // An existing folder of mode 0755 fails: 0755 & 077 is 055.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

} // namespace Hcy::GP
