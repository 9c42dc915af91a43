#include "libs/xml/XmlDocument.h"

#include "libs/gp/Base64.h"
#include "libs/xml/SaxParserInternal.h"
#include "libs/xml/XercesSupport.h"
#include "libs/xml/XmlReadGuard.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/Base64.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUniDefs.hpp>

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <memory>
#include <type_traits>
#include <locale>
#include <sstream>
#include <string_view>

using namespace XERCES_CPP_NAMESPACE;
using Hcy::GP::String;
using HcyXmlInternal::w;
using HcyXmlInternal::x;

namespace {

DOMNode* asNode(void* p) { return static_cast<DOMNode*>(p); }

// ---- number texts -----------------------------------------------------------
// The classic stream output writes at least two exponent digits; the file
// formats carry three ("1e+006"), so short exponents are padded.
std::string widenExponent(std::string text)
{
    size_t e = text.find_first_of("eE");
    if (e == std::string::npos) return text;
    size_t digits = e + 1;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
    size_t count = text.size() - digits;
    if (count < 3) text.insert(digits, 3 - count, '0');
    return text;
}

// What a classic-locale output stream with default settings writes: six
// significant digits in the shorter of fixed and exponent form (%g). Made by
// to_chars, which never looks at a locale and allocates nothing: the
// collection file writes several numbers per track.
template <typename T>
std::string formatNumber(T value)
{
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, double(value), std::chars_format::general, 6);
    return widenExponent(std::string(text, result.ptr));
}

// Numbers are read the way a classic-locale input stream reads them: white
// space skipped, an optional sign, then as much of the number as can be
// read; nothing readable gives 0, and an integer out of range gives the
// nearest limit. Written out rather than through a stream: collection and
// settings files convert one or more values per element.
bool narrowText(const String& text, std::string& out)
{
    out.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 1 || c > 127) return false;
        out[i] = char(c);
    }
    return true;
}

bool isClassicSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <typename T>
T parseInteger(const String& text)
{
    std::string s;
    if (!narrowText(text, s)) return T(0);
    size_t i = 0;
    while (i < s.size() && isClassicSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return T(0);
    const uint64_t cap = uint64_t(1) << 40; // far above every 32-bit value
    uint64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (v < cap) v = v * 10 + uint64_t(s[i] - '0');
    if constexpr (std::is_signed_v<T>) {
        if (negative) return v > uint64_t(INT32_MAX) + 1 ? INT32_MIN : T(-int64_t(v));
        return v > uint64_t(INT32_MAX) ? INT32_MAX : T(v);
    } else {
        if (v > UINT32_MAX) return UINT32_MAX;
        return negative ? T(uint32_t(0) - uint32_t(v)) : T(v);
    }
}

template <typename T>
T parseReal(const String& text)
{
    std::string s;
    if (!narrowText(text, s)) return T(0);
    size_t i = 0;
    while (i < s.size() && isClassicSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Only decimal numbers: no "inf", "nan" or hexadecimal forms.
    if (i >= s.size() || !((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) return T(0);
    T value = T(0);
    auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too large for the type gives its largest value, too small zero.
        std::string_view read(s.data() + i, size_t(end - (s.data() + i)));
        size_t e = read.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < read.size() && read[e + 1] == '-';
        value = tiny ? T(0) : std::numeric_limits<T>::max();
    } else if (ec != std::errc()) {
        return T(0);
    }
    return negative ? -value : value;
}

bool decodeBase64(const String& text, std::vector<uint8_t>& out)
{
    HcyXmlInternal::requirePlatform();
    out.clear();
    // The decoder works on bytes: the low byte of every unit stands for it.
    std::string bytes(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) bytes[i] = char(text[i] & 0xFF);
    // A unit of zero would end the decoder's input early and pass a cut text
    // as valid.
    if (bytes.find('\0') != std::string::npos) return false;
    if (bytes.empty()) return true;
    XMLSize_t length = 0;
    MemoryManager* mm = XMLPlatformUtils::fgMemoryManager;
    XMLByte* decoded = Base64::decode(reinterpret_cast<const XMLByte*>(bytes.c_str()), &length, mm);
    if (!decoded) return false;
    out.assign(decoded, decoded + length);
    mm->deallocate(decoded);
    return true;
}

// ---- parser -----------------------------------------------------------------
// The shared safe set-up, plus the first error the parser reports: a failed
// load says why.
class DomParser : public HcyXmlInternal::SafeParser<XercesDOMParser> {
public:
    DomParser() { setErrorHandler(&m_errors); }

    bool hadErrors() const { return m_errors.count > 0 || getErrorCount() > 0; }
    const std::string& firstError() const { return m_errors.first; }

private:
    struct Errors : ErrorHandler {
        int count = 0;
        std::string first;
        void warning(const SAXParseException&) override {}
        void error(const SAXParseException& e) override { note(e); }
        void fatalError(const SAXParseException& e) override { note(e); }
        void resetErrors() override
        {
            count = 0;
            first.clear();
        }
        void note(const SAXParseException& e)
        {
            if (count++ == 0)
                first = "line " + std::to_string(e.getLineNumber()) + ", column " +
                        std::to_string(e.getColumnNumber()) + ": " + HcyXmlInternal::narrowMessage(e.getMessage());
        }
    };
    Errors m_errors;
};

} // namespace

// ---- XmlValue ---------------------------------------------------------------
XmlValue& XmlValue::operator=(const char16_t* text)
{
    if (text)
        assign(text);
    else
        clear();
    return *this;
}

XmlValue& XmlValue::operator=(const String& text)
{
    assign(text);
    return *this;
}

int32_t XmlValue::toInt() const { return parseInteger<int32_t>(*this); }
uint32_t XmlValue::toUnsigned() const { return parseInteger<uint32_t>(*this); }
float XmlValue::toFloat() const { return parseReal<float>(*this); }
double XmlValue::toDouble() const { return parseReal<double>(*this); }

// The number texts are ASCII: assigned unit for unit into the value's own
// buffer (a writer reuses one value for many attributes).
void XmlValue::setInt(int32_t value)
{
    char text[16];
    const auto result = std::to_chars(text, text + sizeof text, value);
    assign(text, result.ptr);
}

void XmlValue::setFloat(float value)
{
    const std::string text = formatNumber(value);
    assign(text.begin(), text.end());
}

void XmlValue::setDouble(double value)
{
    const std::string text = formatNumber(value);
    assign(text.begin(), text.end());
}

void XmlValue::setDoubleExact(double value)
{
    char text[32];
    // to_chars without a precision gives the shortest text that reads back
    // as the same double; it never fails with this buffer.
    auto result = std::to_chars(text, text + sizeof text, value);
    assign(text, result.ptr);
}

void XmlValue::setBytes(const void* bytes, int32_t length)
{
    encodeBase64(*this, bytes, length);
}

void XmlValue::getBytes(std::vector<uint8_t>& out) const
{
    if (!decodeBase64(*this, out)) out.clear();
}

bool XmlValue::getBytes(void* buffer, uint32_t capacity) const
{
    std::vector<uint8_t> bytes;
    if (!decodeBase64(*this, bytes)) return false;
    if (bytes.size() > capacity) return false;
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    return true;
}

void encodeBase64(String& out, const void* bytes, int32_t length)
{
    static constexpr char16_t kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.clear();
    if (!bytes || length <= 0) return;
    const auto* in = static_cast<const uint8_t*>(bytes);
    const size_t n = size_t(length);
    out.resize((n + 2) / 3 * 4);
    char16_t* o = out.data();
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t group = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        o[0] = kAlphabet[group >> 18];
        o[1] = kAlphabet[(group >> 12) & 63];
        o[2] = kAlphabet[(group >> 6) & 63];
        o[3] = kAlphabet[group & 63];
        o += 4;
    }
    // One or two bytes left: their bits, zero-filled, then the padding.
    if (const size_t rest = n - i; rest > 0) {
        const uint32_t group = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
        o[0] = kAlphabet[group >> 18];
        o[1] = kAlphabet[(group >> 12) & 63];
        o[2] = rest == 2 ? kAlphabet[(group >> 6) & 63] : u'=';
        o[3] = u'=';
    }
}

// ---- XmlNodeRef -------------------------------------------------------------
namespace {
// The first element among `node` and its following siblings, or null.
DOMNode* elementFrom(DOMNode* node)
{
    while (node && node->getNodeType() != DOMNode::ELEMENT_NODE) node = node->getNextSibling();
    return node;
}
} // namespace

bool XmlNodeRef::firstChildElement()
{
    if (!m_node) return false;
    DOMNode* element = elementFrom(asNode(m_node)->getFirstChild());
    if (!element) return false;
    m_node = element;
    return true;
}

bool XmlNodeRef::nextElement()
{
    if (!m_node) return false;
    DOMNode* element = elementFrom(asNode(m_node)->getNextSibling());
    if (!element) return false;
    m_node = element;
    return true;
}

bool XmlNodeRef::parent()
{
    if (!m_node) return false;
    DOMNode* p = asNode(m_node)->getParentNode();
    if (!p) return false;
    m_node = p;
    return true;
}

void XmlNodeRef::name(String& out) const
{
    out.clear();
    if (m_node) out = w(asNode(m_node)->getNodeName());
}

bool XmlNodeRef::isNamed(const char* name) const
{
    return isNamed(HcyXmlInternal::wideName(name));
}

bool XmlNodeRef::isNamed(const String& name) const
{
    if (!m_node) return false;
    return name == w(asNode(m_node)->getNodeName());
}

bool XmlNodeRef::getAttribute(const char* name, XmlValue& out) const
{
    return getAttribute(HcyXmlInternal::wideName(name), out);
}

bool XmlNodeRef::getAttribute(const String& name, XmlValue& out) const
{
    if (!m_node || asNode(m_node)->getNodeType() != DOMNode::ELEMENT_NODE) return false;
    DOMNamedNodeMap* attrs = asNode(m_node)->getAttributes();
    if (!attrs) return false;
    for (XMLSize_t i = 0, n = attrs->getLength(); i < n; ++i) {
        DOMNode* a = attrs->item(i);
        if (name == w(a->getNodeName())) {
            out = w(a->getNodeValue());
            return true;
        }
    }
    return false;
}

String XmlNodeRef::attribute(const String& name) const
{
    XmlValue v;
    if (!getAttribute(name, v)) return String();
    return v;
}

bool XmlNodeRef::text(XmlValue& out) const
{
    if (!m_node) return false;
    DOMNode* c = asNode(m_node)->getLastChild();
    if (!c) return false;
    out.clear();
    for (; c; c = c->getPreviousSibling()) {
        if (c->getNodeType() == DOMNode::TEXT_NODE) {
            out = w(c->getNodeValue());
            break;
        }
    }
    return true;
}

String XmlNodeRef::text() const
{
    XmlValue v;
    if (!text(v)) return String();
    return v;
}

void XmlNodeRef::appendChild(const char* elementName, const char16_t* text, XmlNodeRef* out)
{
    if (!m_node) return;
    DOMNode* node = asNode(m_node);
    DOMDocument* doc = node->getNodeType() == DOMNode::DOCUMENT_NODE ? static_cast<DOMDocument*>(node)
                                                                     : node->getOwnerDocument();
    if (!doc) return;
    String name = HcyXmlInternal::wideName(elementName);
    DOMElement* element = doc->createElement(x(name.c_str()));
    node->appendChild(element);
    if (text) element->appendChild(doc->createTextNode(x(text)));
    if (out) out->m_node = element;
}

void XmlNodeRef::setAttribute(const char* name, const char16_t* value)
{
    if (!m_node || asNode(m_node)->getNodeType() != DOMNode::ELEMENT_NODE) return;
    String wideName = HcyXmlInternal::wideName(name);
    static_cast<DOMElement*>(asNode(m_node))->setAttribute(x(wideName.c_str()), x(value ? value : u""));
}

// ---- XmlDocument ------------------------------------------------------------
XmlDocument::~XmlDocument()
{
    release();
}

void XmlDocument::release()
{
    if (m_parser) {
        delete static_cast<XercesDOMParser*>(m_parser); // its document goes with it
    } else if (m_document) {
        static_cast<DOMDocument*>(m_document)->release();
    }
    m_parser = nullptr;
    m_document = nullptr;
}

bool XmlDocument::create(const char* rootElementName)
{
    release();
    HcyXmlInternal::requirePlatform();
    DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(x(u"Core"));
    if (!impl) return false;
    String root = HcyXmlInternal::wideName(rootElementName);
    try {
        m_document = impl->createDocument(nullptr, x(root.c_str()), nullptr);
    } catch (const DOMException&) {
        m_document = nullptr; // an invalid root name
    }
    return m_document != nullptr;
}

bool XmlDocument::fail(const std::string& reason)
{
    m_error = reason;
    SaxSerializationHelper::logParseProblem(Hcy::GP::wideFromNarrow(reason).c_str());
    return false;
}

bool XmlDocument::parseBuffer(const void* bytes, size_t length, const XmlLimits& limits)
{
    release();
    m_error.clear();
    if (!bytes || length == 0) return fail("empty XML document");
    HcyXmlInternal::requirePlatform();
    HcyXmlInternal::XmlReadGuard guard(limits);
    if (!guard.admitSize(length)) return fail(guard.refusal());
    auto parser = std::make_unique<DomParser>();
    std::string problem;
    bool doctype = false;
    try {
        MemBufInputSource memory(static_cast<const XMLByte*>(bytes), XMLSize_t(length), "XMLParser", false);
        memory.setCopyBufToStream(false); // the bytes outlive the parse: no copy
        HcyXmlInternal::GuardedInputSource source(memory, guard);
        parser->parse(source);
        if (parser->hadErrors())
            problem = parser->firstError().empty() ? "malformed XML" : parser->firstError();
        else if (!parser->getDocument())
            problem = "no XML document";
    } catch (const HcyXmlInternal::DoctypeRefused&) {
        problem = "XML with a DOCTYPE refused";
        doctype = true;
    } catch (const XMLException& e) {
        problem = "XML parser failure: " + HcyXmlInternal::narrowMessage(e.getMessage());
    } catch (const DOMException& e) {
        problem = "XML parser failure: " + HcyXmlInternal::narrowMessage(e.getMessage());
    } catch (...) {
        problem = "XML parser failure";
    }
    // The guard's refusal ended the parser's input: whatever the parser then
    // reported, the limit is the reason. A DOCTYPE is refused before that.
    if (guard.refused() && !doctype) problem = guard.refusal();
    // A partial document would look like a valid one to the readers.
    if (!problem.empty()) return fail(problem);
    m_document = parser->getDocument();
    m_parser = static_cast<XercesDOMParser*>(parser.release());
    return true;
}

namespace {

// True for the UTF-16 and UCS-4 families under any of their names, the
// parser's own names for a sensed encoding ("UTF-16 (LE)") included.
bool isWideUnicode(const XMLCh* encoding)
{
    if (!encoding) return false;
    std::string name;
    for (const XMLCh* c = encoding; *c; ++c) {
        if (*c >= u'a' && *c <= u'z') name.push_back(char(*c - u'a' + u'A'));
        else if ((*c >= u'A' && *c <= u'Z') || (*c >= u'0' && *c <= u'9')) name.push_back(char(*c));
    }
    for (const char* family : {"UTF16", "UTF32", "UCS2", "UCS4", "ISO10646UCS"})
        if (name.rfind(family, 0) == 0) return true;
    return false;
}

} // namespace

bool XmlDocument::saveToBytes(std::vector<uint8_t>& out) const
{
    out.clear();
    if (!m_document) return false;
    HcyXmlInternal::requirePlatform();
    DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(x(u"LS"));
    if (!impl) return false;
    DOMLSSerializer* serializer = static_cast<DOMImplementationLS*>(impl)->createLSSerializer();
    DOMLSOutput* output = static_cast<DOMImplementationLS*>(impl)->createLSOutput();
    bool ok = false;
    try {
        DOMConfiguration* config = serializer->getDomConfig();
        if (config->canSetParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true))
            config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
        // A document read as UTF-16 without a declaration would be written
        // under the parser's sensed name ("UTF-16 (LE)") and without a
        // byte-order mark, which no parser reads back. Wide documents are
        // written as "UTF-16" with a byte-order mark; the others keep their
        // encoding (UTF-8 for created documents).
        const DOMDocument* doc = static_cast<DOMDocument*>(m_document);
        const XMLCh* encoding = doc->getInputEncoding() ? doc->getInputEncoding() : doc->getXmlEncoding();
        if (isWideUnicode(encoding)) {
            output->setEncoding(XMLUni::fgUTF16EncodingString);
            config->setParameter(XMLUni::fgDOMWRTBOM, true);
        }
        MemBufFormatTarget target(1023);
        output->setByteStream(&target);
        ok = serializer->write(static_cast<DOMDocument*>(m_document), output);
        if (ok) out.assign(target.getRawBuffer(), target.getRawBuffer() + target.getLen());
    } catch (...) {
        ok = false;
    }
    output->release();
    serializer->release();
    return ok;
}

bool XmlDocument::childElement(XmlNodeRef& out, int32_t index) const
{
    if (!m_document) return false;
    DOMDocument* doc = static_cast<DOMDocument*>(m_document);
    if (index == -1) {
        for (DOMNode* c = doc->getFirstChild(); c; c = c->getNextSibling()) {
            if (c->getNodeType() == DOMNode::ELEMENT_NODE) {
                out.m_node = c;
                return true;
            }
        }
        return false;
    }
    if (index < 0) return false;
    DOMNode* c = doc->getChildNodes()->item(XMLSize_t(index));
    if (!c || c->getNodeType() != DOMNode::ELEMENT_NODE) return false;
    out.m_node = c;
    return true;
}
