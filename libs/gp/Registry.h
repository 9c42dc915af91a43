#pragma once
// Registry access: a small typed key/value store (numbers, strings and
// string lists) kept in files of our own, one folder per key.
//
// The process-wide registry works on two keys opened once at start-up:
//   user key     "Software\Halcyra\" + user key name    (per user)
//   machine key  "SOFTWARE\Halcyra\" + machine key name (machine-wide)
// Every value operation names the value and a root:
//   0        reads and writes the user key
//   1        reads the machine key; writes the machine key (refused while
//            machine-wide writes are disabled)
//   2        reads the user key, then the machine key; writes the machine key
//   other    reads nothing (the default is returned); writes the machine key
//
// Where the keys live: key paths below "Software\" map onto folders below a
// store folder for each scope. Per user the store folder is
// $XDG_CONFIG_HOME (falling back to $HOME/.config), so the user key of the
// program is $XDG_CONFIG_HOME/Halcyra/<user key name>/. Machine-wide the
// store folder is set by `setMachineStoreFolder` ("/etc/xdg" unless set);
// it is normally read-only, and there is no elevation: a machine-wide write
// the user may not make fails and says so on the "+GP.Registry" debug
// channel. Tests point both scopes at temporary folders before opening.
//
// Value names are kept verbatim. All functions may be called from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libs/gp/String.h"

namespace Hcy::GP {

// Stored value types (the numbers are the ones written into the store file).
enum class RegistryValueType : uint32_t {
    None = 0,
    String = 1,         // UTF-16 text with its terminating zero
    ExpandString = 2,   // the same, never expanded
    Binary = 3,
    Dword = 4,          // 4 bytes, little-endian
    MultiString = 7,    // zero-separated UTF-16 strings, ended by an empty one
};

// Where the stores live. Call before `Registry::open` / `RegistryKey::open`;
// an empty text restores the default.
void setUserStoreFolder(const std::string& folder);
// readOnly: the machine-wide store is never written by this process, even
// where the file system would allow it (a store shipped read-only; tests
// running with administrator rights).
void setMachineStoreFolder(const std::string& folder, bool readOnly = false);
bool isMachineStoreReadOnly();
std::string userStoreFolder();
std::string machineStoreFolder();

// One open key: a folder below a store folder and its "values" file.
// Handles are plain data; the store file is read on every access so that
// other processes' writes are seen, and every change rewrites the file
// atomically (temporary file beside it, flushed, renamed). A store file that
// cannot be read whole is never written over: it is moved aside under a
// dated name ("values.hcyreg.damaged-<date>-<time>", mode 0600) with an
// ERROR in the log (and on the "+GP.Registry" debug channel, for start-up
// before the log opens), and a new store is started; a store file that
// cannot be read at all refuses writes with an ERROR.
// Opening a key for writing removes the stale temporaries of killed saves.
class RegKeyHolder {
public:
    enum Access : uint32_t { Read = 1, Write = 2, Create = 4 };

    RegKeyHolder() = default;
    // Opens "sub-key" (backslash-separated) below the store folder. With
    // Create the folders are made when missing. With Write the key must be
    // writable. Replaces the key held only when the open succeeds.
    bool open(const std::string& storeFolder, const std::string& subKey, uint32_t access);
    void close();
    bool isOpen() const { return !m_folder.empty(); }
    bool isWritable() const { return m_writable; }
    const std::string& folder() const { return m_folder; }

    // The raw value; false when the key is not open or has no such value.
    bool readRaw(const std::string& name, RegistryValueType& type, std::vector<uint8_t>& data) const;
    bool writeRaw(const std::string& name, RegistryValueType type, const std::vector<uint8_t>& data);
    bool deleteRaw(const std::string& name);

    // A 4-byte value read without looking at its type; a value longer than
    // 4 bytes counts as missing.
    bool readDword(const std::string& name, uint32_t& value) const;
    // A string-typed value (String, ExpandString, or the first of a
    // MultiString): the text up to its first zero unit. A value of another
    // type is reported as missing (false).
    bool readString(const std::string& name, String& value) const;
    bool writeDword(const std::string& name, uint32_t value);
    bool writeString(const std::string& name, const String& value);
    // Deletes a sub-key with everything below it.
    bool deleteSubKey(const std::string& subKey);
    bool flush();

private:
    void prepareForWrites();

    std::string m_folder;
    bool m_writable = false;
};

namespace DETAIL {

// The process-wide registry.
class IRegistryImpl {
public:
    virtual ~IRegistryImpl() = default;
    virtual bool readFloat(const char* name, float def, float& out, int32_t root) = 0;
    virtual bool readValue(const char* name, int32_t def, int32_t& out, int32_t root) = 0;
    virtual bool readNumber(const char* name, int32_t def, int32_t& out, int32_t root) = 0;
    // On failure the output is left as it was.
    virtual bool readString(const char* name, String& out, int32_t root) = 0;
    virtual bool writeFloat(const char* name, float value, int32_t root) = 0;
    virtual bool writeValue(const char* name, int32_t value, int32_t root) = 0;
    virtual bool writeNumber(const char* name, int32_t value, int32_t root) = 0;
    virtual bool writeString(const char* name, const String& value, int32_t root) = 0;
    virtual bool deleteValue(const char* name, int32_t root) = 0;
    virtual bool deleteKey(const char* subKey, int32_t root) = 0;
    virtual bool queryNotSupported(void* unused) = 0;
    virtual bool flush() = 0;
    virtual bool isMachineReadOnly() = 0;
    virtual void setMachineReadOnly() = 0;
};

// The file-backed implementation.
class FileRegistryImpl final : public IRegistryImpl {
public:
    FileRegistryImpl();
    ~FileRegistryImpl() override;

    bool open(const char* machineKeyName, const char* userKeyName);
    void closeKeys();

    bool readFloat(const char* name, float def, float& out, int32_t root) override;
    bool readValue(const char* name, int32_t def, int32_t& out, int32_t root) override;
    bool readNumber(const char* name, int32_t def, int32_t& out, int32_t root) override;
    bool readString(const char* name, String& out, int32_t root) override;
    bool writeFloat(const char* name, float value, int32_t root) override;
    bool writeValue(const char* name, int32_t value, int32_t root) override;
    bool writeNumber(const char* name, int32_t value, int32_t root) override;
    bool writeString(const char* name, const String& value, int32_t root) override;
    bool deleteValue(const char* name, int32_t root) override;
    bool deleteKey(const char* subKey, int32_t root) override;
    bool queryNotSupported(void* unused) override;
    bool flush() override;
    bool isMachineReadOnly() override;
    void setMachineReadOnly() override;

    bool isOpen() const { return m_isOpen; }

private:
    // The keys a read with this root tries, in order (null entries skipped).
    int keysForRead(int32_t root, RegKeyHolder* keys[2]);
    bool elevatedWriteRefused(const char* name);

    bool m_isOpen = false;
    std::unique_ptr<RegKeyHolder> m_userKey;
    std::unique_ptr<RegKeyHolder> m_machineKey;
    bool m_machineReadOnly = true;
    bool m_machineWritesDisabled = false;
    std::string m_machineKeyName;
};

} // namespace DETAIL

namespace Registry {

// Makes a new implementation the process-wide one and opens its keys;
// always true. Replaces (and destroys) any earlier one.
bool open(const char* machineKeyName, const char* userKeyName);
// Flushes and destroys the process-wide implementation (library exit).
void close();
// The process-wide implementation, or null before `open`.
DETAIL::IRegistryImpl* implementation();
// The path of the product's own key ("Software\Halcyra\" + the user key
// name given to `open`), for RegistryKey; empty before `open`, so opening
// it fails then.
String productKeyPath();

// Readers: true when found; else the default is stored and false.
bool readNumber(const char* name, int32_t def, int32_t& out, int32_t root);
bool readValue(const char* name, int32_t def, int32_t& out, int32_t root);
bool readBool(const char* name, bool def, bool& out, int32_t root);
bool readFloat(const char* name, float def, float& out, int32_t root);
bool readString(const char* name, const String& def, String& out, int32_t root);
bool readString(const char* name, const char* def, String& out, int32_t root);

// Writers: true when written, or, for root 2 with a read-only machine key,
// when the machine key already holds an equal value.
bool writeNumber(const char* name, int32_t value, int32_t root);
bool writeValue(const char* name, int32_t value, int32_t root);
bool writeBool(const char* name, bool value, int32_t root);
bool writeFloat(const char* name, float value, int32_t root);
bool writeString(const char* name, const String& value, int32_t root);
bool writeString(const char* name, const char* value, int32_t root);

bool deleteValue(const char* name, int32_t root);
bool deleteKey(const char* subKey, int32_t root);
void flush();
void setMachineReadOnly();

} // namespace Registry

// A registry key opened by path, for string values.
class RegistryKey {
public:
    enum Flags : uint32_t {
        FlagRead = 0x01,
        FlagWrite = 0x02,
        FlagFullAccess = 0x04,   // the key is created when it cannot be opened
        FlagUser = 0x08,
        FlagMachine = 0x10,
        FlagElevated = 0x20,     // no elevation here: opened directly
        FlagView32 = 0x40,       // no separate 32-bit view here: ignored
        FlagAllScopes = 0x80,    // with FlagRead: read user, then machine
        FlagNoUserScope = 0x100, // in the all-scopes mode: leave the user out
    };

    RegistryKey();
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Key path relative to the scope's root ("Software\Halcyra\..."); any
    // key held before is closed first. True when a key was opened.
    bool open(const String& path, uint32_t flags);
    bool readString(const String& name, String& value) const;
    bool writeString(const String& name, const String& value);
    void close();

    bool isOpen() const { return m_rootIndex != 3 || m_allScopes; }
    const String& path() const { return m_path; }
    const String& parentPath() const { return m_parentPath; }
    const String& keyName() const { return m_keyName; }
    uint32_t flags() const { return m_flags; }
    // 0 user, 1 machine, 2 machine 32-bit view (never here), 3 not open.
    int32_t rootIndex() const { return m_rootIndex; }
    uint64_t creatingThread() const { return m_creatingThread; }

private:
    String m_path;
    String m_parentPath;
    String m_keyName;
    RegKeyHolder* m_key = nullptr;  // one of the holders below
    uint32_t m_flags = 0;
    int32_t m_rootIndex = 3;
    uint64_t m_creatingThread = 0;
    bool m_allScopes = false;
    RegKeyHolder m_single;
    RegKeyHolder m_userKey;
    RegKeyHolder m_machineKey;
};

// Opens "Software\Halcyra\" + subPath.
bool openMakerKey(RegistryKey& key, const char* subPath, uint32_t flags);
// The string value "name" of the user key "Software\Halcyra\" + subPath, or
// an empty text when the key or the value is missing.
String readMakerString(const char* subPath, const char* name);

// Elevation support. There is no elevation server on Linux: elevation is
// always unavailable, elevated opens go directly to the key and machine-wide
// writes the user may not make fail.
void initRegistryElevation();
void exitRegistryElevation();
void requireElevatedMachineWrites();
bool isRegistryElevationAvailable();

} // namespace Hcy::GP
