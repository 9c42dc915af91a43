#pragma once
// How a tag reader brings what it read into the track, the same for every
// tag format, and how the private block is padded before a writer stores it.
//
// A reader makes a TagReadProtocol before it applies anything (a cover id
// whose picture the cover-art cache lost is cleared, then the track is
// copied into a staging record), applies the tag's values straight to the track through its
// setters, then calls applyPrivateBlock with the bytes of the format's
// private-block carrier (null when the file has none) and last offers the
// file's embedded picture when wantsEmbeddedCover says so.
//
// The block is decoded into the staging record. Only a block
// that decodes is merged: the tag's values (the track) are folded into the
// staging record by mergeTrackInfo, so a text the 8-bit tag could not hold
// keeps the block's wide text, and the result is copied into the track
// together with the block's version and unknown chunks; the track's stored
// block size (TagReserve) becomes the carrier's byte count, padding
// included. A block that does not decode leaves the track as the tag made
// it. The transients and the cover the block carried are written for the
// track as the merge left it (commitHeldMetadataFiles).
//
// Threads: as the tag classes (AudioFileTag.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/Utils/SmartPtr.h"

class ContentEntryTrack;

class TagReadProtocol {
public:
    explicit TagReadProtocol(const SmartPtr<ContentEntryTrack>& track);
    ~TagReadProtocol();
    TagReadProtocol(const TagReadProtocol&) = delete;
    TagReadProtocol& operator=(const TagReadProtocol&) = delete;

    // Decodes, merges and records the block; true when it was read.
    bool applyPrivateBlock(const uint8_t* bytes, size_t size, bool withTransients);
    // The two halves of applyPrivateBlock, for a format that reads its
    // block before its other values (WMA): decodePrivateBlock decodes into
    // the staging record only (true when the block was read);
    // mergePrivateBlock, after the tag's values and the embedded picture,
    // merges it and records its size. Without a decoded block it does
    // nothing.
    bool decodePrivateBlock(const uint8_t* bytes, size_t size, bool withTransients);
    bool mergePrivateBlock();
    // The packed release date of a block decoded and not yet merged; 0
    // without one.
    int32_t decodedReleaseDate() const;
    // True when neither the track before the read nor the block named a
    // cover.
    bool wantsEmbeddedCover() const;
    // Gives the picture bytes to the cover-art cache; when it takes them the
    // track's cover id becomes the cache's. False when refused.
    bool offerEmbeddedCover(const uint8_t* bytes, size_t size);

private:
    SmartPtr<ContentEntryTrack> m_track;
    SmartPtr<ContentEntryTrack> m_staging;
    struct Decoded;
    std::unique_ptr<Decoded> m_decoded; // a block decoded and not yet merged
};

// The track's private block as a carrier stores it: the encoded block (flags
// bit 0 unless withTransients) and its padding: up to the stored block size
// when the block still fits it, 512 zero bytes when it does not or no block
// was read yet. Empty when the block cannot be encoded.
std::vector<uint8_t> encodePaddedTrackMetadata(const SmartPtr<ContentEntryTrack>& track, bool withTransients);

// The track's file as a native path; empty without a track or a location.
// A missing file is left to the open that follows: the tag entry points
// have looked for it already, a second look would cost every call a
// file-system call.
std::string nativePathOf(const SmartPtr<ContentEntryTrack>& track);
