#include "libs/gp/Localisation.h"

#include <atomic>
#include <cstring>

#include "libs/gp/Init_GP.h"
#include "libs/gp/Resources.h"
#include "libs/gp/SystemInfo.h"

namespace Hcy::GP {

namespace {

const uint32_t kMoMagic = 0x950412DEu;
const uint32_t kMoMagicSwapped = 0xDE120495u;

// Bounds-checked reader of 32-bit words in a chosen byte order.
class MoReader {
public:
    MoReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    void setBigEndian(bool big) { m_bigEndian = big; }

    bool word(uint64_t offset, uint32_t& value) const
    {
        if (offset > m_size || m_size - offset < 4) return false;
        const uint8_t* p = m_data + offset;
        value = m_bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                            : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        return true;
    }
    // The string up to its first zero byte (the stored length may include
    // further plural forms after it).
    bool text(uint32_t offset, uint32_t length, std::string& out) const
    {
        if (offset > m_size || m_size - offset < length) return false;
        const char* p = reinterpret_cast<const char*>(m_data + offset);
        const void* zero = std::memchr(p, 0, length);
        out.assign(p, zero ? size_t(static_cast<const char*>(zero) - p) : size_t(length));
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    bool m_bigEndian = false;
};

bool localisationIsOn()
{
    const char* code = getLanguageCode();
    return code && code[0];
}

std::atomic<bool> g_internationalizationReported{false};

} // namespace

bool LocalisationTable::parseCatalogue(const uint8_t* data, size_t size, std::map<std::string, std::string>& pairs)
{
    pairs.clear();
    if (!data) return false;
    MoReader reader(data, size);
    uint32_t magic;
    if (!reader.word(0, magic)) return false;
    if (magic == kMoMagicSwapped) reader.setBigEndian(true);
    else if (magic != kMoMagic) return false;
    uint32_t revision, count, sources, translations;
    if (!reader.word(4, revision) || revision != 0) return false;
    if (!reader.word(8, count) || !reader.word(12, sources) || !reader.word(16, translations)) return false;
    if (count == 0) return false;
    std::map<std::string, std::string> read;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length, offset;
        if (!reader.word(uint64_t(sources) + 8ull * i, length) || !reader.word(uint64_t(sources) + 8ull * i + 4, offset))
            return false;
        if (length == 0) continue; // the catalogue's header entry
        std::string source, translated;
        if (!reader.text(offset, length, source)) return false;
        if (!reader.word(uint64_t(translations) + 8ull * i, length) ||
            !reader.word(uint64_t(translations) + 8ull * i + 4, offset) || !reader.text(offset, length, translated))
            return false;
        read[source] = std::move(translated);
    }
    pairs = std::move(read);
    return true;
}

LocalisationTable::LocalisationTable(const char* name, bool keyedByContent)
    : m_name(name ? name : ""), m_keyedByContent(keyedByContent)
{
    if (!localisationIsOn()) return;
    const std::string resourceName = m_name + "_" + getLanguageCode();
    ResourceBytes bytes;
    if (findResource(getResourceModule(), "LOCA", ResourceId(resourceName.c_str()), bytes))
        loadCatalogue(bytes.data, bytes.size);
}

LocalisationTable::~LocalisationTable() = default;

bool LocalisationTable::loadCatalogue(const uint8_t* data, size_t size)
{
    return parseCatalogue(data, size, m_catalogue);
}

NarrowStringRef LocalisationTable::lookup(const std::string& key) const
{
    auto it = m_catalogue.find(key);
    if (it != m_catalogue.end()) return NarrowStringRef(it->second.c_str(), uint32_t(it->second.size()));
    return NarrowStringRef(key.c_str(), uint32_t(key.size()));
}

NarrowStringRef LocalisationTable::lookup(const char* key) const
{
    if (!key) key = "";
    auto it = m_catalogue.find(key);
    if (it != m_catalogue.end()) return NarrowStringRef(it->second.c_str(), uint32_t(it->second.size()));
    return NarrowStringRef(key, uint32_t(std::strlen(key)));
}

const String& LocalisationTable::translate(const char* const& key)
{
    const char* text = key ? key : "";
    if (m_keyedByContent) return translateText(text);
    auto it = m_byAddress.find(text);
    if (it != m_byAddress.end()) return *it->second;
    auto wide = std::make_unique<String>(toWideString(lookup(text)));
    return *m_byAddress.emplace(text, std::move(wide)).first->second;
}

const String& LocalisationTable::translateText(const std::string& key)
{
    auto it = m_byContent.find(key);
    if (it != m_byContent.end()) return *it->second;
    auto wide = std::make_unique<String>(toWideString(lookup(key)));
    return *m_byContent.emplace(key, std::move(wide)).first->second;
}

LocalisationTable& libName()
{
    static LocalisationTable table("lib", false);
    return table;
}

LocalisationTable& applicationName()
{
    static LocalisationTable table("application", false);
    return table;
}

LocalisationTable& keyNamesTable()
{
    static LocalisationTable table("keys", false);
    return table;
}

LocalisationTable& resourceTextsTable()
{
    static LocalisationTable table("resources", true);
    return table;
}

std::string internationalizationExceptionText(const std::exception& error, const char* key)
{
    std::string text = "Internationalization exception:\n";
    text += error.what();
    text += "\n( '";
    text += key ? key : "???";
    text += "' )";
    return text;
}

void reportInternationalizationException(String& out, const std::exception& error, const char* key)
{
    if (!g_internationalizationReported.exchange(true)) {
        const std::string text = internationalizationExceptionText(error, key);
        showMessageBox(wideFromNarrow(NarrowStringRef(text)), MB_SetOk, MB_Ok, MB_IconNone, nullptr);
    }
    out = key ? libName().translate(key) : String();
}

} // namespace Hcy::GP
