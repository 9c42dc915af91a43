/*
 * Fills the control's rectangle with one ARGB colour and keeps that colour in the control's
 * record. setColour repaints and, when the change turns the control from opaque to see-through or
 * back, marks the form's layer regions stale. read and write use the same field order after the
 * common part: version, then colour.
 */
#include "libs/tkl/ShadeAreaControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/tkl/Form.h"
#include "libs/uia/Picture.h"

namespace Hcy::TKL {

namespace {

bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

} // namespace

ShadeAreaControl::ShadeAreaControl()
{
    setTypeName(registeredTypeName());
    setLayer(kLayer);
}

void ShadeAreaControl::setColour(uint32_t argb)
{
    if (argb == m_colour) return;
    const bool wasTransparent = isTransparent();
    m_colour = argb;
    // What lies behind shows through now, or no longer.
    if (wasTransparent != isTransparent())
        if (Form* parent = form()) parent->markLayerRegionsStale();
    invalidate();
}

void ShadeAreaControl::paint(UIA::Picture& picture)
{
    const UIA::Rect& rect = getRect();
    if (rect.width() > 0 && rect.height() > 0) picture.fillRect(rect.left, rect.top, rect.width(), rect.height(), m_colour);
}

bool ShadeAreaControl::read(GP::Stream& stream)
{
    if (!Control::read(stream)) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (version > kPartVersion)
        GP::reportFatalError("ShadeAreaControl_TKL", __LINE__, "Invalid ShadeArea control resource version!");
    if (version == 0) return false;
    // Read into a local first, so a stream that fails here leaves the old colour in place.
    const uint32_t colour = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    m_colour = colour;
    return true;
}

bool ShadeAreaControl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    bool good = stream.writeInt32(int32_t(kPartVersion)) == 4;
    // Written even when the version failed; good keeps the earlier failure.
    good = stream.writeInt32(int32_t(m_colour)) == 4 && good;
    return good && streamGood(stream);
}

} // namespace Hcy::TKL
