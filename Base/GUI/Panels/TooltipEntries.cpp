/*
 * Turns the compiled-in entry text into structured lines. The outer loop cuts the text at line
 * breaks and skips blank and "#" lines; each other line goes through a small cursor that consumes
 * it piece by piece. The first line that fails ends the reading, and the lines already accepted
 * stay with the caller.
 */
#include "Base/GUI/Panels/TooltipEntries.h"

#include <cctype>
#include <charconv>

namespace {

constexpr const char kBuiltIn[] =
#include "TooltipEntries.inc"
    ;

// A small cursor over one line; every read skips the blanks before it.
class LineReader {
public:
    explicit LineReader(std::string_view line) : m_rest(line) {}

    void skipBlanks()
    {
        while (!m_rest.empty() && (m_rest.front() == ' ' || m_rest.front() == '\t' || m_rest.front() == '\r'))
            m_rest.remove_prefix(1);
    }
    // Matches a prefix, not a whole word, and on a mismatch consumes nothing but blanks, so
    // callers can try one alternative after another.
    bool word(std::string_view expected)
    {
        skipBlanks();
        if (m_rest.substr(0, expected.size()) != expected) return false;
        m_rest.remove_prefix(expected.size());
        return true;
    }
    bool number(uint32_t& value)
    {
        skipBlanks();
        // For an unsigned target from_chars takes no sign, and a number beyond 32 bits comes back
        // as an error, so both make the line fail.
        const auto [end, error] = std::from_chars(m_rest.data(), m_rest.data() + m_rest.size(), value);
        if (error != std::errc() || end == m_rest.data()) return false;
        m_rest.remove_prefix(size_t(end - m_rest.data()));
        return true;
    }
    // A double-quoted id of letters, digits and underscores.
    bool quoted(std::string& value)
    {
        skipBlanks();
        if (m_rest.empty() || m_rest.front() != '"') return false;
        const size_t close = m_rest.find('"', 1);
        // A closing quote at position 1 means an empty id, which is refused like a missing quote.
        if (close == std::string_view::npos || close == 1) return false;
        const std::string_view id = m_rest.substr(1, close - 1);
        for (char c : id)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
        value.assign(id);
        m_rest.remove_prefix(close + 1);
        return true;
    }
    bool atEnd()
    {
        skipBlanks();
        return m_rest.empty();
    }

private:
    std::string_view m_rest;
};

bool parseLine(std::string_view text, TooltipEntryLine& line)
{
    LineReader reader(text);
    // "forms" has to be tried before "form": the shorter word matches the start of the longer one
    // and would leave an "s" where the number is expected.
    if (reader.word("forms")) {
        uint32_t last = 0;
        if (!reader.number(line.firstFormId) || !reader.word("to") || !reader.number(last) || !reader.word("("))
            return false;
        if (reader.word("one per deck")) {
            line.formCount = kTooltipDecks;
        } else if (reader.word("one per effect unit")) {
            line.formCount = kTooltipEffectUnits;
        } else if (!reader.number(line.formCount) || !reader.word("consecutive ids")) {
            return false;
        }
        // Both ends of the run are inclusive: 665 to 668 with one per deck gives 665 + 4 - 1 = 668
        // and passes, while 665 to 669 fails.
        if (!reader.word(")") || line.formCount == 0 || last != line.firstFormId + line.formCount - 1) return false;
    } else if (reader.word("form")) {
        if (!reader.number(line.firstFormId)) return false;
        line.formCount = 1;
    } else {
        return false;
    }
    if (!reader.word(":")) return false;
    do {
        uint32_t widget = 0;
        std::string id;
        if (!reader.number(widget) || !reader.quoted(id)) return false;
        line.widgets.emplace_back(widget, std::move(id));
    } while (reader.word(","));
    // Form and widget ids share one 32-bit key, 16 bits each.
    if (line.firstFormId + line.formCount - 1 > 0xFFFF) return false;
    for (const auto& widget : line.widgets)
        if (widget.first > 0xFFFF) return false;
    // Anything left after the last widget fails the line, so a forgotten comma between two widgets
    // is noticed.
    return reader.atEnd();
}

} // namespace

bool parseTooltipEntries(std::string_view text, std::vector<TooltipEntryLine>& lines, int32_t* badLine)
{
    int32_t number = 0;
    while (!text.empty()) {
        ++number;
        const size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // A last line without a line break takes all the remaining text, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        LineReader probe(raw);
        if (probe.atEnd() || probe.word("#")) continue;
        TooltipEntryLine line;
        if (!parseLine(raw, line)) {
            if (badLine) *badLine = number;
            return false;
        }
        // Reached only once the whole line has read, so a half-read line leaves none of its
        // widgets in the result.
        lines.push_back(std::move(line));
    }
    return true;
}

// The array's size includes the terminating zero, which the - 1 leaves out of the view.
std::string_view builtInTooltipEntries() { return std::string_view(kBuiltIn, sizeof(kBuiltIn) - 1); }
