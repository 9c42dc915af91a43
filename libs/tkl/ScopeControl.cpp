/*
 * Draws a buffer of column heights over a background panel, and reads and writes the control's
 * record. setForm resolves the panel and sizes the buffer from the rectangle, so a paint before it
 * draws no values. paint draws the panel first, then lets the draw mode choose among the bar and
 * line routines. These stop at the smaller of buffer size and current width, since the two can
 * differ after attachment.
 */
#include "libs/tkl/ScopeControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/uia/Picture.h"

#include <algorithm>

namespace Hcy::TKL {

namespace {

bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

// What the picture lets one draw into, origin-relative: its clip rectangle
// with clipping on, else the whole picture.
UIA::Rect drawable(const UIA::Picture& picture)
{
    // Coordinates count from the picture's origin: with origin 10 and width 100, columns run from
    // -10 to 89.
    UIA::Rect bounds{-picture.originX(), -picture.originY(), picture.width() - picture.originX(),
                     picture.height() - picture.originY()};
    // With no overlap the rectangle becomes empty, so no pixel passes the test in drawLine.
    if (picture.isClipping() && !bounds.intersect(picture.clipRect())) bounds = UIA::Rect{};
    return bounds;
}

} // namespace

ScopeControl::ScopeControl() { setTypeName(registeredTypeName()); }

ScopeControl::~ScopeControl() { releasePanel(m_background); }

void ScopeControl::setColours(uint32_t first, uint32_t second)
{
    if (first == m_firstColour && second == m_secondColour) return;
    m_firstColour = first;
    m_secondColour = second;
    invalidate();
}

void ScopeControl::setDrawMode(uint32_t mode) { update(m_drawMode, mode); }

void ScopeControl::setForm(Form* form)
{
    Control::setForm(form);
    resolvePanel(m_background);
    const UIA::Rect& rect = getRect();
    // The width is held at 0 or more before the cast, as a negative one would become a huge size.
    // A height of 41 starts each column at 20.
    m_samples.assign(size_t(std::max(rect.width(), 0)), rect.height() / 2);
}

void ScopeControl::detachFromForm()
{
    releasePanel(m_background);
    Control::detachFromForm();
}

// ---- painting -------------------------------------------------------------------

void ScopeControl::paint(UIA::Picture& picture)
{
    const UIA::Rect& rect = getRect();
    {
        // The inner block ends this clip once the panel is drawn, so the samples are drawn without
        // it.
        UIA::PictureClipScope clip(picture, rect);
        m_background.draw(picture, rect, 0, rect);
    }
    // Height 0 must stop here: the clamp in drawLine needs a top row no lower than the bottom row.
    if (m_samples.empty() || rect.height() < 1) return;
    switch (m_drawMode) {
    case DrawBars: drawBars(picture, m_firstColour); break;
    case DrawBarsAndLine:
        drawBars(picture, m_firstColour);
        drawLine(picture, m_secondColour);
        break;
    case DrawCentredBars:
        drawCentredBars(picture, m_firstColour);
        drawLine(picture, m_secondColour);
        break;
    // read keeps whatever mode number a version 4 record holds, so a number without a case is
    // drawn as the plain line.
    default: drawLine(picture, m_firstColour); break;
    }
}

void ScopeControl::drawBars(UIA::Picture& picture, uint32_t colour) const
{
    const UIA::Rect& rect = getRect();
    const int32_t h = rect.height();
    const size_t columns = std::min(m_samples.size(), size_t(std::max(rect.width(), 0)));
    for (size_t i = 0; i < columns; ++i) {
        const int32_t v = std::min(m_samples[i], h - 1);
        // With height 10, value 3 gives 4 pixels ending on the bottom row, and value 12 is cut to
        // 9 and fills the column. Values 0 and -1 draw nothing.
        if (v > 0) picture.drawVLine(rect.left + int32_t(i), rect.bottom - 1 - v, v + 1, colour);
    }
}

void ScopeControl::drawLine(UIA::Picture& picture, uint32_t colour) const
{
    const UIA::Rect& rect = getRect();
    // Values outside the height stay on the edge row: with top 0 and bottom 10, value 12 gives row
    // 0.
    const auto row = [&rect](int32_t v) { return std::clamp(rect.bottom - 1 - v, rect.top, rect.bottom - 1); };
    const UIA::Rect bounds = drawable(picture);
    const size_t columns = std::min(m_samples.size(), size_t(std::max(rect.width(), 0)));
    // Each step joins a column to its right neighbour, so the last column starts no segment.
    for (size_t i = 0; i + 1 < columns; ++i) {
        const int32_t v = m_samples[i];
        if (v == -1) continue;
        const int32_t x = rect.left + int32_t(i);
        const int32_t next = m_samples[i + 1];
        // A value followed by a gap has no segment to its right; without this pixel, a value
        // between two gaps would not show.
        if (next == -1) {
            // blendPixel does not clip.
            const int32_t y = row(v);
            if (x >= bounds.left && x < bounds.right && y >= bounds.top && y < bounds.bottom)
                picture.blendPixel(x, y, colour);
            continue;
        }
        picture.drawLine(x, row(v), x + 1, row(next), colour);
    }
}

void ScopeControl::drawCentredBars(UIA::Picture& picture, uint32_t colour) const
{
    const UIA::Rect& rect = getRect();
    const int32_t h = rect.height();
    const int32_t c = h / 2;
    const size_t columns = std::min(m_samples.size(), size_t(std::max(rect.width(), 0)));
    for (size_t i = 0; i < columns; ++i) {
        const int32_t v = std::min(m_samples[i], h - 1);
        const int32_t x = rect.left + int32_t(i);
        // With height 10 the centre c is 5: value 8 fills rows 1 to 4 from the top, value 2 fills
        // rows 5 to 7, and value 5 draws no bar.
        if (v > c)
            picture.drawVLine(x, rect.bottom - 1 - v, v + c - h + 1, colour);
        else if (v < c)
            picture.drawVLine(x, rect.top + c, c - v, colour);
    }
}

// ---- records --------------------------------------------------------------------

bool ScopeControl::read(GP::Stream& stream)
{
    if (!Control::read(stream)) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (version == 0) return false;
    if (version > kPartVersion)
        GP::reportFatalError("ScopeControl_TKL", __LINE__, "Invalid Scope control resource version!");
    uint32_t first = kDefaultColour;
    uint32_t second = kDefaultColour;
    uint32_t mode = DrawLine;
    if (version >= 2) {
        first = uint32_t(stream.readInt32());
        // Versions 2 and 3 keep this copy; version 4 replaces it below.
        second = first;
    }
    if (version == 3) mode = stream.readInt8() != 0 ? DrawBars : DrawLine;
    if (version == 4) {
        second = uint32_t(stream.readInt32());
        mode = uint32_t(stream.readInt32());
    }
    // The fields wait in locals until this check, so a record cut short before it leaves the
    // scope's colours, mode and panel as they were.
    if (!streamGood(stream)) return false;
    // The panel's reader takes a released panel.
    releasePanel(m_background);
    if (version >= 3) {
        if (!m_background.read(stream)) return false;
    } else {
        // Clears the panel type an earlier read may have set, since these versions store no panel.
        m_background.setType(0);
    }
    m_firstColour = first;
    m_secondColour = second;
    m_drawMode = mode;
    return true;
}

bool ScopeControl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    bool good = stream.writeInt32(int32_t(kPartVersion)) == 4;
    // The write stands left of the && so that it still runs after an earlier one has failed.
    good = stream.writeInt32(int32_t(m_firstColour)) == 4 && good;
    good = stream.writeInt32(int32_t(m_secondColour)) == 4 && good;
    good = stream.writeInt32(int32_t(m_drawMode)) == 4 && good;
    good = m_background.write(stream) && good;
    return good && streamGood(stream);
}

} // namespace Hcy::TKL
