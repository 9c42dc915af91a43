#pragma once
// The resource sources as the compiler reads them: each XML file becomes a
// tree of elements that remember the file and the line their start tag
// begins on, so every refusal can say where the fault lies. Attribute and text values are UTF-8.
//
// The files are ours, but they are parsed like any XML from outside: through
// the XML library's parser with entities and DTDs off (a DOCTYPE is
// refused).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ResourceCompiler {

// A fault in the sources: the file, the line (0 when the file as a whole is
// at fault) and the reason. what() is "file:line: reason".
class SourceError : public std::runtime_error {
public:
    SourceError(std::string file, int line, std::string reason);

    const std::string& file() const { return m_file; }
    int line() const { return m_line; }
    const std::string& reason() const { return m_reason; }

private:
    std::string m_file;
    int m_line;
    std::string m_reason;
};

struct Element {
    std::string name;
    std::shared_ptr<const std::string> file;
    int line = 0;
    std::vector<std::pair<std::string, std::string>> attributes; // in document order
    std::string text; // the element's own character data, as written
    std::vector<Element> children;

    [[noreturn]] void fail(const std::string& reason) const;

    // Refuses any attribute not named (a misspelt attribute would otherwise
    // be a silent default).
    void allowAttributes(std::initializer_list<const char*> names) const;
    void allowAttributes(const std::vector<std::string>& names) const;
    // Refuses any child element not named.
    void allowChildren(std::initializer_list<const char*> names) const;

    bool has(const char* attribute) const;
    const std::string* find(const char* attribute) const;
    std::string string(const char* attribute, const std::string& fallback = {}) const;
    std::string requiredString(const char* attribute) const;
    // Decimal, or hexadecimal after "0x"; refused when out of range.
    uint32_t number(const char* attribute, uint32_t fallback) const;
    uint32_t requiredNumber(const char* attribute) const;
    int32_t signedNumber(const char* attribute, int32_t fallback) const;
    // "0"/"1", "false"/"true".
    bool flag(const char* attribute, bool fallback) const;
    // Whitespace-separated signed numbers, exactly `count` of them.
    std::vector<int32_t> numbers(const char* attribute, size_t count) const;

    // The first child of that name, or null; refused when there are two.
    const Element* child(const char* name) const;
    const Element& requiredChild(const char* name) const;
};

// Reads the file into its element tree; a malformed file, a DOCTYPE or an
// unreadable file is a SourceError naming the file (and the line where the
// parser stopped).
Element readSourceFile(const std::filesystem::path& path);
// The same over bytes, shown under `displayName`.
Element readSourceBytes(const std::string& bytes, const std::string& displayName);

} // namespace ResourceCompiler
