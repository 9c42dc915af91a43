#include "libs/xml/SaxWriterImpl.h"

#include "libs/gp/LibraryLog.h"
#include "libs/gp/Storage.h"
#include "libs/xml/XercesSupport.h"
#include "libs/xml/XmlDocument.h"

#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUniDefs.hpp>

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace XERCES_CPP_NAMESPACE;
using Hcy::GP::String;
using HcyXmlInternal::w;
using HcyXmlInternal::x;

void SaxNodeWrite::writeChildren(SaxWriter&) {}

namespace SaxSerializationHelper {

namespace {

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool isXmlChar(char16_t c)
{
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD);
}


} // namespace

namespace {

#if defined(__SSE2__)
// Eight units at once: the mask of those in [low, high) (two bits a unit).
// The units are unsigned; SSE2 compares signed, so both sides are moved by
// 0x8000 first.
inline int unitsInRange(__m128i units, int16_t low, int16_t high)
{
    const __m128i bias = _mm_set1_epi16(int16_t(0x8000));
    const __m128i moved = _mm_xor_si128(units, bias);
    const __m128i atLeastLow = _mm_cmpgt_epi16(moved, _mm_set1_epi16(int16_t((low - 1) ^ 0x8000)));
    const __m128i belowHigh = _mm_cmplt_epi16(moved, _mm_set1_epi16(int16_t(high ^ 0x8000)));
    return _mm_movemask_epi8(_mm_and_si128(atLeastLow, belowHigh));
}
#endif

// How many units from the start are printable units below the surrogates
// (0x20..0xD7FF), the units a clean text is made of.
size_t plainUnits(const char16_t* units, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        if (unitsInRange(eight, 0x20, int16_t(0xD800)) != 0xFFFF) break;
    }
#endif
    while (i < n && units[i] >= 0x20 && units[i] < 0xD800) ++i;
    return i;
}

} // namespace

void cleanAttributeValue(String& value)
{
    const size_t n = value.size();
    char16_t* units = value.data();
    for (size_t i = plainUnits(units, n); i < n; ++i) {
        const char16_t c = units[i];
        // Nearly every unit of a collection's texts: printable and below the
        // surrogates.
        if (c >= 0x20 && c < 0xD800) continue;
        if (isHighSurrogate(c)) {
            if (i + 1 < n && isLowSurrogate(units[i + 1])) {
                ++i; // a valid pair stays whole
                continue;
            }
            units[i] = u'?'; // the unit after it is judged on its own
        } else if (!isXmlChar(c)) {
            units[i] = u'?';
        }
    }
}

namespace {

// What an ASCII unit becomes: 0 itself, 1 the end of the text (the texts are
// read as C strings), otherwise the index + 2 of its escape in an attribute.
// Padded to eight bytes: an escape is copied six bytes at a time.
constexpr char kEscapes[][8] = {"&amp;", "&lt;", "&quot;", "&#x9;", "&#xA;", "&#xD;"};
constexpr uint8_t kEscapeLengths[] = {5, 4, 6, 5, 5, 5};

struct AsciiClasses {
    uint8_t text[128] = {};
    uint8_t attribute[128] = {};
    constexpr AsciiClasses()
    {
        text[0] = attribute[0] = 1;
        attribute[u'&'] = 2;
        attribute[u'<'] = 3;
        attribute[u'"'] = 4;
        attribute[0x09] = 5;
        attribute[0x0A] = 6;
        attribute[0x0D] = 7;
    }
};
constexpr AsciiClasses kAscii;

} // namespace

size_t encodeUtf8Escaped(const char16_t* text, size_t length, uint8_t* out, bool attribute)
{
    const uint8_t* classes = attribute ? kAscii.attribute : kAscii.text;
    uint8_t* o = out;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i amp = _mm_set1_epi16(u'&'), lt = _mm_set1_epi16(u'<'), quote = _mm_set1_epi16(u'"');
    const __m128i zero = _mm_setzero_si128();
#endif
    while (i < length) {
#if defined(__SSE2__)
        // Runs of eight units that are written as they are (printable ASCII
        // but '&', '<' and '"' in a value; any ASCII but NUL in a name) go
        // out eight bytes at a time.
        while (i + 8 <= length) {
            const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
            int plain;
            if (attribute) {
                const __m128i marks = _mm_or_si128(
                    _mm_or_si128(_mm_cmpeq_epi16(eight, amp), _mm_cmpeq_epi16(eight, lt)), _mm_cmpeq_epi16(eight, quote));
                plain = unitsInRange(eight, 0x20, 0x80) & ~_mm_movemask_epi8(marks);
            } else {
                plain = unitsInRange(eight, 1, 0x80);
            }
            if (plain != 0xFFFF) break;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(eight, zero));
            o += 8;
            i += 8;
        }
#endif
        // The next eight units (or the rest) one by one.
        for (const size_t stop = std::min(length, i + 8); i < stop; ++i) {
            uint32_t c = text[i];
            if (c < 0x80) {
                const uint8_t kind = classes[c];
                if (kind == 0) {
                    *o++ = uint8_t(c);
                    continue;
                }
                if (kind == 1) return size_t(o - out);
                std::memcpy(o, kEscapes[kind - 2], 6);
                o += kEscapeLengths[kind - 2];
            } else if (c < 0x800) {
                o[0] = uint8_t(0xC0 | (c >> 6));
                o[1] = uint8_t(0x80 | (c & 0x3F));
                o += 2;
            } else if (isHighSurrogate(char16_t(c))) {
                if (i + 1 >= length || !isLowSurrogate(text[i + 1])) return kUnencodable;
                c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
                ++i;
                o[0] = uint8_t(0xF0 | (c >> 18));
                o[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
                o[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
                o[3] = uint8_t(0x80 | (c & 0x3F));
                o += 4;
            } else if (isLowSurrogate(char16_t(c))) {
                return kUnencodable;
            } else {
                o[0] = uint8_t(0xE0 | (c >> 12));
                o[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
                o[2] = uint8_t(0x80 | (c & 0x3F));
                o += 3;
            }
        }
    }
    return size_t(o - out);
}

bool appendUtf8Escaped(std::string& out, const XMLCh* text, bool attribute)
{
    const size_t length = std::char_traits<char16_t>::length(text);
    const size_t start = out.size();
    // The escapes are copied six bytes at a time: room for one past the end.
    out.resize(start + kMaxBytesPerUnit * length + kMaxBytesPerUnit);
    const size_t written =
        encodeUtf8Escaped(text, length, reinterpret_cast<uint8_t*>(out.data() + start), attribute);
    if (written == kUnencodable) {
        out.resize(start);
        return false;
    }
    out.resize(start + written);
    return true;
}

namespace {
class StringTarget : public XMLFormatTarget {
public:
    std::string bytes;
    void writeChars(const XMLByte* const toWrite, const XMLSize_t count, XMLFormatter* const) override
    {
        bytes.append(reinterpret_cast<const char*>(toWrite), count);
    }
};
} // namespace

std::string formatWithXerces(const XMLCh* text, bool attribute)
{
    HcyXmlInternal::requirePlatform();
    static const XMLCh kUtf8[] = {u'U', u'T', u'F', u'-', u'8', 0};
    StringTarget target;
    XMLFormatter formatter(kUtf8, &target, XMLFormatter::NoEscapes, XMLFormatter::UnRep_Fail);
    formatter << (attribute ? XMLFormatter::AttrEscapes : XMLFormatter::NoEscapes) << text;
    return target.bytes;
}

// ---- SaxNodeAttrsImplVector -------------------------------------------------
void SaxNodeAttrsImplVector::setAttribute(const String& name, const String& value)
{
    for (size_t i = 0; i < m_used; ++i) {
        Record& r = m_records[i];
        if (r.name == name) {
            r.value = value;
            cleanAttributeValue(r.value);
            return;
        }
    }
    // A record of an earlier element is reused with its buffers: a writer
    // that writes many elements allocates nothing per attribute.
    if (m_used == m_records.size()) m_records.emplace_back();
    Record& r = m_records[m_used++];
    r.name = name;
    r.value = value;
    cleanAttributeValue(r.value);
}

void SaxNodeAttrsImplVector::clear() { m_used = 0; }

bool SaxNodeAttrsImplVector::getAttribute(const String& name, String& out) const
{
    for (size_t i = 0; i < m_used; ++i) {
        if (m_records[i].name == name) {
            out = m_records[i].value;
            return true;
        }
    }
    return false;
}

const XMLCh* SaxNodeAttrsImplVector::getName(const XMLSize_t index) const
{
    return index < m_used ? x(m_records[index].name.c_str()) : nullptr;
}

const XMLCh* SaxNodeAttrsImplVector::getValue(const XMLSize_t index) const
{
    return index < m_used ? x(m_records[index].value.c_str()) : nullptr;
}

const XMLCh* SaxNodeAttrsImplVector::getValue(const XMLCh* const name) const
{
    if (!name) return nullptr;
    for (size_t i = 0; i < m_used; ++i)
        if (m_records[i].name == w(name)) return x(m_records[i].value.c_str());
    return nullptr;
}

// ---- SaxXmlStreamWriter -----------------------------------------------------
SaxXmlStreamWriter::SaxXmlStreamWriter(Hcy::GP::IStorage& storage, uint32_t maxTokenBytes)
    : m_storage(storage), m_maxTokenBytes(maxTokenBytes), m_block(new XMLByte[kBlockSize])
{
    putBytes(kXmlHeaderLine, sizeof(kXmlHeaderLine) - 1);
}

SaxXmlStreamWriter::SaxXmlStreamWriter(Hcy::GP::IStorage& storage, WithoutHeader, uint32_t maxTokenBytes)
    : m_storage(storage), m_maxTokenBytes(maxTokenBytes), m_block(new XMLByte[kBlockSize])
{
}

SaxXmlStreamWriter::~SaxXmlStreamWriter()
{
    // Also on the way out of a node's exception: the file keeps what the
    // nodes wrote before it.
    flushToStorage();
}

void SaxXmlStreamWriter::startElement(const XMLCh* const name, AttributeList& attributes)
{
    putBytes("<", 1);
    put(name, name ? std::char_traits<char16_t>::length(name) : 0, false);
    for (XMLSize_t i = 0, n = attributes.getLength(); i < n; ++i) {
        putBytes(" ", 1);
        const XMLCh* attributeName = attributes.getName(i);
        put(attributeName, attributeName ? std::char_traits<char16_t>::length(attributeName) : 0, false);
        putBytes("=\"", 2);
        const XMLCh* value = attributes.getValue(i);
        put(value, value ? std::char_traits<char16_t>::length(value) : 0, true);
        putBytes("\"", 1);
    }
    putBytes(">", 1);
}

void SaxXmlStreamWriter::startElement(const String& name, const SaxNodeAttrsImplVector& attributes)
{
    putBytes("<", 1);
    put(name.data(), name.size(), false);
    for (size_t i = 0, n = attributes.getLength(); i < n; ++i) {
        const SaxNodeAttrsImplVector::Record& record = attributes.record(i);
        putBytes(" ", 1);
        put(record.name.data(), record.name.size(), false);
        putBytes("=\"", 2);
        put(record.value.data(), record.value.size(), true);
        putBytes("\"", 1);
    }
    putBytes(">", 1);
}

void SaxXmlStreamWriter::endElement(const XMLCh* const name)
{
    putBytes("</", 2);
    put(name, name ? std::char_traits<char16_t>::length(name) : 0, false);
    putBytes(">\n", 2);
}

void SaxXmlStreamWriter::endElement(const String& name)
{
    putBytes("</", 2);
    put(name.data(), name.size(), false);
    putBytes(">\n", 2);
}

void SaxXmlStreamWriter::putBytes(const char* bytes, size_t count)
{
    // The tags' marks: one to three bytes, straight into the block.
    if (count <= kBlockSize - m_used && !m_failed) {
        uint8_t* to = m_block.get() + m_used;
        for (size_t i = 0; i < count; ++i) to[i] = uint8_t(bytes[i]);
        m_used += count;
        return;
    }
    writeChars(reinterpret_cast<const XMLByte*>(bytes), count, nullptr);
}

void SaxXmlStreamWriter::put(const char16_t* text, size_t length, bool attribute)
{
    if (!text || m_failed) return;
    // Encoded straight into the block when its longest form fits there (six
    // bytes a unit, and room for the last escape's six-byte copy).
    const size_t room = kMaxBytesPerUnit * length + kMaxBytesPerUnit;
    size_t written = 0;
    if (room <= kBlockSize) {
        if (room > kBlockSize - m_used) {
            flushToStorage();
            if (m_failed) return;
        }
        written = encodeUtf8Escaped(text, length, m_block.get() + m_used, attribute);
        if (written != kUnencodable && written <= m_maxTokenBytes) {
            m_used += written;
            return;
        }
    } else {
        m_scratch.resize(room);
        written = encodeUtf8Escaped(text, length, reinterpret_cast<uint8_t*>(m_scratch.data()), attribute);
    }
    if (written == kUnencodable) {
        // Only names get here (values are cleaned): a name with half a
        // surrogate pair cannot be written as UTF-8, and the file would not
        // be the document the nodes describe.
        m_failed = true;
        return;
    }
    if (written > m_maxTokenBytes) {
        // Written, the document would be one its reader refuses as a whole:
        // the file that stands keeps everything instead.
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogError,
                                 Hcy::GP::wideFromNarrow("XML document not written: a value of " +
                                                         std::to_string(written) +
                                                         " bytes is longer than its reader takes (" +
                                                         std::to_string(m_maxTokenBytes) + " bytes)"));
        m_failed = true;
        return;
    }
    writeChars(reinterpret_cast<const XMLByte*>(m_scratch.data()), written, nullptr);
}

void SaxXmlStreamWriter::writeChars(const XMLByte* const toWrite, const XMLSize_t count, XMLFormatter* const)
{
    if (m_failed || count == 0) return;
    if (m_used + count > kBlockSize) {
        flushToStorage();
        if (m_failed) return;
        if (count > kBlockSize) {
            if (m_storage.write(toWrite, uint32_t(count)) != count) m_failed = true;
            return;
        }
    }
    std::memcpy(m_block.get() + m_used, toWrite, count);
    m_used += count;
}

void SaxXmlStreamWriter::flushToStorage()
{
    if (m_used == 0) return;
    if (!m_failed && m_storage.write(m_block.get(), uint32_t(m_used)) != m_used) m_failed = true;
    m_used = 0;
}

bool SaxXmlStreamWriter::good() const
{
    return !m_failed && m_used == 0 && m_storage.isGood();
}

// ---- SaxWriterImpl ----------------------------------------------------------
void SaxWriterImpl::writeNode(SaxNodeWrite* node)
{
    if (!node) return;
    // One attribute list per nesting level, kept for the next element of
    // that level. The level's list is free again once the start tag is out,
    // before the children are written.
    if (m_depth == m_attributeLists.size()) m_attributeLists.push_back(std::make_unique<SaxNodeAttrsImplVector>());
    SaxNodeAttrsImplVector& attributes = *m_attributeLists[m_depth];
    attributes.clear();
    node->writeAttributes(attributes);
    const String& name = node->nodeName();
    startElement(name, attributes);
    ++m_depth;
    struct Leave {
        size_t& depth;
        ~Leave() { --depth; }
    } leave{m_depth};
    node->writeChildren(*this);
    endElement(node->nodeName());
}

void SaxWriterImpl::writeFormatted(std::string_view bytes, bool whole)
{
    writeChars(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), nullptr);
    if (!whole) m_failed = true;
}

// ---- entry points -----------------------------------------------------------
namespace {

// Appends every byte written to a string.
class AppendingStorage : public Hcy::GP::IStorage {
public:
    explicit AppendingStorage(std::string& out) : m_out(out)
    {
        m_mode = Hcy::GP::StorageModeWrite;
        m_state = Hcy::GP::StorageGood;
    }
    uint32_t read(void*, uint32_t) override { return 0; }
    uint32_t write(const void* data, uint32_t count) override
    {
        m_out.append(static_cast<const char*>(data), count);
        return count;
    }
    int64_t getPosition64() override { return int64_t(m_out.size()); }
    void seek64(int64_t, int) override { setFailed(); }

private:
    std::string& m_out;
};

// The root element of writeDocument, produced by the framework.
class DocumentRootNode : public SaxNodeWrite {
public:
    DocumentRootNode(const SaxNodeMap& nodes, const String& name, int32_t version)
        : m_nodes(nodes), m_name(name), m_version(version)
    {
    }
    const String& nodeName() const override { return m_name; }
    void writeAttributes(SaxNodeAttributes& attributes) override
    {
        if (m_version != 0) attributes.setAttribute(u"VERSION", Hcy::GP::wideFromNarrow(std::to_string(m_version)));
    }
    void writeChildren(SaxWriter& writer) override
    {
        for (const auto& entry : m_nodes)
            if (entry.second) writer.writeNode(static_cast<SaxNodeWrite*>(entry.second));
    }

private:
    const SaxNodeMap& m_nodes;
    const String& m_name;
    int32_t m_version;
};

bool writeTree(Hcy::GP::IStorage& storage, SaxNodeWrite* root)
{
    if (!storage.isGood()) return false;
    SaxWriterImpl writer(storage);
    try {
        writer.writeNode(root);
    } catch (const XMLException&) {
        return false; // a name the formatter cannot write
    }
    writer.flushToStorage();
    return writer.good();
}

} // namespace

bool writeNodeTree(Hcy::GP::IStorage& storage, SaxNodeWrite* root)
{
    return writeTree(storage, root);
}

bool writeDocument(const SaxNodeMap& nodes, Hcy::GP::IStorage& storage, const String& rootName, int32_t version)
{
    DocumentRootNode root(nodes, rootName, version);
    return writeTree(storage, &root);
}

bool formatNode(SaxNodeWrite* node, std::string& out)
{
    AppendingStorage storage(out);
    SaxWriterImpl writer(storage, SaxXmlStreamWriter::WithoutHeader{});
    try {
        writer.writeNode(node);
    } catch (...) {
        // On a helper thread nothing may pass out: the caller fails the
        // document.
        return false;
    }
    writer.flushToStorage();
    return writer.good();
}

void addNode(SaxNodeMap& nodes, SaxNode* node)
{
    if (!node) return;
    nodes[static_cast<SaxNodeRead*>(node)->nodeName()] = node;
}

} // namespace SaxSerializationHelper
