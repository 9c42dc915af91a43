#pragma once
// Draws a picture turned about its centre and scaled into another picture
// of any size (the destination keeps its size): the platter graphic of the
// timecode panels.
//
// 16.16 fixed point throughout, with bilinear interpolation of the four
// source neighbours per channel. A neighbour outside the source takes the
// destination's current pixel, so the rotated edges blend into what the
// destination holds; destination pixels whose source position lies wholly
// outside are left as they are. Angle 0 at scale 1 copies exactly.
//
// Any thread; touches only the two pictures.

namespace Hcy::UIA {
class Picture;
}

// angle in radians (counter-clockwise on screen for positive angles is the
// turn of the source's content); scale 2 shows the centre half enlarged.
// A source without pixels leaves the destination unchanged.
void rotatePicture(Hcy::UIA::Picture& destination, const Hcy::UIA::Picture& source, float angle, float scale);
