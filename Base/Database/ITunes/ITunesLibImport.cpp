/*
 * Builds a typed tree from the callbacks of the Xerces SAX parser, keeping the open elements on a
 * stack. The innermost node chooses what each child becomes, takes the text and is told when its
 * element ends, so the format's rules live in the nodes and only the nesting is checked here. The
 * first node is kept as the result, where the track and playlist accessors look.
 */
#include "Base/Database/ITunes/ITunesLibImport.h"

#include "libs/xml/SaxParseHandler.h"

#include <xercesc/sax/AttributeList.hpp>

namespace ITunesSAX {

namespace {

static_assert(sizeof(XMLCh) == sizeof(char16_t), "XMLCh must be a UTF-16 unit");
const char16_t* w(const XMLCh* s) { return reinterpret_cast<const char16_t*>(s); }
const XMLCh* x(const char16_t* s) { return reinterpret_cast<const XMLCh*>(s); }

// Holds the parser's list by reference, so it must not outlive the startElement call that made it.
class Attributes : public PListAttributes {
public:
    explicit Attributes(XERCES_CPP_NAMESPACE::AttributeList& list) : m_list(list) {}
    bool get(const char16_t* name, Hcy::GP::String& out) const override
    {
        const XMLCh* value = m_list.getValue(x(name));
        if (!value) return false;
        out.assign(w(value));
        return true;
    }

private:
    XERCES_CPP_NAMESPACE::AttributeList& m_list;
};

[[noreturn]] void fail(const char* message)
{
    throw ITunesImportException(message);
}

} // namespace

ITunesLibImport::ITunesLibImport(const QueryFlag* abortFlag) : m_abortFlag(abortFlag) {}

void ITunesLibImport::startElement(const XMLCh* const name, XERCES_CPP_NAMESPACE::AttributeList& attributes)
{
    Attributes attrs(attributes);
    // The parent may return a node it already holds, such as a placeholder; whatever is pushed
    // here receives the text and children that follow.
    SmartPtr<PListElem> node =
        stack.empty() ? createPListElem(w(name), attrs) : stack.back()->createChild(w(name), attrs);
    stack.push_back(node);
    if (stack.size() == 1) result = node;
}

void ITunesLibImport::characters(const XMLCh* const chars, const XMLSize_t length)
{
    if (stack.empty()) fail("characters without element");
    stack.back()->characters(w(chars), size_t(length));
}

void ITunesLibImport::endElement(const XMLCh* const name)
{
    if (stack.empty()) fail("endElement without element");
    const SmartPtr<PListElem>& top = stack.back();
    // Types are compared, not names: two different unknown names are both PL_OTHER and match.
    if (top->type() != typeOfElementName(w(name))) fail("types do not match in endelement");
    // Must come before the pop: a playlist item hands its id to its array here, while the stack
    // still holds both.
    top->endElement(w(name));
    stack.pop_back();
    // Looked at once per element end: a late read delays the abort by one
    // element at most.
    if (m_abortFlag && m_abortFlag->load(std::memory_order_relaxed) != 0) {
        stack.clear();
        throw AbortException();
    }
}

void ITunesLibImport::endDocument()
{
    if (!stack.empty()) fail("missing endElement");
}

SmartPtr<ITrackList> ITunesLibImport::tracks() const
{
    auto* plist = dynamic_cast<IPList*>(result.get());
    if (!plist || !plist->root) return nullptr;
    return plist->root->tracks;
}

SmartPtr<IPlayListArray> ITunesLibImport::playlists() const
{
    auto* plist = dynamic_cast<IPList*>(result.get());
    if (!plist || !plist->root) return nullptr;
    return plist->root->playlists;
}

void parseITunesLibrary(const Hcy::GP::FileName& file, ITunesLibImport& handler)
{
    SaxSerializationHelper::parseFile(file, &handler, XmlLimits::propertyList(), DoctypeRule::ExternalIdentifierOnly);
}

void parseITunesLibraryBytes(const void* bytes, size_t length, ITunesLibImport& handler)
{
    SaxSerializationHelper::parseBytes(bytes, length, &handler, XmlLimits::propertyList(),
                                       DoctypeRule::ExternalIdentifierOnly);
}

} // namespace ITunesSAX
