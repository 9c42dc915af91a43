/*
 * Turns cover pictures into three fixed sizes, names them by their content and serves them again
 * from memory or from cache files. Storing resizes the picture, derives the id from the size-0
 * result, writes the files and puts the list size into memory; loading goes the other way, trying
 * memory, then the file, then the placeholder. The id is the key of both caches, and it must pass
 * isCoverArtId before it becomes a path. The enabled flag gates loading and storing, and one mutex
 * guards the memory cache and the placeholders, but no file access.
 */
#include "Base/Database/AudioFileTags/CoverArtManager.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "Base/Database/AudioFileTags/ImageResizeEngine.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/PosixIo.h"
#include "libs/uia/Picture.h"

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::UIA::Picture;
using Hcy::UIA::Size;

static_assert(std::endian::native == std::endian::little, "cache files hold the pixel words as they lie in memory");

namespace {

// Read by instance() without the lifecycle lock. Loading the pointer does not keep the manager
// alive, so its users must have finished before shutdown deletes it.
std::atomic<CoverArtManager*> g_instance{nullptr};

// Serialises create and shutdown with each other.
std::mutex& lifecycleLock()
{
    // Built at the first call, so it does not depend on the order in which other statics are
    // initialised.
    static std::mutex lock;
    return lock;
}

constexpr Size kSizes[CoverArtManager::kSizeCount] = {{186, 125}, {75, 75}, {56, 56}};
// How each size is made from the full picture (ImageResizeEngine options).
constexpr uint32_t kSizeOptions[CoverArtManager::kSizeCount] = {
    0, ImageResizeEngine::Canvas | ImageResizeEngine::FitWidth, ImageResizeEngine::Canvas};
// One version byte and two 32-bit sizes: 1 + 4 + 4.
constexpr size_t kFileHeaderBytes = 9;

bool validIndex(int32_t sizeIndex) { return sizeIndex >= 0 && sizeIndex < CoverArtManager::kSizeCount; }

// Gives the caller a picture that shares no pixels with the cache or the placeholder. The property
// base is assigned separately because resize and the pixel copy carry only the size and the words.
// Null when the new picture cannot get its size.
std::shared_ptr<Picture> copyPicture(const Picture& source)
{
    auto copy = std::make_shared<Picture>();
    if (!copy->resize(source.width(), source.height(), true)) return nullptr;
    if (source.hasPixels())
        std::memcpy(copy->pixels(), source.pixels(), size_t(source.width()) * size_t(source.height()) * 4);
    static_cast<Hcy::UIA::PictureProperties&>(*copy) = source;
    return copy;
}

String threeDigits(int32_t number)
{
    char text[16];
    std::snprintf(text, sizeof text, "%03i", int(number));
    return String(text, text + std::strlen(text));
}

// The alphabet has 32 characters, A to Z and 0 to 5; lower case and the digits 6 to 9 are refused.
bool isDigestLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'5'); }

} // namespace

// ---- ids ----------------------------------------------------------------------

void coverSampleSignature(const Picture& picture, uint8_t* out, int32_t sampleCount)
{
    // An early return leaves `out` untouched, so the caller has to fill it beforehand. The
    // arithmetic below is part of the id: changing its precision or rounding would give the same
    // cover another id, and its stored files would no longer be found under the new one.
    const int64_t pixelCount = int64_t(picture.width()) * int64_t(picture.height());
    if (!picture.hasPixels() || pixelCount <= 0 || sampleCount <= 0) return;
    const float n = float(pixelCount);
    const uint32_t* pixels = picture.pixels();
    for (int32_t i = 0; i < sampleCount; ++i) {
        // A 186 x 125 picture has 23250 pixels, a step of about 45.41, so sample 1 takes pixel 45
        // and sample 2 pixel 90. With fewer pixels than samples, pixels repeat.
        const float position = n / float(sampleCount) * float(i);
        int64_t index = int64_t(position);
        index = std::clamp<int64_t>(index, 0, pixelCount - 1);
        const uint32_t p = pixels[index];
        // For the pixel 0xFF102030 the sum is 48 + 32 + 16 - 1 = 95, which gives 23. Bytes from
        // 0x80 up count as negative.
        const int32_t sum = int32_t(int8_t(p)) + int32_t(int8_t(p >> 8)) + int32_t(int8_t(p >> 16))
                          + int32_t(int8_t(p >> 24));
        out[i] = uint8_t(sum / 4);
    }
}

String encodeCoverId(const BlockDigest& words)
{
    // The mask spreads the covers over 128 sub-folders: a first word of 0x12AA gives 42 and so the
    // prefix "042".
    return threeDigits(int32_t(words[0] & 127)) + u"\\" + encodeDigestName(words);
}

bool isCoverArtId(const String& text)
{
    // 32 is three digits, the backslash and 28 letters. As nothing but these characters passes, an
    // id cannot bring further separators or dots into a path.
    if (text.size() != 32 || text[3] != u'\\') return false;
    int32_t number = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
        number = number * 10 + (text[i] - u'0');
    }
    if (number > 127) return false;
    for (size_t i = 4; i < text.size(); ++i)
        if (!isDigestLetter(text[i])) return false;
    return true;
}

// ---- life cycle ---------------------------------------------------------------

bool CoverArtManager::create(const FileName& dataFolder)
{
    // Must come before the guard: shutdown takes the same mutex, which is not recursive, so
    // calling it under the lock would deadlock.
    shutdown();
    std::lock_guard<std::mutex> guard(lifecycleLock());
    auto* manager = new CoverArtManager();
    // Published before initialise, so instance() can return a manager that is not enabled yet. If
    // initialise fails, it stays in place disabled, and the next create or shutdown deletes it.
    g_instance.store(manager, std::memory_order_release);
    if (!manager->initialise(dataFolder)) return false;
    setCoverArtLookup(manager);
    return true;
}

void CoverArtManager::shutdown()
{
    std::lock_guard<std::mutex> guard(lifecycleLock());
    CoverArtManager* manager = g_instance.exchange(nullptr, std::memory_order_acq_rel);
    if (!manager) return;
    // Disabled and unregistered before the delete, so that new calls are turned away first. A call
    // already past its isEnabled check is not waited for.
    manager->m_enabled.store(false, std::memory_order_release);
    setCoverArtLookup(nullptr);
    delete manager;
}

CoverArtManager* CoverArtManager::instance() { return g_instance.load(std::memory_order_acquire); }

bool CoverArtManager::initialise(const FileName& dataFolder)
{
    m_diskCache = !dataFolder.isEmpty();
    if (m_diskCache) {
        m_cacheFolder = analysisFolder(dataFolder, u"Coverart");
        if (!Hcy::GP::directoryExists(m_cacheFolder)) Hcy::GP::createDirectory(m_cacheFolder);
        // The folder's existence decides, not the result of createDirectory, so a folder that
        // something else made in the meantime counts as success.
        if (!Hcy::GP::directoryExists(m_cacheFolder)) return false;
    }
    // Set last, with release order: a thread that sees isEnabled() true also sees the disk flag
    // and the folder set above.
    m_enabled.store(true, std::memory_order_release);
    return true;
}

Size CoverArtManager::coverSize(int32_t sizeIndex) { return validIndex(sizeIndex) ? kSizes[sizeIndex] : Size{}; }

// ---- files --------------------------------------------------------------------

bool CoverArtManager::cacheFilePath(const String& coverArtId, int32_t sizeIndex, FileName& out) const
{
    // An id of "042", a backslash and 28 letters with size index 2 becomes the folder "042/" and a
    // file name of those letters followed by "002". `out` is changed only on success.
    if (!m_diskCache || !validIndex(sizeIndex) || !isCoverArtId(coverArtId)) return false;
    // The id's backslash is the step into its sub-folder.
    out = FileName(m_cacheFolder.fullPath() + coverArtId.substr(0, 3) + u"/" + coverArtId.substr(4)
                   + threeDigits(sizeIndex));
    return true;
}

// Expects the size-0 picture, not the source, since the id describes the resized pixels. Pictures
// whose samples agree get the same id and so the same files. `id` is set only on success.
bool CoverArtManager::makeCoverId(const Picture& picture, String& id, bool createFolders) const
{
    uint8_t signature[kSignatureSamples];
    std::memset(signature, 0, sizeof signature);
    coverSampleSignature(picture, signature, kSignatureSamples);
    const BlockDigest digest = blockDigest(signature, sizeof signature);
    const String made = encodeCoverId(digest);
    if (createFolders) {
        // The parent comes first, because the sub-folder is made inside it.
        if (!Hcy::GP::directoryExists(m_cacheFolder) && !Hcy::GP::createDirectory(m_cacheFolder)) return false;
        const FileName subFolder(m_cacheFolder.fullPath() + made.substr(0, 3) + u"/");
        if (!Hcy::GP::directoryExists(subFolder) && !Hcy::GP::createDirectory(subFolder)) return false;
    }
    id = made;
    return true;
}

bool CoverArtManager::writeCacheFile(const String& id, const Picture& picture, int32_t sizeIndex) const
{
    FileName path;
    if (!cacheFilePath(id, sizeIndex, path) || !picture.hasPixels()) return false;
    const size_t pixelBytes = size_t(picture.width()) * size_t(picture.height()) * 4;
    // A full 186 x 125 cover makes 9 + 93000 = 93009 bytes; readCacheFile compares the file's
    // length with this same sum.
    std::string bytes(kFileHeaderBytes + pixelBytes, '\0');
    auto putU32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char(uint8_t(value >> (8 * i)));
    };
    bytes[0] = char(kFileVersion);
    putU32(1, uint32_t(picture.width()));
    putU32(5, uint32_t(picture.height()));
    std::memcpy(bytes.data() + kFileHeaderBytes, picture.pixels(), pixelBytes);
    // Through a temporary renamed over the old file: the same cover stored
    // again (every track of an album) rewrites these files while another
    // thread may be reading them.
    return Hcy::GP::replaceFileContents(Hcy::GP::pathToNative(path.fullPath()), bytes, 0644);
}

std::unique_ptr<Picture> CoverArtManager::readCacheFile(const String& id, int32_t sizeIndex) const
{
    FileName path;
    if (!cacheFilePath(id, sizeIndex, path)) return nullptr;
    Hcy::GP::FileStream stream;
    if (!stream.open(path, Hcy::GP::StorageModeRead)) return nullptr;
    stream.setByteOrder(Hcy::GP::ByteOrderLittleEndian);
    const int64_t fileSize = stream.file().getSize();
    const uint8_t version = uint8_t(stream.readInt8());
    // Versions up to 6 are refused; 7 and above are read with the layout below.
    if (!stream.file().isGood() || version <= kLastUnreadVersion) return nullptr;
    const uint32_t width = uint32_t(stream.readInt32());
    const uint32_t height = uint32_t(stream.readInt32());
    if (!stream.file().isGood()) return nullptr;
    // The sizes come from a file: they must fit the index's box and account
    // for the file's length exactly, or the file is taken as missing.
    const Size box = kSizes[sizeIndex];
    // Checked before the multiplication: inside the largest box the product is at most 186 * 125 *
    // 4 = 93000, so 32 bits are enough. A negative size in the file turns into a huge unsigned one
    // and fails here too.
    if (width < 1 || height < 1 || width > uint32_t(box.width) || height > uint32_t(box.height)) return nullptr;
    const uint32_t pixelBytes = width * height * 4;
    if (fileSize != int64_t(kFileHeaderBytes) + int64_t(pixelBytes)) return nullptr;
    auto picture = std::make_unique<Picture>();
    if (!picture->resize(int32_t(width), int32_t(height), true)) return nullptr;
    if (stream.read(picture->pixels(), pixelBytes) != pixelBytes) return nullptr;
    return picture;
}

bool CoverArtManager::hasCover(const String& coverArtId)
{
    if (!isEnabled() || coverArtId.empty()) return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_entries.count(coverArtId) != 0) return true;
    }
    FileName path;
    // Without a disk cache this returns false, so the memory lookup alone decides. Only the size-0
    // file is examined; storePicture writes it first, so its presence does not prove that the
    // other sizes were written.
    if (!cacheFilePath(coverArtId, 0, path)) return false;
    Hcy::GP::FileStream stream;
    if (!stream.open(path, Hcy::GP::StorageModeRead)) return false;
    const uint8_t version = uint8_t(stream.readInt8());
    return stream.file().isGood() && version == kFileVersion;
}

// ---- loading ------------------------------------------------------------------

CoverPicture CoverArtManager::placeholderCopy(int32_t sizeIndex) const
{
    CoverPicture placeholder;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        placeholder = m_placeholders[size_t(sizeIndex)];
    }
    return placeholder ? copyPicture(*placeholder) : nullptr;
}

CoverPicture CoverArtManager::loadPicture(const String& coverArtId, int32_t sizeIndex, bool keepInMemory)
{
    if (!isEnabled() || !validIndex(sizeIndex)) return nullptr;
    if (coverArtId.empty()) return placeholderCopy(sizeIndex);
    {
        CoverPicture held;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_entries.find(coverArtId);
            if (it != m_entries.end()) held = it->second.slots[size_t(sizeIndex)];
        }
        // The cache's own object goes out only to callers that asked for sharing; the others get a
        // copy.
        if (held) return keepInMemory ? held : copyPicture(*held);
    }
    CoverPicture read(readCacheFile(coverArtId, sizeIndex));
    if (!read) return placeholderCopy(sizeIndex);
    // For sizes other than the list size this does nothing, so those are read from disk at each
    // call. The cache and the caller share the one object.
    if (keepInMemory) cacheInMemory(coverArtId, sizeIndex, read);
    return read;
}

CoverPicture CoverArtManager::loadPictureSized(const String& coverArtId, int32_t sizeIndex, int32_t width,
                                               int32_t height, const GenericImageProcessingFilter* filter)
{
    if (!isEnabled()) return nullptr;
    CoverPicture loaded = loadPicture(coverArtId, sizeIndex, false);
    // A picture that already has the wanted size is returned without resampling. A placeholder of
    // another size is resized like a cover.
    if (!loaded || (loaded->width() == width && loaded->height() == height)) return loaded;
    const Lanczos3ImageProcessingFilter ownFilter;
    const ImageResizeEngine engine(filter ? *filter : ownFilter);
    return engine.resize(*loaded, width, height, ImageResizeEngine::Canvas);
}

// ---- the memory cache ---------------------------------------------------------

bool CoverArtManager::cacheInMemory(const String& coverArtId, int32_t sizeIndex, CoverPicture picture)
{
    if (sizeIndex != kListSizeIndex || coverArtId.empty() || !picture) return false;
    // Declared before the guard and so destroyed after it: the pictures' memory is freed once the
    // lock is released. Slots 0 to 2 take the evicted entry's pictures, slot 3 the one replaced
    // for this id.
    CoverPicture dropped[kSizeCount + kSizeCount];
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find(coverArtId);
    if (it == m_entries.end()) {
        if (m_entries.size() >= kMemoryCacheLimit) {
            // The map and the queue hold the same ids, so the id at the back is found. Loading a
            // cover does not move its id, which makes this first in, first out: at 5000 ids the
            // next new one pushes out the earliest inserted, however often that was used.
            auto oldest = m_entries.find(m_queue.back());
            std::move(oldest->second.slots.begin(), oldest->second.slots.end(), dropped);
            m_entries.erase(oldest);
            m_queue.pop_back();
        }
        m_queue.push_front(coverArtId);
        it = m_entries.emplace(coverArtId, Entry{{}, m_queue.begin()}).first;
    }
    dropped[kSizeCount] = std::move(it->second.slots[size_t(sizeIndex)]);
    it->second.slots[size_t(sizeIndex)] = std::move(picture);
    return true;
}

size_t CoverArtManager::memoryCacheCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.size();
}

void CoverArtManager::setPlaceholder(int32_t sizeIndex, CoverPicture picture)
{
    if (!validIndex(sizeIndex)) return;
    std::lock_guard<std::mutex> guard(m_lock);
    // The swap leaves the old picture in the parameter, which outlives the guard, so its pixels
    // are not freed under the lock.
    std::swap(m_placeholders[size_t(sizeIndex)], picture);
}

// ---- storing ------------------------------------------------------------------

bool CoverArtManager::storePicture(const Picture& picture, String& id)
{
    if (!isEnabled() || !picture.hasPixels() || picture.width() < 1 || picture.height() < 1) return false;
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    auto resized = [&](int32_t sizeIndex) {
        const Size size = kSizes[sizeIndex];
        return engine.resize(picture, size.width, size.height, kSizeOptions[sizeIndex]);
    };

    // Size 0 comes first because the id is made from it, and the other two files need that id for
    // their names.
    const std::unique_ptr<Picture> full = resized(0);
    String made;
    if (!full || !makeCoverId(*full, made, m_diskCache)) return false;
    bool written = true;
    if (m_diskCache) written = writeCacheFile(made, *full, 0);

    const std::unique_ptr<Picture> small = resized(2);
    if (!small) return false;
    // The write stands left of && so that it runs even when an earlier file failed; `written`
    // still remembers the failure.
    if (m_diskCache) written = writeCacheFile(made, *small, 2) && written;

    std::shared_ptr<Picture> list(resized(kListSizeIndex));
    if (!list) return false;
    if (m_diskCache) written = writeCacheFile(made, *list, kListSizeIndex) && written;
    // Comes after the file is written, because the move empties `list`.
    cacheInMemory(made, kListSizeIndex, std::move(list));
    // Set even when a file could not be written: the list size is in memory under this id by then,
    // and the result reports the failure. The early returns above leave `id` unchanged.
    id = made;
    return written;
}

bool CoverArtManager::storeCoverFile(const FileName& file, ImageType type, String& id)
{
    if (!isEnabled()) return false;
    Hcy::GP::FileStream stream;
    if (!stream.open(file, Hcy::GP::StorageModeRead)) return false;
    Picture picture;
    // The caller's type picks the decoder; unlike storeEmbeddedCover, the file's first bytes are
    // not examined here.
    const bool read = type == ImageType::Jpeg ? picture.readJPEG(stream, false) : picture.readPNG(stream, false);
    return read && storePicture(picture, id);
}

bool CoverArtManager::storeEmbeddedCover(const uint8_t* bytes, size_t length, String& id)
{
    static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The length is checked before any byte is read, so the 8-byte comparison and bytes[3] stay
    // inside the data. The upper limit is there because the length is narrowed to 32 bits for
    // attach.
    if (!isEnabled() || !bytes || length <= 8 || length > UINT32_MAX) return false;
    ImageType type;
    if (std::memcmp(bytes, kPngSignature, sizeof kPngSignature) == 0)
        type = ImageType::Png;
    else if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF && (bytes[3] == 0xE0 || bytes[3] == 0xE1))
        type = ImageType::Jpeg;
    else
        return false;
    // Decoded from the tag's bytes where they lie: no file between, so tag
    // reads on several threads never share one.
    Hcy::GP::MemoryStorage storage;
    // The cast only satisfies attach's parameter type; the storage is attached for reading. The
    // caller's bytes must stay valid until the decoding below is done.
    storage.attach(Hcy::GP::StorageModeRead, const_cast<uint8_t*>(bytes), uint32_t(length));
    Hcy::GP::Stream stream(&storage);
    Picture picture;
    const bool read = type == ImageType::Jpeg ? picture.readJPEG(stream, false) : picture.readPNG(stream, false);
    return read && storePicture(picture, id);
}

bool storeEmbeddedCover(const uint8_t* bytes, size_t length, String& id)
{
    CoverArtManager* manager = CoverArtManager::instance();
    return manager && manager->storeEmbeddedCover(bytes, length, id);
}
