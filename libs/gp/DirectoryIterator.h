#pragma once
// Directory scan with a type filter, optional recursion and link resolution.
//
// Entries come in the order in which the file system lists them. With
// recursion the walk is depth-first and a folder is reported before its
// contents. Linux has no hidden attribute, so dot-files are reported; only
// "." and ".." are skipped. Only regular files are reported as files (named
// pipes, sockets and devices, and links to them, are skipped). An entry
// whose path is longer than the system accepts (4095 bytes, a folder's
// trailing separator included) is skipped, with a folder everything below
// it, with a warning in the log. An iterator belongs to one thread.

#include <cstdint>
#include <memory>

namespace Hcy::GP {

class FileName;
class FileType;

class DirectoryIterator {
public:
    enum Option : uint32_t {
        Recursive = 1u << 0,          // descend into sub-folders
        ResolveShortcuts = 1u << 1,   // report the targets of symbolic links
        NoUserInterface = 1u << 2,    // resolve without any user interface
    };
    // The starting folder and 99 levels of sub-folders. Folders at the last
    // level are still reported but not entered.
    static constexpr int32_t MaxDepth = 100;

    // filter: null or the Unknown type for every file and folder, the
    // Directory type for folders only, any other type for its files only.
    // Only the volume and directory of `folder` are used; nothing is read yet.
    DirectoryIterator(const FileType* filter, const FileName& folder, uint32_t options);
    ~DirectoryIterator();
    DirectoryIterator(const DirectoryIterator&) = delete;
    DirectoryIterator& operator=(const DirectoryIterator&) = delete;

    // Fills `out` with the next entry (folders as folder names with a
    // trailing separator); false when the scan is over.
    bool next(FileName& out);
    // Ends every open search; the iterator is not used afterwards.
    void close();

    int32_t depth() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Hcy::GP
