// The playlist files of a list: M3U out and in, and the XHTML track list.

#include "Base/Database/ContentListExport.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/ProgressIndicator.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/FileType.h"
#include "libs/xml/XmlDocument.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

String lookupEntryText(const ContentEntry* entry)
{
    if (!entry) return String();
    return LocationRegistry::instance().getLocation(entry->getLocationId()).fullPath();
}

bool isUrlText(const String& text)
{
    for (const char16_t* scheme : {u"http://", u"https://", u"ftp://", u"file://"})
        if (text.starts_with(scheme)) return true;
    return false;
}

// ---- M3U ----------------------------------------------------------------------

bool ContentList::exportM3u(const FileName& target, bool bareNames) const
{
    // Every line is gathered first, into one block written at once.
    std::string lines;
    String text;
    for (int32_t row = 0; row < rowCount(); ++row) {
        const SmartPtr<ContentEntry> entry = getEntry(row);
        if (!entry || !entry->isType(ContentEntryTypeTrack)) continue;
        const FileName& location = entry->getLocation();
        if (bareNames) location.getFileName(text, true);
        const String& line = bareNames ? text : location.fullPath();
        // A Linux name may hold a line end; written as it is it would split
        // into two lines naming other files.
        if (line.find_first_of(u"\r\n") != String::npos) continue;
        // The file system's own bytes: a "?" for each non-ASCII character
        // would name a file that does not exist.
        Hcy::GP::appendPathToNative(lines, line);
        lines.push_back('\n');
    }
    Hcy::GP::FileStream file;
    if (!file.open(target, Hcy::GP::StorageModeWrite)) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < lines.size();) {
        const uint32_t count = uint32_t(std::min<size_t>(lines.size() - done, size_t(1) << 30));
        ok = file.write(lines.data() + done, count) == count;
        done += count;
    }
    return file.close() && ok;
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

bool ContentList::importM3u(const FileName& playlist, ProgressIndicator* progress)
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
        const int32_t ranking = track.getRanking();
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

    // A file of the name is removed first, so that a link of that name is
    // replaced rather than written through.
    if (Hcy::GP::fileExists(target)) Hcy::GP::deleteFile(target);
    FileName file(target);
    file.setFileType(Hcy::GP::FileType::byIndex(0));
    Hcy::GP::FileStream out;
    if (!out.open(file, Hcy::GP::StorageModeWrite)) return false;
    bool ok = writeAll(out, kDocumentType) && out.file().flush();
    ok = ok && writeAll(out, kStyleBlock) && out.file().flush();
    ok = ok && document.saveToStream(out, false);
    const bool closed = out.close();
    document.release();
    return ok && closed;
}
