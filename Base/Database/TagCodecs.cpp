#include "Base/Database/TagCodecs.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "Base/Database/ContentEntryTrack.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/FileType.h"
#include "libs/gp/PosixIo.h"

namespace {

constexpr int32_t kTagFailed = 1;
// Codec not supported: the answer of every type without a codec.
constexpr int32_t kTagNotSupported = 2;

struct CodecTable {
    std::mutex lock;
    std::map<const Hcy::GP::FileType*, TagCodec*> byType;
};

CodecTable& codecs()
{
    static CodecTable table;
    return table;
}

// The codec of the track's file: kTagFailed for a track without a location
// or whose file does not exist, kTagNotSupported for a type without codec.
int32_t codecFor(const ContentEntryTrack& track, TagCodec*& codec)
{
    codec = nullptr;
    const Hcy::GP::FileName& location = track.getLocation();
    if (location.isEmpty() || !Hcy::GP::fileExists(location)) return kTagFailed;
    // An ambiguous extension (null) or one no type claims (Unknown) finds
    // no codec, since none registers for those.
    const Hcy::GP::FileType* type = Hcy::GP::FileType::byExtension(location.extensionWithDot(false));
    CodecTable& table = codecs();
    std::lock_guard<std::mutex> held(table.lock);
    auto found = table.byType.find(type);
    if (found == table.byType.end()) return kTagNotSupported;
    codec = found->second;
    return 0;
}

// A tag write killed between its copy and the rename leaves the copy beside
// the music, under a hidden name of ours (TagFileSave.h). The first tag read
// in a folder after a start removes the stale ones of the whole folder;
// once per folder and run, since listing a large folder for every read
// would cost as much as the reads. A write removes those of its own file
// every time.
void removeStaleTagTemporariesOnce(const Hcy::GP::FileName& location)
{
    std::string folder = Hcy::GP::pathToNative(location.fullPath());
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return;
    folder.resize(slash == 0 ? 1 : slash);
    static std::mutex lock;
    static std::set<std::string> cleaned;
    {
        std::lock_guard<std::mutex> held(lock);
        if (!cleaned.insert(folder).second) return;
    }
    Hcy::GP::removeStaleHiddenTemporariesIn(folder);
}

} // namespace

void registerTagCodec(const Hcy::GP::FileType* type, TagCodec* codec)
{
    if (!type) return;
    CodecTable& table = codecs();
    std::lock_guard<std::mutex> held(table.lock);
    if (codec) table.byType[type] = codec;
    else table.byType.erase(type);
}

int32_t readTrackTags(ContentEntryTrack& track, bool skipPrivateBlock, bool withTransients)
{
    TagCodec* codec;
    const int32_t found = codecFor(track, codec);
    if (codec) removeStaleTagTemporariesOnce(track.getLocation());
    return codec ? codec->readTags(track, skipPrivateBlock, withTransients) : found;
}

int32_t writeTrackTags(ContentEntryTrack& track, bool withPrivateBlock, bool withTransients, bool privateBlockOnly)
{
    TagCodec* codec;
    const int32_t found = codecFor(track, codec);
    return codec ? codec->writeTags(track, withPrivateBlock, withTransients, privateBlockOnly) : found;
}

int32_t writeTrackTagsDefault(ContentEntryTrack& track) { return writeTrackTags(track, false, false, false); }
