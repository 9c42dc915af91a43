/*
 * Converts text between UTF-16 and narrow bytes, compares it by locale or by unit, and edits the
 * wide strings. UTF-8 and Windows-1252 go through hand-written loops, while Macintosh and UTF-7 go
 * through iconv. Iconv handles and ICU collators are kept per thread, opened on first use and
 * reused by later calls. Conversions choose a code page from the encoding number, then append to
 * or return a string, with substitutes for bad input. Path conversions share the UTF-8 loops but
 * switch on a byte escape that lets malformed file names make the round trip.
 */
#include "libs/gp/String.h"

#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uloc.h>

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace Hcy::GP {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Counts units before the first zero; the pointer must not be null, since it is read at once.
size_t wideLength(const char16_t* text)
{
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// ---- UTF-8 -----------------------------------------------------------------

// Decodes exactly `count` bytes; every ill-formed sequence becomes one
// U+FFFD per maximal invalid subpart, so nothing is dropped silently and no
// byte beyond `count` is read. With escapeBytes (paths) each byte of an
// ill-formed sequence becomes its own lone surrogate U+DC80 + (byte - 0x80)
// instead, so the bytes can be written back exactly.
void appendDecodedUtf8(std::u16string& out, const unsigned char* s, size_t count,
                       bool escapeBytes = false)
{
    // Bytes handed over here are 0x80 or above, so an escaped one lands in U+DC80..U+DCFF: byte
    // 0xFF gives 0xDC00 + 0xFF = U+DCFF. That is the range encodeUtf8 turns back into bytes.
    auto invalid = [&](size_t from, size_t to) {
        if (!escapeBytes) {
            out.push_back(kReplacement);
            return;
        }
        for (size_t k = from; k < to; ++k) out.push_back(char16_t(0xDC00 + s[k]));
    };
    // One unit a byte is the upper bound: even a four-byte sequence yields just two units, and an
    // escaped byte yields one.
    out.reserve(out.size() + count);
    size_t i = 0;
    while (i < count) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(char16_t(b));
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t need = 0;
        // These bounds apply to the first continuation byte only. They refuse overlong forms (E0
        // 80 80 would spell U+0000) and values above U+10FFFF (F4 90 80 80), which the lead byte
        // alone can't reveal.
        unsigned char lo = 0x80, hi = 0xBF;
        // Lead bytes C0 and C1 are left out because they could only begin overlong forms of ASCII.
        // They fall to the last branch with stray continuation bytes and F5..FF.
        if (b >= 0xC2 && b <= 0xDF) { need = 1; cp = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) {
            need = 2; cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;   // no encoded surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3; cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            invalid(i, i + 1);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (size_t k = 0; k < need; ++k, ++j) {
            // The input may end inside a sequence; the check comes before the read so that
            // s[count] is not touched.
            if (j >= count) { ok = false; break; }
            unsigned char c = s[j];
            unsigned char l = (k == 0) ? lo : 0x80;
            unsigned char h = (k == 0) ? hi : 0xBF;
            if (c < l || c > h) { ok = false; break; }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            // Here j is at the offending byte or at the end. For E2 82 41, j stops at 41, so E2 82
            // becomes one U+FFFD, or U+DCE2 U+DC82 when escaping, and 41 is then decoded afresh as
            // "A".
            invalid(i, j);
            i = j;   // skip the maximal valid prefix, resume at the offending byte
            continue;
        }
        if (cp >= 0x10000) {
            // Splits the 20 bits left after the subtraction. U+1F600 leaves 0xF600: the upper ten
            // bits 0x3D give D83D, the lower ten 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i = j;
    }
}

// Encodes UTF-16 as UTF-8; a lone surrogate becomes U+FFFD, except that
// with unescapeBytes (paths) a lone U+DC80..U+DCFF becomes its byte again.
std::string encodeUtf8(const char16_t* w, size_t n, bool unescapeBytes = false)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = w[i];
        // The pair test has to come first: the low half of a real pair may lie in U+DC80..U+DCFF,
        // and testing the escape first would write it as a raw byte.
        if (isHighSurrogate(w[i]) && i + 1 < n && isLowSurrogate(w[i + 1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment steps over
            // the low half already used.
            cp = 0x10000 + ((uint32_t(w[i]) - 0xD800) << 10) + (uint32_t(w[i + 1]) - 0xDC00);
            ++i;
        } else if (unescapeBytes && w[i] >= 0xDC80 && w[i] <= 0xDCFF) {
            // Writes the raw byte and skips the encoder below, which would turn it into a
            // multi-byte sequence: U+DCFF becomes the single byte FF.
            out.push_back(char(w[i] - 0xDC00));
            continue;
        } else if (isHighSurrogate(w[i]) || isLowSurrogate(w[i])) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// ---- iconv code pages ------------------------------------------------------

enum class CodePage { Windows1252, Macintosh, Utf7, Utf8 };

// Any number without a case of its own, 4 and negative ones included, means UTF-8. The
// percent-decoding that belongs to 4 is done by wideFromAnsi before it would get here.
CodePage codePageFor(TextEncoding encoding)
{
    switch (encoding) {
    case 0: case 1: case 3: return CodePage::Windows1252;
    case 2: return CodePage::Macintosh;
    case 5: return CodePage::Utf7;
    default: return CodePage::Utf8;
    }
}

const char* iconvName(CodePage cp)
{
    switch (cp) {
    case CodePage::Windows1252: return "CP1252";
    case CodePage::Macintosh: return "MACINTOSH";
    case CodePage::Utf7: return "UTF-7";
    case CodePage::Utf8: return "UTF-8";
    }
    // Reached only by a value outside the enumeration.
    return "UTF-8";
}

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The byte order is named so that char16_t buffers can be handed to iconv as raw bytes, with no
// byte order mark written or expected.
constexpr const char* kUtf16Native = "UTF-16LE";
#else
constexpr const char* kUtf16Native = "UTF-16BE";
#endif

// iconv handles keep shift state and are not safe to share between threads;
// each thread keeps its own, opened on first use.
class IconvCache {
public:
    // Runs when the owning thread ends, because the cache is a thread_local object.
    ~IconvCache()
    {
        for (auto& h : m_handles)
            if (h != invalid()) iconv_close(h);
    }
    iconv_t get(CodePage cp, bool toWide)
    {
        // Each code page owns two neighbouring slots, one per direction: UTF-7 to wide is 2 * 2 +
        // 1 = 5. A new CodePage value needs two more entries in m_handles and in its initializer.
        iconv_t& h = m_handles[size_t(cp) * 2 + (toWide ? 1 : 0)];
        if (h == invalid()) {
            h = toWide ? iconv_open(kUtf16Native, iconvName(cp)) : iconv_open(iconvName(cp), kUtf16Native);
            // A failed open leaves the slot invalid, so the next call tries again. Callers have to
            // test for invalid() before using the handle.
            if (h == invalid()) return h;
        }
        // The handle is reused, and an earlier conversion may have left it inside a shifted run,
        // which would garble the start of this text.
        iconv(h, nullptr, nullptr, nullptr, nullptr);   // reset shift state
        return h;
    }
    // The value iconv_open returns on failure; a null handle is not the marker.
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

private:
    // Slots must start as invalid() rather than zero, since both get and the destructor take any
    // other value for an open handle.
    iconv_t m_handles[8] = {invalid(), invalid(), invalid(), invalid(),
                            invalid(), invalid(), invalid(), invalid()};
};

IconvCache& iconvCache()
{
    thread_local IconvCache cache;
    return cache;
}

// Windows-1252 at 0x80..0x9F (below and above it a byte is its own
// character). The five bytes the code page leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) stand for the control characters of the same value, as
// the system this text comes from converts them, so that every byte string
// survives decoding and encoding again (skin records, effect names).
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// One byte gives exactly one unit, so the string is sized once and filled in place after the text
// it already holds.
void appendFromWindows1252(std::u16string& out, const char* text, size_t count)
{
    const size_t start = out.size();
    out.resize(start + count);
    for (size_t i = 0; i < count; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Only 0x80..0x9F needs the table: byte 0x80 reads entry 0 and gives U+20AC, while byte
        // 0xE9 is U+00E9 directly.
        out[start + i] = (b >= 0x80 && b < 0xA0) ? kWindows1252High[b - 0x80] : char16_t(b);
    }
}

// The Windows-1252 byte of a character; false when the code page lacks it.
bool windows1252Byte(char16_t c, char& byte)
{
    // Units 0x80..0x9F are left to the table search, because most of those byte values mean
    // another character. U+0081 is found there as itself, but U+0080 is not, as its byte stands
    // for U+20AC.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        byte = char(c);
        return true;
    }
    // The index gives the byte back: U+0178 is entry 31, so 0x80 + 31 = 0x9F.
    for (int i = 0; i < 32; ++i) {
        if (kWindows1252High[i] == c) {
            byte = char(0x80 + i);
            return true;
        }
    }
    return false;
}

// Narrow bytes in a code page to UTF-16, appended to out. Invalid or
// unmapped bytes become U+FFFD; a truncated sequence at the end likewise.
void appendFromCodePage(std::u16string& out, const char* text, size_t count, CodePage cp)
{
    // UTF-8 and Windows-1252 are handled without iconv, so only Macintosh and UTF-7 reach the
    // handle below.
    if (cp == CodePage::Utf8) {
        appendDecodedUtf8(out, reinterpret_cast<const unsigned char*>(text), count);
        return;
    }
    if (cp == CodePage::Windows1252) {
        appendFromWindows1252(out, text, count);
        return;
    }
    iconv_t h = iconvCache().get(cp, true);
    // With no converter available nothing is appended, and the caller gets no other sign of it.
    if (h == IconvCache::invalid()) return;
    char16_t chunk[2048];
    // The cast only suits iconv's signature; iconv moves the pointer and does not write to the
    // input.
    char* in = const_cast<char*>(text);
    size_t inLeft = count;
    auto flush = [&](char* outPtr) {
        out.append(chunk, size_t(reinterpret_cast<char16_t*>(outPtr) - chunk));
    };
    // iconv advances in and inLeft itself, so each round resumes where the last one stopped.
    // Whatever was converted before an error is flushed before the error is looked at.
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(chunk);
        size_t outLeft = sizeof(chunk);
        size_t r = iconv(h, &in, &inLeft, &outPtr, &outLeft);
        flush(outPtr);
        if (r == size_t(-1)) {
            // The chunk was full and has just been emptied, so the same input position can simply
            // be tried again.
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL: replace one byte and go on.
            out.push_back(kReplacement);
            // Stepping over the byte guarantees progress. The reset after it means the rest is
            // read from the initial shift state.
            ++in;
            --inLeft;
            iconv(h, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // A call without input makes iconv hand out anything it still holds back, which would
    // otherwise be lost at the end of the text.
    char* outPtr = reinterpret_cast<char*>(chunk);
    size_t outLeft = sizeof(chunk);
    iconv(h, nullptr, nullptr, &outPtr, &outLeft);
    flush(outPtr);
}

// UTF-16 to a narrow code page. Characters the code page lacks become "?"
// (and set *lossy); lone surrogates are treated as U+FFFD first.
std::string toCodePage(const char16_t* w, size_t n, CodePage cp, bool* lossy)
{
    if (cp == CodePage::Utf8) return encodeUtf8(w, n);
    if (cp == CodePage::Windows1252) {
        std::string out;
        out.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            char byte;
            if (windows1252Byte(w[i], byte)) {
                out.push_back(byte);
                continue;
            }
            // The code page's default "?", once for a surrogate pair.
            if (isHighSurrogate(w[i]) && i + 1 < n && isLowSurrogate(w[i + 1])) ++i;
            out.push_back('?');
            if (lossy) *lossy = true;
        }
        return out;
    }
    // Works on a copy because lone surrogates are overwritten before iconv sees them. Afterwards
    // every high surrogate in it is followed by its low half.
    std::u16string clean(w, n);
    for (size_t i = 0; i < clean.size(); ++i) {
        if (isHighSurrogate(clean[i]) && i + 1 < clean.size() && isLowSurrogate(clean[i + 1])) {
            ++i;
        } else if (isHighSurrogate(clean[i]) || isLowSurrogate(clean[i])) {
            clean[i] = kReplacement;
        }
    }
    std::string out;
    iconv_t h = iconvCache().get(cp, false);
    // An unavailable converter gives an empty string and leaves *lossy as it was.
    if (h == IconvCache::invalid()) return out;
    char chunk[4096];
    char* in = reinterpret_cast<char*>(clean.data());
    // iconv counts bytes, not units, so lengths and skips below are in steps of two.
    size_t inLeft = clean.size() * sizeof(char16_t);
    while (inLeft > 0) {
        char* outPtr = chunk;
        size_t outLeft = sizeof(chunk);
        size_t r = iconv(h, &in, &inLeft, &outPtr, &outLeft);
        out.append(chunk, size_t(outPtr - chunk));
        if (r == size_t(-1)) {
            if (errno == E2BIG) continue;
            // Unrepresentable character: the code page's default "?".
            const char16_t* unit = reinterpret_cast<const char16_t*>(in);
            // A surrogate pair takes four bytes and is skipped whole, giving one "?" for one
            // character; skipping two would leave a lone low half to fail next.
            size_t skip = (isHighSurrogate(unit[0]) && inLeft >= 4) ? 4 : 2;
            if (skip > inLeft) skip = inLeft;
            // Flush any pending shift state before the literal byte.
            char* fp = chunk;
            size_t fl = sizeof(chunk);
            // This writes the closing sequence and also returns the handle to its initial state,
            // so the literal byte is not read as part of a shifted run.
            iconv(h, nullptr, nullptr, &fp, &fl);
            out.append(chunk, size_t(fp - chunk));
            out.push_back('?');
            if (lossy && cp != CodePage::Utf7) *lossy = true;
            in += skip;
            inLeft -= skip;
        } else if (r > 0 && lossy && cp != CodePage::Utf7) {
            // glibc counts irreversible conversions in the return value.
            *lossy = true;
        }
    }
    // Ends a shifted run still open at the end of the text, as UTF-7 can have.
    char* outPtr = chunk;
    size_t outLeft = sizeof(chunk);
    iconv(h, nullptr, nullptr, &outPtr, &outLeft);
    out.append(chunk, size_t(outPtr - chunk));
    return out;
}

// Touches a-z only and ignores the locale, which suits identifiers.
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char16_t asciiUpper16(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c; }

// Maps one unit to one unit, so a character whose upper case is longer, such as sharp s, stays as
// it is. Surrogates pass unchanged, hence characters above U+FFFF are not folded.
char16_t upperUnit(char16_t c)
{
    if (isHighSurrogate(c) || isLowSurrogate(c)) return c;
    UChar32 u = u_toupper(UChar32(c));
    return u <= 0xFFFF ? char16_t(u) : c;
}

} // namespace

const char* collationLocale()
{
    // The C/POSIX locale maps to ICU's "en_US_POSIX", whose collation makes
    // case a primary difference (byte order); a user who chose no language
    // gets the root collation instead, where case is only tertiary.
    const char* loc = uloc_getDefault();
    // Comparing only the first 11 characters also catches the POSIX locale when something follows
    // its name.
    if (!loc || std::strncmp(loc, "en_US_POSIX", 11) == 0) return "";
    return loc;
}

namespace {

// One collator per strength per thread: collators are not safe to share.
class CollatorCache {
public:
    ~CollatorCache()
    {
        if (m_sensitive) ucol_close(m_sensitive);
        if (m_insensitive) ucol_close(m_insensitive);
    }
    UCollator* get(bool caseSensitive)
    {
        // A reference to the slot, so that the collator opened below stays cached. The locale is
        // read at that moment; a later change of the default does not reach collators this thread
        // has already opened.
        UCollator*& c = caseSensitive ? m_sensitive : m_insensitive;
        if (!c) {
            UErrorCode err = U_ZERO_ERROR;
            c = ucol_open(collationLocale(), &err);
            if (U_FAILURE(err)) {
                // The slot goes back to null, so a later call tries the open again.
                c = nullptr;
                return nullptr;
            }
            // Secondary strength ignores case but keeps accents, as a
            // case-insensitive comparison of the system does.
            ucol_setStrength(c, caseSensitive ? UCOL_TERTIARY : UCOL_SECONDARY);
        }
        return c;
    }

private:
    UCollator* m_sensitive = nullptr;
    UCollator* m_insensitive = nullptr;
};

// The calling thread's collator, opened once a thread for comparisons and
// keys alike (null when the collation is not to be had).
UCollator* threadCollator(bool caseSensitive)
{
    thread_local CollatorCache cache;
    return cache.get(caseSensitive);
}

void replaceAll(std::u16string& s, std::u16string_view what, std::u16string_view with)
{
    // An empty pattern would match at every position without moving pos on, and the loop would not
    // end.
    if (what.empty()) return;
    std::u16string out;
    size_t pos = 0;
    bool any = false;
    while (true) {
        size_t hit = s.find(what.data(), pos, what.size());
        if (hit == std::u16string::npos) break;
        // Space is reserved at the first hit only, so a text without a match costs no allocation.
        if (!any) { out.reserve(s.size() + with.size()); any = true; }
        // Copies the stretch before the hit, then the replacement. The search goes on in the
        // original after the hit, so replaced text is not searched again.
        out.append(s, pos, hit - pos);
        out.append(with);
        pos = hit + what.size();
    }
    if (!any) return;
    out.append(s, pos, std::u16string::npos);
    s.swap(out);
}

} // namespace

NarrowStringRef::NarrowStringRef(const char* t)
    : text(t), length(t ? uint32_t(std::strlen(t)) : 0)
{
}

// ---- String members --------------------------------------------------------

char16_t String::charAt(uint32_t index, bool upper) const
{
    if (index >= size()) return 0;
    char16_t c = (*this)[index];
    return upper ? upperUnit(c) : c;
}

uint32_t String::findText(const String& what, uint32_t start) const
{
    // A start equal to the length is allowed and lets an empty text be found at the end.
    if (start > size()) return npos32;
    size_t hit = find(what, start);
    return hit == npos ? npos32 : uint32_t(hit);
}

uint32_t String::findNoCase(const String& what, uint32_t start) const
{
    const size_t n = size(), m = what.size();
    // The start > n test comes first so that n - start can't wrap around. An empty text is found
    // at start itself.
    if (start > n || m > n - start) return npos32;
    for (size_t pos = start; pos + m <= n; ++pos) {
        size_t k = 0;
        while (k < m && upperUnit((*this)[pos + k]) == upperUnit(what[k])) ++k;
        if (k == m) return uint32_t(pos);
    }
    return npos32;
}

uint32_t String::countChar(char16_t unit, uint32_t start) const
{
    uint32_t count = 0;
    for (size_t i = start; i < size(); ++i)
        if ((*this)[i] == unit) ++count;
    return count;
}

namespace {
using CaseFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Maps into a separate buffer and assigns the result at the end, so the string keeps its former
// text when ICU fails.
void mapCase(String& s, CaseFn fn)
{
    if (s.empty()) return;
    const UChar* src = reinterpret_cast<const UChar*>(s.data());
    const int32_t len = int32_t(s.size());
    std::u16string out(s.size(), u'\0');
    // The user's locale decides language-specific rules (Turkish dotted i).
    const char* locale = uloc_getDefault();
    UErrorCode err = U_ZERO_ERROR;
    int32_t got = fn(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), src, len, locale, &err);
    // ICU returns the length it needs, so the second try fits: six units of "straße" need seven
    // for "STRASSE".
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        // Some mappings grow the text (German sharp s to "SS").
        out.assign(size_t(got), u'\0');
        // ICU functions do nothing when the code they are given already holds a failure.
        err = U_ZERO_ERROR;
        got = fn(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), src, len, locale, &err);
    }
    // A result that fills the buffer exactly yields only a warning about the absent terminator,
    // which does not count as failure.
    if (U_FAILURE(err)) return;
    out.resize(size_t(got));
    s.assign(out);
}
} // namespace

String& String::toLower()
{
    mapCase(*this, &u_strToLower);
    return *this;
}

String& String::toUpper()
{
    mapCase(*this, &u_strToUpper);
    return *this;
}

void String::dropLeft(uint32_t count)
{
    if (count >= size()) clear();
    else erase(0, count);
}

void String::keepLeft(uint32_t count)
{
    // Guarded because resize with a larger count would pad the text with zero units.
    if (count < size()) resize(count);
}

String String::right(uint32_t count) const
{
    if (count >= size()) return *this;
    return String(substr(size() - count));
}

// Keeps what is left of the last separator. For "a/b/c" and "/", separatorGoesRight gives "a/b",
// otherwise "a/b/". Without a separator the text is cleared unless keepWhenMissing is set.
void String::cutAtLast(char16_t separator, bool separatorGoesRight, bool keepWhenMissing)
{
    if (empty()) return;
    size_t pos = rfind(separator);
    if (pos == npos) {
        if (!keepWhenMissing) clear();
        return;
    }
    resize(separatorGoesRight ? pos : pos + 1);
}

// The counterpart of cutAtLast: "a/b/c" becomes "/c" with separatorGoesRight and "c" without, so
// the same flag in both splits the text with nothing lost or doubled.
void String::keepAfterLast(char16_t separator, bool separatorGoesRight, bool keepWhenMissing)
{
    if (empty()) return;
    size_t pos = rfind(separator);
    if (pos == npos) {
        if (!keepWhenMissing) clear();
        return;
    }
    erase(0, separatorGoesRight ? pos : pos + 1);
}

void String::appendChar(char16_t unit)
{
    // A zero unit is dropped, since functions that read the text through c_str() would stop there.
    if (unit != 0) push_back(unit);
}

bool String::startsWithChar(char16_t unit) const
{
    return !empty() && front() == unit;
}

void String::appendUtf8(const char* utf8, int32_t count)
{
    if (!utf8) return;
    // Any negative count means zero-terminated, not just -1.
    size_t n = count < 0 ? std::strlen(utf8) : size_t(count);
    appendDecodedUtf8(*this, reinterpret_cast<const unsigned char*>(utf8), n);
}

// ---- comparisons -----------------------------------------------------------

int32_t compareStringsLocale(const char16_t* a, const char16_t* b, bool caseSensitive)
{
    // A null text or an absent collator gives 1 whichever way round the arguments are, so that 1
    // says "not equal" rather than "greater".
    if (!a || !b) return 1;
    UCollator* coll = threadCollator(caseSensitive);
    if (!coll) return 1;
    UCollationResult r = ucol_strcoll(coll, reinterpret_cast<const UChar*>(a), -1,
                                      reinterpret_cast<const UChar*>(b), -1);
    if (r == UCOL_LESS) return -1;
    if (r == UCOL_EQUAL) return 0;
    return 1;
}

namespace {
// Returns a view into the same buffer, valid only as long as that buffer is.
std::u16string_view untilZero(std::u16string_view text)
{
    const size_t zero = text.find(u'\0');
    return zero == std::u16string_view::npos ? text : text.substr(0, zero);
}

// Declared ahead because the two public key functions below call it before its definition.
bool appendCollationKeyOf(const char16_t* text, int32_t length, bool caseSensitive, std::string& out);
} // namespace

int32_t compareTextsLocale(std::u16string_view a, std::u16string_view b, bool caseSensitive)
{
    UCollator* coll = threadCollator(caseSensitive);
    if (!coll) return 1;
    a = untilZero(a);
    b = untilZero(b);
    // An empty view may carry a null pointer; this gives ICU a real address to go with the length
    // 0.
    static const char16_t kEmpty[1] = {0};
    UCollationResult r = ucol_strcoll(coll, reinterpret_cast<const UChar*>(a.empty() ? kEmpty : a.data()),
                                      int32_t(a.size()),
                                      reinterpret_cast<const UChar*>(b.empty() ? kEmpty : b.data()),
                                      int32_t(b.size()));
    if (r == UCOL_LESS) return -1;
    if (r == UCOL_EQUAL) return 0;
    return 1;
}

bool appendCollationKeyOfText(std::u16string_view text, bool caseSensitive, std::string& out)
{
    static const char16_t kEmpty[1] = {0};
    text = untilZero(text);
    return appendCollationKeyOf(text.empty() ? kEmpty : text.data(), int32_t(text.size()), caseSensitive, out);
}

bool appendCollationKeyLocale(const char16_t* text, bool caseSensitive, std::string& out)
{
    if (!text) return false;
    return appendCollationKeyOf(text, int32_t(std::char_traits<char16_t>::length(text)), caseSensitive, out);
}

namespace {
// Writes the key after what out already holds, and cuts out back to its old length on failure.
bool appendCollationKeyOf(const char16_t* text, int32_t length, bool caseSensitive, std::string& out)
{
    UCollator* coll = threadCollator(caseSensitive);
    if (!coll) return false;
    const size_t offset = out.size();
    // Most keys fit in a guess of two bytes a unit; the rest are made again.
    int32_t room = 2 * length + 16;
    for (int pass = 0; pass < 2; ++pass) {
        out.resize(offset + size_t(room));
        const int32_t needed = ucol_getSortKey(coll, reinterpret_cast<const UChar*>(text), length,
                                               reinterpret_cast<uint8_t*>(out.data() + offset), room);
        if (needed <= 0) break;
        // The reported size includes the closing zero byte, which stays in out as the end of the
        // key.
        if (needed <= room) {
            out.resize(offset + size_t(needed));
            return true;
        }
        room = needed;
    }
    out.resize(offset);
    return false;
}
} // namespace

// Orders by unit value, not by code point: surrogates sort below U+E000..U+FFFF. Neither pointer
// may be null.
int32_t compareWide(const char16_t* a, const char16_t* b)
{
    for (;; ++a, ++b) {
        if (*a != *b) return int32_t(uint16_t(*a)) - int32_t(uint16_t(*b));
        if (*a == 0) return 0;
    }
}

// Ends at count or at a shared zero, whichever comes first; a count of 0 compares as equal.
int32_t compareWideN(const char16_t* a, const char16_t* b, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return int32_t(uint16_t(a[i])) - int32_t(uint16_t(b[i]));
        if (a[i] == 0) return 0;
    }
    return 0;
}

int32_t compareWideToNarrow(const char16_t* wide, const char* narrow)
{
    for (;; ++wide, ++narrow) {
        // The byte is widened as unsigned, so 0xE9 equals U+00E9 and does not turn negative.
        // Narrow UTF-8 beyond ASCII therefore does not match its wide form.
        int32_t w = uint16_t(*wide), n = static_cast<unsigned char>(*narrow);
        if (w != n) return w - n;
        if (w == 0) return 0;
    }
}

int32_t compareWideToNarrowN(const char16_t* wide, const char* narrow, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        int32_t w = uint16_t(wide[i]), n = static_cast<unsigned char>(narrow[i]);
        if (w != n) return w - n;
        if (w == 0) return 0;
    }
    return 0;
}

// Folds ASCII letters only. A wide unit above 127 decides for 1 before the narrow byte is looked
// at, so narrow bytes above 127 have no match either.
int32_t compareWideToNarrowNoCase(const char16_t* wide, const char* narrow, bool caseSensitive)
{
    for (;; ++wide, ++narrow) {
        char16_t w = *wide;
        if (w > 127) return 1;   // a non-ASCII wide name never equals an ASCII one
        char c = *narrow;
        if (!caseSensitive) {
            w = asciiUpper16(w);
            c = asciiUpper(c);
        }
        int32_t wi = uint16_t(w), ni = static_cast<unsigned char>(c);
        if (wi != ni) return wi - ni;
        if (wi == 0) return 0;
    }
}

// Only the sign of the result is common to both modes: "a" against "C" gives 1 case-sensitively,
// but 65 - 67 = -2 when folded to upper case.
int32_t compareNarrow(const char* a, const char* b, bool caseSensitive)
{
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(caseSensitive ? *a : asciiUpper(*a));
        unsigned char y = static_cast<unsigned char>(caseSensitive ? *b : asciiUpper(*b));
        if (x != y) {
            if (caseSensitive) return x < y ? -1 : 1;
            return int32_t(x) - int32_t(y);
        }
        if (x == 0) return 0;
    }
}

// Leaves value untouched when the character is no hex digit.
bool hexDigitValue(char c, uint8_t& value)
{
    if (c >= '0' && c <= '9') { value = uint8_t(c - '0'); return true; }
    if (c >= 'a' && c <= 'f') { value = uint8_t(c - 'a' + 10); return true; }
    if (c >= 'A' && c <= 'F') { value = uint8_t(c - 'A' + 10); return true; }
    return false;
}

// ---- conversions -----------------------------------------------------------

String toWideString(NarrowStringRef utf8)
{
    String s;
    // Reads up to the terminator; the length stored in the reference is not used.
    s.appendUtf8(utf8.text, -1);
    return s;
}

String wideFromAnsi(NarrowStringRef text, TextEncoding encoding)
{
    String s;
    if (!text.text) return s;
    // Percent-decoding runs over the whole text before UTF-8 decoding, because one character may
    // be spread over several escapes: "%C3%A9" becomes the bytes C3 A9 and only then U+00E9.
    if (encoding == 4) {
        if (text.text[0] == 0) return s;
        std::string decoded;
        const char* p = text.text;
        const uint32_t n = text.length;
        // The length comes from the caller; the text ends at its zero anyway.
        decoded.reserve(::strnlen(p, n));
        for (uint32_t i = 0; i < n; ++i) {
            if (p[i] == 0) break;   // a zero always ends narrow text
            uint8_t hi = 0, lo = 0;
            // Both digits must lie within the given length. A "%" without two hex digits after it,
            // as in "%4" or "%zz", is copied literally.
            if (p[i] == '%' && i + 2 < n &&
                hexDigitValue(p[i + 1], hi) && hexDigitValue(p[i + 2], lo)) {
                const char byte = char((hi << 4) | lo);
                if (byte == 0) break;   // "%00" would cut the text short later anyway
                decoded.push_back(byte);
                // Skips the two digits; the loop's own step passes the "%".
                i += 2;
            } else {
                decoded.push_back(p[i]);
            }
        }
        s.appendUtf8(decoded.data(), int32_t(decoded.size()));
        return s;
    }
    // Unlike the percent-decoding branch, this one measures up to the terminator and ignores the
    // stored length.
    appendFromCodePage(s, text.text, std::strlen(text.text), codePageFor(encoding));
    return s;
}

String wideFromNarrow(NarrowStringRef text)
{
    String s;
    if (!text.text) return s;
    // Goes by the stored length, so zeros inside the text are kept as zero units.
    s.resize(text.length);
    for (uint32_t i = 0; i < text.length; ++i)
        s[i] = char16_t(static_cast<unsigned char>(text.text[i]));
    return s;
}

std::string toNarrowString(const String& text)
{
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        // One unit outside the range refuses the whole text, so an empty result can mean refused
        // as well as empty input.
        if (c < 1 || c > 127) return std::string();
        out.push_back(char(c));
    }
    return out;
}

std::string narrowFromWide(const char16_t* text, TextEncoding encoding, bool* lossy)
{
    // Cleared before the early returns, so the caller's flag is set on every path.
    if (lossy) *lossy = false;
    if (!text) return std::string();
    const size_t n = wideLength(text);
    if (n == 0) return std::string();
    const CodePage cp = codePageFor(encoding);
    bool lost = false;
    std::string out = toCodePage(text, n, cp, (cp == CodePage::Utf7 || cp == CodePage::Utf8) ? nullptr : &lost);
    size_t zero = out.find('\0');
    if (zero != std::string::npos) out.resize(zero);
    if (cp == CodePage::Utf7) {
        std::string fixed;
        fixed.reserve(out.size());
        for (size_t i = 0; i < out.size();) {
            // "+ACU-" is how UTF-7 spells "%" in its shifted form, so "50+ACU-" becomes "50%".
            // Near the end compare looks at the shorter rest and simply does not match.
            if (out.compare(i, 5, "+ACU-") == 0) {
                fixed.push_back('%');
                i += 5;
            } else {
                fixed.push_back(out[i++]);
            }
        }
        out.swap(fixed);
    }
    if (lossy) *lossy = lost;
    return out;
}

std::string toUtf8(const String& text)
{
    return narrowFromWide(text.c_str(), 6, nullptr);
}

std::string pathToNative(const String& path)
{
    // Stops at the first zero unit, as toUtf8 does.
    return encodeUtf8(path.c_str(), wideLength(path.c_str()), true);
}

void appendPathToNative(std::string& out, const String& path)
{
    // The zero-terminated form is used, so a zero unit inside the path ends it, as in
    // pathToNative.
    const char16_t* w = path.c_str();
    const size_t n = wideLength(w);
    // Most paths are ASCII from end to end: their units are their bytes.
    size_t run = 0;
    while (run < n && w[run] < 0x80) ++run;
    const size_t at = out.size();
    out.resize(at + run);
    for (size_t i = 0; i < run; ++i) out[at + i] = char(w[i]);
    // The split can't separate a surrogate pair, because the run before it holds only ASCII units.
    if (run < n) out += encodeUtf8(w + run, n - run, true);
}

void appendPathFromNative(String& path, const char* bytes, size_t length)
{
    // Each call decodes its bytes on their own. A character split between two calls is escaped
    // byte by byte, C3 then A9 giving U+DCC3 U+DCA9, which still writes back as C3 A9.
    if (bytes) appendDecodedUtf8(path, reinterpret_cast<const unsigned char*>(bytes), length, true);
}

String pathFromNative(const char* bytes, size_t length)
{
    String s;
    appendPathFromNative(s, bytes, length);
    return s;
}

String pathFromNative(const std::string& bytes)
{
    return pathFromNative(bytes.data(), bytes.size());
}

String pathFromNative(const char* bytes)
{
    return bytes ? pathFromNative(bytes, std::strlen(bytes)) : String();
}

int32_t parseUnsigned(const String& text, uint32_t start, uint32_t& value)
{
    value = 0;
    // A text with any unit outside 1-127 becomes empty here, so no number is read from it even if
    // the digits themselves are ASCII.
    std::string narrow = toNarrowString(text);
    if (start > narrow.size()) return -1;
    std::istringstream in(narrow);
    in.seekg(std::streamoff(start));
    // Extraction skips leading whitespace, and a number too large for the type fails. For "x= 42;"
    // with start 2 the value is 42 and the returned position is 5.
    unsigned int v = 0;
    in >> v;
    if (in.fail()) return -1;
    value = v;
    // When the number runs to the end of the text the stream is at eof and tellg would report -1,
    // so the length is returned instead.
    if (in.eof()) return int32_t(narrow.size());
    in.clear();
    const auto pos = in.tellg();
    if (pos < 0) {
        value = 0;
        return -1;
    }
    return int32_t(pos);
}

void escapeWhitespace(String& text)
{
    // Backslashes go first; otherwise those brought in by "\w" would be escaped in turn and "a b"
    // would become "a\bwb". A tab is written like a space, so it comes back as a space.
    replaceAll(text, u"\\", u"\\b");
    replaceAll(text, u" ", u"\\w");
    replaceAll(text, u"\t", u"\\w");
}

void unescapeWhitespace(String& text)
{
    // The reverse order of escapeWhitespace is needed: an original "\w" is stored as "\bw", and
    // undoing "\b" first would make it "\w" again and then a space.
    replaceAll(text, u"\\w", u" ");
    replaceAll(text, u"\\b", u"\\");
}

} // namespace Hcy::GP
