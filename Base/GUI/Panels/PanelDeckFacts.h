#pragma once
// What a deck is playing, as the deck panels read it once per tick: a copy
// made by the application from the deck's mixer channel, its track deck and
// the collection entry of the loaded track. Times are seconds; the tempo
// ratios are the current tempo over the track's own (1 = unchanged).
//
// The entry is a counted reference held for one call; a panel never keeps
// it past the tick that read it.

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/SmartPtr.h"

struct PanelDeckFacts {
    // The channel has a track deck, and that deck a player.
    bool hasTrackDeck = false;
    bool hasPlayer = false;
    // The channel's active deck holds something (a track, a sample).
    bool holdsTrack = false;
    double positionSeconds = 0.0;
    double lengthSeconds = 0.0;
    // The player is installing a new stream.
    bool switchingStream = false;
    // The track deck's transport: the loaded track's tempo (BPM).
    double trackBpm = 0.0;
    // The channel's own transport: the value its tempo ratio multiplies.
    double channelBpm = 0.0;
    double tempoRatio = 1.0;
    double stableTempoRatio = 1.0;
    // The speed as a pitch shift, when the speed lies within 0.5 .. 2.
    bool hasPitch = false;
    double pitchSemitones = 0.0;
    // The collection entry of the loaded track (null when none or gone).
    SmartPtr<ContentEntryTrack> entry;
};

class Control;
// Whether the control has a value cell for the channel.
bool hasCell(const ::Control* control, int32_t channel);
