#pragma once
// Reading XML files through SAX node trees. Everything runs on the calling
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
//
// Files read here may come from outside the program: a DOCTYPE is refused,
// external entities and DTDs are never loaded.

#include "libs/xml/SaxNode.h"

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
void readNodeTree(const Hcy::GP::FileName& file, SaxNodeRead* root);

// The same; when *abortFlag is non-zero at an element end, every open node
// gets abortElement (innermost first) and the function returns normally.
void readNodeTreeAbortable(const Hcy::GP::FileName& file, SaxNodeRead* root,
                           const volatile uint8_t* abortFlag);

// Reads a document whose root element must be `rootName` and whose
// top-level elements are dispatched through the map (exact names).
void readDocument(const SaxNodeMap& nodes, const Hcy::GP::FileName& file,
                  const Hcy::GP::String& rootName);

// A node that skips an unknown element with all its descendants and deletes
// itself at its end tag.
SaxNodeRead* createDummyNode(const char16_t* elementName);

} // namespace SaxSerializationHelper
