#include "Base/Audio/Streams/BeatMath.h"

bool isLoopLengthInRange(float beats) { return beats >= 0.00625f && beats <= 48.0f; }

bool isLoopSizeInRange(float beats) { return beats >= 0.03125f && beats <= 32.0f; }

float samplesPerBeat(float sampleRate, float tempo) { return sampleRate * 60.0f / tempo; }

float beatsForDuration(float seconds, float tempo)
{
    // 1/60 as the float the tempo tables were computed with.
    return tempo * 0.016666668f * seconds;
}
