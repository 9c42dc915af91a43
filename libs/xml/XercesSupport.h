#pragma once
// Internal helpers shared by the sources of this library: includes Xerces-C,
// so never include it from a public header.

#include "libs/gp/String.h"

#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include <string>

XERCES_CPP_NAMESPACE_BEGIN
class DTDElementDecl;
class DTDHandler;
XERCES_CPP_NAMESPACE_END

namespace HcyXmlInternal {

class XmlReadGuard;

// XMLCh is char16_t in the Xerces-C builds we use; the casts below stay
// valid only while that holds.
static_assert(sizeof(XMLCh) == sizeof(char16_t), "XMLCh must be a UTF-16 unit");

inline const XMLCh* x(const char16_t* s) { return reinterpret_cast<const XMLCh*>(s); }
inline const char16_t* w(const XMLCh* s) { return reinterpret_cast<const char16_t*>(s); }

// Wide text of a narrow (UTF-8) name.
Hcy::GP::String wideName(const char* utf8);

// UTF-8 text of a parser message (empty for null).
std::string narrowMessage(const XMLCh* message);

// Limits every parser we run: entity expansions are capped even though no
// DOCTYPE (and so no entity declaration) is accepted.
inline constexpr XMLSize_t kEntityExpansionLimit = 1000;

// Initialises the platform once (lazily) for the library's own operations.
void requirePlatform();

// Thrown by every parser we run when a document has a DOCTYPE.
struct DoctypeRefused {};

// The one set-up of every parser the library runs, the DOM parser of
// XmlDocument and the SAX parser of the node reads alike (Parser is
// XercesDOMParser or SAXParser). Documents may come from outside the
// program: no validation, namespaces or schemas; no external DTD or entity
// is ever loaded; entity expansion is capped; the first fatal error ends the
// parse; entities are never kept as reference nodes; and a DOCTYPE is
// refused as soon as its name has been read, before an internal subset
// could declare an entity.
template <class Parser>
class SafeParser : public Parser {
public:
    SafeParser()
    {
        m_security.setEntityExpansionLimit(kEntityExpansionLimit);
        this->setSecurityManager(&m_security);
        this->setValidationScheme(Parser::Val_Never);
        this->setDoNamespaces(false);
        this->setDoSchema(false);
        this->setValidationSchemaFullChecking(false);
        this->setLoadExternalDTD(false);
        this->setSkipDTDValidation(true);
        this->setDisableDefaultEntityResolution(true);
        this->setExitOnFirstFatalError(true);
        if constexpr (requires(Parser& p) { p.setCreateEntityReferenceNodes(false); })
            this->setCreateEntityReferenceNodes(false);
        // The SAX parser reports a DOCTYPE to doctypeDecl only while a DTD
        // handler is installed; this one ignores what it would be told.
        if constexpr (requires(Parser& p, XERCES_CPP_NAMESPACE::DTDHandler* h) { p.setDTDHandler(h); })
            this->setDTDHandler(&m_dtdEvents);
    }

    // Property lists name their DTD by an external identifier only; the
    // parser never loads it (no external DTD is loaded), so such a DOCTYPE
    // is harmless. An internal subset is refused all the same: the parser
    // reports the DOCTYPE before it reads the subset, so no entity it could
    // declare is ever expanded.
    void acceptExternalIdentifierOnly(bool accept) { m_acceptExternalIdentifier = accept; }

    void doctypeDecl(const XERCES_CPP_NAMESPACE::DTDElementDecl&, const XMLCh* const, const XMLCh* const,
                     const bool hasInternalSubset, const bool) override
    {
        if (!m_acceptExternalIdentifier || hasInternalSubset) throw DoctypeRefused{};
    }

private:
    XERCES_CPP_NAMESPACE::SecurityManager m_security;
    XERCES_CPP_NAMESPACE::HandlerBase m_dtdEvents;
    bool m_acceptExternalIdentifier = false;
};

// Feeds the parser from another input source through a guard (see
// XmlReadGuard.h): every reading path parses one of these.
class GuardedInputSource : public XERCES_CPP_NAMESPACE::InputSource {
public:
    GuardedInputSource(XERCES_CPP_NAMESPACE::InputSource& source, XmlReadGuard& guard);
    XERCES_CPP_NAMESPACE::BinInputStream* makeStream() const override;

private:
    XERCES_CPP_NAMESPACE::InputSource& m_source;
    XmlReadGuard& m_guard;
};

} // namespace HcyXmlInternal
