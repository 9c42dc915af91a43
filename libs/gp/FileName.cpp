/*
 * Keeps a path as one full text together with the parts cut from it. split() derives the parts,
 * and the setters that change the path go the other way: they join the stored parts with the new
 * one and hand the text to rebuild(), which splits it again. For files and folders the directory
 * takes in the whole leading path, so m_volume holds text only for a volume. A split drops the
 * remembered link, so setShortcut() has to follow changes to the path. PathComponentIterator
 * stands apart and walks the components of a path text from either end.
 */
#include "libs/gp/FileName.h"

#include "libs/gp/FileType.h"

#include <string_view>

namespace Hcy::GP {

namespace {

constexpr char16_t kSeparator = u'/';

// Puts a volume (a mount point, or the root) in front of the rest of a
// path with exactly one separator between them.
String joinVolume(const String& volume, const String& rest)
{
    if (volume.empty()) return rest;
    if (rest.empty()) return volume;
    // Trailing separators go first, so the root "/" shrinks to nothing and gets its one separator
    // back: "/" and "a/" give "/a/", while "/mnt/" and "/a" give "/mnt/a".
    String v = volume;
    while (!v.empty() && v.back() == kSeparator) v.pop_back();
    if (rest.front() != kSeparator) v.push_back(kSeparator);
    v += rest;
    return v;
}

// Lengths count UTF-16 units. The run restarts at a separator, so MaxComponent limits a single
// folder name and MaxDirectory the whole text, separators included.
bool componentsFit(const String& directory)
{
    if (directory.size() > FileName::MaxDirectory) return false;
    size_t run = 0;
    for (char16_t c : directory) {
        if (c == kSeparator) run = 0;
        else if (++run > FileName::MaxComponent) return false;
    }
    return true;
}

} // namespace

// ---- life cycle ------------------------------------------------------------

FileName::FileName() = default;

FileName::FileName(const String& path)
{
    assign(path);
}

FileName::FileName(const String& path, const String& containerPart)
{
    assign(path);
    setContainerPart(containerPart);
}

// Reads another name as the given kind. File keeps the whole text, Folder keeps the leading
// folders, and VolumeKind falls back to the root "/" for an absolute path that carries no volume.
// Where there is nothing to take, as with the folder of a bare "x.wav", the result stays Empty.
FileName::FileName(const FileName& other, int32_t kind)
{
    switch (kind) {
    case File:
        m_fullPath = other.m_fullPath;
        m_kind = other.m_fullPath.empty() ? Empty : File;
        split(true);
        if (m_kind == File) m_containerPart = other.m_containerPart;
        m_fileType = other.m_fileType;
        break;
    case Folder: {
        String folder;
        other.getFullPath(folder, true);
        setDirectory(folder, true);
        break;
    }
    case VolumeKind: {
        String volume = other.m_volume;
        if (volume.empty() && other.isAbsolute()) volume = String(u"/");
        if (!volume.empty()) setVolume(volume);
        break;
    }
    default:
        break;
    }
}

// The link is copied in depth, including a link of its own, because m_shortcut has a single owner.
FileName::FileName(const FileName& other)
    : m_fullPath(other.m_fullPath),
      m_volume(other.m_volume),
      m_directory(other.m_directory),
      m_name(other.m_name),
      m_extension(other.m_extension),
      m_containerPart(other.m_containerPart),
      m_fileType(other.m_fileType),
      m_kind(other.m_kind),
      m_shortcut(other.m_shortcut ? std::make_unique<FileName>(*other.m_shortcut) : nullptr),
      m_isRelative(other.m_isRelative)
{
}

FileName& FileName::operator=(const FileName& other)
{
    if (this == &other) return *this;
    m_shortcut.reset();
    m_fullPath = other.m_fullPath;
    m_volume = other.m_volume;
    m_directory = other.m_directory;
    m_name = other.m_name;
    m_extension = other.m_extension;
    m_containerPart = other.m_containerPart;
    m_fileType = other.m_fileType;
    m_kind = other.m_kind;
    if (other.m_shortcut) m_shortcut = std::make_unique<FileName>(*other.m_shortcut);
    m_isRelative = other.m_isRelative;
    return *this;
}

// A moved-from name may keep a kind that no longer matches its texts, so clear() or assign() it
// before reading it again.
FileName::FileName(FileName&& other) noexcept = default;
FileName& FileName::operator=(FileName&& other) noexcept = default;
FileName::~FileName() = default;

// Only a "<" after the last separator starts the container part: "/a/b.wav<1>" becomes the path
// "/a/b.wav" and the part "<1>", while "/a<b/c.wav" stays one path.
FileName FileName::withContainerText(const String& text)
{
    size_t slash = text.rfind(kSeparator);
    size_t from = slash == String::npos ? 0 : slash + 1;
    size_t lt = text.find(u'<', from);
    if (lt == String::npos) return FileName(text);
    return FileName(String(text.substr(0, lt)), String(text.substr(lt)));
}

void FileName::clear()
{
    m_fullPath.clear();
    m_volume.clear();
    m_directory.clear();
    m_name.clear();
    m_extension.clear();
    m_containerPart.clear();
    m_kind = Empty;
    m_fileType = nullptr;
    m_isRelative = 0;
    m_shortcut.reset();
}

// Drops the verdict of assignChecked(), so a relative "x.wav" is accepted here and only the strict
// call answers false for it. The name is filled in the same way by both.
bool FileName::assign(const String& path)
{
    assignChecked(path);
    return true;
}

bool FileName::assignChecked(const String& path)
{
    // A new path has its own container part and type (none yet): keeping
    // the previous name's would describe a file this is not.
    m_kind = Empty;
    m_containerPart.clear();
    m_fileType = nullptr;
    m_fullPath = path;
    return split(false);
}

// ---- splitting -------------------------------------------------------------

bool FileName::split(bool lenient)
{
    m_shortcut.reset();
    if (m_fullPath.empty()) {
        m_kind = Empty;
        m_volume.clear();
        m_directory.clear();
        m_name.clear();
        m_extension.clear();
        m_containerPart.clear();
        m_isRelative = 0;
        return true;
    }
    // Has to come before the separator search, which would cut "/mnt/usb" into the folder "/mnt/"
    // and the name "usb".
    if (m_kind == VolumeKind) {
        // A volume is named by its whole text (a mount point or the root).
        m_volume = m_fullPath;
        m_directory.clear();
        m_name.clear();
        m_extension.clear();
        m_containerPart.clear();
        m_isRelative = 0;
        m_fileType = FileType::byIndex(FileType::Volume);
        return true;
    }

    // Without the closing separator the last folder of "/a/b" would be taken for a file name.
    if (m_kind == Folder && m_fullPath.back() != kSeparator) m_fullPath.push_back(kSeparator);

    m_volume.clear();
    const size_t slash = m_fullPath.rfind(kSeparator);
    // restStart is also the directory's length, its separator included. In "/a/b.wav" the last
    // slash is at 2, so the directory is the first 3 characters, the name "b" and the extension
    // ".wav", dot included.
    const size_t restStart = slash == String::npos ? 0 : slash + 1;
    m_directory.assign(m_fullPath, 0, restStart);
    const size_t dot = m_fullPath.rfind(u'.');
    // A dot before restStart belongs to a folder: in "/a.b/c" the dot is at 2 and the name starts
    // at 5, so there is no extension.
    if (dot != String::npos && dot >= restStart) {
        m_name.assign(m_fullPath, restStart, dot - restStart);
        m_extension.assign(m_fullPath, dot, String::npos);
    } else {
        m_name.assign(m_fullPath, restStart, String::npos);
        m_extension.clear();
    }
    // One part over its limit empties all three instead of being cut short. A path given through
    // assign() then stays of kind Empty, although m_fullPath still holds the text.
    if (m_name.size() > MaxComponent || m_extension.size() > MaxComponent || !componentsFit(m_directory)) {
        m_directory.clear();
        m_name.clear();
        m_extension.clear();
    }
    if (m_name.empty() && !m_extension.empty()) {
        // ".profile": a leading dot with no other dot names the file.
        m_name.swap(m_extension);
    }

    // The kind is derived only when the caller left it open; rebuild() passes the one it wants.
    // This follows the swap above so that ".profile" counts as a file.
    if (m_kind == Empty) {
        if (!m_name.empty()) m_kind = File;
        else if (!m_directory.empty()) m_kind = Folder;
        else if (!m_volume.empty()) m_kind = VolumeKind;
    }

    m_isRelative = 0;
    switch (m_kind) {
    case Folder:
        m_containerPart.clear();
        m_fileType = FileType::byIndex(FileType::Directory);
        break;
    // A file's type and container part are left alone, which lets them survive a rename or a
    // change of folder.
    case File:
        m_isRelative = (!m_directory.empty() && m_directory.front() == kSeparator) ? 0 : 1;
        break;
    default:
        m_containerPart.clear();
        break;
    }

    if (lenient) return true;
    // By now the parts and the kind are set, so the strict checks change nothing but the answer.
    if ((m_kind == File || m_kind == Folder) && m_directory.empty()) return false;
    if (m_kind == File && m_name.empty()) return false;
    if (m_kind != File && !m_extension.empty()) return false;
    return true;
}

bool FileName::rebuild(const String& path, int32_t kind)
{
    m_fullPath = path;
    m_kind = kind;
    split(true);
    return true;
}

// ---- setters ---------------------------------------------------------------

bool FileName::setDirectory(const String& folder, bool includesVolume)
{
    int32_t kind = m_kind;
    // A file keeps its name and extension under the new folder; an empty name or a volume turns
    // into a folder. For the volume "/mnt/usb", the folder "b" without includesVolume gives
    // "/mnt/usb/b/".
    if (kind == Empty || kind == VolumeKind) kind = Folder;
    String normalised = folder;
    // An empty folder gets no separator, since that would turn the relative "x.wav" into "/x.wav"
    // in the root.
    if (!normalised.empty() && normalised.back() != kSeparator) normalised.push_back(kSeparator);
    String path = includesVolume ? normalised : joinVolume(m_volume, normalised);
    path += m_name;
    path += m_extension;
    return rebuild(path, kind);
}

bool FileName::setVolume(const String& volume)
{
    // A volume is replaced outright because its other parts are empty. For a file the text goes in
    // front of the directory: "/mnt/usb" on "/a/x.wav" gives "/mnt/usb/a/x.wav".
    int32_t kind = m_kind == Empty ? VolumeKind : m_kind;
    String rest = m_directory;
    rest += m_name;
    rest += m_extension;
    return rebuild(joinVolume(volume, rest), kind);
}

bool FileName::setName(const String& name, bool includesExtension)
{
    String rest = m_directory;
    rest += name;
    if (!includesExtension) rest += m_extension;
    // The result is a file, and split() leaves a file's type untouched, so the Directory or Volume
    // type has to be dropped here.
    if (m_kind == Folder || m_kind == VolumeKind) m_fileType = nullptr;
    return rebuild(joinVolume(m_volume, rest), File);
}

// withDot says that the text brings its own dot. The file type is not looked up again;
// isKnownFileType() does that.
bool FileName::setExtension(const String& extension, bool withDot)
{
    String rest = m_directory;
    rest += m_name;
    if (!withDot) rest.push_back(u'.');
    rest += extension;
    return rebuild(joinVolume(m_volume, rest), m_kind);
}

bool FileName::appendToFileName(const String& text, bool direct)
{
    String whole = m_name;
    whole += m_extension;
    if (!direct) whole.push_back(u'.');
    whole += text;
    // The old extension is already part of the text, so it is passed as complete. "x.wav" with
    // "bak" becomes "x.wav.bak", whose name is then "x.wav" and whose extension is ".bak".
    return setName(whole, true);
}

bool FileName::applyTypeExtension()
{
    FileType* type = FileType::orDefault(m_fileType);
    String extension = type ? type->extensionAt(0) : String(u"*");
    setExtension(extension, false);
    return true;
}

bool FileName::setContainerPart(const String& containerPart)
{
    // Only files have a container part. It is stored with a leading "<", so that
    // fullPathWithContainerPart() can append it directly to the path.
    if (m_kind != File) return false;
    if (containerPart.empty()) {
        m_containerPart.clear();
    } else if (containerPart.front() == u'<') {
        m_containerPart = containerPart;
    } else {
        m_containerPart = String(u"<") + containerPart;
    }
    return true;
}

bool FileName::setChild(FileType* type)
{
    bool changed = type != m_fileType;
    m_fileType = type;
    return changed;
}

void FileName::setShortcut(const FileName& link)
{
    // The copy is made before the old link is released, so the argument may be the link already
    // held.
    m_shortcut = std::make_unique<FileName>(link);
}

// ---- queries ---------------------------------------------------------------

bool FileName::isAbsolute() const
{
    const String& text = m_kind == VolumeKind ? m_volume : m_fullPath;
    return !text.empty() && text.front() == kSeparator;
}

// Gives the folder part only, without the file name: "/a/x.wav" yields "/a/".
void FileName::getFullPath(String& out, bool withVolume) const
{
    out = withVolume ? joinVolume(m_volume, m_directory) : m_directory;
}

void FileName::getFullPathAlt(String& out, bool withExtension) const
{
    out = m_name;
    if (withExtension) out += m_extension;
}

String FileName::extensionWithDot(bool withDot) const
{
    if (withDot || m_extension.empty()) return m_extension;
    return String(m_extension.substr(1));
}

String FileName::fullPathWithContainerPart() const
{
    return m_fullPath + m_containerPart;
}

// Compares the texts as written and ignores kind, type and link. The folder "/a/" therefore
// differs from the volume "/a".
bool FileName::equals(const FileName& other) const
{
    return m_containerPart == other.m_containerPart && m_fullPath == other.m_fullPath;
}

bool FileName::getParent(FileName& out) const
{
    // The work is done on a copy because out is cleared or overwritten along the way.
    if (&out == this) {
        FileName copy(*this);
        return copy.getParent(out);
    }
    switch (m_kind) {
    case File: {
        String folder;
        getFullPath(folder, true);
        // setDirectory() keeps an existing name and kind, so a file left in out would end up in
        // the parent folder instead of the folder itself.
        out.clear();
        // A bare "x.wav" names no folder: no parent to answer.
        if (folder.empty()) return false;
        out.setDirectory(folder, true);
        return true;
    }
    case VolumeKind:
        out = *this;
        return false;
    case Folder: {
        String folder;
        getFullPath(folder, true);
        out.clear();
        if (folder.size() < 2) return false;   // the root "/"
        // The search starts before the closing separator: "/a/b/" has 5 characters, the search
        // from 3 finds the slash at 2, and the parent is "/a/". A relative "a/" has no earlier
        // slash and no parent.
        size_t before = folder.rfind(kSeparator, folder.size() - 2);
        if (before == String::npos) return false;
        out.setDirectory(String(folder.substr(0, before + 1)), true);
        return true;
    }
    default:
        out.clear();
        return false;
    }
}

// Looks the type up by extension and stores it. True means that the type changed, so a second call
// answers false; callers that need the type read it afterwards. An extension of just "." is not
// looked up.
bool FileName::isKnownFileType()
{
    if (m_kind != File || m_extension.size() < 2) return false;
    FileType* type = FileType::byExtension(std::u16string_view(m_extension).substr(1));
    if (!type || type == FileType::byIndex(FileType::Unknown) || type == m_fileType) return false;
    m_fileType = type;
    return true;
}

// ---- path components -------------------------------------------------------

PathComponentIterator::PathComponentIterator(const String& path, bool fromEnd)
    : m_path(path), m_fromEnd(fromEnd ? 1 : 0)
{
    // Stands on the first component right after construction.
    next();
}

void PathComponentIterator::next()
{
    const size_t n = m_path.size();
    size_t pos = m_position;
    // Positions count from the chosen end, so one loop serves both directions.
    auto at = [&](size_t p) { return m_fromEnd ? m_path[n - 1 - p] : m_path[p]; };
    while (pos < n && at(pos) == kSeparator) ++pos;
    if (pos >= n) {
        m_component.clear();
        // Parks the position at the end, so further calls keep giving an empty component. Runs of
        // separators are skipped, which leaves an empty component to mean the end.
        m_position = uint32_t(n);
        return;
    }
    const size_t start = pos;
    while (pos < n && at(pos) != kSeparator) ++pos;
    // Turns the mirrored range back into a forward one: in "/a/bc" read from the end, start is 0
    // and pos is 2, so the component begins at 5 - 2 = 3 and is "bc".
    if (m_fromEnd) m_component.assign(m_path, n - pos, pos - start);
    else m_component.assign(m_path, start, pos - start);
    m_position = uint32_t(pos);
}

} // namespace Hcy::GP
