#pragma once
// PNG files of the skin: pictures the generator drew are written through
// libpng, and PNG files of the sources are checked by decoding them with the
// windowing library's own reader, the one the program uses.
//
// The writer is deterministic: the same pixels give the same bytes (no time
// or text chunks, fixed compression), so an unchanged picture is not
// rewritten and nothing downstream rebuilds.

#include "libs/uia/Picture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ResourceCompiler {

using Bytes = std::vector<uint8_t>;

// 8-bit RGBA, or RGB when every pixel is opaque. Straight (not
// premultiplied) alpha, as the picture holds it.
Bytes encodePng(const Hcy::UIA::Picture& picture);

// Decodes the file's bytes into `picture` with the program's reader, its
// transparency detected from the pixels; false when the bytes are not a PNG
// the reader accepts (other formats it reads do not count).
bool decodePng(const Bytes& bytes, Hcy::UIA::Picture& picture);

} // namespace ResourceCompiler
