/*
 * Keeps registry keys as folders and the values of each key in one small text file inside its
 * folder. RegKeyHolder does the file work: under a FolderLock it loads the whole store, finds or
 * changes one value and, after a change, replaces the file. FileRegistryImpl holds a user key and
 * a machine key and chooses by root: 0 user, 1 machine, 2 user then machine for reads but machine
 * for writes. The Registry functions forward to one process-wide instance, while RegistryKey opens
 * a single path by flags. Store folders are looked up when a key opens, so they must be set
 * before.
 */
#include "libs/gp/Registry.h"
#include "libs/gp/PosixIo.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libs/gp/DebugOutput.h"
#include "libs/gp/LibraryLog.h"

namespace Hcy::GP {

namespace {

// ---- store folders ------------------------------------------------------------

std::mutex g_folderMutex;
// Empty stands for the default folder. g_folderMutex guards this and the two variables below.
std::string g_userStoreFolder;
std::string g_machineStoreFolder;
bool g_machineStoreReadOnly = false;

// A relative XDG_CONFIG_HOME is passed over and HOME is tried next. With neither usable the result
// is empty, which keyFolder() refuses, so no user key can be opened. Runs with g_folderMutex held
// by userStoreFolder(), so it must not take that mutex itself.
std::string defaultUserStoreFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return config;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config";
    return {};
}

// Also refused as a key name by keyFolder(): a subkey folder of this name would take the place of
// the value file.
const char* const kStoreFileName = "values.hcyreg";
// parseStore() compares the whole first line with this, so changing it makes existing stores read
// as damaged.
const char* const kStoreHeader = "HCYREG 1";

// ---- the store file -------------------------------------------------------------
//
// Text, one value per line, so that a damaged file is easy to recognise:
//   HCYREG 1
//   <type> <name, %XX-escaped> <data bytes in hex, or "-" when empty>
//   END <number of values>
// Anything that does not parse, or a missing END line (a torn file), makes
// the whole file read as empty. Such a file is never written over: before
// the key's next write (or when a writer opens the key) it is moved aside
// under a dated name and a new store is started, so that every value it
// held can still be recovered by hand. A store file that cannot be read at
// all (no permission, an I/O error) refuses writes instead.

struct StoredValue {
    // Kept as the plain number from the file, so a type this code has no name for survives a load
    // and save unchanged.
    uint32_t type = 0;
    std::vector<uint8_t> data;
};
using ValueMap = std::map<std::string, StoredValue>;

// Gives -1 for a character that is not a hex digit. Capitals are accepted too, although the writer
// uses only the small letters of kHex.
int hexNibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char kHex[] = "0123456789abcdef";

// Escapes blanks, control bytes, '%' and bytes from 0x7F up, so that a written name holds neither
// a space nor a line feed and parseStore() can split on them. "My Key" becomes "My%20Key"; a UTF-8
// letter outside ASCII is escaped byte by byte.
std::string escapeName(const std::string& name)
{
    std::string out;
    for (unsigned char c : name) {
        if (c > 0x20 && c < 0x7F && c != '%') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Reverses escapeName(). Unescaped characters are taken as they are; false for a '%' without two
// hex digits after it, when name may already hold a part of the result.
bool unescapeName(const std::string& text, std::string& name)
{
    name.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        // Both digits must exist: in "%20" the size is 3 and i is 0, so 2 is still inside; "%2" is
        // refused.
        if (i + 2 >= text.size()) return false;
        int hi = hexNibble(text[i + 1]), lo = hexNibble(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        name += char(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Reads the text strictly: one bad line refuses the whole store. On false, values may hold the
// lines read so far, which is why loadValues() clears it again.
bool parseStore(const std::string& text, ValueMap& values)
{
    values.clear();
    size_t pos = 0;
    // Hands out the next line without its line feed. A last line lacking one is not delivered, so
    // a file cut in the middle of its END line counts as torn.
    auto nextLine = [&](std::string& line) {
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) return false; // every line ends with a line feed
        line.assign(text, pos, end - pos);
        pos = end + 1;
        return true;
    };
    std::string line;
    if (!nextLine(line) || line != kStoreHeader) return false;
    while (nextLine(line)) {
        // Cannot be mistaken for a value line, since those start with a decimal type.
        if (line.compare(0, 4, "END ") == 0) {
            char* end = nullptr;
            errno = 0;
            unsigned long count = std::strtoul(line.c_str() + 4, &end, 10);
            if (errno || !end || *end || end == line.c_str() + 4) return false;
            // END must be the last line; text after it makes the store invalid.
            if (pos != text.size()) return false;
            // Also catches a name that appears twice: the second line replaces the first in the
            // map, so two such lines with "END 2" leave a size of 1.
            if (count != values.size()) return false;
            return true;
        }
        size_t a = line.find(' ');
        size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        // A value line has exactly two spaces; escaping keeps them out of the name.
        if (b == std::string::npos || line.find(' ', b + 1) != std::string::npos) return false;
        char* end = nullptr;
        errno = 0;
        std::string typeText = line.substr(0, a);
        unsigned long type = std::strtoul(typeText.c_str(), &end, 10);
        // The upper limit matters where unsigned long has 64 bits: a larger type would be cut
        // silently by the conversion to uint32_t below.
        if (errno || !end || *end || typeText.empty() || type > 0xFFFFFFFFul) return false;
        std::string name;
        // An empty name is refused here just as writeRaw() refuses to store one.
        if (!unescapeName(line.substr(a + 1, b - a - 1), name) || name.empty()) return false;
        std::string hex = line.substr(b + 1);
        StoredValue v;
        v.type = uint32_t(type);
        // The dash marks empty data, so that an empty third field can be treated as damage.
        if (hex != "-") {
            if (hex.empty() || hex.size() % 2) return false;
            v.data.reserve(hex.size() / 2);
            for (size_t i = 0; i < hex.size(); i += 2) {
                int hi = hexNibble(hex[i]), lo = hexNibble(hex[i + 1]);
                if (hi < 0 || lo < 0) return false;
                v.data.push_back(uint8_t(hi * 16 + lo));
            }
        }
        values[name] = std::move(v);
    }
    return false; // no END line: torn or truncated
}

// Writes what parseStore() reads. A value "My Key" of type 4 with bytes 10 27 00 00 gives the line
// "4 My%20Key 10270000", and with no other value the file ends in "END 1". The map is sorted, so
// the same values give the same text whatever order they were written in.
std::string formatStore(const ValueMap& values)
{
    std::string out = std::string(kStoreHeader) + "\n";
    for (const auto& [name, v] : values) {
        out += std::to_string(v.type);
        out += ' ';
        out += escapeName(name);
        out += ' ';
        if (v.data.empty()) {
            out += '-';
        } else {
            for (uint8_t byte : v.data) {
                out += kHex[byte >> 4];
                out += kHex[byte & 15];
            }
        }
        out += '\n';
    }
    out += "END " + std::to_string(values.size()) + "\n";
    return out;
}

// Replaces the store file through a locked temporary beside it. The mode
// of the file we replace is kept (a machine-wide store is readable by
// everyone); a new store is private to its owner.
bool writeStoreFile(const std::string& folder, const ValueMap& values)
{
    // Call with the folder locked for writing, and with the full set of values: whatever is not in
    // the map is gone from the file afterwards.
    const std::string target = folder + "/" + kStoreFileName;
    struct stat st;
    mode_t mode = 0600;
    // Only the permission bits are carried over. If stat fails, as it does when there is no store
    // yet, the private mode stays.
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 0777;
    return replaceFileContents(target, formatStore(values), mode);
}

// Serialises access to a key folder between threads (the mutex) and between
// processes (flock on the folder itself; a folder fd survives the rename).
std::mutex g_storeMutex;

// Holds both locks for the length of a scope. g_storeMutex is not recursive and serves all
// folders, so a thread must not create a second FolderLock, or call a method that does, while it
// has one.
class FolderLock {
public:
    // The mutex comes first, so threads of this process queue there before they reach flock.
    // Readers pass exclusive as false and share the folder with readers in other processes, though
    // not with threads in this one.
    FolderLock(const std::string& folder, bool exclusive) : m_guard(g_storeMutex)
    {
        m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd >= 0) {
            // A signal can interrupt the wait, in which case the call is repeated.
            while (::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock()
    {
        // Closing the descriptor gives up the flock. The mutex is a member and is released after
        // this body, so the next thread finds the folder lock already dropped.
        if (m_fd >= 0) ::close(m_fd);
    }
    // False when the folder could not be opened, for example because it was deleted after the key
    // was opened. Callers then give up without touching the store.
    bool ok() const { return m_fd >= 0; }

private:
    // Declared before m_fd and destroyed after the destructor body; the order of locking and
    // unlocking rests on this.
    std::lock_guard<std::mutex> m_guard;
    int m_fd = -1;
};

// To the program's log, and to the debug output as well: the registry is
// opened before the log (which reads its verbosity from it), so an error
// found at start-up would otherwise go unseen.
void reportError(const std::string& text)
{
    writeLibraryLog(kLogError, pathFromNative(text));
    writeDebugOutputNarrow("+GP.Registry", "ERROR: " + text);
}

// Missing and Damaged both load as empty, but are kept apart because a damaged file has to be
// moved away before a write.
enum class StoreState {
    Missing,    // no store yet: an empty one
    Good,
    Damaged,    // read, but not whole: reads as empty, is never written over
    Unreadable, // exists but cannot be read: reads as empty, refuses writes
};

// The values of the key's store; empty unless the store is good. errno
// tells why an unreadable store could not be read.
StoreState loadValues(const std::string& folder, ValueMap& values)
{
    // The map is cleared at the start and again after a failed parse, so a caller never sees
    // values left over from before or from half a file.
    values.clear();
    std::string text;
    if (!readWholeFile((folder + "/" + kStoreFileName).c_str(), text))
        return errno == ENOENT ? StoreState::Missing : StoreState::Unreadable;
    if (parseStore(text, values)) return StoreState::Good;
    values.clear();
    return StoreState::Damaged;
}

// "values.hcyreg.damaged-20240131-142501", with "-2", "-3", ... when a store
// was already moved aside in that second.
std::string damagedStoreName(const std::string& store, int attempt)
{
    // The clock is read again for each attempt, so the stamp may move on between two tries.
    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    // The stamp takes 15 characters and a closing zero, so 32 bytes leave room.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string name = store + ".damaged-" + stamp;
    if (attempt > 1) name += "-" + std::to_string(attempt);
    return name;
}

// A rename that fails with EEXIST instead of replacing a file. Where the
// file system cannot rename so, a hard link and an unlink do the same.
bool renameWithoutReplacing(const std::string& from, const std::string& to)
{
    // Both routes leave EEXIST in errno when the new name is taken, which is what
    // moveDamagedStoreAside() looks for to try another name.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two errors mean that this kind of rename is not supported here; other errors are real
    // failures and go back to the caller.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// Moves a damaged store aside once (the new name never replaces another
// file), private to its owner: it holds every setting. Called with the
// folder locked for writing.
bool moveDamagedStoreAside(const std::string& folder)
{
    const std::string store = folder + "/" + kStoreFileName;
    // Tries up to 99 names: the plain stamp first, then the suffixes "-2" to "-99".
    for (int attempt = 1; attempt < 100; ++attempt) {
        const std::string aside = damagedStoreName(store, attempt);
        if (!renameWithoutReplacing(store, aside)) {
            // The name is taken, so the next suffix is tried. Other errors would come back for any
            // name and end the search.
            if (errno == EEXIST) continue;
            reportError("the registry store \"" + store + "\" is damaged and could not be moved aside to \"" +
                        aside + "\" (" + std::strerror(errno) + "); it is kept and no value is written to it");
            return false;
        }
        ::chmod(aside.c_str(), 0600);
        // Makes the rename itself durable before a new store is written under the old name.
        syncParentFolder(store);
        reportError("the registry store \"" + store + "\" is damaged and could not be read whole; it was moved to \"" +
                    aside + "\" and a new store was started");
        return true;
    }
    reportError("the registry store \"" + store + "\" is damaged and no free name was found to move it aside; it is "
                "kept and no value is written to it");
    return false;
}

// Loads the store for a change. A damaged store is moved aside first (its
// values are then gone from the key, not from the disk); an unreadable one
// refuses the change. False when the change must not be written.
bool loadValuesForWrite(const std::string& folder, ValueMap& values, const std::string& refusal)
{
    // On true, values is ready to be changed: filled from a good store, or empty when the store
    // was missing or has just been moved aside. Call with the folder locked for writing, because
    // this may rename the file. The refusal text only completes the error message for an
    // unreadable store.
    switch (loadValues(folder, values)) {
    case StoreState::Missing:
    case StoreState::Good: return true;
    case StoreState::Damaged: return moveDamagedStoreAside(folder);
    case StoreState::Unreadable: break;
    }
    reportError("the registry store \"" + folder + "/" + kStoreFileName + "\" cannot be read (" +
                std::strerror(errno) + "); " + refusal);
    return false;
}

// Splits a key path at backslashes into folder components; false for a path
// that would leave the store ("..", ".", "/" in a name, empty names).
bool keyFolder(const std::string& storeFolder, const std::string& subKey, std::string& folder)
{
    // The store folder must be absolute. An empty one, as defaultUserStoreFolder() can return,
    // ends here.
    if (storeFolder.empty() || storeFolder[0] != '/') return false;
    std::vector<std::string> parts;
    size_t start = 0;
    // Uses <= so that the part after the last backslash is handled too; start passes the size once
    // that part is done. Empty parts are skipped, so a closing or doubled backslash changes
    // nothing.
    while (start <= subKey.size()) {
        size_t end = subKey.find('\\', start);
        if (end == std::string::npos) end = subKey.size();
        std::string part = subKey.substr(start, end - start);
        if (!part.empty()) {
            // An embedded zero is refused because the C file functions would stop there and use a
            // shorter path than the one checked.
            if (part == "." || part == ".." || part.find('/') != std::string::npos ||
                part.find('\0') != std::string::npos || part == kStoreFileName)
                return false;
            parts.push_back(part);
        }
        start = end + 1;
    }
    // Every key of ours lies below "Software"; its folder is the store folder.
    if (!parts.empty() && strcasecmp(parts[0].c_str(), "software") == 0)
        parts.erase(parts.begin());
    // With the store folder "/home/u/.config", the key "Software\A\B" gives "/home/u/.config/A/B".
    // Only a leading "Software" is dropped, in any letter case; other names keep theirs and are
    // case sensitive wherever the file system is.
    folder = storeFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    for (const auto& p : parts) folder += "/" + p;
    return true;
}

// Follows symbolic links, so a link to a folder counts as a folder.
bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates each missing folder from the root down, private to its owner. Expects an absolute path,
// as keyFolder() returns.
bool makeFolders(const std::string& folder)
{
    if (isDirectory(folder)) return true;
    // Starts behind the leading slash, so the first prefix is "/a" and not an empty string.
    size_t pos = 1;
    while (pos <= folder.size()) {
        size_t slash = folder.find('/', pos);
        if (slash == std::string::npos) slash = folder.size();
        std::string prefix = folder.substr(0, slash);
        // EEXIST is no failure: another process may have made the folder between the check and the
        // call. If a plain file has that name instead, the final check finds out.
        if (!isDirectory(prefix) && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        pos = slash + 1;
    }
    return isDirectory(folder);
}

// Deletes a folder with everything in it. A failure does not stop it: the rest is still removed,
// and the result is false.
bool removeTree(const std::string& path)
{
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    bool ok = true;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string child = path + "/" + name;
        struct stat st;
        // lstat does not follow links, so a link to a folder is unlinked itself and the folder it
        // points to is left alone.
        if (::lstat(child.c_str(), &st) != 0) { ok = false; continue; }
        if (S_ISDIR(st.st_mode)) ok = removeTree(child) && ok;
        else ok = (::unlink(child.c_str()) == 0) && ok;
    }
    ::closedir(dir);
    // The folder must be empty by now, so this fails too if a child could not be removed.
    return ::rmdir(path.c_str()) == 0 && ok;
}

// Stores text as UTF-16, low byte first, with a closing zero unit: "A" becomes 41 00 00 00. The
// bytes are split by hand, so the file does not depend on the machine's byte order.
std::vector<uint8_t> stringBytes(const String& value)
{
    std::vector<uint8_t> data;
    data.reserve((value.size() + 1) * 2);
    for (char16_t unit : value) {
        data.push_back(uint8_t(unit & 0xFF));
        data.push_back(uint8_t(unit >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

// The types whose data RegKeyHolder::readString() will read as text.
bool isStringType(uint32_t type)
{
    return type == uint32_t(RegistryValueType::String) || type == uint32_t(RegistryValueType::ExpandString) ||
           type == uint32_t(RegistryValueType::MultiString);
}

} // namespace

// An empty folder brings back the default. Keys already open keep the folder they were opened
// with.
void setUserStoreFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_userStoreFolder = folder;
}

// The flag is looked at when a key is opened: it refuses writing and creating below this folder
// even where the file permissions would allow them. An empty folder selects the default of
// machineStoreFolder().
void setMachineStoreFolder(const std::string& folder, bool readOnly)
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_machineStoreFolder = folder;
    g_machineStoreReadOnly = readOnly;
}

// Takes g_folderMutex, as machineStoreFolder() does, so neither may be called with that mutex
// held.
bool isMachineStoreReadOnly()
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    return g_machineStoreReadOnly;
}

// Returns a copy, so the result stays valid when another thread changes the setting.
std::string userStoreFolder()
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    return g_userStoreFolder.empty() ? defaultUserStoreFolder() : g_userStoreFolder;
}

std::string machineStoreFolder()
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    return g_machineStoreFolder.empty() ? std::string("/etc/xdg") : g_machineStoreFolder;
}

// ---- RegKeyHolder --------------------------------------------------------------

bool RegKeyHolder::open(const std::string& storeFolder, const std::string& subKey, uint32_t access)
{
    std::string folder;
    if (!keyFolder(storeFolder, subKey, folder)) return false;
    if (access & Create) {
        // Checked before makeFolders(), so that a refused open leaves no new folders behind.
        if (isMachineStoreReadOnly() && storeFolder == machineStoreFolder()) return false;
        if (!makeFolders(folder)) return false;
    } else if (!isDirectory(folder)) {
        return false;
    }
    // Replacing the store creates and renames files in the folder, so what counts is write and
    // search permission on the folder, not on the store file.
    bool writable = ::access(folder.c_str(), W_OK | X_OK) == 0;
    if (isMachineStoreReadOnly() && storeFolder == machineStoreFolder()) writable = false;
    if ((access & (Write | Create)) && !writable) return false;
    if (::access(folder.c_str(), R_OK | X_OK) != 0) return false;
    m_folder = folder;
    // Follows what was asked for, not what is possible: a key opened only for reading refuses
    // writes even in a writable folder.
    m_writable = (access & (Write | Create)) != 0;
    if (m_writable) prepareForWrites();
    return true;
}

// A writer's open clears what earlier writers left: temporaries of saves
// that were killed, and a damaged store (moved aside now, so that the
// error shows at start-up rather than at some later write).
void RegKeyHolder::prepareForWrites()
{
    FolderLock lock(m_folder, true);
    if (!lock.ok()) return;
    // Done under the exclusive lock, so a temporary that another process is still writing under
    // its own lock is not taken for a stale one.
    removeStaleTemporaries(m_folder + "/" + kStoreFileName);
    ValueMap values;
    // The result is not needed: the open succeeds either way, the key can still be read, and each
    // later write makes this check again.
    loadValuesForWrite(m_folder, values, "no value can be written to it");
}

void RegKeyHolder::close()
{
    m_folder.clear();
    m_writable = false;
}

// Loads the store anew on each call, so changes made by other processes are seen. A missing,
// damaged or unreadable store looks like a value that is not there. On false, type and data are
// left as they were.
bool RegKeyHolder::readRaw(const std::string& name, RegistryValueType& type, std::vector<uint8_t>& data) const
{
    if (!isOpen()) return false;
    FolderLock lock(m_folder, false);
    if (!lock.ok()) return false;
    ValueMap values;
    loadValues(m_folder, values);
    auto it = values.find(name);
    if (it == values.end()) return false;
    type = RegistryValueType(it->second.type);
    data = it->second.data;
    return true;
}

// Loads, changes and replaces the store under one exclusive lock. If the lock were dropped in
// between, a value written meanwhile by another process would be lost when the whole file is
// replaced.
bool RegKeyHolder::writeRaw(const std::string& name, RegistryValueType type, const std::vector<uint8_t>& data)
{
    if (!isOpen() || !m_writable || name.empty()) return false;
    FolderLock lock(m_folder, true);
    if (!lock.ok()) return false;
    ValueMap values;
    if (!loadValuesForWrite(m_folder, values, "value \"" + name + "\" not written")) return false;
    // Adds the value, or overwrites an existing one of that name along with its type.
    StoredValue& v = values[name];
    v.type = uint32_t(type);
    v.data = data;
    return writeStoreFile(m_folder, values);
}

// False also when the value did not exist, in which case the file is not rewritten. Deleting the
// last value leaves a store with a header and "END 0".
bool RegKeyHolder::deleteRaw(const std::string& name)
{
    if (!isOpen() || !m_writable) return false;
    FolderLock lock(m_folder, true);
    if (!lock.ok()) return false;
    ValueMap values;
    // A damaged store holds nothing to delete; it waits for a write.
    if (loadValues(m_folder, values) != StoreState::Good || values.erase(name) == 0) return false;
    return writeStoreFile(m_folder, values);
}

// Goes by size, not by type: any data of up to 4 bytes is read, low byte first, and missing high
// bytes count as 0. The bytes 10 27 give 0x2710, which is 10000; empty data gives 0. The output is
// set only on success.
bool RegKeyHolder::readDword(const std::string& name, uint32_t& value) const
{
    RegistryValueType type;
    std::vector<uint8_t> data;
    if (!readRaw(name, type, data) || data.size() > 4) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < data.size(); ++i) v |= uint32_t(data[i]) << (8 * i);
    value = v;
    return true;
}

// Reads up to the first zero unit, so a multi-string value gives just its first string. An odd
// last byte is ignored. The output is left alone on false, which callers with a default or a
// second key rely on.
bool RegKeyHolder::readString(const std::string& name, String& value) const
{
    RegistryValueType type;
    std::vector<uint8_t> data;
    if (!readRaw(name, type, data) || !isStringType(uint32_t(type))) return false;
    String text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t unit = char16_t(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    value = std::move(text);
    return true;
}

bool RegKeyHolder::writeDword(const std::string& name, uint32_t value)
{
    // Low byte first, as readDword() puts them together: 10000 is stored as 10 27 00 00.
    std::vector<uint8_t> data = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return writeRaw(name, RegistryValueType::Dword, data);
}

bool RegKeyHolder::writeString(const std::string& name, const String& value)
{
    return writeRaw(name, RegistryValueType::String, stringBytes(value));
}

// Removes a key below this one with all its subkeys and values.
bool RegKeyHolder::deleteSubKey(const std::string& subKey)
{
    if (!isOpen() || !m_writable) return false;
    std::string folder;
    // The subkey is resolved from this key's folder. A path that resolves to the folder itself,
    // such as an empty one or "Software" alone, is refused, or the open key would delete itself.
    if (!keyFolder(m_folder, subKey, folder) || folder == m_folder) return false;
    // The mutex keeps this process's readers and writers out of the tree while it is being
    // removed.
    std::lock_guard<std::mutex> guard(g_storeMutex);
    if (!isDirectory(folder)) return false;
    return removeTree(folder);
}

bool RegKeyHolder::flush()
{
    // Every change is already on disk (written, synced and renamed).
    return isOpen();
}

// ---- process-wide registry --------------------------------------------------------

namespace {

std::atomic<bool> g_elevationAvailable{false};
// Set by requireElevatedMachineWrites(), cleared by exitRegistryElevation() and read in
// RegistryKey::open().
std::atomic<bool> g_elevatedMachineWrites{false};

const char* const kMakerUserPath = "Software\\Halcyra\\";
const char* const kMakerMachinePath = "SOFTWARE\\Halcyra\\";

} // namespace

namespace DETAIL {

FileRegistryImpl::FileRegistryImpl() = default;

FileRegistryImpl::~FileRegistryImpl()
{
    closeKeys();
}

// The holders keep no file open between calls and changes are written at once, so nothing has to
// be saved here.
void FileRegistryImpl::closeKeys()
{
    m_userKey.reset();
    m_machineKey.reset();
    m_isOpen = false;
}

// Opens the user key for writing, creating it when needed, and the machine key as far as rights
// allow. Returns true even if neither opened: reads then give their defaults and writes return
// false.
bool FileRegistryImpl::open(const char* machineKeyName, const char* userKeyName)
{
    // Drops the keys of an earlier open first, so that a key which fails to open now does not
    // leave the old one in use.
    closeKeys();
    m_machineKeyName = machineKeyName ? machineKeyName : "";

    auto user = std::make_unique<RegKeyHolder>();
    if (user->open(userStoreFolder(), kMakerUserPath + std::string(userKeyName ? userKeyName : ""),
                   RegKeyHolder::Read | RegKeyHolder::Write | RegKeyHolder::Create))
        m_userKey = std::move(user);

    auto machine = std::make_unique<RegKeyHolder>();
    std::string machinePath = kMakerMachinePath + m_machineKeyName;
    // With machine writes disabled, no writable open is tried, so no machine folder is created
    // either.
    if (m_machineWritesDisabled) {
        m_machineReadOnly = true;
        if (machine->open(machineStoreFolder(), machinePath, RegKeyHolder::Read)) m_machineKey = std::move(machine);
    } else if (machine->open(machineStoreFolder(), machinePath,
                             RegKeyHolder::Read | RegKeyHolder::Write | RegKeyHolder::Create)) {
        m_machineReadOnly = false;
        m_machineKey = std::move(machine);
    } else {
        m_machineReadOnly = true;
        // Usual for a user without rights to the machine folder: its values can still be read if
        // the key exists. Read-only stays true even when this open fails as well.
        if (machine->open(machineStoreFolder(), machinePath, RegKeyHolder::Read)) m_machineKey = std::move(machine);
    }
    m_isOpen = true;
    return true;
}

// Fills keys in the order of searching and returns how many there are. For root 2 the user key
// comes first, so a user's value hides the machine's. A key that did not open is left out, and an
// unknown root gives 0.
int FileRegistryImpl::keysForRead(int32_t root, RegKeyHolder* keys[2])
{
    int n = 0;
    if ((root == 0 || root == 2) && m_userKey) keys[n++] = m_userKey.get();
    if ((root == 1 || root == 2) && m_machineKey) keys[n++] = m_machineKey.get();
    return n;
}

// Gives the first number found, or def with a result of false. A value that exists but is longer
// than 4 bytes counts as not found, so the search goes on to the next key.
bool FileRegistryImpl::readNumber(const char* name, int32_t def, int32_t& out, int32_t root)
{
    RegKeyHolder* keys[2];
    int n = name ? keysForRead(root, keys) : 0;
    for (int i = 0; i < n; ++i) {
        uint32_t v;
        if (keys[i]->readDword(name, v)) {
            out = int32_t(v);
            return true;
        }
    }
    out = def;
    return false;
}

bool FileRegistryImpl::readValue(const char* name, int32_t def, int32_t& out, int32_t root)
{
    return readNumber(name, def, out, root);
}

// A float is stored as the bits of a 32-bit number, which keeps it exact through writing and
// reading: 1.0 is kept as 0x3F800000. A value written as an integer is therefore not converted
// here.
bool FileRegistryImpl::readFloat(const char* name, float def, float& out, int32_t root)
{
    int32_t bits;
    if (!readNumber(name, 0, bits, root)) {
        out = def;
        return false;
    }
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

// Unlike the number reads it has no default: out is unchanged on false, and Registry::readString()
// fills it in.
bool FileRegistryImpl::readString(const char* name, String& out, int32_t root)
{
    RegKeyHolder* keys[2];
    int n = name ? keysForRead(root, keys) : 0;
    for (int i = 0; i < n; ++i)
        if (keys[i]->readString(name, out)) return true;
    return false;
}

// Leaves a note in the debug output and returns false, so that the write methods can return its
// result directly. They have checked name for null before, as the text is built from it.
bool FileRegistryImpl::elevatedWriteRefused(const char* name)
{
    writeDebugOutputNarrow("+GP.Registry",
                           std::string("machine-wide value \"") + name + "\" of \"" + m_machineKeyName +
                               "\" not written: the machine-wide registry is read-only for this user and "
                               "there is no elevation");
    return false;
}

// Root 0 writes to the user key, other roots to the machine key. Root 2 with a read-only machine
// key is refused with a note; root 1 in that case reaches the holder, which refuses because it was
// opened for reading.
bool FileRegistryImpl::writeNumber(const char* name, int32_t value, int32_t root)
{
    if (!name) return false;
    if (root == 0) return m_userKey && m_userKey->writeDword(name, uint32_t(value));
    if (root == 1 && m_machineWritesDisabled) return false;
    if (root == 2 && isMachineReadOnly()) return elevatedWriteRefused(name);
    return m_machineKey && m_machineKey->writeDword(name, uint32_t(value));
}

bool FileRegistryImpl::writeValue(const char* name, int32_t value, int32_t root)
{
    return writeNumber(name, value, root);
}

bool FileRegistryImpl::writeFloat(const char* name, float value, int32_t root)
{
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return writeNumber(name, bits, root);
}

bool FileRegistryImpl::writeString(const char* name, const String& value, int32_t root)
{
    if (!name) return false;
    if (root == 0) return m_userKey && m_userKey->writeString(name, value);
    if (root == 1 && m_machineWritesDisabled) return false;
    if (root == 2 && isMachineReadOnly()) return elevatedWriteRefused(name);
    return m_machineKey && m_machineKey->writeString(name, value);
}

// Only root 0 means the user key. Root 2 deletes from the machine key alone, so a user value of
// the same name remains and is still found by reads.
bool FileRegistryImpl::deleteValue(const char* name, int32_t root)
{
    if (!name) return false;
    RegKeyHolder* key = root == 0 ? m_userKey.get() : m_machineKey.get();
    return key && key->deleteRaw(name);
}

bool FileRegistryImpl::deleteKey(const char* subKey, int32_t root)
{
    if (!subKey) return false;
    RegKeyHolder* key = root == 0 ? m_userKey.get() : m_machineKey.get();
    return key && key->deleteSubKey(subKey);
}

bool FileRegistryImpl::queryNotSupported(void*)
{
    return false;
}

bool FileRegistryImpl::flush()
{
    bool ok = true;
    // The flush stands before "&& ok", so a failure of the first key would not keep the second
    // from being flushed.
    if (m_userKey) ok = m_userKey->flush() && ok;
    if (m_machineKey) ok = m_machineKey->flush() && ok;
    return ok;
}

bool FileRegistryImpl::isMachineReadOnly()
{
    return m_machineReadOnly;
}

void FileRegistryImpl::setMachineReadOnly()
{
    m_machineWritesDisabled = true;
}

} // namespace DETAIL

// ---- Registry functions -------------------------------------------------------------

namespace {
// Null while the registry is closed; the functions below then return false or their default.
std::unique_ptr<DETAIL::IRegistryImpl> g_registry;
String g_productKeyPath;
} // namespace

namespace Registry {

// The new instance is opened before it replaces the old one, so an earlier registry serves until
// then and is closed by the assignment. A null user key name gives the bare maker path.
bool open(const char* machineKeyName, const char* userKeyName)
{
    auto impl = std::make_unique<DETAIL::FileRegistryImpl>();
    impl->open(machineKeyName, userKeyName);
    g_registry = std::move(impl);
    g_productKeyPath = wideFromNarrow(NarrowStringRef(kMakerUserPath));
    g_productKeyPath += wideFromNarrow(NarrowStringRef(userKeyName ? userKeyName : ""));
    return true;
}

void close()
{
    if (g_registry) {
        g_registry->flush();
        g_registry.reset();
    }
    g_productKeyPath.clear();
}

String productKeyPath()
{
    return g_registry ? g_productKeyPath : String();
}

// The registry keeps ownership: the pointer ends with close() or with the next open(), so it
// should not be stored.
DETAIL::IRegistryImpl* implementation()
{
    return g_registry.get();
}

bool readNumber(const char* name, int32_t def, int32_t& out, int32_t root)
{
    if (!g_registry) { out = def; return false; }
    return g_registry->readNumber(name, def, out, root);
}

bool readValue(const char* name, int32_t def, int32_t& out, int32_t root)
{
    if (!g_registry) { out = def; return false; }
    return g_registry->readValue(name, def, out, root);
}

// Any stored number except 0 reads as true. Without a value the default passes through as 1 or 0,
// and the result tells that nothing was found.
bool readBool(const char* name, bool def, bool& out, int32_t root)
{
    int32_t v;
    bool found = readValue(name, def ? 1 : 0, v, root);
    out = v != 0;
    return found;
}

bool readFloat(const char* name, float def, float& out, int32_t root)
{
    if (!g_registry) { out = def; return false; }
    return g_registry->readFloat(name, def, out, root);
}

// Fills out with def when the value is in neither key or the registry is closed, so out is set in
// either case.
bool readString(const char* name, const String& def, String& out, int32_t root)
{
    if (g_registry && g_registry->readString(name, out, root)) return true;
    out = def;
    return false;
}

bool readString(const char* name, const char* def, String& out, int32_t root)
{
    return readString(name, def ? wideFromNarrow(NarrowStringRef(def)) : String(), out, root);
}

// For root 2 with a read-only machine key an equal machine value needs no
// write (and would otherwise ask for rights the user may not have).
bool writeNumber(const char* name, int32_t value, int32_t root)
{
    if (!g_registry) return false;
    if (root == 2 && g_registry->isMachineReadOnly()) {
        int32_t stored;
        // Asks root 1 and not root 2: a user value that happens to be equal would otherwise pass
        // for the machine value and hide a failed write.
        if (g_registry->readNumber(name, 0, stored, 1) && stored == value) return true;
    }
    return g_registry->writeNumber(name, value, root);
}

bool writeValue(const char* name, int32_t value, int32_t root)
{
    if (!g_registry) return false;
    if (root == 2 && g_registry->isMachineReadOnly()) {
        int32_t stored;
        if (g_registry->readValue(name, 0, stored, 1) && stored == value) return true;
    }
    return g_registry->writeValue(name, value, root);
}

bool writeBool(const char* name, bool value, int32_t root)
{
    if (!g_registry) return false;
    if (root == 2 && g_registry->isMachineReadOnly()) {
        int32_t stored;
        // Compared as truth values: a stored 5 already equals true and needs no write.
        if (g_registry->readValue(name, 0, stored, 1) && (stored != 0) == value) return true;
    }
    return g_registry->writeValue(name, value ? 1 : 0, root);
}

bool writeFloat(const char* name, float value, int32_t root)
{
    if (!g_registry) return false;
    if (root == 2 && g_registry->isMachineReadOnly()) {
        float stored;
        // Compares bits instead of using ==, so that 0.0 and -0.0 count as different and a NaN
        // equals the same NaN, just as they are stored.
        if (g_registry->readFloat(name, 0.0f, stored, 1) && std::memcmp(&stored, &value, sizeof value) == 0)
            return true;
    }
    return g_registry->writeFloat(name, value, root);
}

bool writeString(const char* name, const String& value, int32_t root)
{
    if (!g_registry) return false;
    if (root == 2 && g_registry->isMachineReadOnly()) {
        String stored;
        if (g_registry->readString(name, stored, 1) && stored == value) return true;
    }
    return g_registry->writeString(name, value, root);
}

bool writeString(const char* name, const char* value, int32_t root)
{
    return writeString(name, value ? wideFromNarrow(NarrowStringRef(value)) : String(), root);
}

bool deleteValue(const char* name, int32_t root)
{
    return g_registry && g_registry->deleteValue(name, root);
}

bool deleteKey(const char* subKey, int32_t root)
{
    return g_registry && g_registry->deleteKey(subKey, root);
}

void flush()
{
    if (g_registry) g_registry->flush();
}

void setMachineReadOnly()
{
    if (g_registry) g_registry->setMachineReadOnly();
}

} // namespace Registry

// ---- RegistryKey ------------------------------------------------------------------------

RegistryKey::RegistryKey() : m_creatingThread(uint64_t(::gettid())) {}

RegistryKey::~RegistryKey()
{
    close();
}

// Opens one path in the user store, the machine store or, for reading, both. Each attempt sets the
// names first; when all fail, close() clears them again, so a failed open leaves a closed key. If
// both FlagUser and FlagMachine are given, only the user store is tried.
bool RegistryKey::open(const String& path, uint32_t flags)
{
    close();
    m_flags = flags;
    // The key path names folders of the store.
    const std::string narrowPath = pathToNative(path);
    // Splits the path at its last backslash: "Software\A\B" gives the parent "Software\A" and the
    // name "B". Without a backslash the whole path is the name.
    auto setPath = [&] {
        m_path = path;
        size_t slash = path.rfind(u'\\');
        if (slash == String::npos) {
            m_parentPath.clear();
            m_keyName = path;
        } else {
            m_parentPath = String(path.substr(0, slash));
            m_keyName = String(path.substr(slash + 1));
        }
    };

    // Reading over both scopes comes before the other flags and never opens for writing, even if
    // write flags are also set.
    if ((flags & FlagRead) && (flags & FlagAllScopes)) {
        setPath();
        m_allScopes = true;
        if (!(flags & FlagNoUserScope) && m_userKey.open(userStoreFolder(), narrowPath, RegKeyHolder::Read))
            m_key = &m_userKey;
        // The machine key is opened even when the user key already serves as m_key, because
        // readString() falls back to it value by value. The test of m_key must therefore stay
        // behind the open.
        if (m_machineKey.open(machineStoreFolder(), narrowPath, RegKeyHolder::Read) && !m_key)
            m_key = &m_machineKey;
        if (m_key) return true;
        close();
        return false;
    }

    uint32_t access = RegKeyHolder::Read;
    if (flags & (FlagWrite | FlagFullAccess)) access |= RegKeyHolder::Write;
    // Elevated opens go straight to the key: there is no elevation server.
    const bool elevatedScope =
        (flags & FlagElevated) || (g_elevatedMachineWrites && (flags & (FlagWrite | FlagFullAccess)));

    if (flags & FlagUser) {
        setPath();
        if (m_single.open(userStoreFolder(), narrowPath, access)) {
            m_key = &m_single;
            m_rootIndex = 0;
            return true;
        }
    } else if (flags & FlagMachine) {
        setPath();
        m_rootIndex = 1;
        if (m_single.open(machineStoreFolder(), narrowPath, access)) {
            m_key = &m_single;
            return true;
        }
    }

    // Reached when the plain open above failed, usually because the key does not exist. Full
    // access may create it: in the user store freely, in the machine store only with an elevated
    // scope.
    if (flags & FlagFullAccess) {
        if (flags & FlagUser) {
            setPath();
            if (m_single.open(userStoreFolder(), narrowPath, access | RegKeyHolder::Create)) {
                m_key = &m_single;
                m_rootIndex = 0;
                return true;
            }
        } else if (elevatedScope) {
            setPath();
            m_rootIndex = 1;
            if (m_single.open(machineStoreFolder(), narrowPath, access | RegKeyHolder::Create)) {
                m_key = &m_single;
                return true;
            }
        }
    }
    close();
    return false;
}

// With both scopes open, a value missing from the user key is looked up in the machine key, so one
// key can give values from both.
bool RegistryKey::readString(const String& name, String& value) const
{
    const std::string narrowName = toUtf8(name);
    if (m_allScopes) {
        if (m_userKey.isOpen() && m_userKey.readString(narrowName, value)) return true;
        if (m_machineKey.isOpen() && m_machineKey.readString(narrowName, value)) return true;
        return false;
    }
    return m_key && m_key->readString(narrowName, value);
}

bool RegistryKey::writeString(const String& name, const String& value)
{
    return m_key && m_key->writeString(toUtf8(name), value);
}

// Also the reset that open() starts with and falls back to. Keys opened for both scopes are only
// read, so they need no flush.
void RegistryKey::close()
{
    if (m_key && !m_allScopes) m_key->flush();
    m_single.close();
    m_userKey.close();
    m_machineKey.close();
    // m_key points into this object's own holders and owns nothing, so clearing it is enough.
    m_key = nullptr;
    m_allScopes = false;
    m_path.clear();
    m_parentPath.clear();
    m_keyName.clear();
    m_flags = 0;
    // 3 means no root; an open key has 0 for the user store or 1 for the machine store.
    m_rootIndex = 3;
}

bool openMakerKey(RegistryKey& key, const char* subPath, uint32_t flags)
{
    String path = wideFromNarrow(NarrowStringRef(kMakerUserPath));
    if (subPath) path += wideFromNarrow(NarrowStringRef(subPath));
    return key.open(path, flags);
}

// Looks only in the user store. A missing key, a missing value and an empty string all give an
// empty result, so callers cannot tell them apart.
String readMakerString(const char* subPath, const char* name)
{
    RegistryKey key;
    String value;
    if (!name || !openMakerKey(key, subPath, RegistryKey::FlagRead | RegistryKey::FlagUser)) return {};
    if (!key.readString(wideFromNarrow(NarrowStringRef(name)), value)) return {};
    return value;
}

// There is no elevation server here; elevated opens go directly to the key
// and machine-wide writes the user may not make fail.
void initRegistryElevation()
{
    g_elevationAvailable = false;
}

void exitRegistryElevation()
{
    g_elevationAvailable = false;
    g_elevatedMachineWrites = false;
}

// From now on, opening a machine key with write or full access counts as elevated. With full
// access this lets RegistryKey::open() create a missing machine key, provided the file permissions
// allow it.
void requireElevatedMachineWrites()
{
    g_elevatedMachineWrites = true;
}

bool isRegistryElevationAvailable()
{
    return g_elevationAvailable;
}

} // namespace Hcy::GP
