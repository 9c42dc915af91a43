#include "libs/xml/SaxWriterImpl.h"

#include "libs/gp/LibraryLog.h"
#include "libs/gp/Storage.h"
#include "libs/xml/XercesSupport.h"
#include "libs/xml/XmlDocument.h"

#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUniDefs.hpp>

#include <cstring>
#include <string>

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

void cleanAttributeValue(String& value)
{
    const size_t n = value.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t c = value[i];
        if (isHighSurrogate(c)) {
            if (i + 1 < n && isLowSurrogate(value[i + 1])) {
                ++i; // a valid pair stays whole
                continue;
            }
            value[i] = u'?'; // the unit after it is judged on its own
        } else if (!isXmlChar(c)) {
            value[i] = u'?';
        }
    }
}

// The formatter's output, done by hand: the formatter spends most of a
// document's writing time looking up its escape list character by character.
bool appendUtf8Escaped(std::string& out, const XMLCh* text, bool attribute)
{
    const size_t start = out.size();
    for (const XMLCh* p = text; *p; ++p) {
        uint32_t c = *p;
        if (c < 0x80) {
            if (attribute) {
                switch (c) {
                case u'&': out += "&amp;"; continue;
                case u'<': out += "&lt;"; continue;
                case u'"': out += "&quot;"; continue;
                case 0x09: out += "&#x9;"; continue;
                case 0x0A: out += "&#xA;"; continue;
                case 0x0D: out += "&#xD;"; continue;
                default: break;
                }
            }
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (isHighSurrogate(char16_t(c))) {
            if (!isLowSurrogate(char16_t(p[1]))) {
                out.resize(start);
                return false;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(p[1]) - 0xDC00);
            ++p;
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (isLowSurrogate(char16_t(c))) {
            out.resize(start);
            return false;
        } else {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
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

SaxXmlStreamWriter::~SaxXmlStreamWriter()
{
    // Also on the way out of a node's exception: the file keeps what the
    // nodes wrote before it.
    flushToStorage();
}

void SaxXmlStreamWriter::startElement(const XMLCh* const name, AttributeList& attributes)
{
    putBytes("<", 1);
    put(name, false);
    for (XMLSize_t i = 0, n = attributes.getLength(); i < n; ++i) {
        putBytes(" ", 1);
        put(attributes.getName(i), false);
        putBytes("=\"", 2);
        put(attributes.getValue(i), true);
        putBytes("\"", 1);
    }
    putBytes(">", 1);
}

void SaxXmlStreamWriter::endElement(const XMLCh* const name)
{
    putBytes("</", 2);
    put(name, false);
    putBytes(">\n", 2);
}

void SaxXmlStreamWriter::putBytes(const char* bytes, size_t count)
{
    writeChars(reinterpret_cast<const XMLByte*>(bytes), count, nullptr);
}

void SaxXmlStreamWriter::put(const XMLCh* text, bool attribute)
{
    if (!text || m_failed) return;
    m_scratch.clear();
    if (!appendUtf8Escaped(m_scratch, text, attribute)) {
        // Only names get here (values are cleaned): a name with half a
        // surrogate pair cannot be written as UTF-8, and the file would not
        // be the document the nodes describe.
        m_failed = true;
        return;
    }
    if (m_scratch.size() > m_maxTokenBytes) {
        // Written, the document would be one its reader refuses as a whole:
        // the file that stands keeps everything instead.
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogError,
                                 Hcy::GP::wideFromNarrow("XML document not written: a value of " +
                                                         std::to_string(m_scratch.size()) +
                                                         " bytes is longer than its reader takes (" +
                                                         std::to_string(m_maxTokenBytes) + " bytes)"));
        m_failed = true;
        return;
    }
    putBytes(m_scratch.data(), m_scratch.size());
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
    startElement(x(node->nodeName().c_str()), attributes);
    ++m_depth;
    struct Leave {
        size_t& depth;
        ~Leave() { --depth; }
    } leave{m_depth};
    node->writeChildren(*this);
    endElement(x(node->nodeName().c_str()));
}

// ---- entry points -----------------------------------------------------------
namespace {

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

void addNode(SaxNodeMap& nodes, SaxNode* node)
{
    if (!node) return;
    nodes[static_cast<SaxNodeRead*>(node)->nodeName()] = node;
}

} // namespace SaxSerializationHelper
