#pragma once
// The path value of the whole program. A FileName keeps its path text and
// the text split into volume, directory, name, extension and (for an item
// inside a container file) container part, with a kind and a file type.
//
// Linux rules: "/" is the only separator (a backslash is an ordinary file
// name character); a path is absolute when it starts with "/"; comparison
// is case-sensitive; there are no drive letters and no network volumes, so
// the volume of every path split from text is empty and an absolute path's
// directory starts with "/". The root "/" is a folder without parent.
// A volume (kind 3) is a name set explicitly as one (setVolume on an empty
// name, e.g. a mount point): its whole text is its volume.
// Every legal file name, including ones holding "<", ">", ":", "\" or "*",
// round-trips unchanged: a container part is never cut from plain text,
// only set through the container API (the two-argument constructor,
// setContainerPart, withContainerText).

#include "libs/gp/String.h"

#include <cstdint>
#include <memory>

namespace Hcy::GP {

class FileType;

class FileName {
public:
    enum Kind : int32_t { Empty = 0, File = 1, Folder = 2, VolumeKind = 3 };

    // Split limits: a name or extension, or one folder in the directory, of
    // 256 units or more is no legal component; a directory of 4096 units or
    // more exceeds the longest path the system accepts.
    static constexpr uint32_t MaxComponent = 255;
    static constexpr uint32_t MaxDirectory = 4095;

    FileName();
    explicit FileName(const String& path);
    // Container API: the item `containerPart` (starting with "<"; one is put
    // in front when missing) inside the container file `path`.
    FileName(const String& path, const String& containerPart);
    // kind 1: the other's path and container part as a file name, keeping
    // its type; kind 2: the other's folder as a folder name; kind 3: the
    // other's volume alone ("/" for an absolute name) as a volume name.
    FileName(const FileName& other, int32_t kind);
    FileName(const FileName& other);
    FileName& operator=(const FileName& other);
    FileName(FileName&& other) noexcept;
    FileName& operator=(FileName&& other) noexcept;
    ~FileName();

    // Container API from combined text: everything from the first "<" after
    // the last "/" is the container part. Only for texts known to carry one.
    static FileName withContainerText(const String& text);

    void clear();
    // Store and split the path (lenient); a previous container part is
    // dropped. Always true.
    bool assign(const String& path);
    // The same, answering the strict checks (the name is assigned anyway):
    // false for a file or folder without directory, a file without name, or
    // a non-file with an extension.
    bool assignChecked(const String& path);

    // Setters: build the new path from the parts and split it again; true.
    bool setDirectory(const String& folder, bool includesVolume = false);
    bool setVolume(const String& volume);
    bool setName(const String& name, bool includesExtension = false);
    bool setExtension(const String& extension, bool withDot = false);
    bool appendToFileName(const String& text, bool direct);
    bool applyTypeExtension();
    // Container API: sets the item part of a file name ("<" put in front
    // when missing; empty removes it). False (unchanged) for a name that is
    // not a file.
    bool setContainerPart(const String& containerPart);

    // Stores the type without splitting; true when it differs from before.
    bool setChild(FileType* type);
    bool setFileType(FileType* type) { return setChild(type); }

    bool isEmpty() const { return m_kind == Empty; }
    int32_t kind() const { return m_kind; }
    bool isRelative() const { return m_isRelative != 0; }
    bool isAbsolute() const;
    FileType* fileType() const { return m_fileType; }
    const FileName* shortcut() const { return m_shortcut.get(); }
    // Remembers the shortcut (link) file through which this name was reached.
    void setShortcut(const FileName& link);

    const String& fullPath() const { return m_fullPath; }
    const String& volume() const { return m_volume; }
    const String& directoryPart() const { return m_directory; }
    const String& namePart() const { return m_name; }
    const String& extension() const { return m_extension; }
    const String& containerPart() const { return m_containerPart; }

    // The folder: directory, preceded by the volume when withVolume.
    void getFullPath(String& out, bool withVolume) const;
    void getFolderPath(String& out, bool joined) const { getFullPath(out, joined); }
    // The file name: name, followed by the extension when withExtension.
    void getFullPathAlt(String& out, bool withExtension) const;
    void getFileName(String& out, bool joined) const { getFullPathAlt(out, joined); }
    String extensionWithDot(bool withDot) const;
    String fullPathWithContainerPart() const;

    // Ordinal, case-sensitive equality of path and container part.
    bool equals(const FileName& other) const;
    bool operator==(const FileName& other) const { return equals(other); }

    // The containing folder (true); false with a cleared name for an empty
    // name or the root folder, false with a copy for a volume.
    bool getParent(FileName& out) const;

    // For a file: finds the type by extension; true when it found a known,
    // unambiguous type different from the stored one (then stored).
    bool isKnownFileType();

private:
    bool split(bool lenient);
    bool rebuild(const String& path, int32_t kind);

    String m_fullPath;
    String m_volume;
    String m_directory;
    String m_name;
    String m_extension;
    String m_containerPart;
    FileType* m_fileType = nullptr;
    int32_t m_kind = Empty;
    std::unique_ptr<FileName> m_shortcut;
    uint8_t m_isRelative = 0;
};

// Walks the "/"-separated components of a path, from the start or from the
// end; runs of several "/" count as one. The component is empty once the
// path is used up.
class PathComponentIterator {
public:
    PathComponentIterator(const String& path, bool fromEnd = false);
    const String& current() const { return m_component; }
    bool atEnd() const { return m_component.empty(); }
    void next();

private:
    String m_component;
    String m_path;
    uint32_t m_position = 0;   // from the end when walking backwards
    uint8_t m_fromEnd = 0;
};

} // namespace Hcy::GP
