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
// Each row is cut once into the columns that reach the source at all and,
// among them, the run whose four neighbours all lie inside it. That run is
// blended without bounds tests from coordinates stepped incrementally, 16,
// 8 or 4 pixels at a time (AVX-512 or AVX2 where the processor has them,
// asked at run time, else SSE2), to the same bits as one pixel at a time.
// The few pixels at the edges, whose outside neighbours are the
// destination's own, are blended one at a time, both rows in one register.
//
// Any thread; touches only the two pictures.

#include <cstdint>

namespace Hcy::UIA {
class Picture;
}

// angle in radians (counter-clockwise on screen for positive angles is the
// turn of the source's content); scale 2 shows the centre half enlarged.
// A source without pixels leaves the destination unchanged.
void rotatePicture(Hcy::UIA::Picture& destination, const Hcy::UIA::Picture& source, float angle, float scale);

// The widest vector step the turn may take, in pixels: 16 (the default:
// the widest the processor has), 8 (AVX2 at most), 4 (SSE2) or 1 (one
// pixel at a time). Every step gives the same pixels; the tests compare each
// with the plain turn.
void setRotatePictureWidestStep(int32_t pixels);
