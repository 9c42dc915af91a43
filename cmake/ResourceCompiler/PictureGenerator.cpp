/*
 * Draws the pictures that a resource source describes by element instead of by image file.
 * generatePicture finds the element's name in the table kGenerators and calls the function beside
 * it, which reads the attributes, has newPicture size and clear the target, and paints the frames
 * stacked from top to bottom. Shapes are plain inside tests that fillShape samples and hands to
 * over for blending, so the later shape lies on top of the earlier one. Text is first rendered as
 * coverage and then blended the same way, while the glyph strip writes its pixels directly. Errors
 * in the source go to Element::fail, and the code after such a call relies on it not returning.
 */
#include "cmake/ResourceCompiler/PictureGenerator.h"

#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "libs/tkl/FontData.h"
#include "libs/tkl/GlyphRenderer.h"
#include "libs/tkl/SystemFonts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace ResourceCompiler {

using Hcy::UIA::Picture;

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- colours and composition ------------------------------------------------------

double channel(uint32_t argb, int shift) { return double((argb >> shift) & 0xFF) / 255.0; }

// Takes channels of 0..1 and packs them with alpha in the top byte, then red, green and blue.
// Values outside the range are clamped before rounding, so no channel can spill into its
// neighbour; 0.5 becomes 127.5 and rounds to 128.
uint32_t pack(double a, double r, double g, double b)
{
    auto byte = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

// Straight-alpha "over": the colour at `coverage` (0..1) over the pixel.
void over(Picture& picture, int32_t x, int32_t y, uint32_t colour, double coverage)
{
    // Clipping happens here for each pixel, so text may be placed partly or wholly outside the
    // picture, at negative positions too.
    if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height() || coverage <= 0.0) return;
    uint32_t& pixel = picture.row(y)[x];
    const double sa = channel(colour, 24) * std::min(coverage, 1.0);
    // Leaving here when nothing is added also protects the division in mix: with sa above 0, oa is
    // at least sa and cannot be 0.
    if (sa <= 0.0) return;
    const double da = channel(pixel, 24);
    // The picture stores colours not multiplied by alpha, so mix weighs both colours by their
    // alpha and divides by the resulting one. With sa = 0.5 over an opaque pixel oa is 1 and the
    // colours are averaged; over an empty pixel oa is 0.5 and the new colour stays unchanged.
    const double oa = sa + da * (1.0 - sa);
    auto mix = [&](int shift) { return (channel(colour, shift) * sa + channel(pixel, shift) * da * (1.0 - sa)) / oa; };
    pixel = pack(oa, mix(16), mix(8), mix(0));
}

uint32_t lerpColour(uint32_t from, uint32_t to, double t)
{
    // Pixel centres can lie slightly outside a gradient's range, for instance centre 0.5 in a
    // shape whose top is 0.7, so t is held to 0..1 to stay between the end colours. Alpha is
    // interpolated like the other channels.
    t = std::clamp(t, 0.0, 1.0);
    auto mix = [&](int shift) { return channel(from, shift) * (1.0 - t) + channel(to, shift) * t; };
    return pack(mix(24), mix(16), mix(8), mix(0));
}

uint32_t withAlpha(uint32_t colour, double alpha) { return pack(channel(colour, 24) * alpha, channel(colour, 16), channel(colour, 8), channel(colour, 0)); }

// Covers the pixels of the box [x0, x1) x [y0, y1) that `inside` holds with
// 4 x 4 samples each, in the colour `colour` gives at the pixel's centre.
template <class Inside, class Colour>
void fillShape(Picture& picture, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Inside inside, Colour colour)
{
    // The box is clipped to the picture, not to a frame. In a strip the caller's box and shape
    // must therefore stay within the frame, or the paint lands in the neighbouring one.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, picture.width());
    y1 = std::min(y1, picture.height());
    for (int32_t py = y0; py < y1; ++py) {
        for (int32_t px = x0; px < x1; ++px) {
            int hits = 0;
            // The samples lie at 0.125, 0.375, 0.625 and 0.875 of the pixel on both axes. A
            // straight edge through the pixel's middle gives 8 hits of 16 and so a coverage of
            // 0.5; a shape thinner than a quarter pixel can slip between the samples.
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    if (inside(px + (sx + 0.5) / 4.0, py + (sy + 0.5) / 4.0)) ++hits;
            // The colour is asked for once per pixel, and only if a sample hit, so a colour
            // function is not called for pixels the shape misses.
            if (hits) over(picture, px, py, colour(px + 0.5, py + 0.5), hits / 16.0);
        }
    }
}

// A rectangle with round corners of radius r, edges at x0, y0, x1, y1.
struct RoundRect {
    // The radius must not exceed half the shorter side, because std::clamp below needs its lower
    // bound not above its upper one. fillRoundRect caps it for its callers; code that builds a
    // RoundRect itself has to keep to this.
    double x0, y0, x1, y1, r;
    bool operator()(double x, double y) const
    {
        // Rejecting outside points first also makes a rectangle with crossed edges simply empty,
        // before its bounds reach the clamps.
        if (x < x0 || x > x1 || y < y0 || y > y1) return false;
        // The nearest point of the rectangle shrunk by r on each side; the point is inside if it
        // lies within r of it. For a 10 x 10 box with r = 3, (1, 1) clamps to (3, 3) at squared
        // distance 8, inside 9, while (0.5, 0.5) gives 12.5 and falls outside the corner. With r =
        // 0 the distance is 0 and the whole rectangle counts.
        const double cx = std::clamp(x, x0 + r, x1 - r);
        const double cy = std::clamp(y, y0 + r, y1 - r);
        const double dx = x - cx;
        const double dy = y - cy;
        return dx * dx + dy * dy <= r * r;
    }
};

// Both radii belong to the ring. An inner radius above the outer one holds no point.
struct Ring {
    double cx, cy, inner, outer;
    bool operator()(double x, double y) const
    {
        const double d = std::hypot(x - cx, y - cy);
        return d >= inner && d <= outer;
    }
};

// A bar of the given width from (ax, ay) to (bx, by), round-ended.
struct Segment {
    // The distance from the centre line to the edge, so the drawn bar is twice this thick.
    double ax, ay, bx, by, halfWidth;
    bool operator()(double x, double y) const
    {
        const double vx = bx - ax;
        const double vy = by - ay;
        const double length2 = vx * vx + vy * vy;
        // The position of the closest point along the bar, 0 at a and 1 at b. Clamping it makes
        // the ends round, and a bar of no length takes 0, which gives a dot and avoids dividing by
        // zero.
        const double t = length2 > 0 ? std::clamp(((x - ax) * vx + (y - ay) * vy) / length2, 0.0, 1.0) : 0.0;
        return std::hypot(x - (ax + t * vx), y - (ay + t * vy)) <= halfWidth;
    }
};

void fillRoundRect(Picture& picture, double x0, double y0, double x1, double y1, double r, uint32_t top,
                   uint32_t bottom)
{
    // Capping the radius lets callers pass the full size to get a circle: a 20 x 20 box with r =
    // 20 ends up with 10.
    const RoundRect shape{x0, y0, x1, y1, std::min(r, std::min(x1 - x0, y1 - y0) / 2.0)};
    // Floor and ceil take in the edge pixels that are only partly covered. The gradient runs over
    // the shape's own height, and the lower limit of 1 keeps a flat shape from dividing by zero.
    fillShape(picture, int32_t(std::floor(x0)), int32_t(std::floor(y0)), int32_t(std::ceil(x1)), int32_t(std::ceil(y1)),
              shape, [&](double, double y) { return lerpColour(top, bottom, (y - y0) / std::max(1.0, y1 - y0)); });
}

// A rounded panel: the border colour over the whole shape, then the fill
// inside it (so the border is `width` pixels wide, anti-aliased).
void panel(Picture& picture, double x0, double y0, double x1, double y1, double r, uint32_t fillTop,
           uint32_t fillBottom, uint32_t border, double width)
{
    // A border colour of 0 means no border, and then the fill takes the whole shape.
    if (border != 0 && width > 0) {
        // The border is a full shape under the fill, not an outline. A translucent fill therefore
        // shows the border colour through its whole area.
        fillRoundRect(picture, x0, y0, x1, y1, r, border, border);
        // Taking the border width off the radius keeps both corner arcs around the same centre, so
        // the border is equally wide in the corners: radius 3 and width 1 leave an inner radius of
        // 2.
        fillRoundRect(picture, x0 + width, y0 + width, x1 - width, y1 - width, std::max(0.0, r - width), fillTop,
                      fillBottom);
    } else {
        fillRoundRect(picture, x0, y0, x1, y1, r, fillTop, fillBottom);
    }
}

// ---- text ---------------------------------------------------------------------------

// Text drawn by the toolkit's TrueType renderer: the same glyphs, advances
// and line height as the program shows at run time.
class Text {
public:
    Text(const Element& at, const std::filesystem::path& file, uint32_t pixelSize)
    {
        // The face has to be open before the font is initialised with a pointer to it. Either step
        // failing ends in the same error, which names the file and the size.
        m_face = Hcy::TKL::openFontFile(Hcy::GP::FileName(Hcy::GP::toWideString(file.string())), pixelSize);
        if (!m_face || !m_font.init(m_face.get(), int32_t(pixelSize)))
            at.fail("the TrueType file " + file.string() + " does not open at " + std::to_string(pixelSize) + " pixels");
    }

    int32_t width(std::u16string_view text) const { return m_font.measure(text); }
    int32_t advance(char16_t c) const { return m_font.charWidth(c); }
    int32_t lineHeight() const { return m_font.lineHeight(); }
    int32_t pixelSize() const { return m_font.pixelSize(); }

    // The coverage of the text in a scratch picture: alpha 0..255 per
    // pixel, the line's top-left corner at (margin, 0).
    void coverage(std::u16string_view text, Picture& scratch, int32_t& margin)
    {
        // One pixel size of room on either side, and the same below the line, holds ink that
        // reaches past the advance or the line height. At 16 pixels a text 40 wide gets a scratch
        // picture 72 wide, with its origin at column 16.
        margin = pixelSize();
        const int32_t w = width(text) + 2 * margin;
        const int32_t h = lineHeight() + pixelSize();
        scratch.resize(w, h, true);
        // The scratch must start empty, since whatever alpha it holds after drawing is read as the
        // text's coverage.
        scratch.fill(0);
        m_font.drawText(scratch, margin, 0, w - margin, h, 0xFFFFFFFF, text);
    }

    // Composes the text over the picture with its line's top-left corner at
    // (x, y).
    void draw(Picture& picture, int32_t x, int32_t y, std::u16string_view text, uint32_t colour)
    {
        Picture scratch;
        int32_t margin = 0;
        coverage(text, scratch, margin);
        for (int32_t sy = 0; sy < scratch.height(); ++sy)
            for (int32_t sx = 0; sx < scratch.width(); ++sx) {
                // The scratch is drawn in opaque white and only its alpha is used; the visible
                // colour comes from the argument, whose own alpha over applies as well.
                const uint32_t a = scratch.pixel(sx, sy) >> 24;
                // Taking off the margin puts the text's origin back at x, so ink left of the
                // origin lands left of x.
                if (a) over(picture, x + sx - margin, y + sy, colour, a / 255.0);
            }
    }

    // Centred in the box, by advance and line height.
    void drawCentred(Picture& picture, double cx, double cy, std::u16string_view text, uint32_t colour)
    {
        // A text 30 wide centred on 50 starts at 35. Since advance and line height count and not
        // the ink, a single glyph can look slightly off centre.
        draw(picture, int32_t(std::lround(cx - width(text) / 2.0)), int32_t(std::lround(cy - lineHeight() / 2.0)),
             text, colour);
    }

private:
    // Declared before m_font, so it is destroyed after it: the font was initialised with a pointer
    // to this face, which must outlive it. Keep this order.
    std::unique_ptr<Hcy::TKL::DETAIL::SizedFontData> m_face;
    Hcy::TKL::DETAIL::TrueTypeFont m_font;
};

// ---- attributes ---------------------------------------------------------------------

int32_t dimension(const Element& e, const char* attribute)
{
    const uint32_t value = e.requiredNumber(attribute);
    // Checked while still unsigned, so the cast cannot turn a huge value negative. The limit also
    // means that a dimension times any 32-bit frame count fits the 64 bits newPicture takes.
    if (value == 0 || value > 4096) e.fail(std::string(attribute) + " must lie between 1 and 4096");
    return int32_t(value);
}

const std::filesystem::path& trueTypeFile(const Element& e, const GeneratorContext& context)
{
    const uint32_t id = e.requiredNumber("TRUETYPE");
    // A context without a lookup function is treated like an unknown id. The result is a reference
    // to the path the lookup points at, not a copy, so that path has to stay alive while it is
    // used.
    const std::filesystem::path* file = context.trueTypeFile ? context.trueTypeFile(id) : nullptr;
    if (!file) e.fail("TrueType font " + std::to_string(id) + " does not exist (fonts.xml has no TRUETYPE of that id)");
    return *file;
}

std::u16string wide(const std::string& utf8) { return Hcy::GP::toWideString(utf8); }

// The size in 64 bits: a frame count from the source (FRAMES="4294967295")
// times a height would wrap in 32. A size the picture refuses names the
// element that asked for it, like every other error of a source file.
void newPicture(const Element& at, Picture& picture, int64_t width, int64_t height)
{
    const bool fits = width > 0 && height > 0 && width <= Picture::kMaxDimension && height <= Picture::kMaxDimension;
    // The narrowing casts are reached only if both sizes fit, because the check stands first in
    // the condition.
    if (!fits || !picture.resize(int32_t(width), int32_t(height), true))
        at.fail("out of memory for a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    // The generators blend onto what is already there, so the picture has to start fully
    // transparent.
    picture.fill(0);
}

// The frames of a switch picture in their order: states, then pressed, then
// hover blocks, then the disabled frame.
struct FrameLook {
    // 0 is the plain look; the generators draw the other values alike, as lit or ticked.
    uint32_t state = 0;
    bool pressed = false;
    bool hover = false;
    bool disabled = false;
};

// Builds one look per frame in strip order and insists that their number matches the declared
// frames. STATES 2 with all three flags gives states 0 and 1, both pressed, both hovered and one
// disabled frame, seven in all. The caller passes the number of states that applies when STATES is
// absent.
std::vector<FrameLook> switchFrames(const Element& e, const GeneratorContext& context, uint32_t defaultStates)
{
    const uint32_t states = e.number("STATES", defaultStates);
    const bool pressed = e.flag("PRESSEDFRAMES", false);
    const bool hover = e.flag("HOVERFRAMES", false);
    const bool disabled = e.flag("DISABLEDFRAME", false);
    // Bounds the list before it is built, so a mistyped count cannot grow it without limit.
    if (states == 0 || states > 64) e.fail("STATES must lie between 1 and 64");
    std::vector<FrameLook> looks;
    for (int block = 0; block < 3; ++block) {
        if ((block == 1 && !pressed) || (block == 2 && !hover)) continue;
        for (uint32_t s = 0; s < states; ++s) looks.push_back(FrameLook{s, block == 1, block == 2, false});
    }
    // There is a single disabled frame however many states exist, and it has state 0.
    if (disabled) looks.push_back(FrameLook{0, false, false, true});
    if (looks.size() != context.frames)
        e.fail("these switch frames make " + std::to_string(looks.size()) + " frames, the picture declares FRAMES=\""
               + std::to_string(context.frames) + "\"");
    return looks;
}

// ---- generators ---------------------------------------------------------------------

void generatePanel(const Element& e, const GeneratorContext& context, Picture& picture)
{
    e.allowAttributes({"WIDTH", "HEIGHT", "RADIUS", "FILL", "FILLBOTTOM", "BORDER", "BORDERWIDTH", "HIGHLIGHT"});
    const int32_t w = dimension(e, "WIDTH");
    const int32_t h = dimension(e, "HEIGHT");
    const double r = e.number("RADIUS", 0);
    const uint32_t fill = e.requiredNumber("FILL");
    // Without a bottom colour the gradient runs from FILL to FILL, which is a flat area.
    const uint32_t fillBottom = e.number("FILLBOTTOM", fill);
    const uint32_t border = e.number("BORDER", 0);
    const double borderWidth = e.number("BORDERWIDTH", 1);
    const uint32_t highlight = e.number("HIGHLIGHT", 0);
    newPicture(e, picture, w, int64_t(h) * context.frames);
    // Every frame of a panel looks the same; the gradient starts afresh at the top of each.
    for (uint32_t f = 0; f < context.frames; ++f) {
        const double top = double(f) * h;
        panel(picture, 0, top, w, top + h, r, fill, fillBottom, border, borderWidth);
        if (highlight) {
            // The highlight is one pixel row just below the border, shortened by half the radius
            // at both ends to stay off the corners. With a border of 1, radius 6 and width 40 it
            // lies in row 1 from x = 4 to 36.
            const double inset = border ? borderWidth : 0.0;
            fillShape(picture, 0, int32_t(top + inset), w, int32_t(top + inset) + 1,
                      RoundRect{inset + r / 2, top + inset, w - inset - r / 2, top + inset + 1, 0},
                      [&](double, double) { return highlight; });
        }
    }
}

void generateButton(const Element& e, const GeneratorContext& context, Picture& picture)
{
    e.allowAttributes({"WIDTH", "HEIGHT", "RADIUS", "FILL", "FILLBOTTOM", "LIT", "LITBOTTOM", "BORDER", "PRESSED",
                       "HOVER", "DISABLED", "STATES", "PRESSEDFRAMES", "HOVERFRAMES", "DISABLEDFRAME"});
    const int32_t w = dimension(e, "WIDTH");
    const int32_t h = dimension(e, "HEIGHT");
    const double r = e.number("RADIUS", 3);
    const uint32_t fill = e.requiredNumber("FILL");
    const uint32_t fillBottom = e.number("FILLBOTTOM", fill);
    // The defaults build on values read before them, so the order of these lines matters. LIT
    // falls back to FILL and LITBOTTOM to LIT, not to FILLBOTTOM: a button that gives neither has
    // a flat lit state even if its plain state is a gradient.
    const uint32_t lit = e.number("LIT", fill);
    const uint32_t litBottom = e.number("LITBOTTOM", lit);
    const uint32_t border = e.requiredNumber("BORDER");
    const uint32_t pressed = e.number("PRESSED", fillBottom);
    const uint32_t hover = e.number("HOVER", border);
    const uint32_t disabled = e.number("DISABLED", fill);
    const std::vector<FrameLook> looks = switchFrames(e, context, 1);
    newPicture(e, picture, w, int64_t(h) * int64_t(looks.size()));
    for (size_t f = 0; f < looks.size(); ++f) {
        const FrameLook& look = looks[f];
        const double top = double(f) * h;
        uint32_t a = look.state ? lit : fill;
        uint32_t b = look.state ? litBottom : fillBottom;
        uint32_t edge = border;
        if (look.pressed) {
            // Lit from below: the gradient turned over, darkened.
            std::swap(a, b);
            // With PRESSED left out, its default is the bottom colour that state 0 has just moved
            // to the top, so the mix changes nothing there and only the turned gradient shows.
            a = lerpColour(a, pressed, 0.5);
        }
        if (look.hover) edge = hover;
        // Comes last so that it replaces whatever fill and edge were chosen above.
        if (look.disabled) {
            a = b = disabled;
            edge = withAlpha(border, 0.5);
        }
        // The half-pixel inset makes the outline cover half of the outermost pixels: of the
        // samples in column 0 only those at 0.625 and 0.875 are inside.
        panel(picture, 0.5, top + 0.5, w - 0.5, top + h - 0.5, r, a, b, edge, 1.0);
    }
}

// A tick from the lower left over the bottom to the upper right of a box.
void tick(Picture& picture, double x, double y, double size, uint32_t colour)
{
    // Goes into Segment as the half width, so a box of 14 gives a stroke of 2 and bars 4 pixels
    // thick. The lower limit keeps the tick visible in tiny boxes.
    const double stroke = std::max(1.0, size / 7.0);
    const Segment first{x + size * 0.22, y + size * 0.52, x + size * 0.42, y + size * 0.74, stroke};
    const Segment second{x + size * 0.42, y + size * 0.74, x + size * 0.80, y + size * 0.26, stroke};
    // Both strokes are tested in one shape, so the joint is blended once. Two separate fills would
    // make a translucent tick darker where they overlap.
    fillShape(picture, int32_t(x), int32_t(y), int32_t(x + size + 1), int32_t(y + size + 1),
              [&](double px, double py) { return first(px, py) || second(px, py); },
              [&](double, double) { return colour; });
}

void generateCheckBox(const Element& e, const GeneratorContext& context, Picture& picture)
{
    e.allowAttributes({"WIDTH", "HEIGHT", "BOX", "FILL", "BORDER", "CHECK", "HOVER", "PRESSED", "DISABLED", "STATES",
                       "PRESSEDFRAMES", "HOVERFRAMES", "DISABLEDFRAME"});
    const int32_t w = dimension(e, "WIDTH");
    const int32_t h = dimension(e, "HEIGHT");
    const int32_t box = dimension(e, "BOX");
    // Keeps the vertical offset below from going negative, which would push the box into the frame
    // above.
    if (box > w || box > h) e.fail("BOX must fit the frame");
    const uint32_t fill = e.requiredNumber("FILL");
    const uint32_t border = e.requiredNumber("BORDER");
    const uint32_t check = e.requiredNumber("CHECK");
    const uint32_t hover = e.number("HOVER", border);
    const uint32_t pressed = e.number("PRESSED", fill);
    const uint32_t disabled = e.number("DISABLED", withAlpha(border, 0.5));
    const std::vector<FrameLook> looks = switchFrames(e, context, 2);
    newPicture(e, picture, w, int64_t(h) * int64_t(looks.size()));
    for (size_t f = 0; f < looks.size(); ++f) {
        const FrameLook& look = looks[f];
        // The box sits at the left edge and is centred in height: a box of 13 in a frame of 20
        // starts 3.5 pixels down. The width to its right stays transparent.
        const double top = double(f) * h + (h - box) / 2.0;
        // Disabled wins over hover, and hover over the normal border.
        const uint32_t edge = look.disabled ? disabled : (look.hover ? hover : border);
        const uint32_t inside = look.pressed ? pressed : fill;
        panel(picture, 0.5, top + 0.5, box - 0.5, top + box - 0.5, 2.0, inside, inside, edge, 1.0);
        if (look.state) tick(picture, 0, top, box, look.disabled ? disabled : check);
    }
}

void generateKnob(const Element& e, const GeneratorContext& context, Picture& picture)
{
    e.allowAttributes({"SIZE", "FILL", "FILLBOTTOM", "RING", "POINTER", "TRACK"});
    const int32_t size = dimension(e, "SIZE");
    const uint32_t fill = e.requiredNumber("FILL");
    const uint32_t fillBottom = e.number("FILLBOTTOM", fill);
    const uint32_t ring = e.requiredNumber("RING");
    const uint32_t pointer = e.requiredNumber("POINTER");
    const uint32_t track = e.number("TRACK", 0);
    // The pointer's angle divides by frames - 1, so a single frame would divide by zero.
    if (context.frames < 2) e.fail("a knob strip needs at least 2 frames");
    newPicture(e, picture, size, int64_t(size) * context.frames);
    const double c = size / 2.0;
    const double outer = size / 2.0 - 0.5;
    for (uint32_t f = 0; f < context.frames; ++f) {
        // Angles count clockwise from straight up. The sweep covers 270 degrees evenly from the
        // first frame to the last: with 3 frames the pointer stands at -135, 0 and 135 degrees.
        const double top = double(f) * size;
        // The value's arc from the lowest position to the pointer.
        const double angle = (-135.0 + 270.0 * f / (context.frames - 1)) * kPi / 180.0;
        if (track) {
            fillShape(picture, 0, int32_t(top), size, int32_t(top) + size,
                      [&](double x, double y) {
                          // The swapped arguments and the negated y turn atan2 into the same
                          // clockwise-from-the-top angle as the pointer's. Its jump from 180 to
                          // -180 degrees falls at the bottom, inside the gap the arc leaves open,
                          // so plain comparisons are enough.
                          const double a = std::atan2(x - c, -(y - top - c));
                          return Ring{c, top + c, outer - 2.0, outer}(x, y) && a >= -135.0 * kPi / 180.0 && a <= angle;
                      },
                      [&](double, double) { return track; });
        }
        // Passing the size as radius gives a circle. The disc starts 3 pixels in, because the
        // track takes the band from 0.5 to 2.5 pixels inside the edge. The fill goes on top one
        // pixel further in and leaves the ring as a thin rim.
        fillRoundRect(picture, 3.0, top + 3.0, size - 3.0, top + size - 3.0, size, ring, ring);
        fillRoundRect(picture, 4.0, top + 4.0, size - 4.0, top + size - 4.0, size, fill, fillBottom);
        const double inner = c - 4.0;
        // The hand runs from a quarter of the inner radius to 1.5 pixels short of its end. Cosine
        // is subtracted because y grows downwards.
        const Segment hand{c + std::sin(angle) * inner * 0.25, top + c - std::cos(angle) * inner * 0.25,
                           c + std::sin(angle) * (inner - 1.5), top + c - std::cos(angle) * (inner - 1.5),
                           std::max(1.0, size / 24.0)};
        fillShape(picture, 0, int32_t(top), size, int32_t(top) + size, hand, [&](double, double) { return pointer; });
    }
}

void generateBar(const Element& e, const GeneratorContext& context, Picture& picture)
{
    e.allowAttributes({"WIDTH", "HEIGHT", "BACK", "FILL", "FILLEND", "BORDER", "FULLFIRST"});
    const int32_t w = dimension(e, "WIDTH");
    const int32_t h = dimension(e, "HEIGHT");
    const uint32_t back = e.requiredNumber("BACK");
    const uint32_t fill = e.requiredNumber("FILL");
    const uint32_t fillEnd = e.number("FILLEND", fill);
    const uint32_t border = e.requiredNumber("BORDER");
    // Level meters count their level down from the strip's end: frame 0 is
    // the full bar there.
    const bool fullFirst = e.flag("FULLFIRST", false);
    // The fill length divides by frames - 1, so one frame is not enough.
    if (context.frames < 2) e.fail("a bar strip needs at least 2 frames");
    newPicture(e, picture, w, int64_t(h) * context.frames);
    // Two pixels go at each end, one for the border and one for a gap of BACK colour.
    const double inner = w - 4.0;
    for (uint32_t f = 0; f < context.frames; ++f) {
        const double top = double(f) * h;
        panel(picture, 0, top, w, top + h, 2.0, back, back, border, 1.0);
        // Whole pixels per step, so each frame is one step longer.
        const uint32_t step = fullFirst ? context.frames - 1 - f : f;
        // Rounded to the nearest whole pixel, so the bar's end stays sharp. With an inner width of
        // 10 and 4 frames the lengths are 0, 3, 7 and 10.
        const double filled = std::floor(inner * step / (context.frames - 1) + 0.5);
        // Skips the empty step. It also catches widths of 4 or less, where inner is not positive
        // and must not be divided by in the colour function.
        if (filled > 0) {
            fillShape(picture, 2, int32_t(top) + 2, 2 + int32_t(filled), int32_t(top) + h - 2,
                      RoundRect{2, top + 2, 2 + filled, top + h - 2, 0},
                      [&](double x, double) { return lerpColour(fill, fillEnd, (x - 2) / inner); });
        }
    }
}

void generateSplash(const Element& e, const GeneratorContext&, Picture& picture)
{
    e.allowAttributes({"WIDTH", "HEIGHT", "TOP", "BOTTOM", "GROOVE", "ACCENT"});
    const int32_t w = dimension(e, "WIDTH");
    const int32_t h = dimension(e, "HEIGHT");
    const uint32_t top = e.requiredNumber("TOP");
    const uint32_t bottom = e.requiredNumber("BOTTOM");
    const uint32_t groove = e.requiredNumber("GROOVE");
    const uint32_t accent = e.requiredNumber("ACCENT");
    newPicture(e, picture, w, h);
    fillShape(picture, 0, 0, w, h, [](double, double) { return true; },
              [&](double, double y) { return lerpColour(top, bottom, y / h); });
    // A record half out of the picture on the right: its grooves as thin
    // rings, its label as the accent.
    const double cx = w * 0.86;
    const double cy = h * 0.62;
    const double radius = h * 0.78;
    // Rings run inwards from the rim every 5 pixels and stop at 36 % of the radius. For a height
    // of 300 the radius is 234 and the innermost ring lies at 89. Each is only 0.6 pixels thick,
    // so it comes out as a faint, partly covered line; what lies beyond the picture is clipped by
    // fillShape.
    for (double r = radius; r > radius * 0.36; r -= 5.0)
        fillShape(picture, int32_t(cx - r - 1), int32_t(cy - r - 1), int32_t(cx + r + 2), int32_t(cy + r + 2),
                  Ring{cx, cy, r - 0.6, r}, [&](double, double) { return groove; });
    // The label is a wide ring too, and its inner 6 % stays open as the centre hole.
    fillShape(picture, int32_t(cx - radius * 0.3), int32_t(cy - radius * 0.3), int32_t(cx + radius * 0.3) + 1,
              int32_t(cy + radius * 0.3) + 1, Ring{cx, cy, radius * 0.06, radius * 0.3},
              [&](double, double) { return accent; });
    // The accent line under the title area.
    fillShape(picture, 24, h / 2, w / 2, h / 2 + 3, RoundRect{24, h / 2.0, w / 2.0, h / 2.0 + 2.0, 1.0},
              [&](double x, double) { return lerpColour(accent, withAlpha(accent, 0.0), (x - 24) / (w / 2.0 - 24)); });
}

void generateTextMark(const Element& e, const GeneratorContext& context, Picture& picture)
{
    e.allowAttributes({"WIDTH", "HEIGHT", "TRUETYPE", "SIZE", "TEXT", "COLOUR", "SHADOW"});
    const int32_t w = dimension(e, "WIDTH");
    const int32_t h = dimension(e, "HEIGHT");
    Text text(e, trueTypeFile(e, context), uint32_t(dimension(e, "SIZE")));
    const std::u16string words = wide(e.requiredString("TEXT"));
    const uint32_t colour = e.requiredNumber("COLOUR");
    const uint32_t shadow = e.number("SHADOW", 0);
    newPicture(e, picture, w, h);
    // The shadow has to come first, as the text is blended over it. It sits two pixels right and
    // down, and a colour of 0 leaves it out.
    if (shadow) text.drawCentred(picture, w / 2.0 + 2, h / 2.0 + 2, words, shadow);
    text.drawCentred(picture, w / 2.0, h / 2.0, words, colour);
}

void generateEmblem(const Element& e, const GeneratorContext& context, Picture& picture)
{
    e.allowAttributes({"SIZE", "FILL", "FILLBOTTOM", "RING", "TRUETYPE", "SYMBOL", "SYMBOLSIZE", "SYMBOLCOLOUR"});
    const int32_t size = dimension(e, "SIZE");
    const uint32_t fill = e.requiredNumber("FILL");
    const uint32_t fillBottom = e.number("FILLBOTTOM", fill);
    const uint32_t ring = e.requiredNumber("RING");
    Text text(e, trueTypeFile(e, context), uint32_t(dimension(e, "SYMBOLSIZE")));
    newPicture(e, picture, size, size);
    // Two discs, the second two pixels further in, so that the ring colour remains as a rim of
    // that width.
    fillRoundRect(picture, 1, 1, size - 1, size - 1, size, ring, ring);
    fillRoundRect(picture, 3, 3, size - 3, size - 3, size, fill, fillBottom);
    text.drawCentred(picture, size / 2.0, size / 2.0, wide(e.requiredString("SYMBOL")), e.requiredNumber("SYMBOLCOLOUR"));
}

// A strip of small entry icons, one frame per symbol (SYMBOLS, separated
// by spaces, as many as the picture's FRAMES): each a rounded tile with
// its symbol centred, as the lists and the drag pictures show entries.
void generateIcons(const Element& e, const GeneratorContext& context, Picture& picture)
{
    e.allowAttributes({"SIZE", "FILL", "FILLBOTTOM", "RING", "TRUETYPE", "SYMBOLS", "SYMBOLSIZE", "SYMBOLCOLOUR"});
    const int32_t size = dimension(e, "SIZE");
    const uint32_t fill = e.requiredNumber("FILL");
    const uint32_t fillBottom = e.number("FILLBOTTOM", fill);
    const uint32_t ring = e.requiredNumber("RING");
    const uint32_t colour = e.requiredNumber("SYMBOLCOLOUR");
    Text text(e, trueTypeFile(e, context), uint32_t(dimension(e, "SYMBOLSIZE")));
    std::vector<std::u16string> symbols;
    const std::u16string all = wide(e.requiredString("SYMBOLS"));
    for (size_t start = 0; start <= all.size();) {
        // At the last symbol find returns npos, which min turns into the text's size; start then
        // lands one past the end and stops the loop. Empty pieces are skipped, so "A  BC" gives
        // "A" and "BC", and a symbol may have several characters.
        const size_t end = std::min(all.find(u' ', start), all.size());
        if (end > start) symbols.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    // From here on each frame has its symbol, which the indexing in the drawing loop depends on.
    if (symbols.size() != context.frames)
        e.fail("SYMBOLS names " + std::to_string(symbols.size()) + " icons, the picture declares FRAMES=\""
               + std::to_string(context.frames) + "\"");
    newPicture(e, picture, size, int64_t(size) * context.frames);
    for (uint32_t f = 0; f < context.frames; ++f) {
        const double top = double(f) * size;
        fillRoundRect(picture, 1, top + 1, size - 1, top + size - 1, size / 4.0, ring, ring);
        // One pixel further in with a radius one smaller, so the rim is evenly wide in the corners
        // too: at size 16 the radii are 4 and 3.
        fillRoundRect(picture, 2, top + 2, size - 2, top + size - 2, size / 4.0 - 1.0, fill, fillBottom);
        text.drawCentred(picture, size / 2.0, top + size / 2.0, symbols[f], colour);
    }
}

void generateFolder(const Element& e, const GeneratorContext&, Picture& picture)
{
    e.allowAttributes({"SIZE", "BODY", "BODYBOTTOM", "TAB", "EDGE"});
    const int32_t size = dimension(e, "SIZE");
    const uint32_t body = e.requiredNumber("BODY");
    const uint32_t bodyBottom = e.number("BODYBOTTOM", body);
    const uint32_t tab = e.requiredNumber("TAB");
    const uint32_t edge = e.requiredNumber("EDGE");
    newPicture(e, picture, size, size);
    const double s = size;
    // The tab is drawn before the body, which covers its lower part and its bottom edge: at size
    // 100 the tab spans rows 16 to 34 and the body begins at 26.
    panel(picture, s * 0.06, s * 0.16, s * 0.46, s * 0.34, s * 0.05, tab, tab, edge, 1.0);
    panel(picture, s * 0.06, s * 0.26, s * 0.94, s * 0.86, s * 0.06, body, bodyBottom, edge, 1.0);
}

void generateRecord(const Element& e, const GeneratorContext&, Picture& picture)
{
    e.allowAttributes({"SIZE", "VINYL", "GROOVE", "LABEL", "SHINE"});
    const int32_t size = dimension(e, "SIZE");
    const uint32_t vinyl = e.requiredNumber("VINYL");
    const uint32_t groove = e.requiredNumber("GROOVE");
    const uint32_t label = e.requiredNumber("LABEL");
    const uint32_t shine = e.number("SHINE", 0);
    newPicture(e, picture, size, size);
    const double c = size / 2.0;
    fillRoundRect(picture, 0.5, 0.5, size - 0.5, size - 0.5, size, vinyl, vinyl);
    // The spacing grows with the picture but never drops below 2 pixels, so the grooves of a small
    // record do not merge. At size 96 they lie at 46, 42 and so on down to 22, and end above
    // 20.16, outside the label.
    for (double r = c - 2.0; r > c * 0.42; r -= std::max(2.0, size / 24.0))
        fillShape(picture, 0, 0, size, size, Ring{c, c, r - 0.5, r}, [&](double, double) { return groove; });
    if (shine) {
        // Light caught on the grooves, in two opposite sectors.
        fillShape(picture, 0, 0, size, size,
                  [&](double x, double y) {
                      const double a = std::atan2(y - c, x - c);
                      const double d = std::hypot(x - c, y - c);
                      // With y pointing down, -135 degrees is the upper left and 45 degrees the
                      // lower right. Each sector reaches 0.25 radians, about 14 degrees, to either
                      // side, and the distance limits keep the shine off the label and the rim.
                      return d > c * 0.42 && d < c - 1.0 && (std::fabs(a + kPi * 0.75) < 0.25 || std::fabs(a - kPi * 0.25) < 0.25);
                  },
                  [&](double, double) { return shine; });
    }
    // Drawn last, out to 38 % of the radius. The hole in the middle is left unpainted and shows
    // the vinyl beneath.
    fillShape(picture, 0, 0, size, size, Ring{c, c, std::max(1.0, size / 32.0), c * 0.38},
              [&](double, double) { return label; });
}

// The 256 glyphs of Windows-1252 side by side in one strip, with the marker
// row of a proportional picture font: row 0 holds exactly one mark, at the
// first column of each glyph, and nothing else; the glyphs lie below it.
// Glyph widths are the TrueType advances; control characters and the five
// undefined bytes are blank cells as wide as a space. The glyph rows reach
// down to the lowest descender, which the face's line height can leave out.
void generateGlyphs(const Element& e, const GeneratorContext& context, Picture& picture)
{
    e.allowAttributes({"TRUETYPE", "SIZE", "COLOUR", "MARKER", "MAP"});
    Text text(e, trueTypeFile(e, context), uint32_t(dimension(e, "SIZE")));
    const uint32_t colour = e.requiredNumber("COLOUR");
    const uint32_t marker = e.number("MARKER", 0xFFFF00FF);
    if (marker == 0) e.fail("MARKER must not be 0: a mark is a pixel that is not 0");
    if (context.frames != 1) e.fail("a glyph strip is one frame");
    // MAP gives characters a drawn text of their own, "A=/32 B=/16": a
    // form's caption of letters then shows what the letters stand for (the
    // loop sizes, which a skin names by letter).
    std::array<std::u16string, 256> drawn;
    {
        const std::string map = e.string("MAP");
        size_t at = 0;
        while (at < map.size()) {
            // Items are cut at spaces in the same way as the icon symbols; repeated spaces give
            // empty items, which are passed over.
            const size_t end = std::min(map.find(' ', at), map.size());
            const std::string item = map.substr(at, end - at);
            at = end + 1;
            if (item.empty()) continue;
            // The length is tested first, so that item[1] exists and the text has at least one
            // character. The casts to uint8_t keep bytes above 127 from turning negative where
            // char is signed, and the accepted range makes the character usable as an index into
            // drawn.
            if (item.size() < 3 || item[1] != '=' || uint8_t(item[0]) <= 32 || uint8_t(item[0]) >= 127)
                e.fail("MAP holds items \"c=text\" of a printable ASCII character and its text: \"" + item + "\"");
            std::u16string& slot = drawn[uint8_t(item[0])];
            // A text that is not empty marks a character as taken, which works because no item
            // with an empty text gets this far.
            if (!slot.empty()) e.fail("MAP names \"" + item.substr(0, 1) + "\" twice");
            for (size_t k = 2; k < item.size(); ++k) {
                if (uint8_t(item[k]) <= 32 || uint8_t(item[k]) >= 127)
                    e.fail("MAP's texts are printable ASCII: \"" + item + "\"");
                slot.push_back(char16_t(item[k]));
            }
        }
    }
    // What the first pass learns about a glyph and the second needs: its width in the strip, its
    // rendered coverage and the column in it where the glyph starts. Blank cells stay uninked and
    // have no coverage.
    struct Cell {
        int32_t width = 0;
        Picture coverage;
        int32_t margin = 0;
        bool inked = false;
    };
    std::array<Cell, 256> cells;
    int32_t total = 0;
    int32_t rows = text.lineHeight();
    // The strip's size depends on all glyphs, so this pass measures and renders them, and the
    // pixels are copied only after the picture has been created.
    for (int j = 0; j < 256; ++j) {
        Cell& cell = cells[size_t(j)];
        const char16_t c = windows1252(uint8_t(j));
        // Bytes up to the space, 127 and those windows1252 maps to 0 become blank cells.
        const bool shown = j > 32 && j != 127 && c != 0;
        const std::u16string glyph = drawn[size_t(j)].empty() ? std::u16string(1, c) : drawn[size_t(j)];
        // At least one pixel wide, so that each glyph has a column of its own for its mark. With a
        // width of 0 two marks would fall together and the glyphs after them would be counted
        // wrongly.
        cell.width = std::max(1, !shown                         ? text.advance(u' ')
                                 : drawn[size_t(j)].empty() ? text.advance(c)
                                                            : text.width(glyph));
        total += cell.width;
        if (!shown) continue;
        cell.inked = true;
        text.coverage(glyph, cell.coverage, cell.margin);
        // Looks from the bottom upwards for ink below the rows known so far, and the first inked
        // row found sets the new height. With 16 rows and ink down to row 18, rows becomes 19, and
        // later glyphs are searched only below that. Only the cell's own columns count, since ink
        // outside them is not copied.
        for (int32_t y = cell.coverage.height() - 1; y >= rows; --y) {
            bool ink = false;
            for (int32_t dx = 0; dx < cell.width && !ink; ++dx) ink = (cell.coverage.pixel(cell.margin + dx, y) >> 24) != 0;
            if (ink) {
                rows = y + 1;
                break;
            }
        }
    }
    // One row more than the glyphs need, for the marks in row 0.
    newPicture(e, picture, total, rows + 1);
    int32_t x = 0;
    for (const Cell& cell : cells) {
        // Written directly and not blended, so the pixel holds exactly the marker's value even if
        // its alpha is not full.
        picture.row(0)[x] = marker;
        // Into the glyph's own cell only: a glyph that overhangs its advance
        // is cut, as the strip has no room for it.
        if (cell.inked) {
            for (int32_t y = 0; y < rows && y < cell.coverage.height(); ++y)
                for (int32_t dx = 0; dx < cell.width; ++dx) {
                    const uint32_t a = cell.coverage.pixel(cell.margin + dx, y) >> 24;
                    // The coverage becomes the pixel's alpha and replaces the one in COLOUR, which
                    // has no effect here. Direct writing is enough because no two cells share a
                    // pixel; y + 1 leaves the marker row alone.
                    if (a) picture.row(y + 1)[x + dx] = (a << 24) | (colour & 0xFFFFFF);
                }
        }
        x += cell.width;
    }
}

// One row of the dispatch table: the element name, compared exactly, and the function that draws
// it. All generators share this signature, even those that do not use the context.
struct Generator {
    const char* name;
    void (*generate)(const Element&, const GeneratorContext&, Picture&);
};

// A sheet of marker frames for the waveform displays: frame i is a
// vertical line of colour i at column LINES[i] over the whole height, with
// a downward triangle of HEAD rows on top where HEADS[i] is 1 (cue points,
// loop ends) and none where it is 0 (grid and minute lines, the play line).
void generateMarkers(const Element& e, const GeneratorContext& context, Picture& picture)
{
    e.allowAttributes({"WIDTH", "HEIGHT", "HEAD", "COLOURS", "LINES", "HEADS"});
    const int32_t w = dimension(e, "WIDTH");
    const int32_t h = dimension(e, "HEIGHT");
    const int32_t head = int32_t(e.number("HEAD", 6));
    const std::vector<int32_t> lines = e.numbers("LINES", context.frames);
    const std::vector<int32_t> heads = e.numbers("HEADS", context.frames);
    std::vector<uint32_t> colours;
    const std::string text = e.requiredString("COLOURS");
    for (size_t at = 0; at < text.size();) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\t')) ++at;
        size_t stop = at;
        while (stop < text.size() && text[stop] != ' ' && text[stop] != '\n' && text[stop] != '\t') ++stop;
        // Reached when only white space was left at the end of the text.
        if (stop == at) break;
        char* end = nullptr;
        const std::string word = text.substr(at, stop - at);
        // Base 0 lets the prefix decide, so "0x10", "16" and the octal "020" all mean 16. A word
        // with anything left over after the number is refused through end.
        const unsigned long value = std::strtoul(word.c_str(), &end, 0);
        if (!end || *end != 0 || value > 0xFFFFFFFFul) e.fail("COLOURS holds \"" + word + "\", no colour");
        colours.push_back(uint32_t(value));
        at = stop;
    }
    // The drawing loop indexes all three lists by frame, so they must be equally long before it
    // starts.
    if (colours.size() != context.frames || lines.size() != context.frames || heads.size() != context.frames)
        e.fail("COLOURS, LINES and HEADS need one entry per frame");
    newPicture(e, picture, w, int64_t(h) * context.frames);
    for (uint32_t f = 0; f < context.frames; ++f) {
        const int32_t top = int32_t(f) * h;
        // A column outside the frame is moved to its nearest edge, so the line still shows and
        // stays inside its row range.
        const int32_t x = std::clamp(lines[f], 0, w - 1);
        for (int32_t y = 0; y < h; ++y) over(picture, x, top + y, colours[f], 1.0);
        if (heads[f] == 0 || head <= 0) continue;
        const double cx = x + 0.5;
        // Half the triangle's width at its top, at least 2 pixels. A head of 6 rows starts 4.8
        // pixels to either side of the line, is down to 2.4 after 3 rows and ends in a point at
        // row 6.
        const double half = std::max(2.0, double(head) * 0.8);
        fillShape(picture, 0, top, w, top + head,
                  [&](double px, double py) {
                      const double depth = (py - top) / head;
                      return std::abs(px - cx) <= half * (1.0 - depth);
                  },
                  [&](double, double) { return colours[f]; });
    }
}

// Whether (x, y) lies inside the closed polygon (even-odd rule).
bool insidePolygon(const std::vector<std::pair<double, double>>& corners, double x, double y)
{
    bool inside = false;
    // j trails i by one corner and starts at the last, which closes the polygon. With no corners
    // the loop does not run, so the wrapped start value is never used.
    for (size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
        const auto [xi, yi] = corners[i];
        const auto [xj, yj] = corners[j];
        // Counts the edges crossed on the way from the point to the right; an odd number means
        // inside. The first test holds only if the edge's ends lie on different sides of y, which
        // rules out horizontal edges and so a zero divisor, and it counts a corner shared by two
        // edges passing through y just once.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

// A rating strip: frame f shows f lit stars of FRAMES - 1, the rest unlit,
// each star in a cell of WIDTH x HEIGHT, side by side.
void generateStars(const Element& e, const GeneratorContext& context, Picture& picture)
{
    e.allowAttributes({"WIDTH", "HEIGHT", "LIT", "UNLIT"});
    const int32_t w = dimension(e, "WIDTH");
    const int32_t h = dimension(e, "HEIGHT");
    const uint32_t lit = e.requiredNumber("LIT");
    const uint32_t unlit = e.requiredNumber("UNLIT");
    if (context.frames < 2) e.fail("a rating strip needs FRAMES of 2 or more (none lit, then one more each)");
    const uint32_t stars = context.frames - 1;
    // One cell fewer across than there are frames down: 6 frames give a strip 5 stars wide and 6
    // high.
    newPicture(e, picture, int64_t(w) * stars, int64_t(h) * context.frames);
    const double outer = std::min(w, h) / 2.0 - 0.5, inner = outer * 0.42;
    for (uint32_t f = 0; f < context.frames; ++f)
        for (uint32_t s = 0; s < stars; ++s) {
            // The centre is moved down by 8 % of the radius because a star is taller above its
            // centre than below: the top point reaches the full radius, the lower ones only cos 36
            // degrees, about 0.81 of it.
            const double cx = s * double(w) + w / 2.0, cy = f * double(h) + h / 2.0 + outer * 0.08;
            std::vector<std::pair<double, double>> corners;
            // Ten corners 36 degrees apart, beginning straight up and alternating between points
            // and notches.
            for (int k = 0; k < 10; ++k) {
                const double angle = -kPi / 2.0 + k * kPi / 5.0;
                const double radius = (k % 2) ? inner : outer;
                corners.emplace_back(cx + radius * std::cos(angle), cy + radius * std::sin(angle));
            }
            // In frame 3 stars 0, 1 and 2 are lit; frame 0 lights none.
            const uint32_t colour = s < f ? lit : unlit;
            fillShape(picture, int32_t(s) * w, int32_t(f) * h, int32_t(s + 1) * w, int32_t(f + 1) * h,
                      [&](double x, double y) { return insidePolygon(corners, x, y); },
                      [&](double, double) { return colour; });
        }
}

// Sort arrows, frames of WIDTH x HEIGHT: frame 0 points down (descending),
// frame 1 up (ascending); every further frame f is a narrow up arrow with
// f - 1 short lines stacked beside it (a sort by one of the hidden
// columns, told apart by their count; as many as the height holds).
void generateArrows(const Element& e, const GeneratorContext& context, Picture& picture)
{
    e.allowAttributes({"WIDTH", "HEIGHT", "COLOUR"});
    const int32_t w = dimension(e, "WIDTH");
    const int32_t h = dimension(e, "HEIGHT");
    const uint32_t colour = e.requiredNumber("COLOUR");
    if (context.frames < 2) e.fail("sort arrows need FRAMES of 2 or more (down, up, ...)");
    newPicture(e, picture, w, int64_t(h) * context.frames);
    const auto fill = [&](uint32_t f, std::vector<std::pair<double, double>> corners) {
        // The box is frame f alone, so a shape that reaches further is cut at the frame's border.
        fillShape(picture, 0, int32_t(f) * h, w, int32_t(f + 1) * h,
                  [&](double x, double y) { return insidePolygon(corners, x, y); },
                  [&](double, double) { return colour; });
    };
    for (uint32_t f = 0; f < context.frames; ++f) {
        const double top = f * double(h);
        if (f == 0) {
            fill(f, {{0.5, top + 1.0}, {w - 0.5, top + 1.0}, {w / 2.0, top + h - 1.0}});
        } else if (f == 1) {
            fill(f, {{w / 2.0, top + 1.0}, {w - 0.5, top + h - 1.0}, {0.5, top + h - 1.0}});
        } else {
            // The width kept for the narrow arrow, with the lines to its right; its point is at
            // half of this.
            const double tip = w * 0.45;
            fill(f, {{tip / 2.0, top + 1.0}, {tip, top + h - 1.0}, {0.0, top + h - 1.0}});
            // As many lines as fit at a pitch of two rows, and at least one. A height of 12 holds
            // 5, so the frames from 6 on all look alike there.
            const uint32_t bars = std::min<uint32_t>(f - 1, uint32_t(std::max(h - 1, 2) / 2));
            for (uint32_t bar = 0; bar < bars; ++bar) {
                // Each line is one pixel high with an empty row after it: they start at rows 1, 3,
                // 5 and so on of the frame.
                const double y0 = top + 1.0 + bar * 2.0;
                fill(f, {{tip + 1.0, y0}, {double(w), y0}, {double(w), y0 + 1.0}, {tip + 1.0, y0 + 1.0}});
            }
        }
    }
}

// A slider's step button, four frames of WIDTH x HEIGHT stacked as the
// slider draws them: 0 idle, 1 while the slider is busy with another part
// (dimmed), 2 held (pressed in), 3 under the pointer (the HOVER edge). Each
// is a rounded tile with its SIGN, PLUS (the increment) or MINUS, drawn
// with strokes a seventh of the tile's smaller side.
void generateStep(const Element& e, const GeneratorContext& context, Picture& picture)
{
    e.allowAttributes({"WIDTH", "HEIGHT", "SIGN", "RADIUS", "FILL", "FILLBOTTOM", "BORDER", "HOVER", "PRESSED",
                       "SIGNCOLOUR"});
    const int32_t w = dimension(e, "WIDTH");
    const int32_t h = dimension(e, "HEIGHT");
    const std::string sign = e.requiredString("SIGN");
    if (sign != "PLUS" && sign != "MINUS") e.fail("SIGN is PLUS or MINUS");
    if (context.frames != 4) e.fail("a step button has FRAMES=\"4\" (idle, busy, held, hovered)");
    const double r = e.number("RADIUS", 2);
    const uint32_t fill = e.requiredNumber("FILL");
    const uint32_t fillBottom = e.number("FILLBOTTOM", fill);
    const uint32_t border = e.requiredNumber("BORDER");
    const uint32_t hover = e.number("HOVER", border);
    const uint32_t pressed = e.number("PRESSED", fillBottom);
    const uint32_t ink = e.requiredNumber("SIGNCOLOUR");
    newPicture(e, picture, w, int64_t(h) * 4);
    const double side = std::min(w, h);
    // Rounded to whole pixels for an even stroke. A tile with a shorter side of 15 gets strokes 2
    // thick and an arm of 4, so the sign is 8 long. The arm is never shorter than the stroke.
    const double stroke = std::max(1.0, std::round(side / 7.0));
    const double arm = std::max(stroke, std::floor(side * 0.3));
    for (int32_t f = 0; f < 4; ++f) {
        const double top = double(f) * h;
        uint32_t a = fill, b = fillBottom, edge = border, signColour = ink;
        if (f == 1) {
            // The edge keeps its full colour, and panel lays the dimmed fill over it. With an
            // opaque BORDER the tile thus shifts towards the border colour and does not become
            // see-through.
            a = withAlpha(fill, 0.6);
            b = withAlpha(fillBottom, 0.6);
            signColour = withAlpha(ink, 0.5);
        } else if (f == 2) {
            std::swap(a, b);
            a = lerpColour(a, pressed, 0.5);
        } else if (f == 3) {
            edge = hover;
        }
        panel(picture, 0.5, top + 0.5, w - 0.5, top + h - 0.5, r, a, b, edge, 1.0);
        // The held button's sign moves half a pixel down with the press.
        const double cx = w / 2.0, cy = top + h / 2.0 + (f == 2 ? 0.5 : 0.0);
        const auto bar = [&](double x0, double y0, double x1, double y1) {
            fillShape(picture, 0, int32_t(top), w, int32_t(top) + h,
                      [&](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; },
                      [&](double, double) { return signColour; });
        };
        bar(cx - arm, cy - stroke / 2.0, cx + arm, cy + stroke / 2.0);
        if (sign == "PLUS") bar(cx - stroke / 2.0, cy - arm, cx + stroke / 2.0, cy + arm);
    }
}

// The only place that ties element names to generators, read by both functions below. A new
// generator needs a function with the common signature, defined above this table, and a row here.
constexpr Generator kGenerators[] = {
    {"PANEL", &generatePanel},     {"BUTTON", &generateButton}, {"CHECKBOX", &generateCheckBox},
    {"KNOB", &generateKnob},       {"BAR", &generateBar},       {"SPLASH", &generateSplash},
    {"TEXTMARK", &generateTextMark}, {"EMBLEM", &generateEmblem}, {"FOLDER", &generateFolder},
    {"RECORD", &generateRecord},   {"GLYPHS", &generateGlyphs}, {"ICONS", &generateIcons},
    {"MARKERS", &generateMarkers}, {"STARS", &generateStars},   {"ARROWS", &generateArrows},
    {"STEP", &generateStep},
};

} // namespace

// Searches the same table as generatePicture, so a name accepted here is one that can be drawn.
bool isGenerator(const std::string& elementName)
{
    return std::any_of(std::begin(kGenerators), std::end(kGenerators),
                       [&](const Generator& g) { return elementName == g.name; });
}

void generatePicture(const Element& generator, const GeneratorContext& context, Picture& picture)
{
    for (const Generator& g : kGenerators) {
        if (generator.name != g.name) continue;
        g.generate(generator, context, picture);
        // Returning on the match means that the error after the loop is reached only by names
        // missing from the table.
        return;
    }
    generator.fail("<" + generator.name + "> is no picture generator");
}

// Only the bytes 0x80 to 0x9F need the table; for the rest the byte equals the Unicode code point.
// 0x80 takes entry 0, the euro sign 0x20AC, while 0xE9 stays 0xE9.
char16_t windows1252(uint8_t byte)
{
    // A 0 stands for a byte the code page leaves undefined, and generateGlyphs depends on it to
    // make those cells blank.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    };
    if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80];
    return char16_t(byte);
}

} // namespace ResourceCompiler
