#include "libs/xml/XmlReadGuard.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <string>

namespace HcyXmlInternal {

namespace {

// The next unit equal to c at or after i, or count. Bytes go through memchr:
// text and attribute values are most of a document.
size_t findUnit(const uint8_t* units, size_t i, size_t count, char32_t c)
{
    const void* hit = std::memchr(units + i, int(c), count - i);
    return hit ? size_t(static_cast<const uint8_t*>(hit) - units) : count;
}

size_t findUnit(const char32_t* units, size_t i, size_t count, char32_t c)
{
    return size_t(std::find(units + i, units + count, c) - units);
}

// The units that mean something inside a start tag: quotes, "=", "/", ">".
constexpr bool isTagMark(char32_t c)
{
    return c == U'"' || c == U'\'' || c == U'=' || c == U'/' || c == U'>';
}

constexpr auto kTagMarkBytes = [] {
    std::array<bool, 256> marks{};
    for (unsigned c = 0; c < 256; ++c) marks[c] = isTagMark(char32_t(c));
    return marks;
}();

// The next such unit at or after i, or count: names and blanks between
// them are skipped in one stretch.
size_t findTagMark(const uint8_t* units, size_t i, size_t count)
{
    // Eight bytes at a time: a byte equal to a mark leaves a zero byte in
    // the word xor-ed with it, and the lowest zero found so is the first
    // mark (a false hit can only stand above a true one). A collection
    // file's start tags are mostly attribute names.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const auto zeroBytes = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, units + i, 8);
        const uint64_t hits = zeroBytes(word ^ (kOnes * '"')) | zeroBytes(word ^ (kOnes * '\'')) |
                              zeroBytes(word ^ (kOnes * '=')) | zeroBytes(word ^ (kOnes * '/')) |
                              zeroBytes(word ^ (kOnes * '>'));
        if (hits) {
            if constexpr (std::endian::native == std::endian::little) return i + size_t(std::countr_zero(hits)) / 8;
            break;
        }
    }
    while (i < count && !kTagMarkBytes[units[i]]) ++i;
    return i;
}

size_t findTagMark(const char32_t* units, size_t i, size_t count)
{
    while (i < count && !isTagMark(units[i])) ++i;
    return i;
}

} // namespace

XmlReadGuard::XmlReadGuard(const XmlLimits& limits) : m_limits(limits) {}

bool XmlReadGuard::admitSize(uint64_t bytes)
{
    if (bytes > m_limits.maxDocumentBytes)
        return refuse("XML document larger than " + std::to_string(m_limits.maxDocumentBytes) + " bytes");
    return !refused();
}

bool XmlReadGuard::refuse(std::string reason)
{
    if (m_refusal.empty()) m_refusal = std::move(reason);
    return false;
}

void XmlReadGuard::detectEncoding(const uint8_t* b, size_t count)
{
    // The parser's own detection, as far as the width of a unit goes: a
    // byte-order mark, or "<" in a wider form. Everything else (UTF-8, the
    // single-byte code pages) is scanned byte by byte.
    auto is = [&](std::initializer_list<uint8_t> start) {
        return count >= start.size() && std::equal(start.begin(), start.end(), b);
    };
    if (is({0x00, 0x00, 0xFE, 0xFF}) || is({0x00, 0x00, 0x00, 0x3C})) {
        m_width = 4;
        m_bigEndian = true;
    } else if (is({0xFF, 0xFE, 0x00, 0x00}) || is({0x3C, 0x00, 0x00, 0x00})) {
        m_width = 4;
    } else if (is({0xFE, 0xFF}) || is({0x00, 0x3C})) {
        m_width = 2;
        m_bigEndian = true;
    } else if (is({0xFF, 0xFE}) || is({0x3C, 0x00})) {
        m_width = 2;
    } else {
        m_width = 1;
    }
    m_maxRun = m_limits.maxTokenBytes / m_width;
}

size_t XmlReadGuard::pass(const uint8_t* bytes, size_t count)
{
    if (refused() || count == 0) return 0;
    size_t allowed = count;
    const bool tooLarge = m_seen + count > m_limits.maxDocumentBytes;
    if (tooLarge) allowed = size_t(m_limits.maxDocumentBytes - m_seen);
    const size_t passed = passUnits(bytes, allowed);
    m_seen += passed;
    if (tooLarge) admitSize(m_limits.maxDocumentBytes + 1);
    return passed;
}

size_t XmlReadGuard::passUnits(const uint8_t* bytes, size_t count)
{
    if (m_width == 0) {
        // The width of a unit shows in the first four bytes; bytes before
        // them pass unscanned and are scanned when the fourth has come.
        const size_t earlier = m_partialCount;
        const size_t taken = std::min<size_t>(4 - earlier, count);
        std::copy_n(bytes, taken, m_partial + earlier);
        m_partialCount += unsigned(taken);
        if (m_partialCount < 4) return count;
        detectEncoding(m_partial, 4);
        m_partialCount = unsigned(earlier); // wide units: they lead the first unit
        if (m_width == 1) {
            m_partialCount = 0;
            if (scan(m_partial, earlier) < earlier) return 0;
        }
    }
    return m_width == 1 ? scan(bytes, count) : passWide(bytes, count);
}

size_t XmlReadGuard::passWide(const uint8_t* bytes, size_t count)
{
    // A read may end inside a unit: its first bytes wait for the next read.
    const size_t pending = m_partialCount;
    const size_t total = pending + count;
    const size_t units = total / m_width;
    m_wide.resize(units);
    auto byteAt = [&](size_t k) { return k < pending ? m_partial[k] : bytes[k - pending]; };
    for (size_t u = 0; u < units; ++u) {
        char32_t value = 0;
        for (unsigned j = 0; j < m_width; ++j) {
            const unsigned shift = m_bigEndian ? 8 * (m_width - 1 - j) : 8 * j;
            value |= char32_t(byteAt(u * m_width + j)) << shift;
        }
        m_wide[u] = value;
    }
    m_partialCount = unsigned(total - units * m_width);
    for (unsigned j = 0; j < m_partialCount; ++j) m_partial[j] = byteAt(units * m_width + j);

    const size_t stop = scan(m_wide.data(), units);
    if (stop == units) return count;
    // The refused unit and all after it stay back; its first bytes may have
    // come with the last read.
    const size_t firstByte = stop * m_width;
    return firstByte > pending ? firstByte - pending : 0;
}

inline bool XmlReadGuard::extend(size_t more, size_t& i)
{
    if (m_run + more > m_maxRun) return refuseToken(i);
    m_run += more;
    i += more;
    return true;
}

bool XmlReadGuard::refuseToken(size_t& i)
{
    i += size_t(m_maxRun - m_run);
    return refuse("XML text, name or attribute value longer than " + std::to_string(m_limits.maxTokenBytes) + " bytes");
}

void XmlReadGuard::toText()
{
    m_state = State::Text;
    m_run = 0;
}

template <typename Unit>
size_t XmlReadGuard::scan(const Unit* p, size_t count)
{
    size_t i = 0;
    while (i < count) {
        const char32_t c = p[i];
        switch (m_state) {
        case State::Text: {
            const size_t markup = findUnit(p, i, count, U'<');
            if (!extend(markup - i, i)) return i;
            if (i == count) return count;
            m_state = State::Open;
            m_run = 0;
            if (!extend(1, i)) return i;
            break;
        }
        case State::Open:
            if (c == U'/') {
                m_state = State::EndTag;
            } else if (c == U'?') {
                m_state = State::Pi;
                m_marks = 0;
            } else if (c == U'!') {
                m_state = State::Bang;
            } else {
                // A start tag: one more open element, refused at its name.
                if (m_depth >= m_limits.maxDepth) {
                    refuse("XML elements nested deeper than " + std::to_string(m_limits.maxDepth) + " levels");
                    return i;
                }
                ++m_depth;
                m_state = State::Tag;
                m_attributes = 0;
                m_slash = false;
            }
            if (!extend(1, i)) return i;
            break;
        case State::Bang:
            m_state = c == U'-' ? State::BangDash : c == U'[' ? State::CData : State::Decl;
            m_marks = 0;
            if (!extend(1, i)) return i;
            break;
        case State::BangDash:
            m_state = c == U'-' ? State::Comment : State::Decl;
            if (!extend(1, i)) return i;
            break;
        case State::Comment:
        case State::CData:
        case State::Pi: {
            if (!extend(1, i)) return i;
            const char32_t mark = m_state == State::Comment ? U'-' : m_state == State::CData ? U']' : U'?';
            const unsigned needed = m_state == State::Pi ? 1 : 2;
            if (c == U'>' && m_marks >= needed) {
                toText();
            } else {
                m_marks = c == mark ? m_marks + 1 : 0;
            }
            break;
        }
        case State::Tag:
            if (!isTagMark(c)) {
                const size_t mark = findTagMark(p, i, count);
                if (!extend(mark - i, i)) return i;
                m_slash = false;
            } else if (c == U'"' || c == U'\'') {
                if (!extend(1, i)) return i;
                m_quote = c;
                m_state = State::TagValue;
                m_run = 0;
            } else if (c == U'>') {
                if (!extend(1, i)) return i;
                if (m_slash) --m_depth; // an empty element closes where it opens
                toText();
            } else {
                if (c == U'=' && ++m_attributes > m_limits.maxAttributes) {
                    refuse("XML element with more than " + std::to_string(m_limits.maxAttributes) + " attributes");
                    return i;
                }
                if (!extend(1, i)) return i;
                m_slash = c == U'/';
            }
            break;
        case State::TagValue:
        case State::DeclValue: {
            const size_t end = findUnit(p, i, count, m_quote);
            if (!extend(end - i, i)) return i;
            if (i == count) return count;
            m_state = m_state == State::TagValue ? State::Tag : State::Decl;
            m_run = 0;
            m_slash = false;
            if (!extend(1, i)) return i;
            break;
        }
        case State::EndTag: {
            // The name and blanks up to ">" in one stretch.
            const size_t end = findUnit(p, i, count, U'>');
            if (!extend(end - i, i)) return i;
            if (i == count) return count;
            if (!extend(1, i)) return i;
            if (m_depth > 0) --m_depth;
            toText();
            break;
        }
        case State::Decl:
            if (!extend(1, i)) return i;
            if (c == U'"' || c == U'\'') {
                m_quote = c;
                m_state = State::DeclValue;
                m_run = 0;
            } else if (c == U'>') {
                toText();
            }
            break;
        }
    }
    return count;
}

} // namespace HcyXmlInternal
