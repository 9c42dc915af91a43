#pragma once
// Internal to this library: holds a document to its XmlLimits on the way
// from the input to the parser.
//
// The guard scans the raw bytes ahead of the parser and follows the markup
// only as far as the limits need: where tags, quoted values, comments, CDATA
// sections, processing instructions and declarations begin and end. Every
// question of well-formedness stays with the parser. The bytes before the
// first one that breaks a limit reach the parser and nothing after it, so
// the parser meets the end of its input inside the document, its buffers
// never hold more than one limit's worth, and the read fails with the
// guard's message.
//
// Units are bytes, or 16- or 32-bit units for a document that starts as
// UTF-16 or UCS-4 (byte-order mark or "<" pattern); counts are kept in
// bytes of the document's encoding.

#include "libs/xml/XmlLimits.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace HcyXmlInternal {

class XmlReadGuard {
public:
    explicit XmlReadGuard(const XmlLimits& limits);

    // For a document whose size is known before it is read: false (and
    // refused) when it is larger than the limit.
    bool admitSize(uint64_t bytes);

    // The next `count` bytes of the document: how many of them, from the
    // start, may reach the parser. All of them until a limit breaks; none
    // once one has.
    size_t pass(const uint8_t* bytes, size_t count);

    bool refused() const { return !m_refusal.empty(); }
    // The limit that broke, in words ("XML elements nested deeper than 256
    // levels"); empty while none has.
    const std::string& refusal() const { return m_refusal; }

private:
    enum class State : uint8_t {
        Text,      // character data between markup
        Open,      // after "<"
        Bang,      // after "<!"
        BangDash,  // after "<!-"
        Comment,   // inside "<!--"
        CData,     // inside "<![" (a CDATA section)
        Pi,        // inside "<?"
        Tag,       // a start tag, outside quoted values
        TagValue,  // a quoted attribute value
        EndTag,    // inside "</"
        Decl,      // another declaration ("<!DOCTYPE"), outside quotes
        DeclValue, // a quoted literal of a declaration
    };

    void detectEncoding(const uint8_t* bytes, size_t count);
    // The bytes within the document limit: how many pass.
    size_t passUnits(const uint8_t* bytes, size_t count);
    size_t passWide(const uint8_t* bytes, size_t count);
    // Scans the units; the index of the first one refused, or count.
    template <typename Unit>
    size_t scan(const Unit* units, size_t count);
    // Counts `more` units into the current token starting at i. False when
    // that makes the token too long; i is then the first unit past the limit.
    bool extend(size_t more, size_t& i);
    bool refuseToken(size_t& i);
    void toText();
    // Records the first refusal; returns false.
    bool refuse(std::string reason);

    const XmlLimits m_limits;
    uint64_t m_maxRun = 0;     // the token limit in units
    uint64_t m_seen = 0;       // bytes passed to the parser
    unsigned m_width = 0;      // bytes per unit; 0 before the first bytes
    bool m_bigEndian = false;
    uint8_t m_partial[4] = {}; // the bytes of a unit cut by a read (the
                               // first bytes until the width is known)
    unsigned m_partialCount = 0;
    std::vector<char32_t> m_wide; // one read in units, for wide encodings

    State m_state = State::Text;
    uint64_t m_run = 0;        // units of the current token
    uint32_t m_depth = 0;
    uint32_t m_attributes = 0; // on the start tag being read
    char32_t m_quote = 0;
    unsigned m_marks = 0;      // "-", "]" or "?" just before: a "-->", "]]>" or "?>" closes
    bool m_slash = false;      // "/" just before: "/>" closes an empty element
    std::string m_refusal;
};

} // namespace HcyXmlInternal
