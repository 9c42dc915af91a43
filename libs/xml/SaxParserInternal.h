#pragma once
// Internal to the SAX reading sources.

#include "libs/xml/SaxNode.h"
#include "libs/xml/XmlLimits.h"

#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/InputSource.hpp>

#include <vector>

namespace HcyXmlInternal {
class XmlReadGuard;
}

namespace SaxSerializationHelper {

// Parses the source with the safe parser set-up, through the guard; see
// parseFile.
void parseInputSource(XERCES_CPP_NAMESPACE::InputSource& source, XERCES_CPP_NAMESPACE::HandlerBase* handler,
                      HcyXmlInternal::XmlReadGuard& guard, DoctypeRule doctype = DoctypeRule::Refuse);

// Writes a parser problem to the log at debug level.
void logParseProblem(const char16_t* message);

// While one lives, logParseProblem on its thread keeps the messages in
// `into` instead (a read on a helper thread logs them once the nodes have
// seen every event before them).
class DeferredParseProblems {
public:
    explicit DeferredParseProblems(std::vector<Hcy::GP::String>& into);
    ~DeferredParseProblems();
    DeferredParseProblems(const DeferredParseProblems&) = delete;
    DeferredParseProblems& operator=(const DeferredParseProblems&) = delete;

private:
    std::vector<Hcy::GP::String>* m_previous;
};

} // namespace SaxSerializationHelper
