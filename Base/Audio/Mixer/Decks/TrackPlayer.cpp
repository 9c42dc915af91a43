#include "Base/Audio/Mixer/Decks/TrackPlayer.h"

TrackPlayer::TrackPlayer(Controllable* parent)
    : BufferedMixerStream(kName), Controllable(kName, parent ? parent->groupName() : Hcy::GP::String(), parent)
{
}

TrackPlayer::~TrackPlayer() = default;
