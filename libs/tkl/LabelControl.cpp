/*
 * Keeps a control's rectangle and repainting in step with the text panel it shows. Setters pass
 * their value to the panel, and a change runs through changed(), which lays out and then repaints;
 * the frame index and highlight only repaint. Picture and font are resolved in setForm and
 * released on detaching, on destruction and before a new record is read. read does no layout
 * itself, so a label takes its fitted size when it gets its form.
 */
#include "libs/tkl/LabelControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/Picture.h"

namespace Hcy::TKL {

namespace {

// A stream without storage counts as failed.
bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

} // namespace

uint32_t LabelControl::partVersionFor(uint32_t writingVersion) { return writingVersion == 0x3000000 ? 1 : 2; }

LabelControl::LabelControl()
{
    setTypeName(registeredTypeName());
    initPanel();
}

LabelControl::LabelControl(int32_t pictureFrames, std::string typeName, int32_t key)
    : Control(std::move(typeName), key), m_frames(pictureFrames)
{
    initPanel();
}

// Shared by both constructors, so a label starts with the same layer and panel however it is made.
void LabelControl::initPanel()
{
    setLayer(kLabelLayer);
    m_panel.setType(TextPanelColour);
    m_panel.setColour(kDefaultColour);
}

// The body runs before the panel and the base are destroyed, so both are still whole during the
// release.
LabelControl::~LabelControl() { releaseTextPanel(m_panel); }

void LabelControl::registerType() { registerControlTypeByFunction(&registeredTypeName, &create); }

// ---- what it shows ----------------------------------------------------------------

void LabelControl::relayout()
{
    // fitRect works on a copy, so the new size takes effect only through setRect.
    UIA::Rect rect = getRect();
    m_panel.fitRect(rect);
    setRect(rect);
}

void LabelControl::changed()
{
    // Layout comes first, so the repaint is requested with the new rectangle in place.
    relayout();
    invalidate(0);
}

void LabelControl::setText(const char16_t* text)
{
    // The panel's result decides: unless it is true, there is neither layout nor repaint.
    if (m_panel.setText(text)) changed();
}

void LabelControl::setTextString(const GP::String& text)
{
    if (m_panel.setText(text)) changed();
}

void LabelControl::setFont(uint32_t fontId)
{
    if (setTextFont(m_panel, fontId)) changed();
}

void LabelControl::setAlignment(uint32_t horizontal)
{
    // Compared here, because the panel's alignment setter is not asked whether anything changed.
    if (horizontal == m_panel.horizontalAlignment()) return;
    m_panel.setHorizontalAlignment(horizontal);
    changed();
}

void LabelControl::setVerticalAlignment(uint32_t vertical)
{
    if (vertical == m_panel.verticalAlignment()) return;
    m_panel.setVerticalAlignment(vertical);
    changed();
}

void LabelControl::setPanelType(uint32_t type)
{
    if (m_panel.setType(type)) changed();
}

void LabelControl::setPictureId(uint32_t pictureId)
{
    if (setPanelPicture(m_panel, pictureId)) changed();
}

void LabelControl::setColour(uint32_t argb)
{
    if (m_panel.setColour(argb)) changed();
}

void LabelControl::setPictureObject(UIA::Picture* picture)
{
    // Not compared with the current pointer, since the same object may carry new pixels or a new
    // size.
    m_panel.setPictureObject(picture);
    changed();
}

void LabelControl::setFrameIndex(uint32_t index)
{
    if (index == m_frameIndex) return;
    m_frameIndex = index;
    invalidate(0);
}

void LabelControl::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted) return;
    m_highlighted = highlighted;
    invalidate(0);
}

int32_t LabelControl::getPicture() const
{
    const UIA::Picture* picture = m_panel.picture();
    return picture ? int32_t(picture->effectiveFrameCount()) : m_frames;
}

// ---- Control ----------------------------------------------------------------------

void LabelControl::setForm(Form* form)
{
    // The order matters: resolving needs the form, and the layout needs the resolved picture's
    // size.
    Control::setForm(form);
    resolveTextPanel(m_panel);
    relayout();
}

void LabelControl::detachFromForm()
{
    // Released before the base call, while the label still has its form.
    releaseTextPanel(m_panel);
    // A label the form hands back (removeControl) must not keep pointing at
    // it: the form may be gone before the label's next change.
    Control::detachFromForm();
}

void LabelControl::paint(UIA::Picture& picture)
{
    const UIA::Rect& rect = getRect();
    {
        // The inner block ends this clip before the text is drawn, so drawText runs under the
        // caller's clip.
        UIA::PictureClipScope clip(picture, rect);
        m_panel.draw(picture, rect, int32_t(m_frameIndex), rect);
    }
    m_panel.drawText(picture, rect, nullptr, m_highlighted, 0);
}

bool LabelControl::read(GP::Stream& stream)
{
    if (!Control::read(stream)) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    // The unsigned comparison also rejects negative words: -1 becomes 0xFFFFFFFF.
    if (version > kPartVersion)
        GP::reportFatalError("LabelControl_TKL", __LINE__, "Invalid Label control resource version!");
    // The panel's reader takes a released panel.
    releaseTextPanel(m_panel);
    if (!m_panel.read(stream)) return false;
    uint32_t frame = 0;
    if (version >= 2) frame = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    // Stored only once the stream has proved good, so a failed read keeps the old frame index,
    // though the panel was already released.
    m_frameIndex = frame;
    return true;
}

bool LabelControl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    const uint32_t version = partVersionFor(getResourceWritingVersion());
    bool good = stream.writeInt32(int32_t(version)) == 4;
    // The call stands left of &&, so the panel is written even after a short version write; the
    // result stays false.
    good = m_panel.write(stream) && good;
    if (version >= 2) good = stream.writeInt32(int32_t(m_frameIndex)) == 4 && good;
    return good && streamGood(stream);
}

} // namespace Hcy::TKL
