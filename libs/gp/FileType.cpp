/*
 * Keeps the process-wide list of file types and file type groups, and answers which type an
 * extension belongs to and which names belong to a group. Types and groups are added in numbered
 * batches: beginFileTypeRegistration records the current list lengths, the register functions
 * append, and endFileTypeRegistration closes the batch. Batches come off in reverse order by
 * cutting both lists back to the recorded lengths. The standard batch has to come first, since
 * registration is refused until registerStandardFileTypes has started. The registry owns the
 * objects through raw pointers, so pointers handed out die with their batch or at
 * shutdownFileTypes.
 */
#include "libs/gp/FileType.h"

#include "libs/gp/FileName.h"
#include "libs/gp/Localisation.h"

#include <unicode/ucol.h>

namespace Hcy::GP {

// The registry's process-wide state. No lock: registration runs only on the
// start-up/shut-down thread while nobody looks types up.
struct FileTypeRegistry {
    std::vector<FileType*> types;
    std::vector<FileTypeGroup*> groups;
    FileType* standardTypes[FileType::StandardCount] = {};
    FileTypeGroup* standardGroups[FileTypeGroup::StandardCount] = {};
    bool registered = false;
    // The list lengths at the start of the open batch, or -1 when none is open. Zero can't mean
    // "closed", because the first batch opens on empty lists.
    int32_t openTypeCount = -1;
    int32_t openGroupCount = -1;
    // The number the next batch gets. The newest batch is therefore batchCounter - 1, which
    // closing and removal both test against.
    int32_t batchCounter = 0;
    FileTypeRegistration standardBatch;
    size_t standardTypeCount = 0;
    size_t standardGroupCount = 0;

    bool batchOpen() const { return openTypeCount >= 0; }

    // The free registration functions below build and change types and groups through these static
    // helpers.
    static FileType* newType(const String& s, const String& p) { return new FileType(s, p); }
    static FileTypeGroup* newGroup(const String& s, const String& p) { return new FileTypeGroup(s, p); }
    static void setOwnGroup(FileType* t, FileTypeGroup* g) { t->m_ownGroup = g; }
    static void addExtension(FileType* t, const String& e) { t->m_extensions.push_back(e); }
    static void addType(FileTypeGroup* g, FileType* t) { g->m_types.push_back(t); }
    static const std::vector<String>& extensionsOf(const FileType* t) { return t->m_extensions; }

    // Deletes everything past the given lengths and keeps what came before. With 16 types and 20
    // groups recorded, two later registerFileType calls make 18 and 22, and cutBack(16, 20)
    // deletes the last two of each. A length at or above the current one changes nothing.
    void cutBack(size_t typeCount, size_t groupCount)
    {
        for (size_t i = groupCount; i < groups.size(); ++i) delete groups[i];
        if (groupCount < groups.size()) groups.resize(groupCount);
        for (size_t i = typeCount; i < types.size(); ++i) delete types[i];
        if (typeCount < types.size()) types.resize(typeCount);
    }

    // The standard types were freed: never hand out what was freed.
    void forgetStandardTypes()
    {
        for (auto& t : standardTypes) t = nullptr;
        for (auto& g : standardGroups) g = nullptr;
        standardBatch = FileTypeRegistration{};
        standardTypeCount = 0;
        standardGroupCount = 0;
        registered = false;
    }
};

namespace {

FileTypeRegistry& registry()
{
    static FileTypeRegistry r;
    return r;
}

// A static, so that extensionAt can return a reference that stays valid when the index is out of
// range.
const String& emptyText()
{
    static const String empty;
    return empty;
}

char16_t asciiFold(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// Locale-aware, case-ignoring equality. Extensions are nearly always ASCII,
// where that is plain case folding; only other texts go to the collator,
// which is opened once per thread.
bool extensionEquals(std::u16string_view a, const String& b)
{
    // Both texts must be pure ASCII for the short path; one character of 128 or more in either
    // sends the pair to the collator.
    bool ascii = true;
    for (char16_t c : a) ascii = ascii && c < 128;
    for (char16_t c : b) ascii = ascii && c < 128;
    if (ascii) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (asciiFold(a[i]) != asciiFold(b[i])) return false;
        return true;
    }
    struct Collator {
        UCollator* c = nullptr;
        Collator()
        {
            UErrorCode err = U_ZERO_ERROR;
            c = ucol_open(collationLocale(), &err);
            // Without a collator, texts that are not pure ASCII compare as unequal, even when
            // identical. Secondary strength ignores case but still tells accented letters apart.
            if (U_FAILURE(err)) c = nullptr;
            else ucol_setStrength(c, UCOL_SECONDARY);
        }
        ~Collator() { if (c) ucol_close(c); }
    };
    thread_local Collator coll;
    if (!coll.c) return false;
    // Lengths are passed explicitly because a string_view need not end in a zero.
    return ucol_strcoll(coll.c, reinterpret_cast<const UChar*>(a.data()), int32_t(a.size()),
                        reinterpret_cast<const UChar*>(b.data()), int32_t(b.size())) == UCOL_EQUAL;
}

struct StandardType {
    const char* singular;
    const char* plural;
    const char16_t* extensions[5];
};

// Rows are looked up by FileType index, so their order must follow that enumeration. Each row
// needs a first extension; unused slots after it are null.
const StandardType kStandardTypes[FileType::StandardCount] = {
    {"Unknown", "All Files", {u"*"}},
    {"Directory", "Directories", {u"*"}},
    {"Volume", "Volumes", {u"*"}},
    {"WAV File", "WAV Files", {u"wav"}},
    {"AIFF File", "AIFF Files", {u"aif", u"aiff"}},
    {"SD2 File", "SD2 Files", {u"sd2"}},
    {"MIDI File", "MIDI Files", {u"mid"}},
    {"Executable File", "Executable Files", {u"exe", u"com"}},
    {"Dynamic Link Library", "Dynamic Link Libraries", {u"dll"}},
    {"GIF File", "GIF Files", {u"gif"}},
    {"Bitmap File", "Bitmap Files", {u"bmp"}},
    {"Picture File", "Picture Files", {u"pic"}},
    {"JPEG File", "JPEG Files", {u"jpeg", u"jpg", u"jpe", u"jfif", u"jif"}},
    {"PNG File", "PNG Files", {u"png"}},
    {"True Type Font", "True Type Fonts", {u"ttf"}},
    {"XML File", "XML Files", {u"xml"}},
};

String translated(const char* english)
{
    return libName().translateText(english);
}

} // namespace

// ---- types and groups ------------------------------------------------------

const String& FileType::extensionAt(uint32_t index) const
{
    // The reference points into the type's own vector, so adding an extension to that type may
    // invalidate it.
    return index < m_extensions.size() ? m_extensions[index] : emptyText();
}

FileType* FileType::byIndex(uint32_t index)
{
    return index < StandardCount ? registry().standardTypes[index] : nullptr;
}

// Turns the null that byExtension gives for an ambiguous extension into the Unknown type. The
// result is still null while no standard types are registered.
FileType* FileType::orDefault(FileType* type)
{
    return type ? type : registry().standardTypes[Unknown];
}

// Scans every type instead of stopping at the first match, since a second claim changes the
// answer. "JPG" finds only the JPEG type, an extension nobody claims gives Unknown, and "*" gives
// null because the first three standard types all list it.
FileType* FileType::byExtension(std::u16string_view extension)
{
    const FileTypeRegistry& r = registry();
    FileType* answer = r.standardTypes[Unknown];
    bool matched = false;
    for (FileType* type : r.types) {
        for (const String& ext : FileTypeRegistry::extensionsOf(type)) {
            if (!extensionEquals(extension, ext)) continue;
            if (matched) return nullptr;   // claimed twice: ambiguous
            matched = true;
            answer = type;
        }
    }
    return answer;
}

bool fileExtensionsEqual(std::u16string_view a, const String& b) { return extensionEquals(a, b); }

bool FileTypeGroup::contains(const FileType* type) const
{
    for (const FileType* t : m_types)
        if (t == type) return true;
    return false;
}

FileTypeGroup* FileTypeGroup::byIndex(uint32_t index)
{
    return index < StandardCount ? registry().standardGroups[index] : nullptr;
}

FileTypeGroup* FileTypeGroup::orDefault(FileTypeGroup* group)
{
    return group ? group : registry().standardGroups[AllFiles];
}

// ---- registration ----------------------------------------------------------

FileTypeRegistration beginFileTypeRegistration()
{
    FileTypeRegistry& r = registry();
    if (r.batchOpen()) return FileTypeRegistration{};
    FileTypeRegistration rec;
    rec.batch = r.batchCounter++;
    rec.typeCount = int32_t(r.types.size());
    rec.groupCount = int32_t(r.groups.size());
    r.openTypeCount = rec.typeCount;
    r.openGroupCount = rec.groupCount;
    return rec;
}

// Returns -1 once the batch is closed. If the record is not that of the open batch, its own number
// comes back and the open batch stays open.
int32_t endFileTypeRegistration(const FileTypeRegistration& rec)
{
    FileTypeRegistry& r = registry();
    if (rec.valid() && r.batchOpen() && rec.typeCount == r.openTypeCount &&
        rec.groupCount == r.openGroupCount && rec.batch == r.batchCounter - 1) {
        r.openTypeCount = -1;
        r.openGroupCount = -1;
        return -1;
    }
    return rec.batch;
}

// Removes only the newest batch, and only while none is open. With batches 0, 1 and 2 the counter
// is 3, so 2 must go first; the counter then drops to 2 and batch 1 becomes removable.
void unregisterFileTypes(const FileTypeRegistration& rec)
{
    FileTypeRegistry& r = registry();
    if (r.batchOpen() || !rec.valid() || rec.batch != r.batchCounter - 1) return;
    if (size_t(rec.typeCount) > r.types.size() || size_t(rec.groupCount) > r.groups.size()) return;
    r.cutBack(size_t(rec.typeCount), size_t(rec.groupCount));
    --r.batchCounter;
    // Removing the standard batch also clears the registered flag, so registerStandardFileTypes
    // can run again.
    if (rec.batch == r.standardBatch.batch) r.forgetStandardTypes();
}

FileTypeGroup* registerFileTypeGroup(const String& singular, const String& plural)
{
    FileTypeRegistry& r = registry();
    if (!r.registered || !r.batchOpen()) return nullptr;
    FileTypeGroup* g = FileTypeRegistry::newGroup(singular, plural);
    r.groups.push_back(g);
    return g;
}

// Each type gets a group of its own with the same names, holding just that type at first. Both are
// appended in the same batch, so they are also removed together.
FileType* registerFileType(const String& singular, const String& plural, const String& extension)
{
    FileTypeRegistry& r = registry();
    if (!r.registered || !r.batchOpen()) return nullptr;
    FileTypeGroup* own = registerFileTypeGroup(singular, plural);
    FileType* t = FileTypeRegistry::newType(singular, plural);
    r.types.push_back(t);
    FileTypeRegistry::setOwnGroup(t, own);
    FileTypeRegistry::addExtension(t, extension);
    FileTypeRegistry::addType(own, t);
    return t;
}

FileType* registerFileTypeInGroup(const String& singular, const String& plural,
                                  const String& extension, FileTypeGroup* group)
{
    FileType* t = registerFileType(singular, plural, extension);
    if (t && group) FileTypeRegistry::addType(group, t);
    return t;
}

// Needs no open batch. A null extension is stored as an empty text, which byExtension then matches
// against an empty extension.
void addFileTypeExtension(FileType* type, const char16_t* extension)
{
    if (!type) return;
    FileTypeRegistry::addExtension(type, extension ? String(extension) : String());
}

// Membership gives the group no ownership, and adding the same type twice lists it twice.
void addFileTypeToGroup(FileType* type, FileTypeGroup* group)
{
    if (type && group) FileTypeRegistry::addType(group, type);
}

bool registerStandardFileTypes()
{
    FileTypeRegistry& r = registry();
    if (r.registered) return true;
    // Set before any registration, because registerFileType and registerFileTypeGroup return null
    // while the flag is false.
    r.registered = true;
    r.standardBatch = beginFileTypeRegistration();
    for (uint32_t i = 0; i < FileType::StandardCount; ++i) {
        const StandardType& st = kStandardTypes[i];
        FileType* t = registerFileType(translated(st.singular), translated(st.plural), String(st.extensions[0]));
        // The bound of 5 is needed as well as the null test: the JPEG row fills all five slots and
        // has no null to stop at. For "wav" the loop ends at once, at e = 1.
        for (size_t e = 1; e < 5 && st.extensions[e]; ++e) addFileTypeExtension(t, st.extensions[e]);
        r.standardTypes[i] = t;
    }
    // AllFiles is no new group but the one registerFileType made for the Unknown type. The loop
    // below therefore starts at 1 and reads groupNames[i - 1].
    r.standardGroups[FileTypeGroup::AllFiles] = r.standardTypes[FileType::Unknown]->group();
    struct { const char* singular; const char* plural; } const groupNames[] = {
        {"Audio File", "Audio Files"},
        {"Sample File", "Sample Files"},
        {"Bitmap File", "Bitmap Files"},
        {"Midi Sequence", "Midi Sequences"},
    };
    for (uint32_t i = 1; i < FileTypeGroup::StandardCount; ++i)
        r.standardGroups[i] = registerFileTypeGroup(translated(groupNames[i - 1].singular),
                                                    translated(groupNames[i - 1].plural));
    addFileTypeToGroup(r.standardTypes[FileType::Wav], r.standardGroups[FileTypeGroup::AudioFiles]);
    addFileTypeToGroup(r.standardTypes[FileType::Aiff], r.standardGroups[FileTypeGroup::AudioFiles]);
    addFileTypeToGroup(r.standardTypes[FileType::Midi], r.standardGroups[FileTypeGroup::MidiSequences]);
    endFileTypeRegistration(r.standardBatch);
    r.standardTypeCount = r.types.size();
    r.standardGroupCount = r.groups.size();
    return true;
}

void shutdownFileTypes()
{
    FileTypeRegistry& r = registry();
    if (!r.registered) return;
    // Later batches that were never removed go too: the registry owns them.
    r.openTypeCount = -1;
    r.openGroupCount = -1;
    r.cutBack(0, 0);
    r.batchCounter = 0;
    r.forgetStandardTypes();
}

size_t fileTypeCount() { return registry().types.size(); }
size_t fileTypeGroupCount() { return registry().groups.size(); }
FileType* fileTypeAt(size_t index)
{
    auto& t = registry().types;
    return index < t.size() ? t[index] : nullptr;
}
FileTypeGroup* fileTypeGroupAt(size_t index)
{
    auto& g = registry().groups;
    return index < g.size() ? g[index] : nullptr;
}
bool fileTypesRegistered() { return registry().registered; }

// ---- lists of names --------------------------------------------------------

bool fileNamesHaveTypeInGroup(const std::vector<FileName>& names, const FileTypeGroup* group)
{
    if (!group) group = registry().standardGroups[FileTypeGroup::AllFiles];
    if (!group) return false;
    for (const FileName& n : names)
        if (group->contains(n.fileType())) return true;
    return false;
}

// `position` is the caller's cursor: start it at 0 and pass it back unchanged to get the next
// match. It moves past each name examined, so after a false result from a full scan it equals
// names.size().
bool nextFileNameInGroup(const std::vector<FileName>& names, const FileTypeGroup* group,
                         size_t& position, FileName& out)
{
    if (!group) group = registry().standardGroups[FileTypeGroup::AllFiles];
    if (!group) return false;
    FileType* unknown = registry().standardTypes[FileType::Unknown];
    while (position < names.size()) {
        const FileName& n = names[position++];
        bool belongs = group->contains(n.fileType());
        if (!belongs && n.fileType() == unknown && unknown) {
            // The type is worked out on a copy, as the list is const. isKnownFileType is called
            // for its effect on the copy's type, which is then read again; `out` still receives
            // the name as listed.
            FileName typed(n);
            typed.isKnownFileType();
            belongs = group->contains(typed.fileType());
        }
        if (belongs) {
            out = n;
            return true;
        }
    }
    return false;
}

} // namespace Hcy::GP
