#pragma once
// Internal to the SAX reading sources.

#include "libs/xml/SaxNode.h"

#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/InputSource.hpp>

namespace SaxSerializationHelper {

// Parses the source with the safe parser set-up; see parseFile.
void parseInputSource(XERCES_CPP_NAMESPACE::InputSource& source, XERCES_CPP_NAMESPACE::HandlerBase* handler);

// Writes a parser problem to the log at debug level.
void logParseProblem(const char16_t* message);

} // namespace SaxSerializationHelper
