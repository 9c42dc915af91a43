#pragma once
// Internal helpers shared by the sources of this library: includes Xerces-C,
// so never include it from a public header.

#include "libs/gp/String.h"

#include <xercesc/util/XercesDefs.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include <string>

namespace HcyXmlInternal {

// XMLCh is char16_t in the Xerces-C builds we use; the casts below stay
// valid only while that holds.
static_assert(sizeof(XMLCh) == sizeof(char16_t), "XMLCh must be a UTF-16 unit");

inline const XMLCh* x(const char16_t* s) { return reinterpret_cast<const XMLCh*>(s); }
inline const char16_t* w(const XMLCh* s) { return reinterpret_cast<const char16_t*>(s); }

// Wide text of a narrow (UTF-8) name.
Hcy::GP::String wideName(const char* utf8);

// Limits every parser we run: entity expansions are capped even though no
// DOCTYPE (and so no entity declaration) is accepted.
inline constexpr XMLSize_t kEntityExpansionLimit = 1000;

// Initialises the platform once (lazily) for the library's own operations.
void requirePlatform();

} // namespace HcyXmlInternal
