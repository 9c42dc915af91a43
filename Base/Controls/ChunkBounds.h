#pragma once
// Reading the chunks of a mapping without letting one bad size spoil the
// rest. Stream::readChunkHeader marks the storage failed when a chunk would
// overrun its parent, which ends every later read of the stream; a list of
// entries wants to drop the one bad entry and go on at its parent's end.
// These helpers check a header before anything is committed.

#include "libs/gp/BinaryStream.h"

#include <cstdint>

// Reads the header of a child chunk at the current position when the header
// and the payload it announces both fit before `end` (the parent's end).
// Otherwise false, with the stream back where it was and its storage as it
// was (still good when it was good).
inline bool readBoundedChunkHeader(Hcy::GP::Stream& stream, int64_t end, Hcy::GP::ChunkHeader& out)
{
    Hcy::GP::IStorage* storage = stream.storage();
    const int64_t at = stream.position();
    if (!storage || !storage->isGood() || at < 0 || end - at < 8) return false;
    const int32_t id = stream.readInt32();
    const int32_t size = stream.readInt32();
    if (!storage->isGood() || size < 0 || int64_t(size) > end - at - 8) {
        if (storage->isGood()) storage->seek64(at, Hcy::GP::SeekFromStart);
        return false;
    }
    out.id = id;
    out.size = uint32_t(size);
    out.payloadStart = uint32_t(at + 8);
    return true;
}

// Whether a chunk header at the current position would fit before `end`;
// the stream stays where it is.
inline bool chunkFits(Hcy::GP::Stream& stream, int64_t end)
{
    const int64_t at = stream.position();
    Hcy::GP::ChunkHeader header;
    if (!readBoundedChunkHeader(stream, end, header)) return false;
    stream.storage()->seek64(at, Hcy::GP::SeekFromStart);
    return true;
}
