#pragma once
// The SAX handler that reads an iTunes library file into the typed tree of
// ITunesSAX.h. Includes Xerces-C: include it only where the parse runs.
//
//     ITunesSAX::ITunesLibImport handler(&abortFlag);
//     parseITunesLibrary(file, handler);        // throws on any failure
//     auto tracks = handler.tracks();           // null unless a plist root
//
// After any failure `result` still holds the tree as far as it was read.

#include "Base/Database/ITunes/ITunesSAX.h"

#include <xercesc/sax/HandlerBase.hpp>

#include <deque>

namespace Hcy::GP {
class FileName;
}

namespace ITunesSAX {

class ITunesLibImport : public XERCES_CPP_NAMESPACE::HandlerBase {
public:
    // abortFlag: null when the parse cannot be aborted. It is looked at
    // after each element end; a set flag ends the parse with AbortException.
    explicit ITunesLibImport(const QueryFlag* abortFlag = nullptr);

    void startElement(const XMLCh* const name, XERCES_CPP_NAMESPACE::AttributeList& attributes) override;
    void characters(const XMLCh* const chars, const XMLSize_t length) override;
    void endElement(const XMLCh* const name) override;
    void endDocument() override;

    // The root dictionary's placeholders when the document is a plist with a
    // root; null otherwise. Never throw.
    SmartPtr<ITrackList> tracks() const;
    SmartPtr<IPlayListArray> playlists() const;

    std::deque<SmartPtr<PListElem>> stack; // innermost last
    SmartPtr<PListElem> result;

private:
    const QueryFlag* m_abortFlag;
};

// Parses the file with the handler, held to the property-list limits; a
// DOCTYPE that only names the external DTD is passed over (never loaded).
void parseITunesLibrary(const Hcy::GP::FileName& file, ITunesLibImport& handler);
void parseITunesLibraryBytes(const void* bytes, size_t length, ITunesLibImport& handler);

} // namespace ITunesSAX
