#include "libs/gp/Localisation.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>

#include "libs/gp/LibraryLog.h"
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

// ---- placeholders -------------------------------------------------------------------
//
// The directives of a format text as the format library reads them, for the
// forms our format texts use: "%N%", printf conversions with an optional
// "N$", flags, width, precision and length letters, and both in "%|...|".
// The library's tabulation ("%t", "%T"), "%n" and "*" forms are not ours;
// a text holding them, or a "%" that starts no directive, is no valid
// format text here.

constexpr uint32_t kMaxArgumentNumber = 99;
constexpr uint32_t kMaxFieldWidth = 256;

struct Placeholders {
    std::vector<std::string_view> directives; // sorted: the order may change
    bool valid = true;                        // every "%" starts a directive
    bool tooLarge = false;                    // an argument number, width or precision out of bounds
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a number at `i`; a number past `limit` marks the text, and no
// number of digits overflows.
uint32_t readNumber(std::string_view text, size_t& i, uint32_t limit, bool& tooLarge)
{
    uint32_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        if (value <= limit) value = value * 10 + uint32_t(text[i] - '0');
        if (value > limit) tooLarge = true;
    }
    return value;
}

// The directive starting at text[start] == '%' (not "%%"); its end in
// `end`. False when no directive of ours starts there.
bool readDirective(std::string_view text, size_t start, size_t& end, bool& tooLarge)
{
    size_t i = start + 1;
    const bool bracketed = i < text.size() && text[i] == '|';
    if (bracketed) ++i;
    auto finish = [&]() {
        if (bracketed) {
            if (i >= text.size() || text[i] != '|') return false;
            ++i;
        }
        end = i;
        return true;
    };
    bool widthRead = false;
    if (i < text.size() && isDigit(text[i]) && text[i] != '0') {
        const uint32_t n = readNumber(text, i, kMaxArgumentNumber, tooLarge);
        if (i < text.size() && text[i] == '%' && !bracketed) {
            end = i + 1; // "%N%"
            return true;
        }
        if (i < text.size() && text[i] == '$') {
            ++i;
        } else {
            // It was the width, not an argument number.
            if (n > kMaxFieldWidth) tooLarge = true;
            widthRead = true;
        }
    }
    if (!widthRead) {
        while (i < text.size() && std::string_view("-+ #0'=_").find(text[i]) != std::string_view::npos) ++i;
        readNumber(text, i, kMaxFieldWidth, tooLarge);
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        readNumber(text, i, kMaxFieldWidth, tooLarge);
    }
    while (i < text.size() && std::string_view("hljzL").find(text[i]) != std::string_view::npos) ++i;
    if (i >= text.size()) return false;
    if (bracketed && text[i] == '|') return finish();
    if (std::string_view("bdiuxXopaAeEfFgGsScC").find(text[i]) == std::string_view::npos) return false;
    ++i;
    return finish();
}

Placeholders placeholdersOf(std::string_view text)
{
    Placeholders p;
    for (size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i)) {
        if (i + 1 < text.size() && text[i + 1] == '%') {
            i += 2;
            continue;
        }
        size_t end = 0;
        if (readDirective(text, i, end, p.tooLarge)) {
            p.directives.push_back(text.substr(i, end - i));
            i = end;
        } else {
            p.valid = false;
            ++i;
        }
    }
    std::sort(p.directives.begin(), p.directives.end());
    return p;
}

bool placeholdersFit(const Placeholders& key, const Placeholders& translation, std::string* why)
{
    const char* reason = nullptr;
    if (translation.tooLarge) reason = "an argument number, width or precision is too large";
    else if (translation.directives != key.directives) reason = "its placeholders differ from the key's";
    else if (key.valid && !translation.valid) reason = "it is no valid format text";
    if (reason && why) *why = reason;
    return reason == nullptr;
}

void warn(const char* tableName, const std::string& text)
{
    const std::string line =
        std::string("Localisation table \"") + (tableName ? tableName : "") + "\": " + text;
    writeLibraryLog(kLogWarning, toWideString(NarrowStringRef(line)));
}

// Key texts in warnings: a hostile catalogue may hold megabytes.
std::string quotedForWarning(std::string_view text)
{
    constexpr size_t kShown = 80;
    std::string out = "\"";
    out.append(text.substr(0, kShown));
    out += text.size() > kShown ? "...\"" : "\"";
    return out;
}

// Each distinct text (offset and length) of an MO image read once. A text
// keeps its place for the reader's life: the placeholders scanned from it
// are views into its bytes, and a text shared by many entries is checked
// again for every one of them (a list that moved its texts as it grew took
// the bytes of a short one, held inside its string, along, and the views
// read freed memory). The texts of a well-formed catalogue never overlap, so together they hold no
// more bytes than the image: a catalogue whose texts exceed that is
// malformed (many entries pointing into one long text would otherwise
// cost its length for every entry).
class MoTexts {
public:
    MoTexts(const MoReader& reader, size_t imageSize) : m_reader(reader), m_budget(imageSize) {}

    bool read(uint32_t offset, uint32_t length, uint32_t& index)
    {
        const uint64_t key = uint64_t(offset) << 32 | length;
        auto it = m_index.find(key);
        if (it != m_index.end()) {
            index = it->second;
            return true;
        }
        if (length > m_budget) return false;
        m_budget -= length;
        std::string text;
        if (!m_reader.text(offset, length, text)) return false;
        index = uint32_t(m_texts.size());
        m_texts.push_back(std::move(text));
        m_placeholders.emplace_back();
        m_index.emplace(key, index);
        return true;
    }

    const std::string& text(uint32_t index) const { return m_texts[index]; }
    // Scanned once, on first use.
    const Placeholders& placeholders(uint32_t index)
    {
        auto& p = m_placeholders[index];
        if (!p) p = std::make_unique<Placeholders>(placeholdersOf(m_texts[index]));
        return *p;
    }

private:
    const MoReader& m_reader;
    size_t m_budget;
    // A deque never moves its elements as it grows.
    std::deque<std::string> m_texts;
    std::vector<std::unique_ptr<Placeholders>> m_placeholders;
    std::unordered_map<uint64_t, uint32_t> m_index;
};

} // namespace

bool isTranslationSafe(std::string_view key, std::string_view translation, std::string* why)
{
    return placeholdersFit(placeholdersOf(key), placeholdersOf(translation), why);
}

const std::string* LocalisationTable::Catalogue::find(std::string_view source) const
{
    auto it = entries.find(source);
    return it == entries.end() ? nullptr : &translations[it->second];
}

void LocalisationTable::Catalogue::clear()
{
    entries.clear();
    translations.clear();
}

bool LocalisationTable::parseCatalogue(const uint8_t* data, size_t size, Catalogue& out, const char* tableName)
{
    out.clear();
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

    // Per source text: the entry that gave it its translation last, and
    // that translation (a later entry replaces an earlier one).
    struct Assigned {
        uint32_t entry;
        uint32_t source;
        uint32_t translation;
    };
    MoTexts texts(reader, size);
    std::unordered_map<uint32_t, Assigned> bySource;
    size_t dropped = 0;
    constexpr size_t kWarningsShown = 10;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length, offset;
        if (!reader.word(uint64_t(sources) + 8ull * i, length) || !reader.word(uint64_t(sources) + 8ull * i + 4, offset))
            return false;
        if (length == 0) continue; // the catalogue's header entry
        uint32_t source, translated;
        if (!texts.read(offset, length, source)) return false;
        if (!reader.word(uint64_t(translations) + 8ull * i, length) ||
            !reader.word(uint64_t(translations) + 8ull * i + 4, offset) || !texts.read(offset, length, translated))
            return false;
        std::string why;
        if (!placeholdersFit(texts.placeholders(source), texts.placeholders(translated), &why)) {
            if (++dropped <= kWarningsShown)
                warn(tableName, "the translation of " + quotedForWarning(texts.text(source)) + " is dropped: " + why);
            continue;
        }
        bySource[source] = Assigned{i, source, translated};
    }
    if (dropped > kWarningsShown)
        warn(tableName, std::to_string(dropped - kWarningsShown) + " more translations dropped");

    // Equal source texts at different places: the later entry wins.
    std::vector<Assigned> order;
    order.reserve(bySource.size());
    for (const auto& [source, assigned] : bySource) order.push_back(assigned);
    std::sort(order.begin(), order.end(), [](const Assigned& a, const Assigned& b) { return a.entry < b.entry; });
    std::unordered_map<uint32_t, uint32_t> kept; // text index -> index in out.translations
    for (const Assigned& a : order) {
        auto [it, added] = kept.emplace(a.translation, uint32_t(out.translations.size()));
        if (added) out.translations.push_back(texts.text(a.translation));
        out.entries.insert_or_assign(texts.text(a.source), it->second);
    }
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
    return parseCatalogue(data, size, m_catalogue, m_name.c_str());
}

NarrowStringRef LocalisationTable::lookup(const std::string& key) const
{
    if (const std::string* text = m_catalogue.find(key)) return NarrowStringRef(text->c_str(), uint32_t(text->size()));
    return NarrowStringRef(key.c_str(), uint32_t(key.size()));
}

NarrowStringRef LocalisationTable::lookup(const char* key) const
{
    if (!key) key = "";
    if (const std::string* text = m_catalogue.find(key)) return NarrowStringRef(text->c_str(), uint32_t(text->size()));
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
