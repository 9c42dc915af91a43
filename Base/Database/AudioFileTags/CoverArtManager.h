#pragma once
// The cover-art cache. The collection keeps only a cover-art id per track;
// the pictures lie in "Coverart/" in the program's data folder, each cover
// in three fixed sizes, and the list size is also kept in memory for the
// browser's lists.
//
// A cover's id comes from its content: 512 bytes sampled evenly from its
// size-0 picture, digested with the analysis files' block digest. The id is
// "%03i" of (first digest word AND 127), a backslash and the digest's 28
// letters (AnalysisFilePath.h), e.g. "042\ABC...". On disk the backslash is
// a folder step: "Coverart/042/<28 letters><size index as %03i>", so an
// album's tracks that carry the same picture share one set of files.
//
// Size indexes: 0 = 186 x 125 (fitted inside, no canvas), 1 = 75 x 75 (the
// list size: fitted to the width, placed at the top, cut at the bottom),
// 2 = 56 x 56 (fitted inside and centred). A cache file holds the version
// byte 8, u32 width, u32 height and width x height ARGB words, all
// little-endian; a file is used only when it is exactly that long and its
// size fits its index's box, so a cut or forged file reads as missing.
//
// Threads: tag reads on the collection's job threads store covers while the
// GUI thread loads them. The memory cache and the placeholders are guarded
// by one lock, held only for lookups, insertions and evictions; files are
// read and written outside it, each file replaced through a temporary so a
// reader sees the old file or the new one. Pictures are handed out as
// shared, read-only objects: a picture the memory cache drops (evicted, or
// replaced for its id) lives on while a caller still draws it.
//
// One manager per process: CoverArtManager::create makes it at start-up and
// registers it as the collection's cover-art lookup (TrackFileServices.h);
// CoverArtManager::shutdown removes and destroys it at exit, after the
// threads that use it have stopped. Never on the audio thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Base/Database/TrackFileServices.h"
#include "Base/Utils/Stripe/AnalysisFilePath.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "libs/uia/Geometry.h"

namespace Hcy::UIA {
class Picture;
}
class GenericImageProcessingFilter;

using CoverPicture = std::shared_ptr<const Hcy::UIA::Picture>;

class CoverArtManager final : public CoverArtLookup {
public:
    static constexpr int32_t kSizeCount = 3;
    static constexpr int32_t kListSizeIndex = 1;
    static constexpr size_t kMemoryCacheLimit = 5000;
    static constexpr uint8_t kFileVersion = 8;
    // Files with a version byte up to this are of a form no longer read.
    static constexpr uint8_t kLastUnreadVersion = 6;
    static constexpr int32_t kSignatureSamples = 512;

    enum class ImageType { Jpeg, Png };

    // Makes the manager (a manager made before is shut down first). With a
    // data folder the disk cache is "Coverart/" in it, created when missing
    // (its last level only); false, the manager left disabled and not
    // registered, when it still does not exist. Without a data folder the
    // covers are kept in memory only (list size) and the result is true.
    static bool create(const Hcy::GP::FileName& dataFolder);
    // Disables, unregisters and destroys the manager and every picture the
    // cache holds (pictures callers still hold stay theirs).
    static void shutdown();
    // The manager between create and shutdown, else null.
    static CoverArtManager* instance();

    // Width and height of a size index; 0 x 0 outside 0..2.
    static Hcy::UIA::Size coverSize(int32_t sizeIndex);

    bool isEnabled() const { return m_enabled.load(std::memory_order_acquire); }
    bool hasDiskCache() const { return m_diskCache; }
    // "<data folder>/Coverart/"; empty without a disk cache.
    const Hcy::GP::FileName& cacheFolder() const { return m_cacheFolder; }

    // False when disabled or for an empty id; true when the memory cache
    // holds the id, else exactly when its size-0 file opens and starts with
    // the version byte 8.
    bool hasCover(const Hcy::GP::String& coverArtId) override;

    // The picture of the id in a size. Null when disabled or for an index
    // outside 0..2. An empty id, a missing or unusable file give a copy of
    // the size's placeholder (null when none is set). With keepInMemory the
    // list size is taken from and put into the memory cache, and the
    // caller shares the cache's object; otherwise every picture is the
    // caller's own.
    CoverPicture loadPicture(const Hcy::GP::String& coverArtId, int32_t sizeIndex, bool keepInMemory);
    // loadPicture without the memory cache, resized to exactly width x height
    // on a canvas when its size differs (with a Lanczos-3 filter made for
    // the call when none is given). Null when disabled or nothing is found.
    CoverPicture loadPictureSized(const Hcy::GP::String& coverArtId, int32_t sizeIndex, int32_t width,
                                  int32_t height, const GenericImageProcessingFilter* filter = nullptr);

    // Stores a cover from a picture of any size: its three sizes written as
    // files (with the disk cache) and the list size kept in memory; `id`
    // gets the cover's id. False when disabled, for a picture without
    // pixels, when a folder cannot be made or a file cannot be written.
    bool storePicture(const Hcy::UIA::Picture& picture, Hcy::GP::String& id);
    // Loads an image file as JPEG or PNG and stores it (storePicture).
    bool storeCoverFile(const Hcy::GP::FileName& file, ImageType type, Hcy::GP::String& id);
    // Stores a picture given as the bytes of an image file from a tag: PNG
    // (the 8-byte signature) or JPEG (FF D8 FF E0 or FF D8 FF E1), decoded
    // from memory. False for anything else, for 8 bytes or fewer, and for
    // bytes that do not decode.
    bool storeEmbeddedCover(const uint8_t* bytes, size_t length, Hcy::GP::String& id);

    // The picture shown for a size where a cover is missing (indexes 0..2;
    // null clears it). The manager keeps a share of it.
    void setPlaceholder(int32_t sizeIndex, CoverPicture picture);

    // Puts a picture into the memory cache: only the list size is accepted
    // (false for other indexes, an empty id or no picture). A new id beyond
    // kMemoryCacheLimit evicts the oldest id first; an id already held gets
    // the new picture and keeps its place.
    bool cacheInMemory(const Hcy::GP::String& coverArtId, int32_t sizeIndex, CoverPicture picture);
    // How many ids the memory cache holds.
    size_t memoryCacheCount() const;

    // The file of an id's size: false without a disk cache, for an index
    // outside 0..2 and for a text that is no cover-art id.
    bool cacheFilePath(const Hcy::GP::String& coverArtId, int32_t sizeIndex, Hcy::GP::FileName& out) const;

private:
    struct Entry {
        std::array<CoverPicture, kSizeCount> slots;
        std::list<Hcy::GP::String>::iterator position;
    };
    struct IdHash {
        size_t operator()(const Hcy::GP::String& id) const { return std::hash<std::u16string>()(id); }
    };

    CoverArtManager() = default;
    bool initialise(const Hcy::GP::FileName& dataFolder);
    // The id of a size-0 picture; with createFolders the cache folder and
    // the id's sub-folder are made when missing (false when one cannot be).
    bool makeCoverId(const Hcy::UIA::Picture& picture, Hcy::GP::String& id, bool createFolders) const;
    bool writeCacheFile(const Hcy::GP::String& id, const Hcy::UIA::Picture& picture, int32_t sizeIndex) const;
    std::unique_ptr<Hcy::UIA::Picture> readCacheFile(const Hcy::GP::String& id, int32_t sizeIndex) const;
    CoverPicture placeholderCopy(int32_t sizeIndex) const;

    std::atomic<bool> m_enabled{false};
    bool m_diskCache = false;
    Hcy::GP::FileName m_cacheFolder;

    mutable std::mutex m_lock;
    std::array<CoverPicture, kSizeCount> m_placeholders;
    std::unordered_map<Hcy::GP::String, Entry, IdHash> m_entries;
    std::list<Hcy::GP::String> m_queue; // newest first
};

// The tag readers' entry: CoverArtManager::storeEmbeddedCover of the manager;
// false while there is none.
bool storeEmbeddedCover(const uint8_t* bytes, size_t length, Hcy::GP::String& id);

// `sampleCount` bytes sampled evenly from the picture: sample i is the
// pixel at trunc(n / sampleCount * i) (n = width x height, in single
// precision, limited to 0..n - 1), the sum of its four bytes taken as signed
// values, divided by 4 truncating towards zero, its low 8 bits. Nothing for
// a picture without pixels.
void coverSampleSignature(const Hcy::UIA::Picture& picture, uint8_t* out, int32_t sampleCount);
// "%03i" of (words[0] AND 127), a backslash and encodeDigestName(words).
Hcy::GP::String encodeCoverId(const BlockDigest& words);
// True for a text of the id's shape: three digits 000..127, a backslash and
// 28 letters of the digest alphabet. Only such texts name cache files.
bool isCoverArtId(const Hcy::GP::String& text);
