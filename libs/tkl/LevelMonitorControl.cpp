/*
 * Shows an integer level as one frame of a picture strip, with an optional overlay frame on top.
 * Changes to the level, range, overlay count or picture end in recomputeFrame(), which keeps a
 * ready frame index, so paint() does no arithmetic. Changes of picture or overlay go through
 * recountFrames() first, which also sizes the control to one frame. The picture is held by id and
 * comes from the form's picture manager, so it has to be released while form() still answers.
 */
#include "libs/tkl/LevelMonitorControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/tkl/Form.h"
#include "libs/uia/Picture.h"

#include <algorithm>

namespace Hcy::TKL {

namespace {

bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }
uint32_t readWord(GP::Stream& stream) { return uint32_t(stream.readInt32()); }

} // namespace

// A level count of 0 or less falls back to kDefaultRange, which keeps the divisor in
// recomputeFrame() above zero.
LevelMonitorControl::LevelMonitorControl(int32_t levelCount, std::string typeName, int32_t key)
    : Control(std::move(typeName), key), m_range(levelCount > 0 ? uint32_t(levelCount) : kDefaultRange)
{
}

LevelMonitorControl::LevelMonitorControl(FactoryMade, std::string typeName) { setTypeName(std::move(typeName)); }

LevelMonitorControl::~LevelMonitorControl()
{
    if (form()) m_picture.release(form()->getPictureManager());
}

bool LevelMonitorControl::recomputeFrame()
{
    uint32_t frame = 0;
    if (m_levelFrames > 0) {
        const uint64_t level = m_level > 0 ? uint64_t(m_level) : 0;
        // The product is taken in 64 bits, so a large level cannot overflow. With 10 level frames
        // and a range of 255, level 128 gives 1280 / 255 = frame 5; level 255 gives 10, which is
        // cut to the last frame, 9.
        frame = uint32_t(std::min<uint64_t>(level * m_levelFrames / m_range, m_levelFrames - 1));
    }
    if (frame == m_levelFrame) return false;
    m_levelFrame = frame;
    return true;
}

void LevelMonitorControl::setLevel(int32_t level)
{
    m_level = level;
    if (recomputeFrame()) invalidate();
}

void LevelMonitorControl::setRange(uint32_t range)
{
    if (range == 0 || range == m_range) return;
    m_range = range;
    if (recomputeFrame()) invalidate();
}

void LevelMonitorControl::setOverlayFrames(uint32_t frames)
{
    // Stored as asked and cut to the strip's length by recountFrames() once there is a picture.
    // The repaint is unconditional because the overlay can change while the level frame stays the
    // same.
    m_overlayFrames = frames;
    recountFrames();
    invalidate();
}

void LevelMonitorControl::setPictureId(uint32_t id)
{
    // The same id is skipped only when its picture is loaded or there is no form to load it from;
    // otherwise setting it again retries the load.
    if (id == m_picture.id() && (m_picture.get() || !form())) return;
    m_picture.assign(id, form() ? form()->getPictureManager() : nullptr);
    recountFrames();
    invalidate();
}

void LevelMonitorControl::recountFrames()
{
    const UIA::Picture* picture = m_picture.get();
    if (!picture) {
        // The overlay count is left alone here, so a count set before the picture arrives still
        // applies later.
        m_levelFrames = 0;
    } else {
        const uint32_t frames = picture->effectiveFrameCount();
        // A strip of 12 frames with 2 overlay frames leaves 10 level frames. With 12 or more
        // overlay frames none are left, and the overlay count becomes 12.
        if (m_overlayFrames < frames) {
            m_levelFrames = frames - m_overlayFrames;
        } else {
            m_levelFrames = 0;
            m_overlayFrames = frames;
        }
        UIA::Rect rect = getRect();
        rect.right = rect.left + picture->getFrameWidth();
        rect.bottom = rect.top + picture->getFrameHeight();
        if (!(rect == getRect())) setRect(rect);
    }
    recomputeFrame();
}

bool LevelMonitorControl::isTransparent() const
{
    const UIA::Picture* picture = m_picture.get();
    return !picture || picture->hasAlpha();
}

void LevelMonitorControl::setForm(Form* form)
{
    Control::setForm(form);
    if (!form) return;
    m_picture.acquire(form->getPictureManager());
    recountFrames();
}

void LevelMonitorControl::detachFromForm()
{
    // Has to precede the base call: the picture manager is reached through form().
    if (form()) m_picture.release(form()->getPictureManager());
    m_levelFrames = 0;
    Control::detachFromForm();
}

void LevelMonitorControl::paint(UIA::Picture& target)
{
    const UIA::Picture* picture = m_picture.get();
    if (!picture || !picture->hasPixels()) return;
    const UIA::Rect& rect = getRect();
    UIA::PictureClipScope clip(target, rect);
    if (m_levelFrames != 0) target.drawFrame(rect.left, rect.top, *picture, int32_t(m_levelFrame));
    // The first overlay frame follows the level frames directly, so its index equals their count:
    // 10 level frames are 0 to 9 and the overlay is 10.
    if (m_overlayFrames != 0)
        target.drawFrame(rect.left, rect.top, *picture, int32_t(m_levelFrames));
}

bool LevelMonitorControl::read(GP::Stream& stream)
{
    if (!Control::read(stream)) return false;
    const uint32_t version = readWord(stream);
    if (!streamGood(stream)) return false;
    if (version > kPartVersion)
        GP::reportFatalError("LevelMonitorControl_TKL", __LINE__, "Invalid LevelMonitor control resource version!");
    if (version < 2) return false;
    if (form()) m_picture.release(form()->getPictureManager());
    uint32_t pictureId = 0, range = 0, overlay = 0;
    if (version == 2) {
        uint32_t w[8];
        for (uint32_t& word : w) word = readWord(stream);
        pictureId = w[1];
        overlay = w[5];
        range = w[6];
    } else {
        stream.readInt32();
        pictureId = readWord(stream);
        range = readWord(stream);
        overlay = readWord(stream);
    }
    // A range of 0 would divide the level by zero.
    if (!streamGood(stream) || range == 0) return false;
    // Only the id is stored here; the picture itself is acquired below, and only when there is a
    // form to get it from.
    m_picture.assign(pictureId, nullptr);
    m_range = range;
    m_overlayFrames = overlay;
    if (form()) m_picture.acquire(form()->getPictureManager());
    recountFrames();
    return true;
}

bool LevelMonitorControl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    bool good = stream.writeInt32(int32_t(kPartVersion)) == 4;
    // The write stands before "&& good" so that it still runs after an earlier failure; the other
    // way round it would be skipped.
    good = m_picture.write(stream) && good;
    good = stream.writeInt32(int32_t(m_range)) == 4 && good;
    good = stream.writeInt32(int32_t(m_overlayFrames)) == 4 && good;
    return good && streamGood(stream);
}

} // namespace Hcy::TKL
