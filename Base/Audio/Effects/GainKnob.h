#pragma once
// A linear gain as the position of a gain knob whose centre is unity:
// (ln(g) / ln(maxGain) + 1) / 2, g raised to 0.0001 (-80 dB) first so that
// silence has a position. Unity gives 0.5, maxGain 1.0, 1 / maxGain 0.0.
// The result is not clamped (0 gives about -2.82 with maxGain 4): the
// control that receives it clamps. The decks use maxGain 4 for a track's
// stored gain, 10^(dB x 0.05).
// Any thread; no allocation.

double gainToKnob(double gain, double maxGain);
