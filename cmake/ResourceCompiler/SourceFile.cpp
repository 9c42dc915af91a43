/*
 * Turns the bytes of one XML source into a tree of Element values and gives the compiler checked
 * access to their attributes and children. readSourceFile loads the bytes and hands them to
 * readSourceBytes, which runs the SAX parser over a TreeBuilder and then takes the finished root
 * out of it. The attribute accessors build on find, and those for integers share parseInteger. A
 * refusal, in reading or in an accessor, is thrown as a SourceError.
 */
#include "cmake/ResourceCompiler/SourceFile.h"

#include "libs/gp/String.h"
#include "libs/xml/Init_XML.h"
#include "libs/xml/SaxParseHandler.h"

#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace ResourceCompiler {

namespace {

std::string utf8(const XMLCh* text, size_t length)
{
    return Hcy::GP::toUtf8(Hcy::GP::String(reinterpret_cast<const char16_t*>(text), length));
}

std::string utf8(const XMLCh* text)
{
    return text ? Hcy::GP::toUtf8(Hcy::GP::String(reinterpret_cast<const char16_t*>(text))) : std::string();
}

// Builds the element tree, each element stamped with the line its start tag
// begins on. The parser reports an element where its start tag ends; the
// tag begins where the event before it (the white space in front of it, or
// the tag before) ended, which is where the parser was when that event came.
class TreeBuilder : public XERCES_CPP_NAMESPACE::HandlerBase {
public:
    explicit TreeBuilder(std::shared_ptr<const std::string> file) : m_file(std::move(file)) {}

    void setDocumentLocator(const XERCES_CPP_NAMESPACE::Locator* const locator) override { m_locator = locator; }
    // The parser (and its locator) is gone once the parse returns: every
    // event notes the line it was told at.

    void startElement(const XMLCh* const name, XERCES_CPP_NAMESPACE::AttributeList& attributes) override
    {
        Element element;
        element.name = utf8(name);
        element.file = m_file;
        element.line = m_noted ? m_lastLine : 0;
        const int end = noteLine();
        if (element.line == 0) element.line = end;
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i)
            element.attributes.emplace_back(utf8(attributes.getName(i)), utf8(attributes.getValue(i)));
        m_open.push_back(std::move(element));
    }

    void endElement(const XMLCh* const) override
    {
        noteLine();
        // Moved out before pop_back destroys its slot. An element joins its parent only once it is
        // complete, so children stand in document order; the one that leaves the stack empty is
        // the root.
        Element done = std::move(m_open.back());
        m_open.pop_back();
        if (m_open.empty()) {
            m_root = std::move(done);
            m_haveRoot = true;
        } else {
            m_open.back().children.push_back(std::move(done));
        }
    }

    void characters(const XMLCh* const chars, const XMLSize_t length) override
    {
        noteLine();
        // One run of text can arrive in several calls, so each is appended. Text before and after
        // a child element ends up joined in the parent's text.
        if (!m_open.empty()) m_open.back().text += utf8(chars, length);
    }

    void fatalError(const XERCES_CPP_NAMESPACE::SAXParseException& e) override
    {
        // Stored before the throw, because readSourceBytes takes the line and message from the
        // builder, not from the exception it catches.
        m_errorLine = int(e.getLineNumber());
        m_errorMessage = utf8(e.getMessage());
        throw e;
    }

    int noteLine()
    {
        if (m_locator) m_lastLine = int(m_locator->getLineNumber());
        m_noted = true;
        return m_lastLine;
    }
    int lastLine() const { return m_lastLine; }
    bool haveRoot() const { return m_haveRoot; }
    // Moves the root out, so it is good for one call, made once haveRoot is true.
    Element takeRoot() { return std::move(m_root); }
    int errorLine() const { return m_errorLine; }
    const std::string& errorMessage() const { return m_errorMessage; }

private:
    std::shared_ptr<const std::string> m_file;
    const XERCES_CPP_NAMESPACE::Locator* m_locator = nullptr;
    int m_lastLine = 0;
    bool m_noted = false;
    // The elements whose end tag has not come yet, outermost first; the last one receives text and
    // finished children.
    std::vector<Element> m_open;
    Element m_root;
    bool m_haveRoot = false;
    int m_errorLine = 0;
    std::string m_errorMessage;
};

} // namespace

// The base is initialised before the members, so what() is built while file and reason still hold
// their text, and only then are they moved.
SourceError::SourceError(std::string file, int line, std::string reason)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + reason), m_file(std::move(file)), m_line(line),
      m_reason(std::move(reason))
{
}

// ---- Element ----------------------------------------------------------------------

void Element::fail(const std::string& reason) const { throw SourceError(file ? *file : std::string(), line, reason); }

void Element::allowAttributes(std::initializer_list<const char*> names) const
{
    // The explicit vector selects the other overload, which does the check; passing names on would
    // call this one again.
    allowAttributes(std::vector<std::string>(names.begin(), names.end()));
}

void Element::allowAttributes(const std::vector<std::string>& names) const
{
    for (const auto& [attribute, value] : attributes) {
        if (std::find(names.begin(), names.end(), attribute) == names.end())
            fail("<" + name + "> has no attribute " + attribute);
    }
}

void Element::allowChildren(std::initializer_list<const char*> names) const
{
    for (const Element& c : children) {
        const bool known = std::any_of(names.begin(), names.end(), [&](const char* n) { return c.name == n; });
        // Raised on the child, so the line reported is that of the misplaced element, not of its
        // parent.
        if (!known) c.fail("<" + c.name + "> is not allowed inside <" + name + ">");
    }
}

bool Element::has(const char* attribute) const { return find(attribute) != nullptr; }

// The pointer leads into attributes and holds only while that vector is unchanged. Null means
// absent, which differs from present but empty.
const std::string* Element::find(const char* attribute) const
{
    for (const auto& [key, value] : attributes)
        if (key == attribute) return &value;
    return nullptr;
}

std::string Element::string(const char* attribute, const std::string& fallback) const
{
    const std::string* value = find(attribute);
    return value ? *value : fallback;
}

std::string Element::requiredString(const char* attribute) const
{
    const std::string* value = find(attribute);
    if (!value) fail("<" + name + "> needs the attribute " + attribute);
    return *value;
}

namespace {

// Decimal or 0x hexadecimal, optionally negative; false when the text is not
// such a number or does not fit 64 bits.
bool parseInteger(const std::string& text, int64_t& out)
{
    const char* p = text.data();
    const char* end = p + text.size();
    bool negative = false;
    if (p != end && *p == '-') {
        negative = true;
        ++p;
    }
    int base = 10;
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // True for an empty text or a lone minus sign. A bare 0x gets past here as decimal and is
    // refused below, where parsing stops at the x.
    if (p == end) return false;
    uint64_t value = 0;
    const auto [stop, error] = std::from_chars(p, end, value, base);
    // Parsing must reach the end, so 12px is refused. Limiting the magnitude to the int64 maximum
    // keeps the negation from overflowing, and also refuses the lowest int64 value. For -0x10 the
    // magnitude is 16 and the result -16.
    if (error != std::errc() || stop != end || value > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    out = negative ? -int64_t(value) : int64_t(value);
    return true;
}

} // namespace

uint32_t Element::number(const char* attribute, uint32_t fallback) const
{
    const std::string* value = find(attribute);
    if (!value) return fallback;
    int64_t n = 0;
    // The 64-bit value lets -1 and 4294967296 be refused before the narrowing, which would turn
    // them into 4294967295 and 0.
    if (!parseInteger(*value, n) || n < 0 || n > int64_t(std::numeric_limits<uint32_t>::max()))
        fail(std::string(attribute) + "=\"" + *value + "\" is not a number from 0 to 4294967295");
    return uint32_t(n);
}

uint32_t Element::requiredNumber(const char* attribute) const
{
    // Called for its refusal alone; after it the attribute exists, so the fallback 0 below is not
    // used.
    requiredString(attribute);
    return number(attribute, 0);
}

int32_t Element::signedNumber(const char* attribute, int32_t fallback) const
{
    const std::string* value = find(attribute);
    if (!value) return fallback;
    int64_t n = 0;
    if (!parseInteger(*value, n) || n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
        fail(std::string(attribute) + "=\"" + *value + "\" is not a 32-bit number");
    return int32_t(n);
}

bool Element::flag(const char* attribute, bool fallback) const
{
    const std::string* value = find(attribute);
    if (!value) return fallback;
    if (*value == "1" || *value == "true") return true;
    if (*value == "0" || *value == "false") return false;
    // Other spellings, such as True or an empty value, are refused; the fallback stands for an
    // absent attribute only.
    fail(std::string(attribute) + "=\"" + *value + "\" is not 0, 1, false or true");
}

// With count 3, "1 0x10 -3" gives 1, 16 and -3. An absent attribute is refused even when count is
// 0.
std::vector<int32_t> Element::numbers(const char* attribute, size_t count) const
{
    const std::string text = requiredString(attribute);
    std::vector<int32_t> out;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
        size_t stop = at;
        while (stop < text.size() && text[stop] != ' ' && text[stop] != '\t' && text[stop] != '\n') ++stop;
        if (stop == at) break;
        int64_t n = 0;
        if (!parseInteger(text.substr(at, stop - at), n) || n < std::numeric_limits<int32_t>::min()
            || n > std::numeric_limits<int32_t>::max())
            fail(std::string(attribute) + "=\"" + text + "\" holds something that is not a 32-bit number");
        out.push_back(int32_t(n));
        at = stop;
    }
    if (out.size() != count)
        fail(std::string(attribute) + "=\"" + text + "\" needs " + std::to_string(count) + " numbers");
    return out;
}

const Element* Element::child(const char* childName) const
{
    const Element* found = nullptr;
    for (const Element& c : children) {
        if (c.name != childName) continue;
        // The loop runs on past the first match to find a second, and the refusal names the second
        // one's line.
        if (found) c.fail("<" + name + "> holds a second <" + childName + ">");
        found = &c;
    }
    return found;
}

const Element& Element::requiredChild(const char* childName) const
{
    const Element* found = child(childName);
    if (!found) fail("<" + name + "> needs a <" + childName + ">");
    return *found;
}

// ---- reading ----------------------------------------------------------------------

Element readSourceBytes(const std::string& bytes, const std::string& displayName)
{
    ensureXMLPlatform();
    auto file = std::make_shared<const std::string>(displayName);
    TreeBuilder builder(file);
    try {
        SaxSerializationHelper::parseBytes(bytes.data(), bytes.size(), &builder, XmlLimits::document());
    } catch (const std::exception& e) {
        // A message is present only if fatalError ran, and its line is the parser's own. Failures
        // without one fall through to the DOCTYPE test and then to the line of the last event.
        if (!builder.errorMessage().empty()) throw SourceError(*file, builder.errorLine(), builder.errorMessage());
        // The safe parser refuses a DOCTYPE before it reads its subset; it
        // reports no parse error of its own for that.
        const size_t doctype = bytes.find("<!DOCTYPE");
        if (doctype != std::string::npos) {
            const int line = 1 + int(std::count(bytes.begin(), bytes.begin() + std::ptrdiff_t(doctype), '\n'));
            throw SourceError(*file, line, "a DOCTYPE is not allowed (entities and DTDs are off)");
        }
        throw SourceError(*file, builder.lastLine(), e.what());
    }
    if (!builder.haveRoot()) throw SourceError(*file, builder.lastLine(), "no root element");
    return builder.takeRoot();
}

Element readSourceFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SourceError(path.string(), 0, std::string("cannot be read: ") + std::strerror(errno));
    // The extra parentheses keep this from being read as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return readSourceBytes(bytes, path.string());
}

} // namespace ResourceCompiler
