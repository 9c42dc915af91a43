#pragma once
// Writing XML files from SAX node trees, byte-exact:
//   - header line `<?xml version="1.0" encoding="UTF-8" standalone="no" ?>`
//     and a line feed (56 bytes);
//   - start tags with attributes in the order the node adds them, no
//     indentation, no empty-element form;
//   - a line feed after every end tag; no text content.
// Attribute values are escaped ("&" "&amp;", "<" "&lt;", '"' "&quot;", tab,
// LF, CR as "&#x9;" "&#xA;" "&#xD;"; ">" and "'" stay); units that are not
// XML characters become "?". An attribute set twice on one element is
// written once, with the later value.
//
// The write functions return false when the file could not be opened or any
// byte could not be written (full disk, closed stream), or when a value is
// longer than the reader of the largest file kind takes
// (XmlLimits::collection(), logged): true only when the whole document
// reached the file, and then it reads back. Exceptions thrown by nodes pass out; the
// file then keeps what was written so far.

#include "libs/xml/SaxNode.h"

#include <string>
#include <string_view>

namespace Hcy::GP {
class FileName;
class IStorage;
}

// Given to SaxNodeWrite::writeChildren.
class SaxWriter {
public:
    virtual ~SaxWriter() = default;
    // Writes the node's element: its attributes, its children, its end tag.
    virtual void writeNode(SaxNodeWrite* node) = 0;
    // Writes elements formatted beforehand by formatNode, as they are; with
    // `whole` false (a formatNode that failed) the write fails after them.
    virtual void writeFormatted(std::string_view bytes, bool whole) = 0;
};

namespace SaxSerializationHelper {

inline constexpr char kXmlHeaderLine[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";

// Writes the tree under `root` into the file (created or truncated).
[[nodiscard]] bool writeNodeTree(const Hcy::GP::FileName& file, SaxNodeWrite* root);

// Writes a root element named rootName (with VERSION = version unless it is
// 0) holding the map's nodes in the map's order.
[[nodiscard]] bool writeDocument(const SaxNodeMap& nodes, const Hcy::GP::FileName& file,
                                 const Hcy::GP::String& rootName, int32_t version);

// The same into an open storage (written from its position); false when a
// write falls short or the storage ends failed. The storage is not closed.
[[nodiscard]] bool writeNodeTree(Hcy::GP::IStorage& storage, SaxNodeWrite* root);
[[nodiscard]] bool writeDocument(const SaxNodeMap& nodes, Hcy::GP::IStorage& storage,
                                 const Hcy::GP::String& rootName, int32_t version);

// Appends the bytes writeNode writes for the node's element to out, for a
// writer that formats independent elements on several threads and hands
// them to SaxWriter::writeFormatted in document order. False when the
// element cannot be written (a name that cannot be encoded, a value too long
// for the reader, logged, or a node that threw); out then holds what was
// formatted before.
[[nodiscard]] bool formatNode(SaxNodeWrite* node, std::string& out);

// Stores the node under its nodeName, replacing one of the same name.
void addNode(SaxNodeMap& nodes, SaxNode* node);

} // namespace SaxSerializationHelper
