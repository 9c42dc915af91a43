#include "libs/xml/SaxParseHandler.h"

#include "libs/xml/SaxParserInternal.h"
#include "libs/xml/XercesSupport.h"
#include "libs/xml/XmlReadGuard.h"
#include "libs/xml/XmlDocument.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLException.hpp>

#include <memory>

using namespace XERCES_CPP_NAMESPACE;
using Hcy::GP::String;
using HcyXmlInternal::w;
using HcyXmlInternal::x;

// ---- node base forms --------------------------------------------------------
void SaxNodeAttributes::setAttribute(const String& name, const XmlValue& value)
{
    setAttribute(name, static_cast<const String&>(value));
}

bool SaxNodeAttributes::getAttribute(const String& name, XmlValue& out) const
{
    String text;
    if (!getAttribute(name, text)) return false;
    out = text;
    return true;
}

SaxAttributeCursor::SaxAttributeCursor(const SaxNodeAttributes& attributes) : m_attributes(attributes)
{
    uint32_t count = 0;
    m_listed = attributes.attributeCount(count) && count <= kMaxListed;
    if (!m_listed) return;
    m_count = count;
    for (uint32_t i = 0; i < count; ++i) {
        attributes.attributeAt(i, m_names[i], m_values[i]);
        m_listed = m_listed && m_names[i] && m_values[i];
        m_lengths[i] = m_names[i] ? std::char_traits<char16_t>::length(m_names[i]) : 0;
    }
}

bool SaxAttributeCursor::find(const String& name, String& out)
{
    if (!m_listed) return m_attributes.getAttribute(name, out);
    for (uint32_t k = 0; k < m_count; ++k) {
        const uint32_t i = m_next + k < m_count ? m_next + k : m_next + k - m_count;
        if (m_lengths[i] != name.size() ||
            std::char_traits<char16_t>::compare(m_names[i], name.data(), name.size()) != 0)
            continue;
        out.assign(m_values[i]);
        m_next = i + 1 < m_count ? i + 1 : 0;
        return true;
    }
    return false;
}

void SaxNodeRead::readAttributes(SaxNodeAttributes&) {}
SaxNodeRead* SaxNodeRead::childNode(const char16_t*) { return nullptr; }
void SaxNodeRead::endElement() {}
void SaxNodeRead::abortElement() { endElement(); }

namespace {

std::string quoted(const String& name)
{
    return "\"" + Hcy::GP::toUtf8(name) + "\"";
}

// The attribute list of the start tag being read, valid during readAttributes.
class SaxNodeAttrsImplWrapper : public SaxNodeAttributes {
public:
    explicit SaxNodeAttrsImplWrapper(AttributeList& list) : m_list(list) {}

    using SaxNodeAttributes::getAttribute;
    using SaxNodeAttributes::setAttribute;

    void setAttribute(const String&, const String&) override
    {
        throw SaxException("this class cannot be used to set xml attributes");
    }
    void setAttribute(const String&, const XmlValue&) override
    {
        throw SaxException("this class cannot be used to set xml attributes");
    }
    bool getAttribute(const String& name, String& out) const override
    {
        const XMLCh* value = m_list.getValue(x(name.c_str()));
        if (!value) return false;
        out.assign(w(value));
        return true;
    }
    bool attributeCount(uint32_t& count) const override
    {
        count = uint32_t(m_list.getLength());
        return true;
    }
    void attributeAt(uint32_t index, const char16_t*& name, const char16_t*& value) const override
    {
        name = w(m_list.getName(index));
        value = w(m_list.getValue(XMLSize_t(index)));
    }

private:
    AttributeList& m_list;
};

// Skips an unknown element and everything below it; deletes itself at its
// end (and on abort, through the base abortElement).
class SaxDummyReadNode : public SaxNodeRead {
public:
    explicit SaxDummyReadNode(const char16_t* name) : m_name(name ? name : u"") {}
    const String& nodeName() const override { return m_name; }
    void readAttributes(SaxNodeAttributes&) override {}
    SaxNodeRead* childNode(const char16_t* name) override { return new SaxDummyReadNode(name); }
    void endElement() override { delete this; }

private:
    String m_name;
};

// The root of readDocument: dispatches the top-level elements through the map.
class DefaultRootNode : public SaxNodeRead {
public:
    DefaultRootNode(const SaxNodeMap* nodes, const String* rootName) : m_nodes(nodes), m_rootName(rootName) {}
    const String& nodeName() const override { return *m_rootName; }
    void readAttributes(SaxNodeAttributes&) override {}
    SaxNodeRead* childNode(const char16_t* name) override
    {
        auto it = m_nodes->find(String(name));
        if (it == m_nodes->end() || !it->second) return nullptr;
        return static_cast<SaxNodeRead*>(it->second);
    }
    void endElement() override {}

private:
    const SaxNodeMap* m_nodes;
    const String* m_rootName;
};

[[noreturn]] void throwParseErrors()
{
    throw std::runtime_error("errors during parse with SAX");
}

} // namespace

namespace SaxSerializationHelper {

// ---- ParseHandler -----------------------------------------------------------
ParseHandler::ParseHandler(SaxNodeRead* root) : m_root(root)
{
    if (!root) throw SaxException("node pointer is zero in ParseHandler");
}

void ParseHandler::startElement(const XMLCh* const name, AttributeList& attributes)
{
    SaxNodeRead* node;
    if (m_stack.empty()) {
        const String& expected = m_root->nodeName();
        if (expected != w(name)) {
            throw SaxWrongRootNode("SaxParser: root element has the wrong type: expected " + quoted(expected) +
                                   ", found " + quoted(String(w(name))));
        }
        node = m_root;
    } else {
        node = m_stack.back()->childNode(w(name));
        if (!node) throw SaxException("SaxParser: no handler found for nodes of type " + quoted(String(w(name))));
    }
    // Open before readAttributes: a node that throws there has been handed
    // out all the same (one made for this element deletes itself only in its
    // end or abort), so it is aborted with the others.
    m_stack.push_back(node);
    SaxNodeAttrsImplWrapper attrs(attributes);
    node->readAttributes(attrs);
}

void ParseHandler::endElement(const XMLCh* const name)
{
    if (m_stack.empty()) throw SaxException("endElement without element");
    SaxNodeRead* node = m_stack.back();
    const String& expected = node->nodeName();
    if (expected != w(name)) {
        throw SaxException("node type mismatch in endElement: expected " + quoted(expected) + ", found " +
                           quoted(String(w(name))));
    }
    // Closed before the call: a node whose endElement throws has had its one
    // call and is not aborted as well.
    m_stack.pop_back();
    node->endElement();
}

ParseHandler::~ParseHandler()
{
    abortAll();
}

void ParseHandler::fatalError(const SAXParseException&)
{
    // The parser has counted the error and stops after it; the read then
    // fails with "errors during parse with SAX".
    abortAll();
}

void ParseHandler::abortAll()
{
    while (!m_stack.empty()) {
        SaxNodeRead* node = m_stack.back();
        m_stack.pop_back();
        try {
            node->abortElement();
        } catch (...) {
            // One node failing to abort must not keep the others open.
        }
    }
}

void AbortableParseHandler::endElement(const XMLCh* const name)
{
    ParseHandler::endElement(name);
    // After the root's end tag the document is read: nothing is left to stop.
    if (m_abortFlag && *m_abortFlag != 0 && openNodeCount() != 0) {
        abortAll();
        throw AbortException();
    }
}

// ---- parsing ----------------------------------------------------------------
void parseInputSource(InputSource& source, HandlerBase* handler, HcyXmlInternal::XmlReadGuard& guard,
                      DoctypeRule doctype)
{
    HcyXmlInternal::requirePlatform();
    HcyXmlInternal::SafeParser<SAXParser> parser;
    parser.acceptExternalIdentifierOnly(doctype == DoctypeRule::ExternalIdentifierOnly);
    parser.setDocumentHandler(handler);
    parser.setErrorHandler(handler);
    HcyXmlInternal::GuardedInputSource guarded(source, guard);
    // A refusal by the guard ends the parser's input: whatever the parser
    // then reports, the limit is the reason.
    auto refuseOverLimit = [&] {
        if (guard.refused()) throw SaxLimitExceeded(guard.refusal());
    };
    try {
        parser.parse(guarded);
    } catch (const HcyXmlInternal::DoctypeRefused&) {
        logParseProblem(u"XML with a DOCTYPE refused");
        throwParseErrors();
    } catch (const SAXParseException& e) {
        refuseOverLimit();
        logParseProblem(w(e.getMessage()));
        throwParseErrors();
    } catch (const XMLException& e) {
        refuseOverLimit();
        logParseProblem(w(e.getMessage()));
        throwParseErrors();
    }
    refuseOverLimit();
    if (parser.getErrorCount() > 0) throwParseErrors();
}

void parseBytes(const void* bytes, size_t length, HandlerBase* handler, const XmlLimits& limits,
                DoctypeRule doctype)
{
    HcyXmlInternal::requirePlatform();
    HcyXmlInternal::XmlReadGuard guard(limits);
    if (!guard.admitSize(length)) throw SaxLimitExceeded(guard.refusal());
    MemBufInputSource source(static_cast<const XMLByte*>(bytes), XMLSize_t(length), "XMLParser", false);
    source.setCopyBufToStream(false); // the bytes outlive the parse: no copy
    parseInputSource(source, handler, guard, doctype);
}

SaxNodeRead* createDummyNode(const char16_t* elementName)
{
    return new SaxDummyReadNode(elementName);
}

void readNodeTree(const Hcy::GP::FileName& file, SaxNodeRead* root, const XmlLimits& limits)
{
    ParseHandler handler(root);
    parseFile(file, &handler, limits);
}

bool readNodeTreeAbortable(const Hcy::GP::FileName& file, SaxNodeRead* root, const volatile uint8_t* abortFlag,
                           const XmlLimits& limits)
{
    AbortableParseHandler handler(root, abortFlag);
    try {
        if (!readNodeTreeAhead(file, handler, limits)) parseFile(file, &handler, limits);
    } catch (const AbortException&) {
        // Every open node has had abortElement.
        return false;
    }
    return true;
}

void readDocument(const SaxNodeMap& nodes, const Hcy::GP::FileName& file, const String& rootName,
                  const XmlLimits& limits)
{
    DefaultRootNode root(&nodes, &rootName);
    readNodeTree(file, &root, limits);
}

} // namespace SaxSerializationHelper
