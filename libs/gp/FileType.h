#pragma once
// Process-wide registry of file types (display names and extensions) and of
// groups of types (for dialog filters and drag and drop). The base library
// registers its standard types at start-up; the application adds its own in
// a later batch and removes that batch before the library shuts down:
// batches nest like a stack.
//
// Registration and removal run on the start-up/shut-down thread only; the
// lookups only read and may run on any thread in between.

#include "libs/gp/String.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Hcy::GP {

class FileName;
class FileTypeGroup;

class FileType {
public:
    // Standard types, in table order (the argument of byIndex).
    enum StandardIndex : uint32_t {
        Unknown = 0, Directory, Volume, Wav, Aiff, Sd2, Midi, Executable, DynamicLibrary,
        Gif, Bitmap, Picture, Jpeg, Png, TrueTypeFont, Xml, StandardCount
    };

    const String& singularName() const { return m_singularName; }
    const String& pluralName() const { return m_pluralName; }
    // Extensions without their dot; the first is the preferred one.
    const std::vector<String>& extensions() const { return m_extensions; }
    // The extension at index; an empty text past the end.
    const String& extensionAt(uint32_t index) const;
    // The group created with the type, holding only this type.
    FileTypeGroup* group() const { return m_ownGroup; }

    // The standard type of the table; null outside 0-15 or before the
    // standard types are registered.
    static FileType* byIndex(uint32_t index);
    // The type itself, or the Unknown type for null.
    static FileType* orDefault(FileType* type);
    // Looks an extension (without its dot) up among all registered types,
    // ignoring case in the user's locale. The Unknown type when no type
    // claims it; null when it is claimed twice (ambiguous). Allocates
    // nothing: it runs for every scanned file.
    static FileType* byExtension(std::u16string_view extension);

    FileType(const FileType&) = delete;
    FileType& operator=(const FileType&) = delete;

private:
    friend struct FileTypeRegistry;
    FileType(const String& singular, const String& plural)
        : m_singularName(singular), m_pluralName(plural) {}

    String m_singularName;
    String m_pluralName;
    std::vector<String> m_extensions;
    FileTypeGroup* m_ownGroup = nullptr;
};

class FileTypeGroup {
public:
    enum StandardIndex : uint32_t { AllFiles = 0, AudioFiles, SampleFiles, BitmapFiles, MidiSequences, StandardCount };

    const String& singularName() const { return m_singularName; }
    const String& pluralName() const { return m_pluralName; }
    const std::vector<FileType*>& types() const { return m_types; }
    bool contains(const FileType* type) const;

    // The standard group of the table; null outside 0-4 or before the
    // standard types are registered.
    static FileTypeGroup* byIndex(uint32_t index);
    // The group itself, or group 0 (all files) for null.
    static FileTypeGroup* orDefault(FileTypeGroup* group);

    FileTypeGroup(const FileTypeGroup&) = delete;
    FileTypeGroup& operator=(const FileTypeGroup&) = delete;

private:
    friend struct FileTypeRegistry;
    FileTypeGroup(const String& singular, const String& plural)
        : m_singularName(singular), m_pluralName(plural) {}

    String m_singularName;
    String m_pluralName;
    std::vector<FileType*> m_types;   // not owned
};

// A reference to a type that is never null: null becomes the Unknown type.
class FileTypeRef {
public:
    FileTypeRef(FileType* type = nullptr) : m_type(FileType::orDefault(type)) {}
    FileType* get() const { return m_type; }
    FileType* operator->() const { return m_type; }
    operator FileType*() const { return m_type; }

private:
    FileType* m_type;
};

// Record of a registration batch: all -1 for "no batch".
struct FileTypeRegistration {
    int32_t batch = -1;
    int32_t typeCount = -1;
    int32_t groupCount = -1;

    bool valid() const { return batch >= 0 && typeCount >= 0 && groupCount >= 0; }
};

// Registers the 16 standard types and 5 standard groups once; true.
bool registerStandardFileTypes();
// Undoes everything: removes the standard batch and empties the registry.
void shutdownFileTypes();

// Opens a batch; all -1 while another batch is open.
FileTypeRegistration beginFileTypeRegistration();
// Closes the open batch when the record is that batch; then -1, else the
// record's batch number unchanged.
int32_t endFileTypeRegistration(const FileTypeRegistration& registration);
// Removes a closed batch, only when it is the most recent one and no batch
// is open; anything else does nothing.
void unregisterFileTypes(const FileTypeRegistration& registration);

// These answer null (and register nothing) before the standard types are
// registered or outside an open batch.
FileTypeGroup* registerFileTypeGroup(const String& singular, const String& plural);
FileType* registerFileType(const String& singular, const String& plural, const String& extension);
FileType* registerFileTypeInGroup(const String& singular, const String& plural,
                                  const String& extension, FileTypeGroup* group);
// A null text appends an empty extension.
void addFileTypeExtension(FileType* type, const char16_t* extension);
void addFileTypeToGroup(FileType* type, FileTypeGroup* group);

// Every registered type and group, in registration order.
size_t fileTypeCount();
size_t fileTypeGroupCount();
FileType* fileTypeAt(size_t index);
FileTypeGroup* fileTypeGroupAt(size_t index);
bool fileTypesRegistered();

// Whether two extensions (without their dots) are the same, ignoring case in
// the user's locale, as byExtension compares them.
bool fileExtensionsEqual(std::u16string_view a, const String& b);

// True when the type of some name in the list is one of the group's types
// (null group = group 0).
bool fileNamesHaveTypeInGroup(const std::vector<FileName>& names, const FileTypeGroup* group);
// From position on, the next name belonging to the group (its type is one
// of the group's, or it is Unknown and its extension gives one); copies it,
// moves position past it and answers true; false at the end.
bool nextFileNameInGroup(const std::vector<FileName>& names, const FileTypeGroup* group,
                         size_t& position, FileName& out);

} // namespace Hcy::GP
