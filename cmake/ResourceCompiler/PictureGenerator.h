#pragma once
// The skin's art, drawn by program into the windowing library's pictures:
// nine-slice panels, button and check-box frame strips, knob strips, level
// bars, the splash background, emblems (the message pictures), entry icon
// strips, a folder, a record (the window icon), text marks, the sliders' step
// buttons and the glyph strips of picture fonts. Each generator is one element of pictures.xml
// inside a PICTURE or ICON element, its attributes its measures and colours
// (0xAARRGGBB).
//
// Drawing is deterministic: shapes are covered by 4 x 4 samples per pixel
// and composed with straight alpha, text is rendered by the toolkit's own
// TrueType renderer, so the same sources give the same pixels.
//
// Frame strips are stacked vertically (frame layout 1): frame i occupies
// rows i * height to (i + 1) * height - 1.

#include "cmake/ResourceCompiler/SourceFile.h"
#include "libs/uia/Picture.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace ResourceCompiler {

// What a generator needs beyond its element: the TrueType files of
// fonts.xml by their TTFd id (null when there is none), and the number of
// frames the PICTURE element declares.
struct GeneratorContext {
    std::function<const std::filesystem::path*(uint32_t trueTypeId)> trueTypeFile;
    uint32_t frames = 1;
};

// True when the element names a generator.
bool isGenerator(const std::string& elementName);

// Draws the picture the generator element describes into `picture` (made
// anew); a fault in the element is a SourceError at its line.
void generatePicture(const Element& generator, const GeneratorContext& context, Hcy::UIA::Picture& picture);

// The Windows-1252 character of a byte as UTF-16; 0 for the five bytes the
// code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D).
char16_t windows1252(uint8_t byte);

} // namespace ResourceCompiler
