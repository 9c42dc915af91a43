#pragma once
// File-system services: single files, folders, special folders and file URLs.
//
// Every operation takes Hcy::GP::FileName values and answers with a bool (or
// 0 for a size); none throws, none logs, none passes an OS error code on.
// They keep no state of their own and may be called from any thread.
// The directory scan lives in DirectoryIterator.h, the file record in
// FileInformation.h.

#include <cstdint>
#include <functional>
#include <string>

#include "libs/gp/String.h"

namespace Hcy::GP {

class FileName;
struct FileInformation;

// ---- single files -------------------------------------------------------------
// Renames or moves a file on the same file system; an existing target is never
// replaced.
bool moveFile(const FileName& source, const FileName& target);
// Copies a file's bytes and permission bits. With failIfExists an existing
// target makes it fail; without, the target is replaced atomically (written
// beside it, flushed to disk, then renamed over it; a failure leaves the old
// target). After a failure errno holds the system's cause (ENOSPC: a full
// disk).
bool copyFile(const FileName& source, const FileName& target, bool failIfExists);
// As moveFile, but across file systems the file is copied and the source
// unlinked once the copy is complete and flushed to disk. An existing target
// is not replaced.
bool moveFileAllowCopy(const FileName& source, const FileName& target);
bool deleteFile(const FileName& file);
// Size in bytes; 0 when it cannot be found. A name with a container part
// answers the item's size inside the container.
uint64_t getFileSize(const FileName& file);
// Times, size and attribute bits of a file or folder.
bool getFileInformation(const FileName& name, FileInformation& info);
// True when the file exists (a folder name is never a file). A name with a
// container part needs the item inside the container.
bool fileExists(const FileName& file);
// For a file name with a file type: true when the file exists or could be
// created empty. Other names give false without touching the disk.
bool createEmptyFileIfMissing(const FileName& file);
// Creates the file `wanted` new and empty, never opening one that exists:
// when the name is taken (by a file, a folder or a link), "<name> (2)<ext>",
// "<name> (3)<ext>" and so on up to kMaxNumberedName in the same folder.
// `made` names the file created. False for a name that is no file, when the
// folder does not exist, or when no free name is left; `made` is then
// cleared. Creation is exclusive (O_EXCL), so two writers (threads or
// programs) naming the same file each get a file of their own.
constexpr int32_t kMaxNumberedName = 10000;
bool createNewNumberedFile(const FileName& wanted, FileName& made, uint32_t mode = 0666);

// Items inside container files are answered by the container storage, which
// registers its lookup here: true when the item exists, with its size. While
// none is registered, container items are not found.
using ContainerItemLookup = std::function<bool(const FileName& item, uint64_t& size)>;
void setContainerItemLookup(ContainerItemLookup lookup);

// ---- folders ------------------------------------------------------------------
// Tests the folder of the name (for a file name: the file's folder).
bool directoryExists(const FileName& name);
// Creates the folder of the name (not its missing parents); true when it
// exists afterwards.
bool createDirectory(const FileName& name);
// With withParents every missing folder along the path is created, from the
// root down; the first failure stops with false (folders made before stay).
bool createDirectoryPath(const FileName& name, bool withParents);
// Removes the (empty) folder of the name.
bool removeDirectory(const FileName& name);

// ---- special folders ----------------------------------------------------------
// Folder ids keep the values of the shell folder ids the program was written
// against; each maps onto the XDG layout of the user.
enum ShellFolder : int32_t {
    ShellFolderDesktop = 0x0010,          // XDG_DESKTOP_DIR, else ~/Desktop
    ShellFolderDocuments = 0x0005,        // XDG_DOCUMENTS_DIR, else ~/Documents
    ShellFolderMusic = 0x000D,            // XDG_MUSIC_DIR, else ~/Music
    ShellFolderVideos = 0x000E,           // XDG_VIDEOS_DIR, else ~/Videos
    ShellFolderAppData = 0x001A,          // $XDG_CONFIG_HOME, else ~/.config
    ShellFolderLocalAppData = 0x001C,     // $XDG_DATA_HOME, else ~/.local/share
    ShellFolderCommonAppData = 0x0023,    // <install prefix>/share
    ShellFolderPictures = 0x0027,         // XDG_PICTURES_DIR, else ~/Pictures
    ShellFolderProfile = 0x0028,          // $HOME
    ShellFolderProgramFiles = 0x0026,     // <install prefix>/lib
    ShellFolderCommonProgramFiles = 0x002B, // <install prefix>/lib
    ShellFolderCommonDocuments = 0x002E,  // <install prefix>/share (shared by all users)
};
// The install prefix holding share/ and lib/: by default the folder above the
// one holding the program file (<prefix>/bin/sorvane). Empty restores that.
void setInstallPrefix(const String& prefix);
// Fills `out` with the folder (as a folder name) and answers true; false when
// the folder is not known, leaving `out` untouched.
bool getShellFolder(int32_t folderId, FileName& out);
bool getUserProfileFolder(FileName& out);
bool getMyMusicFolder(FileName& out);
bool getMyPicturesFolder(FileName& out);
bool getMyDocumentsFolder(FileName& out);
// $TMPDIR (else /tmp) with symbolic links resolved; clears `out` first.
bool getTempFolder(FileName& out);
// Creates a new, empty, uniquely named file in `folder` (mode 0600) whose name
// starts with `prefix`; `out` names it. False when it cannot be created.
bool createTempFile(const FileName& folder, const String& prefix, FileName& out);

// Linux has no shortcut files; symbolic links take their place. Resolves the
// link at `linkPath` (following chains) into `out`: a folder as a folder name,
// anything else as a checked file name; `out.shortcut` then names the link.
// False when the path is no symbolic link or its target is gone.
// noUserInterface is accepted for callers; no resolution here shows a window.
bool resolveShortcut(const String& linkPath, FileName& out, bool noUserInterface);

// ---- file URLs ----------------------------------------------------------------
// A file URL is narrow UTF-8 text in which every byte above 127 is written as
// "%" and two upper-case hex digits and every backslash as a slash.

// In place: bytes above 127 become %XX (upper case), then "\" becomes "/".
// Everything else, blanks included, stays.
void encodeUrlBytes(std::string& url);
// url becomes the file URL of an absolute path ("file:///..." with the bytes
// a URL cannot hold percent-encoded). A path that is relative, empty, already
// a URL or too long leaves url empty (false).
bool fileUrlFromPath(const String& path, std::string& url);
std::string makeFileUrl(const String& path);
// url becomes the UTF-8 form of text, encoded; true when every byte of the
// result lies in 1-127.
bool assignUrlText(const String& text, std::string& url);
// The path of a file URL ("file:" with an empty or "localhost" host);
// percent escapes are decoded as UTF-8. False for other URLs, malformed
// escapes, an escaped slash ("%2F"), an encoded zero byte or a path of
// more than FileName::MaxDirectory (4,095) UTF-16 units.
bool pathFromFileUrl(const std::string& url, String& path);
bool fileNameFromFileUrl(const std::string& url, FileName& out);

} // namespace Hcy::GP
