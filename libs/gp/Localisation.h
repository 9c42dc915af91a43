#pragma once
// Localisation tables: each part of the program that shows English texts of
// its code has a table that translates them into the user's language from a
// catalogue (GNU gettext MO form, either byte order) read from a "LOCA"
// resource named "<table>_<language code>". Without a catalogue, or with
// localisation off, every text translates to itself.
//
// Every catalogue entry is checked when it is loaded, because a translation
// may reach the format library (see LocalisationFormat.h): it must keep the
// placeholders of its key, all of them and no others (the order may change;
// "%%" stands for a literal percent sign and may come and go), with argument
// numbers up to 99 and widths and precisions up to 256, and where the key is
// a valid format text the translation must be one too. An entry that fails
// is dropped with a warning in the log, and its key translates to itself.
//
// Tables have no locks: they are built and used on the GUI thread.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

    // A parsed catalogue: each source text with the index of its
    // translation. A translation shared by many entries is kept once.
    struct Catalogue {
        std::map<std::string, uint32_t, std::less<>> entries;
        std::vector<std::string> translations;

        // The translation of `source`, or null.
        const std::string* find(std::string_view source) const;
        size_t size() const { return entries.size(); }
        void clear();
    };

    // Replaces the catalogue with the checked pairs of an MO image; false
    // (and an empty catalogue) when it is malformed.
    bool loadCatalogue(const uint8_t* data, size_t size);
    size_t catalogueSize() const { return m_catalogue.size(); }

    // Parses an MO image into checked pairs (a later pair with the same
    // source replaces an earlier one; entries that fail the check are
    // dropped with a warning naming `tableName`). Each text of the image is
    // read once, however many entries share it. False when the image is
    // malformed, including texts that overlap by more than the image
    // holds; pairs read before a fault are kept out (the result is empty).
    static bool parseCatalogue(const uint8_t* data, size_t size, Catalogue& out, const char* tableName = "");

private:
    std::string m_name;
    bool m_keyedByContent;
    Catalogue m_catalogue;
    std::unordered_map<const char*, std::unique_ptr<String>> m_byAddress;
    std::unordered_map<std::string, std::unique_ptr<String>> m_byContent;
};

// The check of one catalogue entry (see above). False, with the reason in
// `why` when given, when the translation must not stand for the key.
bool isTranslationSafe(std::string_view key, std::string_view translation, std::string* why = nullptr);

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
