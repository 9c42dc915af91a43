#pragma once
// Node objects of the SAX serialisation framework. One node object stands
// for one XML element kind: on reading it is created (or handed out) by its
// parent when the child element starts, told the attributes, and told when
// the element ends; on writing it produces its attributes and children.
//
// The framework never deletes nodes. A node returned by childNode is either
// owned by its parent, or made for this one element and deletes itself in
// endElement (and in abortElement, whose base form calls endElement).

#include "libs/gp/String.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

class XmlValue;
class SaxWriter;

// ---- exceptions ---------------------------------------------------------------
// Every XML reading failure is a runtime error with an English message.
class SaxException : public std::runtime_error {
public:
    explicit SaxException(const std::string& message) : std::runtime_error(message) {}
};

// The document's root element is not the one expected.
class SaxWrongRootNode : public SaxException {
public:
    using SaxException::SaxException;
};

// The document breaks a limit of its file kind (XmlLimits.h); the message
// names the limit ("XML elements nested deeper than 256 levels").
class SaxLimitExceeded : public SaxException {
public:
    using SaxException::SaxException;
};

// ---- attributes ---------------------------------------------------------------
// The attributes of one element, in both directions. On reading it is a view
// on the parser's list, valid only during readAttributes, and refuses
// setAttribute; on writing it collects the attributes in insertion order.
class SaxNodeAttributes {
public:
    virtual ~SaxNodeAttributes() = default;
    virtual void setAttribute(const Hcy::GP::String& name, const Hcy::GP::String& value) = 0;
    // Calls the first form with the value's text.
    virtual void setAttribute(const Hcy::GP::String& name, const XmlValue& value);
    // Exact, case-sensitive name; false when absent.
    virtual bool getAttribute(const Hcy::GP::String& name, Hcy::GP::String& out) const = 0;
    virtual bool getAttribute(const Hcy::GP::String& name, XmlValue& out) const;
    // The attributes in the order of the start tag, for a reader that asks
    // for many names: each look-up by name walks the whole tag. False when
    // this set cannot list them (then only the look-up by name).
    virtual bool attributeCount(uint32_t& count) const
    {
        count = 0;
        return false;
    }
    // The name and value of attribute `index` (below the count), valid
    // while the set is.
    virtual void attributeAt(uint32_t index, const char16_t*& name, const char16_t*& value) const
    {
        (void)index;
        name = value = nullptr;
    }
};

// Many names looked up in one start tag: the tag is listed once, and each
// look-up starts after the name found last, so that a reader asking in the
// order the writer wrote walks the tag about once in all (a look-up on the
// set itself walks the whole tag each time). A set that cannot list its
// attributes is asked by name.
class SaxAttributeCursor {
public:
    explicit SaxAttributeCursor(const SaxNodeAttributes& attributes);
    // Exact, case-sensitive name; false (and `out` untouched) when absent.
    bool find(const Hcy::GP::String& name, Hcy::GP::String& out);

private:
    static constexpr uint32_t kMaxListed = 48;
    const SaxNodeAttributes& m_attributes;
    bool m_listed = false;
    uint32_t m_count = 0, m_next = 0;
    const char16_t* m_names[kMaxListed];
    const char16_t* m_values[kMaxListed];
    size_t m_lengths[kMaxListed];
};

// ---- nodes --------------------------------------------------------------------
class SaxNodeBase {
public:
    virtual ~SaxNodeBase() = default;
    // The element name the node stands for.
    virtual const Hcy::GP::String& nodeName() const = 0;
};

class SaxNodeRead : public SaxNodeBase {
public:
    // Once, when the start tag has been read. The attributes are valid only
    // during the call. The base form ignores them.
    virtual void readAttributes(SaxNodeAttributes& attributes);
    // A child element of that name starts: the node that consumes it, or
    // null when this node has no handler for it (the read then fails).
    virtual SaxNodeRead* childNode(const char16_t* name);
    // The end tag has been read (after every child ended).
    virtual void endElement();
    // The parse is abandoned while the element is open (a parse error, an
    // abort, a refused limit, an exception from any node, this node's own
    // readAttributes included); called instead of endElement. Every node
    // handed to the framework gets exactly one of the two. The base form
    // calls endElement.
    virtual void abortElement();
};

class SaxNodeWrite : public SaxNodeBase {
public:
    // Adds the element's attributes in the order they are to appear.
    virtual void writeAttributes(SaxNodeAttributes& attributes) = 0;
    // Hands each child to SaxWriter::writeNode, in document order. The base
    // form writes no children.
    virtual void writeChildren(SaxWriter& writer);
};

// A node that both reads and writes its element. A single nodeName override
// serves both bases.
class SaxNode : public SaxNodeRead, public SaxNodeWrite {
};

// Element name -> node, ordered by UTF-16 code units (a prefix before the
// longer name). The caller owns the nodes. Holds the nodes that may stand
// directly under a document's root element.
using SaxNodeMap = std::map<Hcy::GP::String, SaxNode*>;
