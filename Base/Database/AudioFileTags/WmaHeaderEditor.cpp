#include "Base/Database/AudioFileTags/WmaHeaderEditor.h"

#include <taglib/asfattribute.h>
#include <taglib/asffile.h>
#include <taglib/asfproperties.h>
#include <taglib/asftag.h>
#include <taglib/tiostream.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "Base/Database/AudioFileTags/TagFileAccess.h"
#include "Base/Database/AudioFileTags/TagFileSave.h"

namespace {

constexpr uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kContentDescriptionGuid[16] = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kExtendedContentDescriptionGuid[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                                         0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
constexpr uint8_t kHeaderExtensionGuid[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                              0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

// What the walk of the header's objects found.
struct HeaderObjects {
    bool contentDescription = false;
    // The header extension (with the metadata library, where the second
    // and later values of a name go) comes before the extended content
    // description (with the first value of each name).
    bool extensionFirst = false;
};

uint64_t little(const TagLib::ByteVector& bytes, unsigned offset, unsigned count)
{
    uint64_t value = 0;
    for (unsigned i = count; i-- > 0;) value = (value << 8) | uint8_t(bytes[offset + i]);
    return value;
}

// Which objects the header holds, and in which order: the header's own
// objects are walked, each within the header's size; an object whose size
// leaves the header ends the walk. The header is read in one piece where it
// is of a usual size (a read per object cost a seek and a read call each); a
// larger one is walked object by object.
HeaderObjects headerObjects(TagLib::IOStream& stream)
{
    HeaderObjects found;
    bool extension = false, extended = false;
    constexpr uint64_t kWholeHeaderBytes = 64 * 1024;
    stream.seek(0);
    const TagLib::ByteVector head = stream.readBlock(30);
    if (head.size() < 30 || std::memcmp(head.data(), kHeaderGuid, 16) != 0) return found;
    const uint64_t headerSize = little(head, 16, 8);
    const uint64_t count = little(head, 24, 4);
    TagLib::ByteVector whole;
    if (headerSize > 30 && headerSize <= kWholeHeaderBytes) whole = stream.readBlock(static_cast<unsigned long>(headerSize - 30));
    uint64_t at = 30;
    for (uint64_t i = 0; i < count && at + 24 <= headerSize; ++i) {
        const char* object = nullptr;
        TagLib::ByteVector read;
        if (at - 30 + 24 <= whole.size()) {
            object = whole.data() + (at - 30);
        } else {
            stream.seek(long(at));
            read = stream.readBlock(24);
            if (read.size() < 24) return found;
            object = read.data();
        }
        if (std::memcmp(object, kContentDescriptionGuid, 16) == 0) found.contentDescription = true;
        if (std::memcmp(object, kHeaderExtensionGuid, 16) == 0) extension = true;
        if (std::memcmp(object, kExtendedContentDescriptionGuid, 16) == 0 && !extended) {
            extended = true;
            found.extensionFirst = extension;
        }
        uint64_t size = 0;
        for (unsigned b = 8; b-- > 0;) size = (size << 8) | uint8_t(object[16 + b]);
        if (size < 24 || size > headerSize - at) return found;
        at += size;
    }
    return found;
}

// The low `count` bytes of the value, little-endian.
std::vector<uint8_t> le(uint64_t value, unsigned count)
{
    std::vector<uint8_t> out(count);
    for (unsigned i = 0; i < count; ++i) out[i] = uint8_t((value >> (8 * i)) & 0xFF);
    return out;
}

std::vector<uint8_t> bytesOf(const TagLib::ByteVector& v)
{
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(v.data()),
                                reinterpret_cast<const uint8_t*>(v.data()) + v.size());
}

// The text as UTF-16LE units and a zero unit. TagLib holds its text as
// UTF-16 units in wide characters and writes each unit's low 16 bits for
// UTF16LE: the bytes are taken from the units straight, without the
// byte vectors of the way through TagLib's own conversion.
std::vector<uint8_t> stringBytes(const TagLib::String& text)
{
    const wchar_t* units = text.toCWString();
    const size_t count = text.size();
    std::vector<uint8_t> out(count * 2 + 2);
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = uint8_t(uint32_t(units[i]) & 0xFF);
        out[2 * i + 1] = uint8_t((uint32_t(units[i]) >> 8) & 0xFF);
    }
    return out;
}

// An attribute's name as UTF-8. Names are nearly always ASCII, which is
// copied unit for unit; anything else goes through TagLib's conversion.
std::string nameOf(const TagLib::String& name)
{
    const wchar_t* units = name.toCWString();
    const size_t count = name.size();
    std::string out(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        if (uint32_t(units[i]) >= 0x80) return name.to8Bit(true);
        out[i] = char(units[i]);
    }
    return out;
}

// The text of UTF-16LE bytes up to their first zero unit.
TagLib::String stringFrom(const uint8_t* value, size_t length)
{
    size_t units = 0;
    while (units * 2 + 1 < length && (value[units * 2] != 0 || value[units * 2 + 1] != 0)) ++units;
    if (units == 0) return TagLib::String();
    return TagLib::String(TagLib::ByteVector(reinterpret_cast<const char*>(value), unsigned(units * 2)),
                          TagLib::String::UTF16LE);
}

struct Entry {
    std::string name;
    WmaAttributeType type = WmaAttributeType::Binary;
    std::vector<uint8_t> value;
    int language = 0;
    int stream = 0;
    bool deleted = false;
    bool readOnly = false;
    bool described = false; // one of the content-description object's texts
};

bool isDescribedName(const std::string& name) { return name == "Title" || name == "Author" || name == "Description"; }

// A value the extended content description can hold: stream 0, language 0,
// no GUID, at most 65,535 bytes.
bool isPlainValue(const Entry& e)
{
    return e.stream == 0 && e.language == 0 && e.type != WmaAttributeType::Guid && e.value.size() <= 65535;
}

// The value as TagLib's attribute; false when the bytes do not fit the type.
bool toAttribute(WmaAttributeType type, const std::vector<uint8_t>& value, TagLib::ASF::Attribute& out)
{
    const TagLib::ByteVector bytes(reinterpret_cast<const char*>(value.data()), unsigned(value.size()));
    switch (type) {
    case WmaAttributeType::String: out = TagLib::ASF::Attribute(stringFrom(value.data(), value.size())); return true;
    case WmaAttributeType::Binary: out = TagLib::ASF::Attribute(bytes); return true;
    case WmaAttributeType::Dword:
        if (value.size() != 4) return false;
        out = TagLib::ASF::Attribute(unsigned(little(bytes, 0, 4)));
        return true;
    case WmaAttributeType::Bool:
        if (value.size() != 4) return false;
        out = TagLib::ASF::Attribute(little(bytes, 0, 4) != 0);
        return true;
    case WmaAttributeType::Qword:
        if (value.size() != 8) return false;
        out = TagLib::ASF::Attribute((unsigned long long)little(bytes, 0, 8));
        return true;
    case WmaAttributeType::Word:
        if (value.size() != 2) return false;
        out = TagLib::ASF::Attribute((unsigned short)little(bytes, 0, 2));
        return true;
    case WmaAttributeType::Guid: return false; // never written by the program
    }
    return false;
}

Entry fromAttribute(const std::string& name, const TagLib::ASF::Attribute& a)
{
    Entry e;
    e.name = name;
    e.language = a.language();
    e.stream = a.stream();
    switch (a.type()) {
    case TagLib::ASF::Attribute::UnicodeType:
        e.type = WmaAttributeType::String;
        e.value = stringBytes(a.toString());
        break;
    case TagLib::ASF::Attribute::BytesType:
        // A picture comes back rendered as its descriptor.
        e.type = WmaAttributeType::Binary;
        e.value = bytesOf(a.toByteVector());
        break;
    case TagLib::ASF::Attribute::BoolType:
        e.type = WmaAttributeType::Bool;
        e.value = le(a.toBool() ? 1 : 0, 4);
        break;
    case TagLib::ASF::Attribute::DWordType:
        e.type = WmaAttributeType::Dword;
        e.value = le(a.toUInt(), 4);
        break;
    case TagLib::ASF::Attribute::QWordType:
        e.type = WmaAttributeType::Qword;
        e.value = le(a.toULongLong(), 8);
        break;
    case TagLib::ASF::Attribute::WordType:
        e.type = WmaAttributeType::Word;
        e.value = le(a.toUShort(), 2);
        break;
    case TagLib::ASF::Attribute::GuidType:
        e.type = WmaAttributeType::Guid;
        e.value = bytesOf(a.toByteVector());
        break;
    }
    return e;
}

class TagLibWmaHeaderEditor final : public WmaHeaderEditor {
public:
    bool open(const std::string& nativePath) override
    {
        close();
        m_path = nativePath;
        m_stream = openTagFile(nativePath);
        if (!m_stream || !m_stream->isOpen()) return failOpen();
        const HeaderObjects objects = headerObjects(*m_stream);
        const bool described = objects.contentDescription;
        m_stream->seek(0);
        // TagLib checks the header object's id: anything else is not valid
        // and never saved.
        m_file = std::make_unique<TagLib::ASF::File>(m_stream.get(), true, TagLib::AudioProperties::Average);
        if (!m_file->isOpen() || !m_file->isValid() || !m_file->tag()) return failOpen();
        TagLib::ASF::Tag* tag = m_file->tag();
        // The three texts, the two properties and usually one value a name.
        m_entries.reserve(5 + tag->attributeListMap().size());
        if (described) {
            addDescribed("Title", tag->title());
            addDescribed("Author", tag->artist());
            addDescribed("Description", tag->comment());
        }
        if (const TagLib::ASF::Properties* p = m_file->audioProperties()) {
            // TagLib's length is the play duration less the preroll, in
            // milliseconds; its bit rate is in kbit/s.
            Entry duration{"Duration", WmaAttributeType::Qword, le(uint64_t(std::max(0, p->lengthInMilliseconds())) * 10000, 8)};
            duration.readOnly = true;
            m_entries.push_back(std::move(duration));
            // The DWORD holds at most 2^32 - 1 bit/s: a larger claim is kept
            // at that, not cut to its low bytes.
            Entry bitrate{"Bitrate", WmaAttributeType::Dword,
                          le(std::min<uint64_t>(uint64_t(std::max(0, p->bitrate())) * 1000, UINT32_MAX), 4)};
            bitrate.readOnly = true;
            m_entries.push_back(std::move(bitrate));
        }
        for (const auto& [name, list] : tag->attributeListMap()) {
            const std::string narrow = nameOf(name);
            const size_t first = m_entries.size();
            for (const TagLib::ASF::Attribute& a : list) m_entries.push_back(fromAttribute(narrow, a));
            // A name's values come in the order of the objects that hold
            // them. The first value of a name is the one in the extended
            // content description (every writer, TagLib's save included,
            // puts it there and the others in the metadata library); where
            // the header extension comes first it is read last. It leads
            // here, so that the value read first is the same before and
            // after a save (a genre of two values read as one, then, after
            // a save that left it alone, as the other).
            if (objects.extensionFirst && m_entries.size() - first > 1 && isPlainValue(m_entries.back()))
                std::rotate(m_entries.begin() + long(first), m_entries.end() - 1, m_entries.end());
        }
        return true;
    }

    bool getAttributeByName(const std::string& name, WmaAttributeType& type, std::vector<uint8_t>& value) override
    {
        for (const Entry& e : m_entries)
            if (!e.deleted && e.name == name) {
                type = e.type;
                value = e.value;
                return true;
            }
        return false;
    }

    std::vector<uint16_t> getAttributeIndices(const std::string& name) override
    {
        std::vector<uint16_t> out;
        for (size_t i = 0; i < m_entries.size() && i <= UINT16_MAX; ++i)
            if (!m_entries[i].deleted && m_entries[i].name == name) out.push_back(uint16_t(i));
        return out;
    }

    bool modifyAttribute(uint16_t index, WmaAttributeType type, const uint8_t* value, size_t length) override
    {
        if (!m_file || index >= m_entries.size()) return false;
        Entry& e = m_entries[index];
        if (e.deleted || e.readOnly) return false;
        std::vector<uint8_t> bytes(value, value + length);
        if (!fits(e.name, type, bytes)) return false;
        e.type = type;
        e.value = std::move(bytes);
        e.language = 0;
        e.stream = 0;
        m_dirty.insert(e.name);
        return true;
    }

    bool addAttribute(const std::string& name, WmaAttributeType type, const uint8_t* value, size_t length) override
    {
        if (!m_file || name.empty() || name == "Duration" || name == "Bitrate" || m_entries.size() > UINT16_MAX)
            return false;
        std::vector<uint8_t> bytes(value, value + length);
        if (!fits(name, type, bytes)) return false;
        Entry e{name, type, std::move(bytes)};
        e.described = isDescribedName(name);
        m_entries.push_back(std::move(e));
        m_dirty.insert(name);
        return true;
    }

    bool deleteAttribute(uint16_t index) override
    {
        if (!m_file || index >= m_entries.size()) return false;
        Entry& e = m_entries[index];
        if (e.deleted || e.readOnly) return false;
        e.deleted = true;
        m_dirty.insert(e.name);
        return true;
    }

    bool flush() override
    {
        if (!m_file) return false;
        bool ok = true;
        if (!m_dirty.empty()) {
            // The header read at the open is left alone: the edit goes to a
            // copy of the file that replaces it only when saved whole.
            m_file.reset();
            m_stream.reset();
            ok = saveTagFile(m_path, [&](TagLib::IOStream& copy) {
                TagLib::ASF::File file(&copy, true, TagLib::AudioProperties::Average);
                if (!file.isOpen() || !file.isValid() || !file.tag()) return false;
                // A name of several values is put back in our order too:
                // TagLib would put its own first value (the first in the
                // file's order) into the extended content description, and
                // a save that left the name alone would turn its values
                // round.
                std::set<std::string> names = m_dirty;
                std::map<std::string, int> counts;
                for (const Entry& e : m_entries)
                    if (!e.deleted && !e.described && ++counts[e.name] == 2) names.insert(e.name);
                for (const std::string& name : names) store(*file.tag(), name);
                return file.save();
            });
        }
        close();
        return ok;
    }

    void close() override
    {
        m_file.reset();
        m_stream.reset();
        m_entries.clear();
        m_dirty.clear();
        m_path.clear();
    }

private:
    bool failOpen()
    {
        close();
        return false;
    }

    void addDescribed(const char* name, const TagLib::String& text)
    {
        Entry e{name, WmaAttributeType::String, stringBytes(text)};
        e.described = true;
        m_entries.push_back(std::move(e));
    }

    // The content-description texts are STRINGs; any other value must fit
    // its type.
    static bool fits(const std::string& name, WmaAttributeType type, const std::vector<uint8_t>& value)
    {
        if (isDescribedName(name) && type != WmaAttributeType::String) return false;
        TagLib::ASF::Attribute unused;
        return toAttribute(type, value, unused);
    }

    // Puts the name's live entries back into TagLib's tag.
    void store(TagLib::ASF::Tag& tag, const std::string& name)
    {
        const TagLib::String key(name, TagLib::String::UTF8);
        TagLib::ASF::AttributeList list;
        const Entry* text = nullptr;
        for (const Entry& e : m_entries) {
            if (e.deleted || e.name != name) continue;
            if (e.described && !text) {
                text = &e;
                continue;
            }
            TagLib::ASF::Attribute a;
            if (!toAttribute(e.type, e.value, a)) continue;
            a.setLanguage(e.language);
            a.setStream(e.stream);
            list.append(a);
        }
        if (isDescribedName(name)) {
            const TagLib::String value = text ? stringFrom(text->value.data(), text->value.size()) : TagLib::String();
            if (name == "Title") tag.setTitle(value);
            else if (name == "Author") tag.setArtist(value);
            else tag.setComment(value);
        }
        if (list.isEmpty()) tag.removeItem(key);
        else tag.setAttribute(key, list);
    }

    std::string m_path;
    std::unique_ptr<TagLib::IOStream> m_stream;
    std::unique_ptr<TagLib::ASF::File> m_file;
    std::vector<Entry> m_entries;
    std::set<std::string> m_dirty;
};

std::atomic<WmaHeaderEditorMaker> g_maker{nullptr};

} // namespace

std::unique_ptr<WmaHeaderEditor> makeTagLibWmaHeaderEditor() { return std::make_unique<TagLibWmaHeaderEditor>(); }

void setWmaHeaderEditorMaker(WmaHeaderEditorMaker maker) { g_maker.store(maker, std::memory_order_release); }

std::unique_ptr<WmaHeaderEditor> makeWmaHeaderEditor()
{
    const WmaHeaderEditorMaker maker = g_maker.load(std::memory_order_acquire);
    return maker ? maker() : makeTagLibWmaHeaderEditor();
}
