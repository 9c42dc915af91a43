#pragma once
// Reading XML files through SAX node trees. Every node call runs on the calling
// thread. Failures leave by exception (runtime errors with English
// messages); exceptions thrown by nodes pass out unchanged. Whichever way a
// read ends, every node it started has had exactly one of endElement and
// abortElement (the nodes still open when it fails are aborted, innermost
// first).
//
// Messages:
//   "errors during parse with SAX"       malformed XML, unreadable file
//   "SaxParser: root element has the wrong type: expected "A", found "B""
//   "SaxParser: no handler found for nodes of type "B""
//   "node type mismatch in endElement: expected "A", found "B""
//   "endElement without element"
//   SaxLimitExceeded naming the limit    a document over its kind's limits
//
// Files read here may come from outside the program: a DOCTYPE is refused,
// external entities and DTDs are never loaded, and the document is held to
// the limits of its file kind (XmlLimits.h) while it is read. Reads that
// name no kind are held to the collection's, the largest.

#include "libs/xml/SaxNode.h"
#include "libs/xml/XmlLimits.h"

namespace Hcy::GP {
class FileName;
}

namespace SaxSerializationHelper {

// Thrown inside an abortable read when the caller's flag asks to stop;
// readNodeTreeAbortable catches it.
class AbortException : public SaxException {
public:
    AbortException() : SaxException("Aborted") {}
};

// Reads the file into the node tree rooted at `root` (not owned). The root
// element must be named like root->nodeName().
void readNodeTree(const Hcy::GP::FileName& file, SaxNodeRead* root,
                  const XmlLimits& limits = XmlLimits::collection());

// The same; when *abortFlag is non-zero at an element end inside the root,
// every open node gets abortElement (innermost first) and the function
// returns false. True when the document was read to its end: a flag set
// after the root's end tag stops nothing, and the caller must not take it
// for a stop (reading the flag again would).
bool readNodeTreeAbortable(const Hcy::GP::FileName& file, SaxNodeRead* root,
                           const volatile uint8_t* abortFlag,
                           const XmlLimits& limits = XmlLimits::collection());
// Files of at least this many bytes (1 MiB unless set) are read by
// readNodeTreeAbortable on two threads: the parser on a helper, the nodes
// on the calling thread, which then builds while the parser reads on. The
// nodes see the same calls and the read ends the same way; 0 reads every
// file so, UINT64_MAX none.
void setReadAheadFrom(uint64_t bytes);

// Reads a document whose root element must be `rootName` and whose
// top-level elements are dispatched through the map (exact names).
void readDocument(const SaxNodeMap& nodes, const Hcy::GP::FileName& file,
                  const Hcy::GP::String& rootName,
                  const XmlLimits& limits = XmlLimits::collection());

// A node that skips an unknown element with all its descendants and deletes
// itself at its end tag.
SaxNodeRead* createDummyNode(const char16_t* elementName);

} // namespace SaxSerializationHelper
