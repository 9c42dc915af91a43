#pragma once
// Views into the audio bridge's blocks, as the stream readers use them: a
// block seen from a frame offset (subBlock), and filling a block from a
// source that may deliver fewer frames per call than the block holds (pull).
//
// A view borrows its parent's buffers: it must not outlive them, and it
// never frees them. Its start offset is the parent's plus the view's offset,
// so a view of a view counts from the same allocation.
//
// Threads: no allocation and no lock in any of these; a view lives on the
// stack of the thread that reads into it.

#include <cstdint>

#include "libs/ab/AudioBlock.h"

// Forgets every buffer (freeing owned ones): no channels, no frames, offset
// 0, an empty disabled set, an empty event list.
void clearBlock(Hcy::AB::AudioBlock& block);

// Makes `view` show `frames` frames of parent from `offset` on (both cut to
// the parent's capacity): the parent's channel count and disabled set, each
// buffer pointer moved by offset, the parent's events in that range (moved
// by -offset). A channel's peak is carried over only when the view covers
// exactly the parent's frames in use from 0.
void subBlock(Hcy::AB::AudioBlock& view, const Hcy::AB::AudioBlock& parent, uint32_t offset, uint32_t frames);

// Appends the view's events from index `first` on to the block, their
// positions moved by `offset` (the view's offset within the block).
void takeViewEvents(Hcy::AB::AudioBlock& block, const Hcy::AB::AudioBlock& view, uint32_t first, uint32_t offset);

// Fills block's frames in use from source, a callable that takes an
// AudioBlock& and returns the frames it wrote from the view's start (0 at
// its end). Clears the block's event list first; each call gets a view of
// the frames still missing, and the events it adds there land in the block
// at their place. Stops when the block is full or a call delivers 0;
// returns the frames delivered.
template <class Source>
uint32_t pull(Source&& source, Hcy::AB::AudioBlock& block)
{
    block.timedEntries().clear();
    const uint32_t wanted = block.frames();
    if (wanted == 0) return 0;
    // A view of all the block from frame 0 would be the block itself, so the
    // first call gets the block: a source that fills it at once (the usual
    // case) costs no view.
    uint32_t delivered = source(block);
    if (delivered > wanted) delivered = wanted;
    if (delivered == 0 || delivered == wanted) return delivered;
    Hcy::AB::AudioBlock view(block.arrangement());
    while (delivered < wanted) {
        const uint32_t missing = wanted - delivered;
        subBlock(view, block, delivered, missing);
        const uint32_t before = view.timedEntries().count();
        uint32_t got = source(view);
        if (got > missing) got = missing;
        takeViewEvents(block, view, before, delivered);
        if (got == 0) break;
        delivered += got;
    }
    return delivered;
}
