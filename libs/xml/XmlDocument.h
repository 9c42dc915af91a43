#pragma once
// A thin DOM layer over Xerces-C for XML handled as a whole document (string
// tables, layouts, the audio auto-configuration file, the XHTML export):
//   XmlDocument  a document loaded from a stream, a file or memory, or
//                created empty; saved pretty-printed.
//   XmlNodeRef   a non-owning cursor walking element nodes.
//   XmlValue     the wide text of an attribute or element with typed
//                conversions; also the typed value of the SAX attributes.
//
// Documents read here may come from outside the program: DOCTYPE
// declarations are refused, external entities and DTDs are never loaded, a
// document is held to the limits of its file kind (XmlLimits.h, by default
// those of whole documents) before it is read into memory, and a malformed
// or refused document is a failed load (false, with the reason in
// lastError), never a half document.
// A document and its cursors are used by one thread at a time.

#include "libs/gp/String.h"
#include "libs/xml/XmlLimits.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Hcy::GP {
class Stream;
class FileName;
}

// ---- XmlValue -----------------------------------------------------------------
class XmlValue : public Hcy::GP::String {
public:
    XmlValue() = default;
    explicit XmlValue(const Hcy::GP::String& text) : Hcy::GP::String(text) {}
    explicit XmlValue(const char16_t* text) { *this = text; }

    // A null pointer gives the empty text.
    XmlValue& operator=(const char16_t* text);
    XmlValue& operator=(const Hcy::GP::String& text);

    // A text holding any unit outside 1-127 gives 0. Otherwise the text is
    // read like a C++ input stream in the classic locale: leading white
    // space skipped, the number read up to the first character that cannot
    // continue it ("12abc" gives 12); no number at the start gives 0.
    int32_t toInt() const;
    uint32_t toUnsigned() const;
    float toFloat() const;
    double toDouble() const;

    // The text a default output stream writes in the classic locale: at most
    // 6 significant digits; exponent form below 1e-4 or from 1e6 with at
    // least three exponent digits ("1e+006", "1.23457e+006", "1e-007").
    void setInt(int32_t value);
    void setFloat(float value);
    void setDouble(double value);
    // The shortest decimal text that toDouble reads back as exactly this
    // value ("1234567.891", "31.5", "1e+22"): for values whose six-digit
    // form would move them (positions in milliseconds beyond 16 minutes).
    void setDoubleExact(double value);

    // Base64 (encodeBase64) of the bytes.
    void setBytes(const void* bytes, int32_t length);
    // Decodes the Base64 text (low byte of every unit). On failure `out`
    // becomes empty.
    void getBytes(std::vector<uint8_t>& out) const;
    // Copies only when the text decodes and fits; otherwise false and the
    // buffer is left alone.
    bool getBytes(void* buffer, uint32_t capacity) const;
};

// Base64 of the bytes (standard alphabet, "=" padding) on one line: no line
// feeds. 100 bytes give 136 characters.
void encodeBase64(Hcy::GP::String& out, const void* bytes, int32_t length);

// ---- XmlNodeRef ---------------------------------------------------------------
class XmlNodeRef {
public:
    XmlNodeRef() = default;

    bool isEmpty() const { return m_node == nullptr; }

    // Cursor moves: false and unchanged when there is no such node.
    bool firstChildElement();
    bool nextElement();
    bool parent();

    void name(Hcy::GP::String& out) const;
    bool isNamed(const char* name) const;
    bool isNamed(const Hcy::GP::String& name) const;

    // Only for elements: the value of the first attribute with exactly that
    // name. False when not an element or there is no such attribute.
    bool getAttribute(const char* name, XmlValue& out) const;
    bool getAttribute(const Hcy::GP::String& name, XmlValue& out) const;
    Hcy::GP::String attribute(const Hcy::GP::String& name) const;

    // False when the node has no children; otherwise the value of the last
    // text child (empty when none). CDATA and nested elements do not count.
    bool text(XmlValue& out) const;
    Hcy::GP::String text() const;

    // Appends a new element (with a text child when text is not null) as the
    // last child; points `out` at it when given (pass this to descend).
    void appendChild(const char* elementName, const char16_t* text, XmlNodeRef* out);
    // Sets (or replaces) an attribute on the element.
    void setAttribute(const char* name, const char16_t* value);

private:
    friend class XmlDocument;
    explicit XmlNodeRef(void* node) : m_node(node) {}
    void* m_node = nullptr; // xercesc::DOMNode*, not owned
};

// ---- XmlDocument --------------------------------------------------------------
class XmlDocument {
public:
    // Stream form header: int32 tag "XML " (big-endian), int32 version,
    // int32 byte count, then the bytes.
    static constexpr uint32_t kStreamTag = 0x584D4C20;
    static constexpr uint32_t kStreamVersion = 1;

    XmlDocument() = default;
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    void release();
    bool hasDocument() const { return m_document != nullptr; }

    // A new empty document with the given root element. Returns true.
    bool create(const char* rootElementName);

    // Length 0: read the stream header first (tag "XML ", version 0 or 1,
    // byte count) and take its count. Reads exactly `length` bytes and
    // parses them. False on a bad header, short data, a count over the
    // document limit (refused before anything is read) or a parse failure.
    bool loadFromStream(Hcy::GP::Stream& stream, uint32_t length,
                        const XmlLimits& limits = XmlLimits::document());
    bool loadFromFile(const Hcy::GP::FileName& file, const XmlLimits& limits = XmlLimits::document());
    // Parses the bytes; false (and no document) when they are not
    // well-formed XML, contain a DOCTYPE or break a limit.
    bool parseBuffer(const void* bytes, size_t length, const XmlLimits& limits = XmlLimits::document());

    // Why the last load failed, in English ("XML elements nested deeper
    // than 256 levels", the parser's message on malformed XML); empty after
    // a successful one.
    const std::string& lastError() const { return m_error; }

    // Serialises the document pretty-printed; with the header first when
    // withHeader. False when there is no document or a write falls short.
    bool saveToStream(Hcy::GP::Stream& stream, bool withHeader) const;
    // The same serialised bytes, into memory (no header).
    bool saveToBytes(std::vector<uint8_t>& out) const;

    // Index -1: the first child of the document that is an element (the root
    // element, past any leading comment). Otherwise the child with that
    // index when it is an element.
    bool childElement(XmlNodeRef& out, int32_t index) const;

private:
    // Records and logs why a load failed; returns false.
    bool fail(const std::string& reason);

    std::string m_error;
    void* m_document = nullptr; // xercesc::DOMDocument*
    void* m_parser = nullptr;   // xercesc::XercesDOMParser*, owns the document when set
};
