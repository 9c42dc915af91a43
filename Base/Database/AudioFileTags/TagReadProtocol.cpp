/*
 * Combines a file's visible tag values with the private block stored beside them, and builds that
 * block for writing. The constructor clones the track into a staging record, so a reader creates
 * the protocol before it sets tag values on the track. Decoding fills the staging record, merging
 * lays the track's values over it, and the result is copied back to the track. The block's size
 * stays on the track and steers the padding of the next block encoded.
 */
#include "Base/Database/AudioFileTags/TagReadProtocol.h"

#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/Database/AudioFileTags/MetadataCodec.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/TrackFileServices.h"
#include "Base/Database/TrackInfoMerge.h"
#include "libs/gp/BinaryStream.h"

using Hcy::GP::String;

namespace {

SmartPtr<ContentEntryTrack> cloneOf(const SmartPtr<ContentEntryTrack>& track)
{
    if (!track) return nullptr;
    SmartPtr<ContentEntry> copy = track->clone();
    return copy ? copy->asTrack() : nullptr;
}

} // namespace

TagReadProtocol::TagReadProtocol(const SmartPtr<ContentEntryTrack>& track) : m_track(track)
{
    if (!m_track) return;
    const String& cover = m_track->getCoverArtId();
    // A cover id without a picture is cleared before the clone, so neither record keeps it and an
    // embedded cover can take its place.
    if (!cover.empty() && !coverArtHasPicture(cover)) m_track->setCoverArtId(String());
    // The staging record starts as the track before the read; the block is
    // decoded over it.
    m_staging = cloneOf(m_track);
}

struct TagReadProtocol::Decoded {
    HeldMetadataFiles held;
    size_t size = 0;
};

// Defined here because deleting the held Decoded needs its complete type.
TagReadProtocol::~TagReadProtocol() = default;

bool TagReadProtocol::applyPrivateBlock(const uint8_t* bytes, size_t size, bool withTransients)
{
    return decodePrivateBlock(bytes, size, withTransients) && mergePrivateBlock();
}

bool TagReadProtocol::decodePrivateBlock(const uint8_t* bytes, size_t size, bool withTransients)
{
    // An earlier result goes first, so after a failed decode mergePrivateBlock finds nothing to
    // merge.
    m_decoded.reset();
    if (!m_track || !m_staging || !bytes || size == 0 || size > UINT32_MAX) return false;
    // The decoder reads the carrier's bytes in place; they stay the caller's.
    auto decoded = std::make_unique<Decoded>();
    const uint32_t flags = withTransients ? 0u : uint32_t(kMetadataWithoutTransients);
    if (decodeTrackMetadata(bytes, size, m_staging, flags, &decoded->held) != 0) return false;
    decoded->size = size;
    m_decoded = std::move(decoded);
    return true;
}

bool TagReadProtocol::mergePrivateBlock()
{
    if (!m_decoded) return false;
    // Taking the result out lets each decode merge once; a failed merge destroys it with its held
    // files uncommitted.
    const std::unique_ptr<Decoded> decoded = std::move(m_decoded);
    // The tag's values go over the block's, except where the tag holds only
    // what an 8-bit text made of the block's text.
    if (!mergeTrackInfoInPlace(m_staging, nullptr, m_track, false)) return false;
    m_staging->copyTo(SmartPtr<ContentEntry>(m_track.get()), false);
    // The size includes the padding; encodePaddedTrackMetadata reads it back as the stored size.
    m_track->setTagReserve(int32_t(decoded->size > INT32_MAX ? INT32_MAX : decoded->size));
    commitHeldMetadataFiles(decoded->held, *m_track);
    return true;
}

int32_t TagReadProtocol::decodedReleaseDate() const
{
    // Gives a date only between a successful decode and the merge, which empties m_decoded.
    return m_decoded && m_staging ? m_staging->getReleaseDatePacked() : 0;
}

// Asks the staging record, which also has a cover id that came from the decoded block.
bool TagReadProtocol::wantsEmbeddedCover() const { return m_staging && m_staging->getCoverArtId().empty(); }

bool TagReadProtocol::offerEmbeddedCover(const uint8_t* bytes, size_t size)
{
    if (!m_track || !bytes || size == 0) return false;
    String id;
    if (!storeEmbeddedCover(bytes, size, id)) return false;
    m_track->setCoverArtId(id);
    return true;
}

std::vector<uint8_t> encodePaddedTrackMetadata(const SmartPtr<ContentEntryTrack>& track, bool withTransients)
{
    if (!track) return {};
    Hcy::GP::MemoryStream stream;
    if (!stream.memory().allocateGrowing(Hcy::GP::StorageModeReadWrite, 4096, 1.0f)) return {};
    const uint32_t flags = withTransients ? 0u : uint32_t(kMetadataWithoutTransients);
    if (encodeTrackMetadata(stream, track, flags) != 0) return {};
    const uint32_t used = stream.memory().position();
    // A negative reserve counts as no stored size.
    const int32_t stored = track->getTagReserve();
    // A block that keeps its size keeps the carrier's size from write to
    // write, so the tag is rewritten in place.
    const int32_t padding = tagPaddingSize(stored >= 0, stored, int32_t(used));
    if (padding > 0) writeZeroBytes(stream, uint32_t(padding));
    const uint32_t length = stream.memory().position();
    return std::vector<uint8_t>(stream.memory().data(), stream.memory().data() + length);
}

std::string nativePathOf(const SmartPtr<ContentEntryTrack>& track)
{
    if (!track) return std::string();
    const Hcy::GP::FileName& location = track->getLocation();
    return location.isEmpty() ? std::string() : Hcy::GP::pathToNative(location.fullPath());
}
