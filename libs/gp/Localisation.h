#pragma once
// Localisation tables: each part of the program that shows English texts of
// its code has a table that translates them into the user's language from a
// catalogue (GNU gettext MO form, either byte order) read from a "LOCA"
// resource named "<table>_<language code>". Without a catalogue, or with
// localisation off, every text translates to itself.
//
// Tables have no locks: they are built and used on the GUI thread.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "libs/gp/String.h"

namespace Hcy::GP {

class LocalisationTable {
public:
    // keyedByContent: the cache is keyed by the key's text (keys made at run
    // time); otherwise by the key's address (string constants of the code).
    // The catalogue is loaded at construction for the current language.
    LocalisationTable(const char* name, bool keyedByContent);
    ~LocalisationTable();
    LocalisationTable(const LocalisationTable&) = delete;
    LocalisationTable& operator=(const LocalisationTable&) = delete;

    const std::string& name() const { return m_name; }

    // The wide translation; the reference stays valid and unchanged as long
    // as the table exists.
    const String& translate(const char* const& key);
    const String& translateText(const std::string& key);
    // The catalogue's translation, or the key itself (its own length).
    NarrowStringRef lookup(const std::string& key) const;
    NarrowStringRef lookup(const char* key) const;

    // Replaces the catalogue with the pairs of an MO image; false (and an
    // empty catalogue) when it is malformed.
    bool loadCatalogue(const uint8_t* data, size_t size);
    size_t catalogueSize() const { return m_catalogue.size(); }

    // Parses an MO image into pairs (a later pair with the same source
    // replaces an earlier one). False when the image is malformed; pairs
    // read before a fault are kept out (the result is empty).
    static bool parseCatalogue(const uint8_t* data, size_t size,
                               std::map<std::string, std::string>& pairs);

private:
    std::string m_name;
    bool m_keyedByContent;
    std::map<std::string, std::string> m_catalogue;
    std::unordered_map<const char*, std::unique_ptr<String>> m_byAddress;
    std::unordered_map<std::string, std::unique_ptr<String>> m_byContent;
};

LocalisationTable& libName();            // "lib"
LocalisationTable& applicationName();    // "application"
LocalisationTable& keyNamesTable();      // "keys"
LocalisationTable& resourceTextsTable(); // "resources"

// Reports a failure to format a translated text: the first time in the
// process a message box ("Internationalization exception: ..."); every time
// `out` becomes the "lib" table's translation of the key.
void reportInternationalizationException(String& out, const std::exception& error, const char* key);

// The message's text, as the box shows it ("???" for a null key).
std::string internationalizationExceptionText(const std::exception& error, const char* key);

} // namespace Hcy::GP
