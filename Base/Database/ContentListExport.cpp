// The playlist files of a list: M3U out and in, and the XHTML track list.

#include "Base/Database/ContentListExport.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/ProgressIndicator.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/FileType.h"
#include "libs/gp/PosixIo.h"
#include "libs/xml/XmlDocument.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

String lookupEntryText(const ContentEntry* entry)
{
    if (!entry) return String();
    return String(LocationRegistry::instance().getLocationPath(entry->getLocationId()));
}

bool isUrlText(const String& text)
{
    for (const char16_t* scheme : {u"http://", u"https://", u"ftp://", u"file://"})
        if (text.starts_with(scheme)) return true;
    return false;
}

namespace {

// An export replaces its file through a temporary beside it: a full disk
// or a crash leaves the file of that name as it was. The replaced file
// keeps its mode; a new one may be read by all (a playlist is meant to be
// passed on).
mode_t exportModeOf(const std::string& native)
{
    struct stat facts {};
    return ::stat(native.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) ? facts.st_mode & 07777 : mode_t(0644);
}

// The export's answer; a failure is logged with its step and cause.
bool reportExport(const std::string& native, bool replaced, const char* failedStep, bool folderSynced)
{
    if (!replaced) {
        writeLog(kLogError, "Could not export to " + native + " (" + (failedStep ? failedStep : "write") + ": " +
                                std::strerror(errno) + "); a file of that name is unchanged");
        return false;
    }
    if (!folderSynced) writeLog(kLogWarning, "Exported to " + native + ", but its folder could not be flushed");
    return true;
}

} // namespace

// ---- M3U ----------------------------------------------------------------------

namespace {

// The lines of an M3U file, gathered in a block of fixed size written
// whenever it is full: the block stays in the cache and its pages are made
// once, where one block of the whole file would be grown, copied and
// faulted in page by page.
class M3uWriter {
public:
    explicit M3uWriter(int fd) : m_fd(fd), m_block(new char[kBlock]) {}

    // Appends the path's own bytes (pathToNative, names that are not UTF-8
    // included) and a line end. A path holding a CR or LF is left out: a
    // Linux name may hold one, and written as it is it would split into
    // lines naming other files.
    void addLine(std::u16string_view path)
    {
        const char16_t* units = path.data();
        const size_t count = path.size();
        // Most paths are ASCII from end to end, without a zero unit (where
        // the conversion ends a path) or a line end: their units are their
        // bytes, copied straight into the block.
        if (count < kBlock) {
            if (count + 1 > kBlock - m_used) flush();
            char* to = m_block.get() + m_used;
            if (copyPlainUnits(units, count, to)) {
                to[count] = '\n';
                m_used += count + 1;
                return;
            }
        }
        if (path.find_first_of(u"\r\n") != std::u16string_view::npos) return;
        m_line.clear();
        Hcy::GP::appendPathToNative(m_line, String(path));
        m_line.push_back('\n');
        append(m_line.data(), m_line.size());
    }

    // Writes what the block holds; false once any write has failed.
    bool flush()
    {
        if (m_used > 0 && m_ok) m_ok = Hcy::GP::writeAll(m_fd, m_block.get(), m_used);
        m_used = 0;
        return m_ok;
    }

private:
    static constexpr size_t kBlock = size_t(1) << 18;

    static bool isPlainUnit(char16_t unit) { return unit < 0x80 && unit != 0 && unit != u'\r' && unit != u'\n'; }

    // Copies the units as bytes while they are plain; true when all were.
    // Sixteen units a step are checked and narrowed at once: the per-unit
    // loop was a quarter of the export.
    static bool copyPlainUnits(const char16_t* units, size_t count, char* to)
    {
        size_t i = 0;
#if defined(__SSE2__)
        const __m128i high = _mm_set1_epi16(int16_t(0xFF80)), zero = _mm_setzero_si128();
        const __m128i cr = _mm_set1_epi16(u'\r'), lf = _mm_set1_epi16(u'\n');
        for (; i + 16 <= count; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
            // A unit of 0x80 or more in either half.
            const __m128i notAscii =
                _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(a, b), high), zero), _mm_set1_epi16(-1));
            const __m128i breaksOrZero = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)),
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(a, cr), _mm_cmpeq_epi16(b, cr)),
                             _mm_or_si128(_mm_cmpeq_epi16(a, lf), _mm_cmpeq_epi16(b, lf))));
            if (_mm_movemask_epi8(_mm_or_si128(notAscii, breaksOrZero)) != 0) break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(a, b));
        }
#endif
        for (; i < count; ++i) {
            if (!isPlainUnit(units[i])) return false;
            to[i] = char(units[i]);
        }
        return true;
    }

    void append(const char* bytes, size_t count)
    {
        while (count > 0) {
            if (m_used == kBlock) flush();
            const size_t part = std::min(count, kBlock - m_used);
            std::memcpy(m_block.get() + m_used, bytes, part);
            m_used += part;
            bytes += part;
            count -= part;
        }
    }

    int m_fd;
    std::unique_ptr<char[]> m_block;
    size_t m_used = 0;
    bool m_ok = true;
    std::string m_line;
};

} // namespace

bool ContentList::exportM3u(const FileName& target, bool bareNames) const
{
    // Each row's track location, found for all rows at once: the entries
    // under one read of the collection, the locations under one read of the
    // registry. Rows without a track keep no location.
    const size_t count = m_entries.size();
    std::vector<uint32_t> ids(count);
    for (size_t row = 0; row < count; ++row) ids[row] = m_entries[row].locationId;
    std::vector<uint32_t> locationOfRow(count, 0);
    std::vector<uint8_t> isTrackRow(count, 0);
    if (m_manager) {
        m_manager->readEntries(ids, [&](size_t row, const ContentEntry* entry) {
            if (!entry || !entry->isType(ContentEntryTypeTrack)) return;
            locationOfRow[row] = entry->getLocationId();
            isTrackRow[row] = 1;
        });
    }
    // Full paths straight from the registry's table of path views; only
    // bare names need the FileName.
    std::vector<const FileName*> locations;
    std::vector<std::u16string_view> paths;
    if (bareNames) LocationRegistry::instance().getLocations(locationOfRow, locations);
    else LocationRegistry::instance().getLocationPaths(locationOfRow, paths);

    const std::string native = Hcy::GP::pathToNative(target.fullPath());
    if (native.empty()) return false;
    Hcy::GP::removeStaleTemporaries(native);
    const char* failedStep = nullptr;
    bool folderSynced = true;
    const auto writeLines = [&](int fd) {
        M3uWriter writer(fd);
        String name;
        // Every path text is a cache miss (and for a bare name its FileName
        // before it): they are fetched a few rows ahead, so that the misses of
        // many rows overlap.
        constexpr size_t kLocationAhead = 32, kTextAhead = 16;
        const auto prefetchText = [](std::u16string_view text) {
            const uintptr_t end = reinterpret_cast<uintptr_t>(text.data() + text.size());
            for (uintptr_t line = reinterpret_cast<uintptr_t>(text.data()) & ~uintptr_t(63); line < end; line += 64)
                __builtin_prefetch(reinterpret_cast<const void*>(line));
        };
        if (bareNames) {
            for (size_t row = 0; row < count; ++row) {
                if (row + kLocationAhead < count) __builtin_prefetch(&locations[row + kLocationAhead]->fullPath());
                if (row + kTextAhead < count) prefetchText(locations[row + kTextAhead]->fullPath());
                if (!isTrackRow[row]) continue;
                locations[row]->getFileName(name, true);
                writer.addLine(name);
            }
        } else {
            for (size_t row = 0; row < count; ++row) {
                if (row + kTextAhead < count) prefetchText(paths[row + kTextAhead]);
                if (isTrackRow[row]) writer.addLine(paths[row]);
            }
        }
        return writer.flush();
    };
    const bool replaced =
        Hcy::GP::replaceFileWriting(native, exportModeOf(native), writeLines, failedStep, folderSynced);
    return reportExport(native, replaced, failedStep, folderSynced);
}

namespace {

// The file's bytes up to the first zero byte; false when it cannot be opened.
bool readPlaylistBytes(const FileName& playlist, std::string& out)
{
    Hcy::GP::FileStream file;
    if (!file.open(playlist, Hcy::GP::StorageModeRead)) return false;
    constexpr uint32_t kChunk = 1 << 20;
    std::string chunk(kChunk, '\0');
    for (;;) {
        const uint32_t got = file.read(chunk.data(), kChunk);
        const size_t zero = std::string_view(chunk.data(), got).find('\0');
        out.append(chunk.data(), zero == std::string_view::npos ? got : zero);
        if (zero != std::string_view::npos || got < kChunk) break;
    }
    file.close();
    return true;
}

// The lines between CR and LF bytes, each of which ends a line; a last line
// without an end counts too, the nothing after a final end does not.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

} // namespace

bool ContentList::importM3u(const FileName& playlist, ProgressIndicator* progress, bool existingOnly)
{
    std::string bytes;
    if (!readPlaylistBytes(playlist, bytes)) return false;
    const std::vector<std::string_view> lines = splitLines(bytes);
    if (progress) progress->setRange(int32_t(lines.size()));
    if (lines.empty()) return true;

    String folder;
    playlist.getFolderPath(folder, true);
    ContentCollectionMgr::CommitHandle commit;
    if (m_manager) m_manager->beginCommit(commit);
    int32_t seen = 0;
    for (std::string_view line : lines) {
        if (progress) progress->setPosition(++seen);
        // Lines are names the file system gave: its bytes, decoded losslessly.
        const String text = Hcy::GP::pathFromNative(line.data(), line.size());
        if (text.empty() || text.starts_with(u"#EXT") || isUrlText(text)) continue;
        const FileName name(text.front() == u'/' ? text : String(folder + text));
        if (name.kind() != FileName::File) continue;
        std::error_code error;
        if (existingOnly && !std::filesystem::is_regular_file(Hcy::GP::pathToNative(name.fullPath()), error))
            continue;
        SmartPtr<ContentEntry> entry;
        createContentEntryOfKind(entry, m_engine, ContentEntryTypeTrack, nullptr, name);
        SmartPtr<ContentEntryTrack> track = entry ? entry->asTrack() : nullptr;
        if (!track) continue;
        track->setLocation(name, String());
        insertEntry(entry, -1, false, false, &commit, 0);
    }
    if (m_manager) m_manager->endCommit(commit);
    return true;
}

// ---- XHTML track list -----------------------------------------------------------

namespace {

constexpr std::string_view kDocumentType =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n\n";

constexpr std::string_view kStyleBlock = "<style type=\"text/css\">\n"
                                         "<!--\n"
                                         "body { margin: 10px; }\n"
                                         "body, th, td, p, div, li {\n"
                                         "font-family: Verdana, Arial, Helvetica, sans-serif;\n"
                                         "font-size: 11px;\n"
                                         "}\n"
                                         "h1 {\n"
                                         "font-size: 18px;\n"
                                         "font-weight: bold;\n"
                                         "}\n"
                                         "table.border {\n"
                                         "border: 1px solid #666666;\n"
                                         "border-collapse: collapse;\n"
                                         "}\n"
                                         "th {\n"
                                         "font-weight: bold;\n"
                                         "vertical-align: top;\n"
                                         "padding: 5px;\n"
                                         "text-align: left;\n"
                                         "background: #990000;\n"
                                         "border-right: 1px solid #FFFFFF;\n"
                                         "color: #FFFFFF;\n"
                                         "}\n"
                                         "td {\n"
                                         "vertical-align: top;\n"
                                         "padding: 5px;\n"
                                         "text-align: left;\n"
                                         "border-top: 1px solid #666666;\n"
                                         "border-right: 1px solid #666666;\n"
                                         "}\n"
                                         "td.key {\n"
                                         "background: #CCCCCC;\n"
                                         "font-weight: bold;\n"
                                         "}\n"
                                         "-->\n"
                                         "</style>\n";

// Header texts by list column id; null: the column is not exported.
constexpr std::array<const char16_t*, 31> kHeaders = {
    u"Played Public", u"Num.",        u"Title",      u"Artist",       u"Time",
    u"BPM",           u"Track",       u"Release",    u"Label",        u"Genre",
    u"Key",           u"Comment",     u"Lyrics",     u"Comment2",     u"File",
    u"Analyzed (Peak, Perceived)",    u"Remixer",    u"Producer",     u"Mix",
    u"Catalog No",    u"Release Date", u"Bitrate",   u"Rating",       u"Play Count",
    nullptr,          nullptr,        u"Last Played", u"Import Date", u"Start Time",
    u"Duration",      u"Deck",
};

const char16_t* headerOf(int32_t column)
{
    return column >= 0 && size_t(column) < kHeaders.size() ? kHeaders[size_t(column)] : nullptr;
}

bool isPlayRecordColumn(int32_t column) { return column == 0 || (column >= 28 && column <= 30); }

// The text with every unit XML 1.0 cannot carry (control characters other
// than tab and line ends, unpaired surrogates, U+FFFE, U+FFFF) as U+FFFD: a
// cell is written as stored, but a tag or a file name holding one of them
// must not make the whole list unreadable.
String documentText(String text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        const bool allowed = c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD);
        if (!allowed) text[i] = 0xFFFD;
    }
    return text;
}

String integerText(int64_t value) { return formatText(u"%1%", value); }

String dateText(int32_t packed)
{
    if (packed < 1) return String();
    const UnpackedDate d = unpackDate(packed);
    return formatText(u"%04i/%02i/%02i", d.year, d.month, d.day);
}

String recordText(int32_t column, const PlayRecord& record)
{
    switch (column) {
    case 0: return record.playedPublic ? u"yes" : u"no";
    case 28: {
        String date;
        if (record.date != 0) {
            const UnpackedDate d = unpackDate(int32_t(record.date));
            formatDate(d.day, d.month, d.year, date);
        }
        String time;
        formatDuration(record.startTime, time, false);
        return date + u" " + time;
    }
    case 29: {
        String text;
        formatDuration(record.duration, text, false);
        return text;
    }
    default:
        if (record.deck < 0) return String();
        String text(u"Deck ");
        text.push_back(record.deck <= 3 ? char16_t(u'A' + record.deck) : u'-');
        return text;
    }
}

String trackText(int32_t column, int32_t row, ContentEntryTrack& track)
{
    switch (column) {
    case 1: return integerText(row + 1);
    case 2: return track.getTitle();
    case 3: return track.getArtist();
    case 4: {
        const int32_t seconds = track.getPlayTime();
        if (seconds < 0) return String();
        return formatText(u"%02d:%02d", seconds / 60, seconds % 60);
    }
    case 5:
        if (track.getBpmQuality() <= 0.01f) return String();
        return formatText(u"%5.2f", double(track.getBpm()));
    case 6: return track.getTrackNumber() >= 1 ? integerText(track.getTrackNumber()) : String();
    case 7: return track.getAlbum();
    case 8: return track.getLabel();
    case 9: return track.getGenre();
    case 10: return track.getKey();
    case 11: return track.getComment();
    case 12: return track.getKeyLyrics();
    case 13: return track.getTextAttribute(kAttrComment2);
    case 14: return lookupEntryText(&track);
    case 15: return track.getAnalysisStatusText();
    case 16: return track.getRemixer();
    case 17: return track.getProducer();
    case 18: return track.getMix();
    case 19: return track.getCatalogNumber();
    case 20: return dateText(track.getReleaseDatePacked());
    case 21: return track.getBitrate() != 0 ? integerText(track.getBitrate()) : String();
    case 22: {
        // The Part's range, 0..255 (five stars), in the writer too: an
        // entry may hold any number.
        constexpr int32_t kMaxRanking = 255;
        const int32_t ranking = std::min(track.getRanking(), kMaxRanking);
        if (ranking <= 0) return String();
        return String(size_t(ranking / 51 + (ranking % 51 != 0 ? 1 : 0)), u'*');
    }
    case 23: return integerText(track.getPlayCount());
    case 26: return dateText(track.getLastPlayedPacked());
    case 27: return dateText(track.getImportDatePacked());
    default: return String();
    }
}

bool writeAll(Hcy::GP::FileStream& file, std::string_view bytes)
{
    return file.write(bytes.data(), uint32_t(bytes.size())) == bytes.size();
}

} // namespace

bool ContentList::exportHtmlTrackList(const FileName& target, const std::vector<int32_t>& columns,
                                      bool publicOnly) const
{
    const ContentListHistory* history =
        getKind() == ContentListTypeHistory ? static_cast<const ContentListHistory*>(this) : nullptr;
    const String name = documentText(target.namePart());

    XmlDocument document;
    XmlNodeRef root;
    if (!document.create("html") || !document.childElement(root, -1)) return false;
    XmlNodeRef head;
    root.appendChild("head", nullptr, &head);
    head.appendChild("title", formatText(u"Track List %1%", name).c_str(), nullptr);
    XmlNodeRef meta;
    head.appendChild("meta", nullptr, &meta);
    meta.setAttribute("http-equiv", u"Content-Type");
    meta.setAttribute("content", u"text/html; charset=utf-8");
    XmlNodeRef body;
    root.appendChild("body", nullptr, &body);
    body.setAttribute("bgcolor", u"#ffffff");
    body.appendChild("h1", formatText(u"Track List: %1%", name).c_str(), nullptr);
    XmlNodeRef table;
    body.appendChild("table", nullptr, &table);
    table.setAttribute("cellpadding", u"0");
    table.setAttribute("cellspacing", u"0");
    table.setAttribute("class", u"border");
    table.setAttribute("width", u"100px");

    XmlNodeRef headerRow;
    table.appendChild("tr", nullptr, &headerRow);
    for (int32_t column : columns)
        if (const char16_t* header = headerOf(column)) headerRow.appendChild("th", header, nullptr);

    for (int32_t row = 0; row < rowCount(); ++row) {
        const SmartPtr<ContentEntry> entry = getEntry(row);
        SmartPtr<ContentEntryTrack> track = entry ? entry->asTrack() : nullptr;
        if (!track) continue;
        const PlayRecord* record = history ? &history->playRecordAt(row) : nullptr;
        if (publicOnly && record && !record->playedPublic) continue;
        XmlNodeRef line;
        table.appendChild("tr", nullptr, &line);
        for (int32_t column : columns) {
            if (!headerOf(column)) continue;
            if (isPlayRecordColumn(column)) {
                if (record) line.appendChild("td", documentText(recordText(column, *record)).c_str(), nullptr);
                continue;
            }
            line.appendChild("td", documentText(trackText(column, row, *track)).c_str(), nullptr);
        }
    }

    // The file must be one well-formed document, which any XML tool and a
    // browser in XHTML mode can read: the writer's declaration goes first,
    // the document type after it, and the style block inside "head" (a
    // style element beside "html" would be a second root).
    std::vector<uint8_t> tree;
    if (!document.saveToBytes(tree)) return false;
    std::string_view serialised(reinterpret_cast<const char*>(tree.data()), tree.size());
    std::string_view declaration;
    if (serialised.starts_with("<?xml")) {
        const size_t end = serialised.find("?>");
        if (end == std::string_view::npos) return false;
        declaration = serialised.substr(0, end + 2);
        serialised.remove_prefix(end + 2);
        while (!serialised.empty() && (serialised.front() == '\n' || serialised.front() == '\r'))
            serialised.remove_prefix(1);
    }
    const size_t headEnd = serialised.find("</head>");
    if (headEnd == std::string_view::npos) return false;
    std::string bytes;
    bytes.reserve(declaration.size() + kDocumentType.size() + kStyleBlock.size() + serialised.size() + 2);
    bytes.append(declaration.empty() ? std::string_view("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") : declaration);
    bytes.append("\n").append(kDocumentType);
    bytes.append(serialised.substr(0, headEnd)).append(kStyleBlock).append(serialised.substr(headEnd));

    // Renamed over the name: a link of that name is replaced rather than
    // written through.
    const std::string native = Hcy::GP::pathToNative(target.fullPath());
    if (native.empty()) return false;
    Hcy::GP::removeStaleTemporaries(native);
    const char* failedStep = nullptr;
    bool folderSynced = true;
    const bool replaced = Hcy::GP::replaceFileThrough(
        native, exportModeOf(native),
        [&](const std::string& temporary) {
            FileName file(Hcy::GP::pathFromNative(temporary));
            Hcy::GP::FileStream out;
            if (!out.open(file, Hcy::GP::StorageModeWrite)) return false;
            const bool ok = writeAll(out, bytes) && out.file().flush();
            return out.close() && ok;
        },
        failedStep, folderSynced);
    document.release();
    return reportExport(native, replaced, failedStep, folderSynced);
}
