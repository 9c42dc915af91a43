#include "Base/Settings/SettingsFile.h"

#include "Base/Utils/StringTables.h"

#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SettingsStoreLock.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"
#include "libs/gp/FileName.h"
#include "libs/gp/PosixIo.h"
#include "libs/xml/SaxParser.h"
#include "libs/xml/SaxWriter.h"
#include "libs/xml/XmlDocument.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using Hcy::GP::String;

namespace {

const String& rootElementName()
{
    static const String name(u"HcyXML");
    return name;
}
const String& settingsElementName()
{
    static const String name(u"SorvaneSettings");
    return name;
}
const String& entryElementName()
{
    static const String name(u"Entry");
    return name;
}
const String& nameAttribute()
{
    static const String name(u"Name");
    return name;
}
const String& typeAttribute()
{
    static const String name(u"Type");
    return name;
}
const String& valueAttribute()
{
    static const String name(u"Value");
    return name;
}

// The filters get the key's registration (null when unregistered), looked
// up once per entry.
using AcceptFilter = bool (*)(const SettingsKeyInfo* info, int32_t type);
using CategoryFilter = bool (*)(const SettingsKeyInfo* info, uint32_t mask);

bool registryAccepts(const SettingsKeyInfo* info, int32_t type)
{
    return SettingsKeyRegistry::acceptsEntry(info, type);
}

bool registryInMask(const SettingsKeyInfo* info, uint32_t mask)
{
    return SettingsKeyRegistry::inCategoryMask(info, mask);
}

// Keys are ASCII in practice: narrow them directly, UTF-8 otherwise.
void keyFromName(const String& name, std::string& key)
{
    key.clear();
    key.reserve(name.size());
    for (char16_t c : name) {
        if (c == 0 || c > 127) {
            key = Hcy::GP::toUtf8(name);
            return;
        }
        key.push_back(char(c));
    }
}

[[noreturn]] void missingAttribute() { throw std::runtime_error("missing xml attribute"); }

// The part of the entry nodes that refers to the store's value table.
class ValueNode {
protected:
    explicit ValueNode(SettingsStore* store) : m_store(store) {}
    SettingsStore* m_store;
};

// One `Entry` on reading; a member of the wrapper, reused for every entry.
class ValueReadNode : public SaxNodeRead, public ValueNode {
public:
    ValueReadNode(SettingsStore* store, AcceptFilter accept, uint32_t acceptParameter, CategoryFilter inCategory,
                  uint32_t mask)
        : ValueNode(store), m_accept(accept), m_acceptParameter(acceptParameter), m_inCategory(inCategory),
          m_mask(mask)
    {
    }

    const String& nodeName() const override { return entryElementName(); }
    SaxNodeRead* childNode(const char16_t*) override { return nullptr; }
    void endElement() override {}

    void readAttributes(SaxNodeAttributes& attributes) override
    {
        if (!m_store) return;
        String name;
        if (!attributes.getAttribute(nameAttribute(), name)) missingAttribute();
        std::string& key = m_key;
        keyFromName(name, key);
        XmlValue typeText;
        if (!attributes.getAttribute(typeAttribute(), typeText)) missingAttribute();
        int32_t type = typeText.toInt();

        uint32_t bucketIndex = settingsKeyBucket(key);
        const SettingsKeyInfo* info = SettingsKeyRegistry::instance().find(key, bucketIndex);
        if (!m_accept(info, type) || !m_inCategory(info, m_mask)) return;

        XmlValue valueText;
        if (!attributes.getAttribute(valueAttribute(), valueText)) missingAttribute();
        // A value far longer than the key can sensibly hold is refused here,
        // before it is stored, saved again and handed to the program.
        if (SettingValue::isTextType(type) && valueText.size() > info->maxTextLength) {
            writeLog(kLogError, "Settings value of " + key + " refused: " + std::to_string(valueText.size()) +
                                    " characters, at most " + std::to_string(info->maxTextLength));
            return;
        }

        SettingsStore::Bucket& bucket = m_store->bucketUnlocked(bucketIndex);
        auto it = bucket.find(key);
        if (it == bucket.end())
            it = bucket.emplace(key, SettingValue(static_cast<SettingValue::Type>(type))).first;
        SettingValue& slot = it->second;

        switch (type) {
        case SettingValue::TypeBool: slot = SettingValue(valueText.toInt() != 0); break;
        case SettingValue::TypeInt: slot = SettingValue(valueText.toInt()); break;
        case SettingValue::TypeFloat: slot = SettingValue(valueText.toFloat()); break;
        default:
            if (SettingValue::isTextType(type)) slot.setText(valueText);
            break;
        }
        slot.setValid(true);
    }

private:
    AcceptFilter m_accept;
    uint32_t m_acceptParameter;   // kept for the filter's signature; unused
    CategoryFilter m_inCategory;
    uint32_t m_mask;
    std::string m_key;   // reused: no allocation per entry
};

// One `Entry` on writing.
class ValueWriteNode : public SaxNodeWrite, public ValueNode {
public:
    ValueWriteNode() : ValueNode(nullptr) {}
    void setEntry(const std::string* key, const SettingValue* value)
    {
        m_key = key;
        m_value = value;
    }

    const String& nodeName() const override { return entryElementName(); }

    void writeAttributes(SaxNodeAttributes& attributes) override
    {
        attributes.setAttribute(nameAttribute(), Hcy::GP::wideFromNarrow(*m_key));
        XmlValue type;
        type.setInt(m_value->type());
        attributes.setAttribute(typeAttribute(), type);
        XmlValue value;
        switch (m_value->type()) {
        case SettingValue::TypeBool: value.setInt(m_value->boolValue() ? 1 : 0); break;
        case SettingValue::TypeInt: value.setInt(m_value->intValue()); break;
        case SettingValue::TypeFloat: value.setFloat(m_value->floatValue()); break;
        default: value = m_value->text(); break;
        }
        attributes.setAttribute(valueAttribute(), value);
    }

private:
    const std::string* m_key = nullptr;
    const SettingValue* m_value = nullptr;
};

// The `SorvaneSettings` element.
class SettingsSaxWrapper : public SaxNode {
public:
    SettingsSaxWrapper(SettingsStore* store, CategoryFilter writeFilter, AcceptFilter accept, uint32_t mask)
        : m_store(store), m_readNode(store, accept, 0, registryInMask, mask), m_writeFilter(writeFilter),
          m_mask(mask)
    {
    }

    const String& nodeName() const override { return settingsElementName(); }
    void readAttributes(SaxNodeAttributes&) override {}
    SaxNodeRead* childNode(const char16_t*) override { return &m_readNode; }
    void endElement() override {}
    void writeAttributes(SaxNodeAttributes&) override {}

    void writeChildren(SaxWriter& writer) override
    {
        using Entry = std::pair<const std::string*, const SettingValue*>;
        size_t count = 0;
        for (uint32_t i = 0; i < kSettingsBucketCount; ++i) count += m_store->bucketUnlocked(i).size();
        std::vector<Entry> kept;
        kept.reserve(count);
        for (uint32_t i = 0; i < kSettingsBucketCount; ++i) {
            const SettingsStore::Bucket& b = static_cast<const SettingsStore*>(m_store)->bucketUnlocked(i);
            for (const auto& [key, value] : b)
                if (m_writeFilter(SettingsKeyRegistry::instance().find(key, i), m_mask))
                    kept.emplace_back(&key, &value);
        }
        std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return *a.first < *b.first; });
        ValueWriteNode node;
        for (const Entry& e : kept) {
            node.setEntry(e.first, e.second);
            writer.writeNode(&node);
        }
    }

private:
    SettingsStore* m_store;
    ValueReadNode m_readNode;
    CategoryFilter m_writeFilter;
    uint32_t m_mask;
};

std::string narrowPath(const Hcy::GP::FileName& file) { return Hcy::GP::pathToNative(file.fullPath()); }

// Removes what saves of the target that were killed before their rename
// left beside it (each held its temporary locked while it lived).
void removeStaleTemporaries(const std::string& target)
{
    const size_t removed = Hcy::GP::removeStaleTemporaries(target);
    if (removed > 0)
        writeLog(kLogWarning, "Removed " + std::to_string(removed) + " temporary file(s) of an interrupted save of " +
                                  target);
}

// ---- files the last load found damaged ---------------------------------------------
// A settings file that a load could not read to its end is never replaced
// before a copy of it is kept: whichever store or path saves next, the
// user's values in it stay recoverable. The record names the file as it was
// (a file replaced or removed since is no longer the damaged one).

struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    int64_t modifiedNs;
    bool operator==(const FileIdentity&) const = default;
};

bool identify(const std::string& path, FileIdentity& out)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    out = {st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return true;
}

std::mutex g_damagedLock;
std::map<std::string, FileIdentity> g_damaged;

void noteLoadResult(const std::string& path, bool readWhole)
{
    FileIdentity identity{};
    const bool exists = !readWhole && identify(path, identity);
    std::lock_guard<std::mutex> hold(g_damagedLock);
    if (exists)
        g_damaged[path] = identity;
    else
        g_damaged.erase(path);
}

void forgetDamage(const std::string& path)
{
    std::lock_guard<std::mutex> hold(g_damagedLock);
    g_damaged.erase(path);
}

// "<name>.damaged-<date and time><extension>" beside the file, created new.
int createAsideFile(const std::string& target, std::string& aside)
{
    const size_t slash = target.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = target.rfind('.');
    if (dot == std::string::npos || dot <= nameStart) dot = target.size();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    for (int n = 1; n < 100; ++n) {
        aside = target.substr(0, dot) + ".damaged-" + stamp + (n > 1 ? "-" + std::to_string(n) : "") +
                target.substr(dot);
        const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Keeps a copy of the target when the last load found it damaged. False,
// with an error logged, when the copy cannot be made: the target must not be
// replaced then.
bool keepDamagedFileAside(const std::string& target)
{
    FileIdentity recorded{};
    {
        std::lock_guard<std::mutex> hold(g_damagedLock);
        auto it = g_damaged.find(target);
        if (it == g_damaged.end()) return true;
        recorded = it->second;
    }
    FileIdentity now{};
    if (!identify(target, now) || !(now == recorded)) {
        forgetDamage(target);
        return true;
    }

    std::string bytes;
    std::string aside;
    const char* failedStep = nullptr;
    int err = 0;
    int fd = -1;
    if (!Hcy::GP::readWholeFile(target.c_str(), bytes))
        failedStep = "read";
    else if ((fd = createAsideFile(target, aside)) < 0)
        failedStep = "create copy";
    else if (!Hcy::GP::writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0)
        failedStep = "write copy";
    if (failedStep) err = errno;
    if (fd >= 0 && ::close(fd) != 0 && !failedStep) {
        failedStep = "write copy";
        err = errno;
    }
    if (failedStep) {
        if (fd >= 0) ::unlink(aside.c_str());
        writeLog(kLogError, "Settings file could not be written: " + target +
                                " (it could not be read whole at its last load and cannot be kept aside: " +
                                failedStep + ": " + std::strerror(err) + ")");
        return false;
    }
    writeLog(kLogError, "Settings file " + target + " could not be read whole at its last load; kept aside as " +
                            aside + " before it is replaced");
    forgetDamage(target);
    return true;
}

} // namespace

// ---- saving ---------------------------------------------------------------------

bool SettingsStore::save(const Hcy::GP::FileName& file, uint32_t categoryMask)
{
    SettingsStoreReadSection read(*this);
    const std::string target = narrowPath(file);
    if (target.empty()) {
        writeLog(kLogError, std::string_view("Settings file could not be written: no file name"));
        return false;
    }

    removeStaleTemporaries(target);
    if (!keepDamagedFileAside(target)) return false;

    // Written beside the target and renamed over it only once complete, so a
    // failure (full disk, crash) never leaves a half-written settings file.
    // The temporary has mode 0600 (the file may hold a password).
    SettingsSaxWrapper wrapper(this, registryInMask, registryAccepts, categoryMask);
    SaxNodeMap nodes;
    SaxSerializationHelper::addNode(nodes, &wrapper);
    const char* failedStep = nullptr;
    bool folderSynced = true;
    const bool replaced = Hcy::GP::replaceFileThrough(
        target, S_IRUSR | S_IWUSR,
        [&](const std::string& temp) {
            // The temporary name is UTF-8 like the target: decode it, never
            // widen byte by byte, or a name outside ASCII would point
            // somewhere else.
            return SaxSerializationHelper::writeDocument(nodes, Hcy::GP::FileName(Hcy::GP::pathFromNative(temp)),
                                                         rootElementName(), 0);
        },
        failedStep, folderSynced);
    if (!replaced) {
        writeLog(kLogError, "Settings file could not be written: " + target + " (" + failedStep + ": " +
                                std::strerror(errno) + ")");
        return false;
    }
    if (!folderSynced)
        writeLog(kLogWarning, "Settings file " + target + " replaced, but its folder could not be flushed: " +
                                  std::strerror(errno));
    return true;
}

// ---- loading --------------------------------------------------------------------

bool SettingsStore::load(const Hcy::GP::FileName& file, uint32_t categoryMask)
{
    SettingsStoreWriteSection write(*this);
    SettingsSaxWrapper wrapper(this, registryInMask, registryAccepts, categoryMask);
    SaxNodeMap nodes;
    SaxSerializationHelper::addNode(nodes, &wrapper);
    bool readWhole = false;
    try {
        try {
            SaxSerializationHelper::readDocument(nodes, file, rootElementName(), XmlLimits::settingsFile());
        } catch (const SaxWrongRootNode&) {
            // Files whose root is `SorvaneSettings` itself are read too.
            SaxSerializationHelper::readNodeTree(file, &wrapper, XmlLimits::settingsFile());
        }
        readWhole = true;
    } catch (const std::runtime_error& e) {
        writeLog(kLogDebug, std::string("Exception during Sax-Parse: ") + e.what());
    } catch (...) {
    }
    noteLoadResult(narrowPath(file), readWhole);
    return readWhole;
}

// ---- the application's settings file ------------------------------------------

void SettingsVersion::writeSettings(SettingsStore& store)
{
    store.setValue("Version", SettingValue(kSettingsFileVersion), true);
}

bool removeDuplicateMusicFolders(SettingsStore& store)
{
    SettingValue music(SettingValue::TypeNone);
    if (!store.getValue("Browser.Dir.Music", music)) return false;
    std::vector<String> folders;
    music.getStringList(folders);
    const size_t before = folders.size();
    // An element with an equal text further on goes; the one that moves
    // into its place is looked at next.
    for (size_t i = 0; i < folders.size();) {
        if (std::find(folders.begin() + static_cast<std::ptrdiff_t>(i) + 1, folders.end(), folders[i]) != folders.end())
            folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    if (folders.size() == before) return false;
    SettingValue list(music);
    list.setStringList(folders);
    store.setValue("Browser.Dir.Music", list, true);
    return true;
}

bool serializeUserSettings(SettingsStore& store, const Hcy::GP::FileName& file, bool save, uint32_t categoryMask,
                           UserSettingsHost& host)
{
    // At start-up, what saves killed in an earlier run left beside the file
    // goes (each later save clears it too).
    if (!save) removeStaleTemporaries(narrowPath(file));
    bool ok = store.loadOrSave(file, save, categoryMask);
    if (!ok) writeLog(kLogWarning, std::string_view("Settings could not be serialized"));
    if (save) return ok;
    // A file that is there but could not be read whole is named, so the
    // user can find what the start passed over (a missing one is a first run).
    if (!ok && host.settingsFileExistedAtStart()) {
        writeLog(kLogWarning, "Settings file " + narrowPath(file) + " could not be read whole");
        // Damage, not an older version: the user learns that part of the
        // settings are defaults now and where the file as found was kept. A
        // backup is the copy the next save would otherwise keep beside it.
        const bool copied = host.backupSettingsFile();
        if (copied) forgetDamage(narrowPath(file));
        const Hcy::GP::String copy = copied ? host.lastSettingsBackup() : Hcy::GP::String();
        Hcy::GP::String text =
            StringTable::lookup(copy.empty() ? kDamagedSettingsNotCopiedMessageId : kDamagedSettingsMessageId);
        for (const Hcy::GP::String& part : {file.fullPath(), copy}) {
            const size_t at = text.find(u"%s");
            if (at != Hcy::GP::String::npos) text.replace(at, 2, part);
        }
        // No copy: the system's cause (a full disk) after the text.
        if (copy.empty()) text = withSystemCause(text, host.lastBackupError());
        writeLog(kLogWarning, text);
        host.showMessageDialogDefault(text);
    } else {
        SettingValue version(SettingValue::TypeNone);
        store.getValue("Version", version);
        if (version.intValue() != kSettingsFileVersion && host.settingsFileExistedAtStart()) {
            host.backupSettingsFile();
            host.showMessageDialogDefault(StringTable::lookup(kConvertedSettingsMessageId));
        }
    }

    removeDuplicateMusicFolders(store);

    if (CallbackSink* sinks = host.appBaseSinks())
        sinks->notify([&store](void* sink) { static_cast<IAppBaseSink*>(sink)->onSettingsCheck(store); });
    return ok;
}
