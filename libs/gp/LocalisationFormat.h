#pragma once
// Localised format strings: the translation of a key made into a cached
// boost::wformat. Callers copy the format object, feed their arguments and
// take its text; when feeding throws boost::io::format_error (a translation
// whose placeholders do not fit), they use reportInternationalizationException
// instead.
//
//   boost::wformat f = localisedFormat(applicationName(), "Deleted %1% tracks");
//   String text = stringFromWide((f % count).str());

#include <string>

#include <boost/format/format_fwd.hpp>

#include "libs/gp/Localisation.h"

namespace Hcy::GP {

// The cached format for the key (by the key's address, one cache for all
// tables, kept until the process exits). Throws what boost::wformat throws
// for a malformed format text; nothing is cached then.
const boost::wformat& localisedFormat(LocalisationTable& table, const char* key);

// Between our UTF-16 text and the wide text of the format library.
std::wstring wideFromString(const String& text);
String stringFromWide(const std::wstring& text);

} // namespace Hcy::GP
