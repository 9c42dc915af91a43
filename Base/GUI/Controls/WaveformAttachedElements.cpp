/*
 * Draws pictures and labels over a waveform at a column, at a repeating interval, or at each mark
 * a beat source reports. The base class holds one counted use each of a picture and a font, and
 * its drawAt does the drawing for all three kinds. The repeating kinds work out their columns from
 * the control's time scale and call drawAt once per column. Their extents are computed from the
 * current scale on each call, while the single picture's is fixed when the picture is set.
 */
#include "Base/GUI/Controls/WaveformAttachedElements.h"

#include "Base/GUI/Controls/WaveformControl.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/PictureManager.h"
#include "libs/uia/Picture.h"

#include <algorithm>
#include <cmath>

WaveformAttachedPicture::~WaveformAttachedPicture()
{
    releasePicture();
    releaseFont();
    m_pictureManager = nullptr;
    m_fontManager = nullptr;
}

// Gives back a use only when a picture is held; a failed acquire has already been balanced in
// setPicture, so releasing for it again would count one too many.
void WaveformAttachedPicture::releasePicture()
{
    Hcy::UIA::Picture* held = m_picture;
    m_picture = nullptr;
    if (held && m_pictureManager) m_pictureManager->release(m_pictureId);
}

void WaveformAttachedPicture::releaseFont()
{
    Hcy::TKL::Font* held = m_font;
    m_font = nullptr;
    if (held && m_fontManager) m_fontManager->release(m_fontId);
}

bool WaveformAttachedPicture::setPicture(Hcy::TKL::PictureManager* manager, uint32_t pictureId, int32_t frame,
                                         Hcy::UIA::Point offset)
{
    // Must come before the new manager and id are stored, since the release goes to the old
    // manager with the old id.
    releasePicture();
    m_pictureManager = manager;
    m_pictureId = pictureId;
    m_frame = frame;
    m_offset = offset;
    m_extent = {};
    if (manager && pictureId != 0) {
        m_picture = manager->acquire(pictureId);
        // Each acquire counts a use, found or not.
        if (!m_picture) manager->release(pictureId);
    }
    // An offset of -5 with a frame 11 wide gives the extent -5 to 6; without a picture it stays 0
    // to 0, even if a label is set.
    if (m_picture) m_extent = {offset.x, offset.x + m_picture->getFrameWidth()};
    return m_picture != nullptr;
}

bool WaveformAttachedPicture::setLabel(Hcy::TKL::FontManager* manager, uint32_t fontId, Hcy::UIA::Point offset,
                                       const Hcy::GP::String& text)
{
    // As with the picture, the old font has to go back through the old manager and id before both
    // are overwritten.
    releaseFont();
    m_fontManager = manager;
    m_fontId = fontId;
    m_labelOffset = offset;
    m_text = text;
    if (manager && fontId != 0) {
        m_font = manager->acquire(fontId);
        if (!m_font) manager->release(fontId);
    }
    return m_font != nullptr;
}

WaveformExtent WaveformAttachedPicture::extent(const WaveformControl& control) const
{
    (void)control;
    return m_extent;
}

void WaveformAttachedPicture::drawAt(Hcy::UIA::Picture& target, Hcy::UIA::Point origin, int32_t x,
                                     const Hcy::UIA::Rect& bounds) const
{
    if (m_picture) {
        // The height is that of the control's bounds, not of the picture, while the width is the
        // frame's own.
        const Hcy::UIA::Rect dest = Hcy::UIA::rectOfSize(origin.x + x + m_offset.x, origin.y + m_offset.y,
                                                         m_picture->getFrameWidth(), bounds.height());
        target.drawFrameInRect(dest, *m_picture, m_frame);
    }
    if (m_font && !m_text.empty())
        m_font->drawText(target, origin.x + m_labelOffset.x + x, origin.y + m_labelOffset.y, 100, 100, m_text);
}

void WaveformAttachedPicture::draw(const WaveformControl& control, Hcy::UIA::Picture& target,
                                   Hcy::UIA::Point origin, int32_t x, double time, const Hcy::UIA::Rect& bounds) const
{
    (void)control;
    (void)time;
    drawAt(target, origin, x, bounds);
}

// ---- interval ----

bool WaveformAttachedPictureInterval::setInterval(float startOffset, float endOffset, float step)
{
    m_start = startOffset;
    m_end = endOffset;
    m_step = step;
    return true;
}

WaveformExtent WaveformAttachedPictureInterval::extent(const WaveformControl& control) const
{
    const double s = control.secondsPerColumn();
    if (!(s > 0)) return {};
    // Seconds become columns: offsets 0 and 4 at 0.02 seconds per column give 0 to 200. The clamp
    // below comes before the cast because converting a double outside the int32_t range is
    // undefined.
    const double left = std::ceil(m_start / s), right = std::ceil(m_end / s);
    if (!std::isfinite(left) || !std::isfinite(right)) return {};
    return {int32_t(std::clamp(left, -1e9, 1e9)), int32_t(std::clamp(right, -1e9, 1e9))};
}

void WaveformAttachedPictureInterval::draw(const WaveformControl& control, Hcy::UIA::Picture& target,
                                           Hcy::UIA::Point origin, int32_t x, double time,
                                           const Hcy::UIA::Rect& bounds) const
{
    (void)time;
    if (!(m_step > 0)) return;
    const double s = control.secondsPerColumn();
    if (!(s > 0)) return;
    const double step = m_step / s;
    // Written as a negated comparison so that a NaN step is turned away too.
    if (!(step >= 1.0 / 64)) return; // a step below a pixel would loop for nothing
    // Clipping the span to the control's columns keeps the loop to what is on screen, however long
    // the interval is.
    const double a = std::max(x + m_start / s, 0.0);
    const double b = std::min(x + m_end / s, double(bounds.width()));
    // Finds the first repeat at or after a that lies a whole number of steps from x. fmod takes
    // the sign of x - a, so the result can fall before a: with x -130, a 0 and step 50 it gives
    // -30, and one more step gives 20, which is -130 plus three steps.
    double f = a + std::fmod(x - a, step);
    if (f < a) f += step;
    for (; f <= b; f += step) {
        const int32_t column = int32_t(std::lround(f));
        drawAt(target, origin, column, bounds);
    }
}

// ---- transients ----

WaveformExtent WaveformAttachedPictureTransients::extent(const WaveformControl& control) const
{
    const double s = control.secondsPerColumn();
    if (!m_source || !(s > 0)) return {};
    const double right = std::ceil(m_source->beatSourceLengthSeconds() / s);
    return {0, std::isfinite(right) ? int32_t(std::clamp(right, 0.0, 1e9)) : 0};
}

void WaveformAttachedPictureTransients::draw(const WaveformControl& control, Hcy::UIA::Picture& target,
                                             Hcy::UIA::Point origin, int32_t x, double time,
                                             const Hcy::UIA::Rect& bounds) const
{
    (void)x;
    (void)time;
    if (!m_source) return;
    // t is both the search start and the result: the source overwrites it with the mark it found.
    double t = control.visibleStartTime();
    const double end = control.visibleEndTime();
    int32_t guard = 0;
    // The source may return a mark lying exactly at t, so without the advance at the end of the
    // loop the same mark would come back each time. The guard ends the loop after 100000 marks
    // whatever the source answers.
    while (m_source->nextBeatOrTransient(t) && t <= end && guard++ < 100000) {
        const double px = control.timeToPixel(t);
        if (std::isfinite(px)) drawAt(target, origin, int32_t(std::lround(px)), bounds);
        // On past this one's pixel (a mark closer than half a column would
        // draw over the same pixel).
        t += std::max(control.secondsPerColumn() * 0.5, 1e-6);
    }
}
