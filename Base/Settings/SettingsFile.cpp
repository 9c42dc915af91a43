#include "Base/Settings/SettingsFile.h"

#include "Base/Utils/StringTables.h"

#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SettingsStoreLock.h"
#include "Base/Utils/Log.h"
#include "libs/gp/FileName.h"
#include "libs/xml/SaxParser.h"
#include "libs/xml/SaxWriter.h"
#include "libs/xml/XmlDocument.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

        SettingsStore::Bucket& bucket = m_store->bucketUnlocked(bucketIndex);
        auto it = bucket.find(key);
        if (it == bucket.end())
            it = bucket.emplace(key, SettingValue(static_cast<SettingValue::Type>(type))).first;
        SettingValue& slot = it->second;

        XmlValue valueText;
        if (!attributes.getAttribute(valueAttribute(), valueText)) missingAttribute();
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

    // Written beside the target and renamed over it only once complete, so a
    // failure (full disk, crash) never leaves a half-written settings file.
    // mkstemp creates it with mode 0600: the file may hold a password.
    std::string temp = target + ".tmp-XXXXXX";
    int fd = ::mkstemp(temp.data());
    auto fail = [&](const char* what) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        writeLog(kLogError, "Settings file could not be written: " + target + " (" + what + ": " +
                                std::strerror(err) + ")");
        return false;
    };
    if (fd < 0) return fail("create");
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail("chmod");

    SettingsSaxWrapper wrapper(this, registryInMask, registryAccepts, categoryMask);
    SaxNodeMap nodes;
    SaxSerializationHelper::addNode(nodes, &wrapper);
    bool written = false;
    try {
        // The temporary name is UTF-8 like the target: decode it, never widen
        // byte by byte, or a name outside ASCII would point somewhere else.
        written = SaxSerializationHelper::writeDocument(nodes, Hcy::GP::FileName(Hcy::GP::pathFromNative(temp)),
                                                        rootElementName(), 0);
    } catch (const std::exception&) {
        written = false;
    }
    if (!written) {
        errno = EIO;
        return fail("write");
    }
    if (::fsync(fd) != 0) return fail("flush");
    // The document went through its own handle: make sure it reached the
    // file that is about to replace the old one (a written document is never
    // empty).
    struct stat writtenStat {};
    if (::fstat(fd, &writtenStat) != 0) return fail("stat");
    if (writtenStat.st_size == 0) {
        errno = EIO;
        return fail("write");
    }
    if (::close(fd) != 0) {
        fd = -1;
        return fail("close");
    }
    fd = -1;
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail("rename");
    return true;
}

// ---- loading --------------------------------------------------------------------

bool SettingsStore::load(const Hcy::GP::FileName& file, uint32_t categoryMask)
{
    SettingsStoreWriteSection write(*this);
    SettingsSaxWrapper wrapper(this, registryInMask, registryAccepts, categoryMask);
    SaxNodeMap nodes;
    SaxSerializationHelper::addNode(nodes, &wrapper);
    try {
        try {
            SaxSerializationHelper::readDocument(nodes, file, rootElementName(), XmlLimits::settingsFile());
        } catch (const SaxWrongRootNode&) {
            // Files whose root is `SorvaneSettings` itself are read too.
            SaxSerializationHelper::readNodeTree(file, &wrapper, XmlLimits::settingsFile());
        }
        return true;
    } catch (const std::runtime_error& e) {
        writeLog(kLogDebug, std::string("Exception during Sax-Parse: ") + e.what());
    } catch (...) {
    }
    return false;
}

// ---- the application's settings file ------------------------------------------

void SettingsVersion::writeSettings(SettingsStore& store)
{
    store.setValue("Version", SettingValue(kSettingsFileVersion), true);
}

bool serializeUserSettings(SettingsStore& store, const Hcy::GP::FileName& file, bool save, uint32_t categoryMask,
                           UserSettingsHost& host)
{
    bool ok = store.loadOrSave(file, save, categoryMask);
    if (!ok) writeLog(kLogWarning, std::string_view("Settings could not be serialized"));
    if (save) return ok;

    SettingValue version(SettingValue::TypeNone);
    store.getValue("Version", version);
    if (version.intValue() != kSettingsFileVersion && host.settingsFileExistedAtStart()) {
        host.backupSettingsFile();
        host.showMessageDialogDefault(StringTable::lookup(kConvertedSettingsMessageId));
    }

    // Repeated music folders (identical texts) are kept once, in their order.
    SettingValue music(SettingValue::TypeNone);
    if (store.getValue("Browser.Dir.Music", music)) {
        std::vector<String> folders, unique;
        music.getStringList(folders);
        for (const String& f : folders)
            if (std::find(unique.begin(), unique.end(), f) == unique.end()) unique.push_back(f);
        if (unique.size() != folders.size()) {
            SettingValue list(music);
            list.setStringList(unique);
            store.setValue("Browser.Dir.Music", list, music.isValid());
        }
    }
    return ok;
}
