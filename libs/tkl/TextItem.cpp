/*
 * Loads and saves a control's text, shortens lines that are too wide and draws them. A record's
 * text is decoded, translated, unescaped and counted; the line count has to match the text from
 * then on, because drawing loops by it. drawTextInRect places the block vertically, cuts it into
 * lines, has elideInto shorten them when elision is on and passes each to drawLine for horizontal
 * alignment. The item's own font gives line height and alignment, while the current font measures
 * for elision and draws.
 */
#include "libs/tkl/TextItem.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/Localisation.h"
#include "libs/uia/Picture.h"

#include <algorithm>

namespace Hcy::TKL {

namespace DETAIL {

namespace {

constexpr char16_t kLineFeed = 10;
constexpr char16_t kSeparator = u'/';
constexpr std::u16string_view::size_type npos = std::u16string_view::npos;

// What elision measures with: the current font's main renderer. A text's
// width is the sum of its characters' advances (up to a line feed).
struct Metrics {
    const Font& font;

    int32_t width(std::u16string_view s) const { return font.measureText(s); }
    // The width of the first k characters.
    int32_t prefix(std::u16string_view s, size_t k) const { return font.measureText(s.substr(0, k)); }
    int32_t advance(char16_t c) const { return font.measureText(std::u16string_view(&c, 1)); }
    // Whole characters that fit into w.
    size_t fit(std::u16string_view s, int32_t w) const { return size_t(font.charIndexAtWidth(s, w, true)); }
};

std::u16string_view firstLine(std::u16string_view text)
{
    const size_t end = text.find(kLineFeed);
    return end == npos ? text : text.substr(0, end);
}

// Clears out before appending, so none of the three parts may be a view into out itself.
void assign(GP::String& out, std::u16string_view a, std::u16string_view b = {}, std::u16string_view c = {})
{
    out.clear();
    out.reserve(a.size() + b.size() + c.size());
    out.append(a).append(b).append(c);
}

int32_t countLineFeeds(const GP::String& text) { return int32_t(std::count(text.begin(), text.end(), kLineFeed)); }

// "\n" (backslash, letter n) of a resource text becomes a line feed.
void unescapeLineFeeds(GP::String& text)
{
    // Works in place: the write position never passes the read position, since a pair shrinks to
    // one character. The four characters a, backslash, n, b become three. A backslash at the very
    // end, or before any other character, is kept.
    size_t to = 0;
    for (size_t from = 0; from < text.size(); ++from) {
        if (text[from] == u'\\' && from + 1 < text.size() && text[from + 1] == u'n') {
            text[to++] = kLineFeed;
            ++from;
        } else {
            text[to++] = text[from];
        }
    }
    text.resize(to);
}

bool streamGood(GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

} // namespace

// ---- record ---------------------------------------------------------------------

bool TextItem::read(GP::Stream& stream)
{
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (version > kRecordVersion) GP::reportFatalError(__FILE__, __LINE__, "Invalid Text Item resource version!");
    if (!m_font.read(stream)) return false;
    // Alignments and text wait in locals until the stream has proved good, so a truncated record
    // leaves the old ones in place; the font reference has already been read into the item by
    // then.
    const uint32_t horizontal = uint32_t(stream.readInt32());
    const uint32_t vertical = uint32_t(stream.readInt32());
    // The byte count comes from the record: the reader grows the text only
    // as far as the bytes reach.
    const std::string bytes = stream.readNarrowString();
    if (!streamGood(stream)) return false;
    m_horizontalAlignment = horizontal;
    m_verticalAlignment = vertical;
    const GP::String decoded = GP::wideFromAnsi(GP::NarrowStringRef(bytes), 0);
    // Translation sees the text with its backslash-n pairs still in it; unescaping afterwards also
    // converts pairs that a translation brings in. Counting comes last because it counts real line
    // feeds.
    m_text = GP::resourceTextsTable().translateText(GP::toUtf8(decoded));
    unescapeLineFeeds(m_text);
    countLines();
    return true;
}

bool TextItem::write(GP::Stream& stream) const
{
    // Each write stands to the left of the "&& good", so it runs even after an earlier one failed,
    // and a single failure still makes the final answer false.
    bool good = stream.writeInt32(int32_t(kRecordVersion)) == 4;
    good = m_font.write(stream) && good;
    good = stream.writeInt32(int32_t(m_horizontalAlignment)) == 4 && good;
    good = stream.writeInt32(int32_t(m_verticalAlignment)) == 4 && good;
    const std::string bytes = GP::narrowFromWide(m_text.c_str(), 0);
    good = stream.writeNarrowString(bytes) == 4 + bytes.size() && good;
    return good && streamGood(stream);
}

// ---- text -----------------------------------------------------------------------

bool TextItem::setText(const char16_t* text)
{
    return setText(text ? GP::String(text) : GP::String());
}

bool TextItem::setText(const GP::String& text)
{
    if (text == m_text) return false;
    m_text = text;
    countLines();
    return true;
}

void TextItem::setEllipsis(const char16_t* ellipsis)
{
    // A null ellipsis is stored as an empty one and still turns elision on; lines are then cut
    // with nothing put in place of the missing part.
    m_ellipsis = ellipsis ? GP::String(ellipsis) : GP::String();
    m_elide = true;
}

int32_t TextItem::countLines()
{
    // A line feed at the end opens one more, empty line: "a", feed, "b", feed counts as 3.
    m_lineCount = m_text.empty() ? 0 : countLineFeeds(m_text) + 1;
    return m_lineCount;
}

// ---- elision --------------------------------------------------------------------

GP::String TextItem::elide(std::u16string_view line, int32_t width) const
{
    GP::String out;
    if (!elideInto(line, width, out)) assign(out, firstLine(line));
    return out;
}

bool TextItem::elideInto(std::u16string_view line, int32_t width, GP::String& out) const
{
    line = firstLine(line);
    const Font* font = currentFont().get();
    if (!font) return false;
    // The path modes leave before the width test below because they may change a line that already
    // fits, for instance by dropping its trailing slash.
    switch (m_elisionMode) {
    case ElidePathMode:
    case ElidePathWithLabels:
    case ElidePathNoTrailingSlash:
    case ElidePathLabelsNoTrailing:
        // The path modes measure after their own changes to the path.
        return elidePathInto(line, width, m_elisionMode, out);
    default:
        break;
    }
    if (Metrics{*font}.width(line) <= width) return false;
    switch (m_elisionMode) {
    case ElideAtStart: elideStartInto(line, width, out); break;
    case ElideInMiddle: elideMiddleInto(line, width, out); break;
    default: elideEndInto(line, width, out); break;
    }
    return true;
}

GP::String TextItem::elideEnd(std::u16string_view line, int32_t width) const
{
    GP::String out;
    // The helper dereferences the current font unchecked, so this test has to come first. The
    // width of the line is not tested: one that would fit can still get the ellipsis.
    if (currentFont().get()) elideEndInto(firstLine(line), width, out);
    else assign(out, firstLine(line));
    return out;
}

GP::String TextItem::elideStart(std::u16string_view line, int32_t width) const
{
    GP::String out;
    if (currentFont().get()) elideStartInto(firstLine(line), width, out);
    else assign(out, firstLine(line));
    return out;
}

GP::String TextItem::elideMiddle(std::u16string_view line, int32_t width) const
{
    GP::String out;
    if (currentFont().get()) elideMiddleInto(firstLine(line), width, out);
    else assign(out, firstLine(line));
    return out;
}

GP::String TextItem::elidePath(std::u16string_view line, int32_t width, uint32_t mode) const
{
    GP::String out;
    if (!currentFont().get() || !elidePathInto(firstLine(line), width, mode, out)) assign(out, firstLine(line));
    return out;
}

void TextItem::elideEndInto(std::u16string_view line, int32_t width, GP::String& out) const
{
    const Metrics m{*currentFont().get()};
    std::u16string_view ellipsis = m_ellipsis;
    int32_t e = m.width(ellipsis);
    if (width < e) {
        // Not even the ellipsis fits: the characters that do, without it.
        ellipsis = {};
        e = 0;
    }
    // With advances of 10, an ellipsis of 9 and a width of 50, the estimate is what fits into 41:
    // 4 characters, 40 wide. 40 + 9 = 49 fits and a fifth character would make 59, so neither loop
    // below changes anything.
    size_t k = m.fit(line, width - e);
    if (ellipsis.empty()) return assign(out, line.substr(0, k));
    // From the first estimate, one character at a time.
    int32_t head = m.prefix(line, k);
    bool decreased = false;
    while (k > 0 && head + e > width) {
        --k;
        head -= m.advance(line[k]);
        decreased = true;
    }
    if (!decreased) {
        while (k < line.size() && head + m.advance(line[k]) + e <= width) head += m.advance(line[k++]);
    }
    assign(out, line.substr(0, k), ellipsis);
}

void TextItem::elideStartInto(std::u16string_view line, int32_t width, GP::String& out) const
{
    const Metrics m{*currentFont().get()};
    std::u16string_view ellipsis = m_ellipsis;
    int32_t e = m.width(ellipsis);
    if (width < e) {
        ellipsis = {};
        e = 0;
    }
    const int32_t total = m.width(line);
    // Ten characters of 10, an ellipsis of 9 and a width of 50 give 100 - 9 - 50 = 41, so i starts
    // at 4. The tail of 60 plus 9 is too wide; the loop moves i on to 6, leaving 40 + 9 = 49. The
    // max covers a line that already fits, where the difference is negative.
    size_t i = m.fit(line, std::max(0, total - e - width));
    // The first estimate leaves out only whole characters that fit into the
    // excess, so the rest may still be too wide: without the ellipsis too,
    // or a line's end (the part this mode is for) would be cut at the right.
    int32_t tail = total - m.prefix(line, i);
    while (tail + e > width && i + 1 < line.size()) tail -= m.advance(line[i++]);
    assign(out, ellipsis, line.substr(i));
}

void TextItem::elideMiddleInto(std::u16string_view line, int32_t width, GP::String& out) const
{
    const Metrics m{*currentFont().get()};
    const int32_t e = m.width(m_ellipsis);
    // Too narrow for the ellipsis: elideEndInto meets the same condition and makes a plain cut
    // without it.
    if (width < e) return elideEndInto(line, width, out);
    const int32_t total = m.width(line);
    // Ten characters of 10, an ellipsis of 9 and a width of 50: 41 / 2 = 20 gives h = 2, and 100 -
    // 59 / 2 = 71 gives i = 7. 20 + 9 + 30 = 59 is still too wide, so the loop below moves i to 8
    // for 49.
    const size_t h = m.fit(line, std::max(0, (width - e) / 2));
    // The tail starts where what is left after half the room begins; never
    // inside the head.
    size_t i = std::max(h, m.fit(line, std::max(0, total - (width + e) / 2)));
    const int32_t head = m.prefix(line, h);
    int32_t tail = total - m.prefix(line, i);
    while (head + e + tail > width && i + 1 < line.size()) tail -= m.advance(line[i++]);
    assign(out, line.substr(0, h), m_ellipsis, line.substr(i));
}

bool TextItem::elidePathInto(std::u16string_view line, int32_t width, uint32_t mode, GP::String& out) const
{
    const Metrics m{*currentFont().get()};
    // The path after the mode's changes; `changed` when it differs.
    GP::String labelled;
    // q views either line or labelled, so labelled has to live as long as q is used.
    std::u16string_view q = line;
    bool changed = false;
    if (mode == ElidePathWithLabels || mode == ElidePathLabelsNoTrailing) {
        labelled = applyFolderLabel(q);
        changed = labelled != q;
        q = labelled;
    }
    if ((mode == ElidePathNoTrailingSlash || mode == ElidePathLabelsNoTrailing) && !q.empty()
        && q.back() == kSeparator) {
        q.remove_suffix(1);
        changed = true;
    }
    auto keep = [&]() {
        if (changed) assign(out, q);
        return changed;
    };
    auto byStart = [&]() {
        elideStartInto(q, width, out);
        return true;
    };
    if (m.width(q) <= width) return keep();
    const int32_t e = m.width(m_ellipsis);
    if (width < e) return byStart();

    size_t f = q.find(kSeparator);
    size_t g = q.rfind(kSeparator);
    if (f == npos || f == g) return byStart();
    if (g == q.size() - 1) {
        // g sat on a trailing separator, which would make a tail of nothing else; one step back
        // lets the tail hold the last named component. "a/b/c/" goes from g = 5 to g = 3.
        g = q.rfind(kSeparator, g - 1);
        if (g == f) return byStart();
    }
    // Head: q up to and including f; tail: q from g (its separator too).
    int32_t head = m.width(q.substr(0, f + 1));
    int32_t tail = m.width(q.substr(g));
    if (head + e + tail > width) return byStart();
    if (head + e + tail < width - kPathSlack) {
        // Grow by whole components, at the end first, then at the start, in
        // turn, while the candidate fits and is not yet close to the width.
        bool atEnd = true;
        // With characters of 10, an ellipsis of 9, a width of 70 and the path "a/b/c/d/e", "a/"
        // and "/e" start at 20 + 9 + 20 = 49, below 70 - 10. The end grows to "/d/e", making 69,
        // which fits and lies within the slack, so growth stops.
        for (;;) {
            size_t nf = f, ng = g;
            int32_t newHead = head, newTail = tail;
            if (atEnd) {
                ng = g == 0 ? npos : q.rfind(kSeparator, g - 1);
                if (ng == npos || ng <= f) break; // the head and the tail meet
                newTail += m.width(q.substr(ng, g - ng));
            } else {
                nf = q.find(kSeparator, f + 1);
                if (nf == npos || nf >= g) break;
                newHead += m.width(q.substr(f + 1, nf - f));
            }
            // The first candidate that is too wide ends the growth, even if a component on the
            // other side were short enough. Positions and widths are taken over only after this
            // test, so they describe a candidate that fits.
            if (newHead + e + newTail > width) break;
            f = nf;
            g = ng;
            head = newHead;
            tail = newTail;
            if (head + e + tail >= width - kPathSlack) break;
            atEnd = !atEnd;
        }
    }
    assign(out, q.substr(0, f + 1), m_ellipsis, q.substr(g));
    return true;
}

// ---- drawing --------------------------------------------------------------------

void TextItem::drawLine(UIA::Picture& picture, const UIA::Rect& box, std::u16string_view line, bool highlighted,
                        int32_t offset) const
{
    Font* own = fontRef().get();
    Font* font = currentFont().get();
    if (!own || !font) return;
    const int64_t w = own->measureText(line);
    const int64_t room = int64_t(box.right) - box.left;
    // Alignment values other than centre and right keep x at 0. A line wider than the room gets a
    // negative x: room 100 and width 140, centred, give -20, so drawing starts left of the box.
    int64_t x = 0;
    if (m_horizontalAlignment == AlignCentre) x = (room - w) / 2;
    else if (m_horizontalAlignment == AlignRight) x = room - w;
    const int64_t boxWidth = room - x;
    const int64_t boxHeight = int64_t(box.bottom) - box.top - offset;
    // Nothing of the line can show outside these.
    if (boxWidth <= 0 || boxHeight <= 0) return;
    const int64_t left = int64_t(box.left) + x;
    const int64_t top = int64_t(box.top) + offset;
    // Only the low ends of left and top need a test: a positive width and height already put them
    // below box.right and box.bottom.
    if (left < INT32_MIN || top < INT32_MIN || boxWidth > INT32_MAX || boxHeight > INT32_MAX) return;
    if (highlighted)
        font->drawSelectedText(picture, int32_t(left), int32_t(top), int32_t(boxWidth), int32_t(boxHeight), line);
    else font->drawText(picture, int32_t(left), int32_t(top), int32_t(boxWidth), int32_t(boxHeight), line);
}

// ---- folder labels --------------------------------------------------------------

const std::map<GP::String, GP::String>& folderLabels()
{
    static const std::map<GP::String, GP::String> labels = [] {
        std::map<GP::String, GP::String> table;
        auto add = [&table](bool known, const GP::FileName& folder) {
            if (!known) return;
            GP::String key = folder.fullPath();
            // "/" turns into an empty key here and is dropped by the test below, while
            // "/home/dj/Music/" gives the key "/home/dj/Music" and the label "[Music]".
            if (!key.empty() && key.back() == kSeparator) key.pop_back();
            const size_t last = key.rfind(kSeparator);
            if (last == GP::String::npos) return; // the root, or no path at all
            GP::String label = u"[";
            label.append(key, last + 1).push_back(u']');
            table[key] = std::move(label);
        };
        GP::FileName folder;
        for (int32_t id : {GP::ShellFolderProgramFiles, GP::ShellFolderCommonProgramFiles,
                           GP::ShellFolderCommonDocuments}) {
            folder.clear();
            add(GP::getShellFolder(id, folder), folder);
        }
        folder.clear();
        add(GP::getUserProfileFolder(folder), folder);
        folder.clear();
        add(GP::getMyDocumentsFolder(folder), folder);
        folder.clear();
        add(GP::getMyMusicFolder(folder), folder);
        folder.clear();
        add(GP::getMyPicturesFolder(folder), folder);
        return table;
    }();
    return labels;
}

GP::String applyFolderLabel(std::u16string_view path)
{
    const GP::String* label = nullptr;
    size_t keyLength = 0;
    // In key order a later match is longer and wins; once a key sorts after
    // the path's beginning no later key can be a beginning of the path.
    for (const auto& [key, text] : folderLabels()) {
        // Compares only as many characters as the key has. With "/home/dj" and "/home/dj/Music" in
        // the table, "/home/dj/Music/x" matches both and becomes "[Music]/x". A path shorter than
        // the key cannot compare equal, so the index in the next test stays in range.
        const int c = std::u16string_view(key).compare(path.substr(0, key.size()));
        if (c > 0) break;
        // "/home/dj/Music" labels "/home/dj/Music/x", not "/home/dj/Musicals".
        if (c == 0 && (path.size() == key.size() || path[key.size()] == kSeparator)) {
            label = &text;
            keyLength = key.size();
        }
    }
    GP::String out;
    if (label) assign(out, *label, path.substr(keyLength));
    else assign(out, path);
    return out;
}

} // namespace DETAIL

void drawTextInRect(const DETAIL::TextItem& item, UIA::Picture& picture, const UIA::Rect& rect,
                    const char16_t* text, bool highlighted)
{
    const Font* own = item.fontRef().get();
    if (!own || !item.currentFont().get()) return;
    if (!text && item.lineCount() == 0) return;
    const std::u16string_view all = text ? std::u16string_view(text) : std::u16string_view(item.text());
    if (all.empty()) return;
    // A text passed in counts as one line; if it has line feeds, the part before the first is
    // drawn.
    const int64_t n = text ? 1 : item.lineCount();
    const int64_t height = int64_t(rect.bottom) - rect.top;
    const int64_t lineHeight = own->lineHeight();
    int64_t d = 0;
    // d is the offset of the first line and goes negative when the text is taller than the
    // rectangle: four lines of 20 in a height of 50 give (50 - 80) / 2 = -15 in the middle and -30
    // at the bottom.
    if (item.verticalAlignment() == DETAIL::TextItem::AlignMiddle) d = (height - lineHeight * n) / 2;
    else if (item.verticalAlignment() == DETAIL::TextItem::AlignBottom) d = height - lineHeight * n;
    const int32_t width = int32_t(std::clamp<int64_t>(int64_t(rect.right) - rect.left, INT32_MIN, INT32_MAX));
    GP::String elided;
    size_t start = 0;
    for (int64_t i = 0; i < n; ++i) {
        // A line below the rectangle shows nothing, nor does any after it.
        if (d >= height) return;
        const size_t feed = all.find(u'\n', start);
        const std::u16string_view line = all.substr(start, feed == std::u16string_view::npos ? all.npos : feed - start);
        // drawLine takes a 32-bit offset, so lines further up than that are skipped while the loop
        // still moves on to the later ones.
        if (d >= INT32_MIN) {
            if (item.elides() && item.elideInto(line, width, elided))
                item.drawLine(picture, rect, elided, highlighted, int32_t(d));
            else item.drawLine(picture, rect, line, highlighted, int32_t(d));
        }
        if (feed == std::u16string_view::npos) return;
        d += lineHeight;
        start = feed + 1;
    }
}

} // namespace Hcy::TKL
