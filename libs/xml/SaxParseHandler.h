#pragma once
// The Xerces-C side of SAX reading: the parse handler that drives a node
// tree, and parseFile for readers that bring a handler of their own.
// Includes Xerces-C: include it only from sources that talk to Xerces.

#include "libs/xml/SaxParser.h"

#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/HandlerBase.hpp>

#include <deque>

namespace SaxSerializationHelper {

// Parses the file with the handler as document and error handler, held to
// the limits. Throws std::runtime_error("errors during parse with SAX") when
// the parser counted errors (missing file, malformed XML, a DOCTYPE) and
// SaxLimitExceeded when the document breaks a limit; exceptions thrown by
// the handler pass unchanged.
void parseFile(const Hcy::GP::FileName& file, XERCES_CPP_NAMESPACE::HandlerBase* handler,
               const XmlLimits& limits = XmlLimits::collection(), DoctypeRule doctype = DoctypeRule::Refuse);

// The same over bytes in memory (tests and benchmarks).
void parseBytes(const void* bytes, size_t length, XERCES_CPP_NAMESPACE::HandlerBase* handler,
                const XmlLimits& limits = XmlLimits::collection(), DoctypeRule doctype = DoctypeRule::Refuse);

// Turns parser events into node calls: root check, child dispatch by name,
// end-tag check. Every node handed out (the root, or a child from childNode)
// gets exactly one of endElement and abortElement, whichever way the parse
// ends: nodes still open are aborted on a fatal error, on an abort, and when
// the handler goes away after an exception (its own, a node's or the
// parser's) left them open.
class ParseHandler : public XERCES_CPP_NAMESPACE::HandlerBase {
public:
    // Throws SaxException("node pointer is zero in ParseHandler") for null.
    explicit ParseHandler(SaxNodeRead* root);
    // Aborts the nodes still open.
    ~ParseHandler() override;
    ParseHandler(const ParseHandler&) = delete;
    ParseHandler& operator=(const ParseHandler&) = delete;

    void startElement(const XMLCh* const name, XERCES_CPP_NAMESPACE::AttributeList& attributes) override;
    void endElement(const XMLCh* const name) override;
    void fatalError(const XERCES_CPP_NAMESPACE::SAXParseException& e) override;

    // Calls abortElement on every open node, innermost first; exceptions of
    // a node are ignored and the next node still gets its call.
    void abortAll();

    size_t openNodeCount() const { return m_stack.size(); }

protected:
    std::deque<SaxNodeRead*> m_stack; // innermost last
    SaxNodeRead* m_root;
};

class AbortableParseHandler : public ParseHandler {
public:
    AbortableParseHandler(SaxNodeRead* root, const volatile uint8_t* abortFlag)
        : ParseHandler(root), m_abortFlag(abortFlag)
    {
    }
    void endElement(const XMLCh* const name) override;

private:
    const volatile uint8_t* m_abortFlag;
};

// The abortable read of a file from the read-ahead size up (setReadAheadFrom):
// the parser runs on a helper thread, the handler's calls on this one, in
// the same order and with the same ending as parseFile gives. False, having
// read nothing, for a smaller file or when no thread can be had.
bool readNodeTreeAhead(const Hcy::GP::FileName& file, AbortableParseHandler& handler, const XmlLimits& limits);

} // namespace SaxSerializationHelper
