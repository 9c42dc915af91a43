#pragma once
// The Xerces-C side of SAX writing: the attribute list being written and the
// writer formatting elements into a storage. Includes Xerces-C: include it
// only from sources that talk to Xerces.

#include "libs/xml/SaxWriter.h"
#include "libs/xml/XmlLimits.h"

#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/HandlerBase.hpp>

#include <memory>
#include <vector>

namespace SaxSerializationHelper {

// Replaces, in place, every unit that cannot stand in an XML 1.0 attribute
// value by "?". A valid surrogate pair stays; a lone surrogate becomes one
// "?" and the unit after it is judged on its own.
void cleanAttributeValue(Hcy::GP::String& value);

// Appends the UTF-8 form of text to out, escaped for an attribute value when
// `attribute` ("&" "&amp;", "<" "&lt;", '"' "&quot;", tab, LF, CR as
// "&#x9;", "&#xA;", "&#xD;"): the bytes Xerces-C's formatter writes in its
// attribute mode. False, nothing appended, when the text holds a lone
// surrogate (not representable).
bool appendUtf8Escaped(std::string& out, const XMLCh* text, bool attribute);

// The most bytes one UTF-16 unit becomes ("&quot;").
inline constexpr size_t kMaxBytesPerUnit = 6;
// encodeUtf8Escaped's answer for a text it cannot encode.
inline constexpr size_t kUnencodable = size_t(-1);
// The same bytes as appendUtf8Escaped for the first `length` units (up to a
// NUL unit, where the text ends), written to `out`, which must have room for
// kMaxBytesPerUnit * (length + 1) bytes. The number of bytes written, or
// kUnencodable (for a lone surrogate).
size_t encodeUtf8Escaped(const char16_t* text, size_t length, uint8_t* out, bool attribute);

// The same text through Xerces-C's XMLFormatter (for comparison in tests).
std::string formatWithXerces(const XMLCh* text, bool attribute);

// The attributes of one element being written, in insertion order. A name
// set again keeps its place and takes the later value, so no tag is ever
// written with a repeated attribute.
class SaxNodeAttrsImplVector : public XERCES_CPP_NAMESPACE::AttributeList, public SaxNodeAttributes {
public:
    struct Record {
        Hcy::GP::String name;
        Hcy::GP::String value;
    };

    using SaxNodeAttributes::getAttribute;
    using SaxNodeAttributes::setAttribute;

    SaxNodeAttrsImplVector() { m_records.reserve(8); }

    void setAttribute(const Hcy::GP::String& name, const Hcy::GP::String& value) override;
    bool getAttribute(const Hcy::GP::String& name, Hcy::GP::String& out) const override;

    // Forgets the attributes (their buffers stay for the next element).
    void clear();

    XMLSize_t getLength() const override { return m_used; }
    // The index-th attribute (index < getLength()).
    const Record& record(size_t index) const { return m_records[index]; }
    const XMLCh* getName(const XMLSize_t index) const override;
    const XMLCh* getValue(const XMLSize_t index) const override;
    const XMLCh* getValue(const XMLCh* const name) const override;
    const XMLCh* getType(const XMLSize_t) const override { return nullptr; }
    const XMLCh* getType(const XMLCh* const) const override { return nullptr; }
    const XMLCh* getValue(const char* const) const override { return nullptr; }

private:
    // The first m_used records are this element's.
    std::vector<Record> m_records;
    size_t m_used = 0;
};

// Formats elements into a storage: header at construction, start tags with
// escaped attribute values, end tags followed by a line feed. As a format
// target it also takes the output of a Xerces-C XMLFormatter.
class SaxXmlStreamWriter : public XERCES_CPP_NAMESPACE::HandlerBase, public XERCES_CPP_NAMESPACE::XMLFormatTarget {
public:
    // The storage must be open for writing and outlive the writer. A value
    // or name whose written form is longer than maxTokenBytes fails the
    // write: the reader would refuse the document.
    explicit SaxXmlStreamWriter(Hcy::GP::IStorage& storage,
                                uint32_t maxTokenBytes = XmlLimits::collection().maxTokenBytes);
    // Without the header line: the writer of a part of a document.
    struct WithoutHeader {};
    SaxXmlStreamWriter(Hcy::GP::IStorage& storage, WithoutHeader,
                       uint32_t maxTokenBytes = XmlLimits::collection().maxTokenBytes);
    ~SaxXmlStreamWriter() override;

    void startElement(const XMLCh* const name, XERCES_CPP_NAMESPACE::AttributeList& attributes) override;
    void endElement(const XMLCh* const name) override;
    // The same for the writer's own attribute list, whose texts know their
    // lengths.
    void startElement(const Hcy::GP::String& name, const SaxNodeAttrsImplVector& attributes);
    void endElement(const Hcy::GP::String& name);
    void characters(const XMLCh* const, const XMLSize_t) override {}
    void ignorableWhitespace(const XMLCh* const, const XMLSize_t) override {}
    void processingInstruction(const XMLCh* const, const XMLCh* const) override {}

    void writeChars(const XMLByte* const toWrite, const XMLSize_t count,
                    XERCES_CPP_NAMESPACE::XMLFormatter* const formatter) override;
    void flush() override {}

    // Hands the collected bytes to the storage.
    void flushToStorage();
    // True when every byte so far reached the storage (after flushToStorage).
    bool good() const;

private:
    // Writes text as UTF-8 (escaped for attribute values); text that cannot
    // be encoded, or is too long for the reader, fails the write.
    void put(const char16_t* text, size_t length, bool attribute);
    void putBytes(const char* bytes, size_t count);

    std::string m_scratch;

    // The formatter hands over many runs of a few bytes; they are collected
    // into blocks so the storage sees one write per block.
    static constexpr size_t kBlockSize = 64 * 1024;

    Hcy::GP::IStorage& m_storage;
    const uint32_t m_maxTokenBytes;
    std::unique_ptr<XMLByte[]> m_block;
    size_t m_used = 0;

protected:
    bool m_failed = false;
};

class SaxWriterImpl : public SaxXmlStreamWriter, public SaxWriter {
public:
    using SaxXmlStreamWriter::SaxXmlStreamWriter;
    void writeNode(SaxNodeWrite* node) override;
    void writeFormatted(std::string_view bytes, bool whole) override;
    // Whether nothing failed so far (the bytes may still be in the block).
    bool failed() const { return m_failed; }

private:
    std::vector<std::unique_ptr<SaxNodeAttrsImplVector>> m_attributeLists;
    size_t m_depth = 0;
};

} // namespace SaxSerializationHelper
