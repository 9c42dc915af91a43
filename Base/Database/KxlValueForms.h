#pragma once
// The text forms of the values in a collection file (KXL): every attribute
// value is text, and these are the ways numbers, flags, dates and paths are
// put into it and read back. Numbers are read leniently (the leading number
// of the text, 0 when there is none; a text with a unit outside 1..127 reads
// as 0), written in a fixed form:
//   integer  decimal digits, "-" when negative
//   float    six significant digits as a default output stream writes them,
//            the exponent with three digits ("128", "0.5", "1.23457e+006")
//   boolean  "1" or "0"
//   date     "year/month/day" without leading zeros ("2010/3/7"); "---" for
//            a packed date with year 0, a month above 12 or a day above 31
//   path     every "/" doubled, every "\" written "/:", and a unit that an
//            XML document cannot carry (a file-name byte that is no UTF-8,
//            held as a lone surrogate; a control character; U+FFFE, U+FFFF)
//            written "/u" and its four hexadecimal digits: any Linux file
//            name comes back byte for byte

#include <string_view>
#include <cstdint>

#include "libs/gp/String.h"

namespace Hcy::GP {
class FileName;
}

// The float form; ok tells whether the value could be written.
void floatToText(float value, Hcy::GP::String& out, bool& ok);
Hcy::GP::String makeFloatText(float value);

// "1" or "0"; ok is always true.
void boolToText(bool value, Hcy::GP::String& out, bool& ok);
Hcy::GP::String makeBoolText(bool value);

// The leading number ("1" true, "0" false; leading blanks skipped, "1x" is
// true). Any other number, no number, or a unit outside 1..127 gives false
// with ok false.
void parseBoolText(const Hcy::GP::String& text, bool& value, bool& ok);
bool parseBoolText(const Hcy::GP::String& text, bool& ok);

// The integer reading with a flag: ok when the text starts (after blanks)
// with a number that fits 32 bits. A number beyond the range reads as the
// nearest limit with ok false; no number reads as 0 with ok false.
int32_t parseIntText(const Hcy::GP::String& text, bool& ok);

// The date form of a packed date (day + 256 * month + 65536 * year).
Hcy::GP::String makeDateText(int32_t packedDate);
// Three numbers separated by "/", year first, packed; 0 (no date) for a text
// of another shape or a day outside 1..31, a month outside 1..12 or a year
// outside 1..3000.
int32_t parseDateText(const Hcy::GP::String& text);

// The path forms of the collection file: the key form (13 and 14, the
// primary keys of playlist rows and the files of the current versions) and
// the folder form of older files (any other number). toFile writes either
// form the same way: every "/" doubled, every "\\" written "/:", a unit the
// document cannot carry "/u" and four hexadecimal digits. Reading the key
// form, in one left-to-right pass: "//" gives "/", "/:" gives "\\", "/u" and
// four hexadecimal digits give that unit, any other unit is copied (so
// "/music/:intro.mp3", written "//music///:intro.mp3", reads back
// unchanged; a lone "/", which the writer never writes, stays). Reading the
// folder form, in one pass as well: "//" gives "/", any other "/" gives "\\".
Hcy::GP::String convertPathForm(bool toFile, int32_t form, const Hcy::GP::String& text);
// The file's form of a path (convertPathForm(true, ...)) appended to out.
void appendPathForm(Hcy::GP::String& out, std::u16string_view path);

// A location from the VOLUME, DIR and FILE texts of a collection file in
// the path form `form`: each part read back on its own (reading the joined
// text would take an empty folder's stand-in "/" and a name starting with
// ":" for one escape), an empty folder standing for the root. `out` is
// assigned the joined path (split into its parts). True.
bool buildPathFromParts(const Hcy::GP::String& volume, const Hcy::GP::String& folder, const Hcy::GP::String& file,
                        Hcy::GP::FileName& out, int32_t form);

// The DIR text of a music folder: the path as stored, as files have always
// had it; only a path the document cannot carry as it is (or one that starts
// with "//") is written in the path form, which for an absolute path starts
// with "//". The reading undoes it: a text starting with "//" is the path
// form of version 14, any other the path itself.
Hcy::GP::String makeMusicFolderText(const Hcy::GP::String& path);
Hcy::GP::String parseMusicFolderText(const Hcy::GP::String& text);
