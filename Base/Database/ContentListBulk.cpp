// The operations that bring many rows into a list at once: importing the
// audio files of a folder and inserting the rows of another list.

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Utils/ProgressIndicator.h"
#include "libs/gp/DirectoryIterator.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/gp/PosixIo.h"

using Hcy::GP::DirectoryIterator;
using Hcy::GP::FileName;
using Hcy::GP::FileType;
using Hcy::GP::FileTypeGroup;
using Hcy::GP::String;

namespace {

// The folder text shows the first item and then every 16th.
constexpr int32_t kProgressInterval = 16;

// A file whose extension names a registered type of the group.
bool isImportable(FileName& item, const FileTypeGroup& types)
{
    if (item.kind() != FileName::File) return false;
    // The scan may have typed the name already; then this keeps that type.
    item.isKnownFileType();
    const FileType* type = item.fileType();
    return type && type != FileType::byIndex(FileType::Unknown) && types.contains(type);
}

// A tag write killed between its copy and the rename leaves the copy
// beside the music under a hidden name of ours: the scan of its folder
// removes it when no writer holds it any more. True when removed.
bool removeIfStaleTagCopy(const FileName& item)
{
    const std::string path = Hcy::GP::pathToNative(item.fullPath());
    const size_t slash = path.rfind('/');
    return Hcy::GP::isHiddenTemporaryName(slash == std::string::npos ? path : path.substr(slash + 1)) &&
           Hcy::GP::removeStaleHiddenTemporary(path);
}

// A file found by a name-order import and its sort key.
struct NamedFile {
    std::string key;
    FileName file;
};

// The key of a file's path below the folder: each part's collation key in
// the user's locale without regard to case, each ended by its zero byte,
// so that keys compared byte by byte order part by part (a folder's files
// at the folder's place among its siblings). Without a collation a part is
// its upper-case ASCII folded to lower case, as UTF-8.
std::string nameOrderKey(const FileName& folder, const FileName& file)
{
    const String& base = folder.fullPath();
    const String& path = file.fullPath();
    size_t from = path.size() >= base.size() && path.compare(0, base.size(), base) == 0 ? base.size() : 0;
    std::string key;
    while (from < path.size()) {
        size_t to = path.find(u'/', from);
        if (to == String::npos) to = path.size();
        if (to > from) {
            const String part = path.substr(from, to - from);
            const size_t at = key.size();
            if (!Hcy::GP::appendCollationKeyLocale(part.c_str(), false, key)) {
                key.resize(at);
                String folded = part;
                for (char16_t& c : folded)
                    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
                key += Hcy::GP::toUtf8(folded);
                key.push_back('\0');
            }
        }
        from = to + 1;
    }
    return key;
}

} // namespace

int32_t ContentList::importFolder(const FileName& folder, int32_t row, bool recursive, const FileTypeGroup* fileTypes,
                                  bool unique, const QueryFlag* abortFlag, ProgressIndicator* progress, bool nameOrder)
{
    if (progress) progress->setRange(0);
    // Before the scan: a recording that a killed run left unfinished is put
    // right first, so that its entry takes the length of all it holds.
    engineBeforeFolderImport(m_engine, folder, recursive);
    if (!fileTypes) fileTypes = engineFileTypes(m_engine);
    DirectoryIterator items(nullptr, folder, recursive ? uint32_t(DirectoryIterator::Recursive) : 0u);
    ContentCollectionMgr::CommitHandle commit;
    if (m_manager) m_manager->beginCommit(commit);

    // Into the middle of the list the rows are gathered and placed in one
    // step at the end: inserting them one by one would move every row after
    // them once per file. The ids gathered are not in the index yet, so a
    // unique import also checks them.
    const bool intoMiddle = row >= 0 && row < rowCount();
    std::vector<uint32_t> block;
    std::unordered_set<uint32_t> blockIds;
    int32_t count = 0;
    int32_t countdown = 0;
    const auto take = [&](const FileName& file) {
        SmartPtr<ContentEntry> entry;
        createContentEntryOfKind(entry, m_engine, ContentEntryTypeTrack, nullptr, file);
        SmartPtr<ContentEntryTrack> track = entry ? entry->asTrack() : nullptr;
        if (!track) return;
        track->setLocation(file, String());
        if (!intoMiddle) {
            if (insertEntry(entry, row, false, unique, &commit, 0) >= 0) {
                ++count;
                if (row >= 0) ++row;
            }
        } else if (admitEntry(entry, false, unique, &commit, 0)) {
            const uint32_t id = entry->getLocationId();
            if (!unique || blockIds.insert(id).second) {
                block.push_back(id);
                ++count;
            }
        }
    };
    const auto aborted = [&] { return abortFlag && abortFlag->load(std::memory_order_acquire); };
    const auto report = [&](const FileName& at) {
        if (!progress || --countdown >= 1) return;
        countdown = kProgressInterval;
        String text;
        at.getFolderPath(text, true);
        progress->setText(text);
        progress->setPosition(0);
    };
    FileName item;
    if (!nameOrder) {
        while (items.next(item)) {
            if (item.kind() == FileName::File && removeIfStaleTagCopy(item)) continue;
            if (fileTypes && isImportable(item, *fileTypes)) take(item);
            if (aborted()) break;
            report(item);
        }
    } else {
        std::vector<NamedFile> files;
        bool stopped = false;
        while (items.next(item)) {
            if (item.kind() == FileName::File && removeIfStaleTagCopy(item)) continue;
            if (fileTypes && isImportable(item, *fileTypes)) files.push_back(NamedFile{nameOrderKey(folder, item), item});
            if ((stopped = aborted())) break;
        }
        if (stopped) files.clear();
        std::sort(files.begin(), files.end(), [](const NamedFile& a, const NamedFile& b) {
            if (const int c = a.key.compare(b.key); c != 0) return c < 0;
            return a.file.fullPath() < b.file.fullPath();
        });
        for (const NamedFile& file : files) {
            take(file.file);
            if (aborted()) break;
            report(file.file);
        }
    }
    // Every gathered id is a track's.
    if (intoMiddle) placeBlock(row, block, int32_t(block.size()));
    if (m_manager) m_manager->endCommit(commit);
    return count;
}

int32_t ContentList::insertFromList(const SmartPtr<ContentList>& source, int32_t row, bool updateCollection,
                                    bool selectedOnly, bool expandFolders, bool unique, int32_t sampleType)
{
    if (!source) return -1;
    const bool kindsMatch = source->getKind() == getKind();
    int32_t result = -1;
    const int32_t sourceRows = source->rowCount();
    for (int32_t i = 0; i < sourceRows; ++i) {
        if (selectedOnly && !source->isSelected(i)) continue;
        SmartPtr<ContentEntry> entry = source->getEntry(i);
        if (expandFolders) {
            if (SmartPtr<ContentEntryDir> folder = asFolderEntry(entry)) {
                const int32_t added =
                    importFolder(folder->getPath(), row, true, engineFileTypes(m_engine), unique, nullptr, nullptr);
                // An empty folder inserted nothing: it gives no result.
                if (result < 0 && added > 0) result = added;
                if (row >= 0) row += added;
                continue;
            }
        }
        const int32_t added = insertEntry(entry, row, updateCollection, unique, nullptr, 0);
        if (added < 0) continue;
        if (sampleType != -1 && m_manager) {
            // The collection's entry takes the sample type; the row is the
            // one just inserted (a second insert would add a duplicate row
            // whenever unique is off).
            if (SmartPtr<ContentEntry> copy = entry->clone()) {
                if (SmartPtr<ContentEntryTrack> track = copy->asTrack())
                    if (track->fitsLoopSlot()) track->setAttr53State(sampleType);
                m_manager->commitChange(copy, 0);
            }
        }
        if (kindsMatch) copyPlayRecord(added, source.get(), i);
        if (result < 0) result = added;
        if (row >= 0) ++row;
    }
    return result;
}
