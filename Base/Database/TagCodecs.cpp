#include "Base/Database/TagCodecs.h"

#include <map>
#include <mutex>

#include "Base/Database/ContentEntryTrack.h"
#include "libs/gp/FileType.h"

namespace {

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

TagCodec* codecFor(const ContentEntryTrack& track)
{
    const Hcy::GP::FileName& location = track.getLocation();
    if (location.isEmpty()) return nullptr;
    // An ambiguous extension (null) or one no type claims (Unknown) finds
    // no codec, since none registers for those.
    const Hcy::GP::FileType* type = Hcy::GP::FileType::byExtension(location.extensionWithDot(false));
    CodecTable& table = codecs();
    std::lock_guard<std::mutex> held(table.lock);
    auto found = table.byType.find(type);
    return found == table.byType.end() ? nullptr : found->second;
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

int32_t readFileTags(ContentEntryTrack& track, int32_t mode, int32_t flag)
{
    TagCodec* codec = codecFor(track);
    return codec ? codec->readTags(track, mode, flag) : kTagNotSupported;
}

int32_t writeFileTags(ContentEntryTrack& track, bool optionA, bool optionB, bool flag)
{
    TagCodec* codec = codecFor(track);
    return codec ? codec->writeTags(track, optionA, optionB, flag) : kTagNotSupported;
}

int32_t writeFileTagsBasic(ContentEntryTrack& track) { return writeFileTags(track, false, false, false); }
