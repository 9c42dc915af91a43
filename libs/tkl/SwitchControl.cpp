/*
 * Turns mouse, timer and capture events into clicks, frames and listener calls for a skinned
 * button. handleEvent arms a press, flips the value, takes the capture and calls tell; finishClick
 * ends that press on the release, on lost capture, or at once when no capture was gained, and
 * abandonPress drops it when the switch is disabled or hidden. currentFrame picks the picture's
 * frame from the value and the pressed and hover counts, using the count kept by recountFrames, so
 * a new picture or frame flag needs a recount before painting. read and write carry the settings
 * but no press state.
 */
#include "libs/tkl/SwitchControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/Localisation.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/tkl/EventPoints.h"
#include "libs/uia/Application.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace Hcy::TKL {

namespace {

bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

bool readFlag(GP::Stream& stream) { return stream.readInt8() != 0; }
bool readWordFlag(GP::Stream& stream) { return stream.readInt32() != 0; }

SwitchControl::LinkOpener& linkOpener()
{
    static SwitchControl::LinkOpener opener;
    return opener;
}

bool openLink(const std::string& link)
{
    // An empty std::function tests false, which is how setLinkOpener with an empty function brings
    // the application module back. With no module either, the result is false.
    if (const SwitchControl::LinkOpener& opener = linkOpener()) return opener(link);
    UIA::AppModule* module = UIA::AppModule::instance();
    return module && module->shellOpen(link.c_str());
}

bool startsWithNoCase(const std::string& text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    // tolower is defined only for unsigned char values and EOF, and a plain char above 0x7F can be
    // negative. Only text is lowered, so prefix must be lower case.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

} // namespace

bool SwitchControl::isOpenableLink(const std::string& link)
{
    size_t schemeLength = 0;
    if (startsWithNoCase(link, "http://"))
        schemeLength = 7;
    else if (startsWithNoCase(link, "https://"))
        schemeLength = 8;
    else
        return false;
    if (link.size() == schemeLength) return false;
    return std::none_of(link.begin(), link.end(), [](char c) {
        // As a signed char, a UTF-8 byte such as 0xC3 would be negative and count as a control
        // character. Unsigned it is 195 and passes, while tab (0x09) and space (0x20) are refused.
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

void SwitchControl::setLinkOpener(LinkOpener opener) { linkOpener() = std::move(opener); }

SwitchControl::SwitchControl(std::string typeName, int32_t key) : Control(std::move(typeName), key) { initDefaults(); }

SwitchControl::SwitchControl(FactoryMade, std::string typeName)
{
    setTypeName(std::move(typeName));
    initDefaults();
}

SwitchControl::~SwitchControl() { releaseTextPanel(m_panel); }

// A new setting must be added to this list by hand or copies lose it. The press state is left at
// its defaults, and m_framesPerState stays 1 until setForm runs updateLayout on the copy.
SwitchControl::SwitchControl(const SwitchControl& other)
    : Control(other), m_hoverFrames(other.m_hoverFrames), m_pressedFrames(other.m_pressedFrames),
      m_disabledFrame(other.m_disabledFrame), m_toggle(other.m_toggle), m_leftButtonOnly(other.m_leftButtonOnly),
      m_doubleClickPresses(other.m_doubleClickPresses), m_silent(other.m_silent), m_link(other.m_link),
      m_mode(other.m_mode), m_repeatDelay(other.m_repeatDelay), m_repeatInterval(other.m_repeatInterval),
      m_offsetX(other.m_offsetX), m_offsetY(other.m_offsetY), m_value(other.m_value),
      m_savedFontId(other.m_savedFontId), m_disabledFontId(other.m_disabledFontId)
{
    // The panel goes through its record: the copy names the same picture
    // and font without holding a use of them.
    GP::MemoryStream record;
    record.memory().allocate(GP::StorageModeReadWrite, 0, 256);
    if (other.m_panel.write(record)) {
        // Writing leaves the position at the record's end, so read would find nothing without
        // this.
        record.memory().seek64(0, GP::SeekFromStart);
        m_panel.read(record);
    }
}

void SwitchControl::initDefaults()
{
    m_panel.setType(TextPanelColour);
    m_panel.setColour(DETAIL::PanelItem::kDefaultColour);
}

// ---- value and state ------------------------------------------------------------

void SwitchControl::setValue(int32_t state) { update(m_value, state); }

void SwitchControl::setMode(uint32_t mode) { update(m_mode, mode); }

void SwitchControl::setToggle(bool on) { update(m_toggle, on); }

void SwitchControl::setLeftButtonOnly(bool on) { update(m_leftButtonOnly, on); }

void SwitchControl::setTextOffsetX(int32_t pixels) { update(m_offsetX, pixels); }

void SwitchControl::setTextOffsetY(int32_t pixels) { update(m_offsetY, pixels); }

void SwitchControl::setPressed(bool pressed)
{
    // Presses are counted, not flagged: after two calls with true, one with false leaves 1 and the
    // switch still looks pressed.
    m_pressedCount = pressed ? m_pressedCount + 1 : std::max(0, m_pressedCount - 1);
    invalidate();
}

// ---- frames, picture and caption --------------------------------------------------

void SwitchControl::setStateFrames(bool hoverFrames)
{
    m_hoverFrames = hoverFrames;
    // currentFrame finds its blocks by multiples of this count, so it is renewed before the
    // repaint.
    recountFrames();
    invalidate();
}

void SwitchControl::setPressedFrames(bool on)
{
    m_pressedFrames = on;
    recountFrames();
    invalidate();
}

void SwitchControl::setDisabledFrame(bool on)
{
    m_disabledFrame = on;
    recountFrames();
    invalidate();
}

void SwitchControl::setPanelType(uint32_t type)
{
    if (m_panel.setType(type)) updateLayout();
    invalidate();
}

void SwitchControl::setPicture(uint32_t pictureId)
{
    if (setPanelPicture(m_panel, pictureId)) updateLayout();
    invalidate();
}

void SwitchControl::setFont(uint32_t fontId)
{
    if (setTextFont(m_panel, fontId)) updateLayout();
    invalidate();
}

void SwitchControl::setHorizontalAlignment(uint32_t alignment)
{
    m_panel.setHorizontalAlignment(alignment);
    invalidate();
}

void SwitchControl::setVerticalAlignment(uint32_t alignment)
{
    m_panel.setVerticalAlignment(alignment);
    invalidate();
}

void SwitchControl::setText(const char16_t* text)
{
    if (!m_panel.setText(text)) return;
    updateLayout();
    invalidate();
}

void SwitchControl::setTextString(const GP::String& text)
{
    // Forms set their captions on every tick: the same text again draws
    // nothing new.
    if (!m_panel.setText(text)) return;
    updateLayout();
    invalidate();
}

void SwitchControl::setLeftMargin(int32_t pixels)
{
    m_panel.setLeftMargin(pixels);
    invalidate();
}

void SwitchControl::setRightMargin(int32_t pixels)
{
    m_panel.setRightMargin(pixels);
    invalidate();
}

void SwitchControl::setTopMargin(int32_t pixels)
{
    m_panel.setTopMargin(pixels);
    invalidate();
}

void SwitchControl::setBottomMargin(int32_t pixels)
{
    m_panel.setBottomMargin(pixels);
    invalidate();
}

// Shares the picture's frames evenly among the plain, pressed and mouse-over blocks in use. With 7
// frames and all three flags on, the last is set aside for the disabled look and 6 / 3 gives 2 per
// state; a remainder is dropped.
void SwitchControl::recountFrames()
{
    const UIA::Picture* picture = m_panel.picture();
    const int32_t frames = picture ? int32_t(picture->effectiveFrameCount()) : 0;
    if (frames < 2) {
        m_framesPerState = 1;
        return;
    }
    const int32_t stateFrames = m_disabledFrame ? frames - 1 : frames;
    const int32_t blocks = 1 + (m_pressedFrames ? 1 : 0) + (m_hoverFrames ? 1 : 0);
    // A picture with fewer frames than its blocks need would give 0 and a
    // negative frame below: each state keeps one frame at least.
    m_framesPerState = std::max(1, stateFrames / blocks);
}

// Tries the looks in order: disabled, pressed, mouse-over, plain. With 7 frames, all flags on and
// 2 frames per state, value 1 shows frame 6 when disabled, 3 when pressed, 5 under the mouse and 1
// otherwise.
int32_t SwitchControl::currentFrame() const
{
    const UIA::Picture* picture = m_panel.picture();
    const int32_t frames = picture ? int32_t(picture->effectiveFrameCount()) : 0;
    if (frames <= 1) return 0;
    if (!isEnabled() && m_disabledFrame) return frames - 1;
    const int32_t f = m_framesPerState;
    const int32_t v = m_value;
    // The upper bound keeps a large value inside its own block: with f = 2, value 5 stays on frame
    // 3 instead of reaching the mouse-over frames.
    if (m_pressedCount > 0 && m_pressedFrames) return std::min(v + f, 2 * f - 1);
    if (m_hoverCount > 0 && m_hoverFrames)
        return m_pressedFrames ? std::min(v + 2 * f, 3 * f - 1) : std::min(v + f, 2 * f - 1);
    return std::min(v, f - 1);
}

void SwitchControl::updateLayout()
{
    if (m_panel.picture()) {
        UIA::Rect rect = getRect();
        m_panel.fitRect(rect);
        setRect(rect);
    }
    recountFrames();
}

// ---- events ---------------------------------------------------------------------

bool SwitchControl::tell(int32_t causeType, void* event)
{
    // The record lives on this stack frame, so listeners may use it only during the call. It takes
    // m_value as it stands, so a flip must come before tell.
    SwitchClickEvent click;
    click.causeType = causeType;
    click.cause = event;
    click.value = m_value;
    return notifyListeners(EventValueChanged, &click);
}

bool SwitchControl::handleEvent(int32_t type, void* event)
{
    const bool handled = Control::handleEvent(type, event);
    if (type == EventCaptureEnded) {
        // The capture went without a release. The null event keeps finishClick from telling a
        // click, but the arming, the pressed look and the repeat tick still end.
        finishClick(0, nullptr);
        cancelTouch(0, nullptr);
        return true;
    }
    if (type == UIA::EventMouseEnter || type == UIA::EventMouseLeave) {
        if (!m_hoverFrames) return true;
        m_hoverCount = type == UIA::EventMouseEnter ? m_hoverCount + 1 : std::max(0, m_hoverCount - 1);
        invalidate();
        return true;
    }
    if (type == UIA::EventTimer) {
        if (m_mode != ModeRepeat) return true;
        // The delay is counted in ticks: with a delay of 2, the first two ticks only count down
        // and the third is the first one told.
        if (m_repeatCountdown > 0)
            --m_repeatCountdown;
        else if (!m_silent)
            tell(type, event);
        return true;
    }
    if (UIA::eventClass(type) == UIA::EventClassMouse && type != UIA::EventMouse) return false;
    if (type != UIA::EventMouse || !event) return handled;

    auto* mouse = static_cast<UIA::MouseEvent*>(event);
    if (m_doubleClickPresses && mouse->action == UIA::MouseDoubleClick) {
        // The second press of a quick pair comes as a double click. A changed copy goes round
        // again as a plain press, leaving the caller's event untouched; the call is virtual, so a
        // subclass's handleEvent sees it too.
        UIA::MouseEvent press = *mouse;
        press.action = UIA::MouseDown;
        return handleEvent(type, &press);
    }
    if (m_mode == ModeRaw) {
        if (m_silent) return false;
        tell(type, event);
        return true;
    }
    bool completeNow = false;
    if (mouse->action == UIA::MouseDown && (mouse->button == UIA::MouseLeft || !m_leftButtonOnly)) {
        m_armed = true;
        if (m_mode == ModeRepeat) {
            m_repeatCountdown = int32_t(m_repeatDelay);
            addTick(0, int32_t(m_repeatInterval));
        }
        const bool captures = m_mode == ModePress || m_mode == ModePressAndRelease || m_mode == ModeRepeat
                           || m_mode == ModeReleaseInside;
        // The flip waits for the release only in ModeReleaseInside with pressed frames. In
        // ModePressAndRelease with pressed frames, 0 becomes 1 here and finishClick turns it back
        // to 0.
        if (m_toggle && (!m_pressedFrames || m_mode != ModeReleaseInside)) m_value = m_value == 0 ? 1 : 0;
        // While the capture is held, a further press begins no second touch and adds nothing to
        // the pressed count, which finishClick lowers just once.
        if ((m_pressedFrames || captures) && !hasMouseCapture()) {
            beginTouch(type, event);
            if (m_pressedFrames) ++m_pressedCount;
            captureMouse();
        }
        if (m_mode != ModeReleaseInside && !m_silent) tell(type, event);
        // Without the capture the release may land elsewhere and go unseen, so the press is
        // finished now with the same event, unless completesWithoutCapture says no.
        completeNow = (m_pressedFrames || captures) && !hasMouseCapture() && completesWithoutCapture();
        invalidate();
        if (!completeNow) return true;
    }
    if (mouse->action == UIA::MouseUp || completeNow) {
        const bool finished = finishClick(type, event);
        cancelTouch(type, event);
        return finished;
    }
    return false;
}

bool SwitchControl::finishClick(int32_t causeType, void* event)
{
    if (!m_armed) return false;
    // Cleared before the capture goes: should releasing it bring EventCaptureEnded back into
    // handleEvent, the nested call finds nothing armed and the value cannot flip twice.
    m_armed = false;
    releaseMouseCapture();
    bool inside = true;
    UIA::Point point;
    if (m_mode == ModeReleaseInside && causeType == UIA::EventMouse && eventPoint(causeType, event, point))
        inside = getRect().contains(point);
    if (m_pressedFrames) {
        // ModePress keeps the flip made on the press. ModeReleaseInside makes its first flip here,
        // 0 to 1, and the other modes undo the one from the press.
        if (m_toggle && inside && m_mode != ModePress) m_value = m_value == 0 ? 1 : 0;
        m_pressedCount = std::max(0, m_pressedCount - 1);
    }
    if (m_mode == ModeRepeat) {
        removeTick(0);
        invalidate();
        return true;
    }
    if (inside && m_mode != ModePress && !m_silent && event) {
        const bool taken = tell(causeType, event);
        // A listener that returns true keeps the link from opening. A silent switch skips the
        // whole branch, so it opens no link either.
        if (m_mode >= ModeLink && !taken) {
            // Modes above the link mode have no link of their own.
            const std::string link = m_mode == ModeLink ? m_link : std::string();
            if (!isOpenableLink(link) || !openLink(link)) {
                const GP::String text = GP::libName().translateText("Problems while starting the Internet browser!");
                GP::showMessageBox(text, GP::MB_SetOk, GP::MB_Ok, GP::MB_IconNone);
            }
        }
    }
    invalidate();
    return true;
}

void SwitchControl::setEnabled(bool on)
{
    // The early return also guards m_savedFontId: disabling twice would otherwise save the
    // disabled font as the caption's own.
    if (on == isEnabled()) return;
    Control::setEnabled(on);
    abandonPress();
    if (m_disabledFontId >= 0) {
        if (!on) {
            m_savedFontId = m_panel.fontId();
            setTextFont(m_panel, uint32_t(m_disabledFontId));
        } else {
            setTextFont(m_panel, m_savedFontId);
        }
    }
    // The control part has asked for the repaint.
}

void SwitchControl::setVisible(bool on)
{
    Control::setVisible(on);
    if (on) return;
    abandonPress();
}

void SwitchControl::abandonPress()
{
    // A press in progress ends here: its repeats stop, the capture goes and
    // the listeners hear its touch end, or they would wait for it forever.
    if (m_armed && m_mode == ModeRepeat) removeTick(0);
    m_pressedCount = 0;
    m_hoverCount = 0;
    // Cleared before the capture is released, so an EventCaptureEnded that follows finds nothing
    // to finish and cannot flip the value. The tick test above needs the flag still set.
    m_armed = false;
    if (hasMouseCapture()) releaseMouseCapture();
    cancelTouch(0, nullptr);
}

void SwitchControl::setForm(Form* form)
{
    Control::setForm(form);
    resolveTextPanel(m_panel);
    updateLayout();
}

void SwitchControl::detachFromForm()
{
    // The panel is given back before the base class lets go of the form. With no picture held, the
    // frame count returns to 1.
    releaseTextPanel(m_panel);
    m_framesPerState = 1;
    Control::detachFromForm();
}

// ---- painting -------------------------------------------------------------------

void SwitchControl::paint(UIA::Picture& picture) { paintSwitch(picture, false); }

void SwitchControl::paintSwitch(UIA::Picture& picture, bool highlighted)
{
    const UIA::Rect& rect = getRect();
    {
        UIA::PictureClipScope clip(picture, rect);
        m_panel.draw(picture, rect, currentFrame(), rect);
    }
    const bool pressed = m_pressedCount > 0;
    const int32_t left = m_panel.leftMargin(), top = m_panel.topMargin();
    const int32_t right = m_panel.rightMargin(), bottom = m_panel.bottomMargin();
    if (pressed) {
        // The margins change only for this one drawText and are put back below. With offsets of 1,
        // margins of 4 become 5 on the left and 3 on the right.
        m_panel.setLeftMargin(left + m_offsetX);
        m_panel.setTopMargin(top + m_offsetY);
        m_panel.setRightMargin(right - m_offsetX);
        m_panel.setBottomMargin(bottom - m_offsetY);
    }
    m_panel.drawText(picture, rect, nullptr, highlighted, 0);
    if (pressed) {
        m_panel.setLeftMargin(left);
        m_panel.setTopMargin(top);
        m_panel.setRightMargin(right);
        m_panel.setBottomMargin(bottom);
    }
}

// ---- records --------------------------------------------------------------------

bool SwitchControl::read(GP::Stream& stream)
{
    if (!Control::read(stream)) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    // Tested before the number is judged, or a cut-off stream could end in the fatal report. A
    // stored -1 is read as unsigned and lies above kPartVersion too.
    if (!streamGood(stream)) return false;
    if (version > kPartVersion)
        GP::reportFatalError("SwitchControl_TKL", __LINE__, "Invalid Switch control resource version!");
    if (version < 5) return false;
    // The panel's reader takes a released panel.
    releaseTextPanel(m_panel);
    if (version >= 9) {
        // The order here must match write. Records of version 9 and 10 leave the offsets as they
        // are.
        if (version >= 11) {
            m_offsetX = stream.readInt32();
            m_offsetY = stream.readInt32();
        }
        if (!m_panel.read(stream)) return false;
        m_value = stream.readInt32();
        m_toggle = readFlag(stream);
        m_hoverFrames = readFlag(stream);
        m_pressedFrames = readFlag(stream);
        m_disabledFrame = readFlag(stream);
        m_leftButtonOnly = readFlag(stream);
        m_mode = uint32_t(stream.readInt32());
        // The interval comes before the delay, the reverse of setRepeat's arguments.
        m_repeatInterval = uint32_t(stream.readInt32());
        m_repeatDelay = uint32_t(stream.readInt32());
        m_doubleClickPresses = readFlag(stream);
        m_link = version >= 10 ? stream.readNarrowString() : std::string();
        return streamGood(stream);
    }
    // Versions 5 to 8 name a picture shown at its own size.
    if (version == 5) stream.readInt32();
    m_value = stream.readInt32();
    const uint32_t pictureId = uint32_t(stream.readInt32());
    if (version == 8) {
        m_toggle = readFlag(stream);
        m_hoverFrames = readFlag(stream);
        m_pressedFrames = readFlag(stream);
        m_disabledFrame = readFlag(stream);
        m_leftButtonOnly = readFlag(stream);
    } else if (version == 7) {
        // Version 7 has 19 bytes between picture id and mode: three words and two single bytes are
        // passed over, five flags kept.
        for (int i = 0; i < 3; ++i) stream.readInt32();
        stream.readInt8();
        m_toggle = readFlag(stream);
        m_hoverFrames = readFlag(stream);
        m_pressedFrames = readFlag(stream);
        m_disabledFrame = readFlag(stream);
        stream.readInt8();
        m_leftButtonOnly = readFlag(stream);
    } else {
        // Versions 5 and 6 store each flag as a whole word: ten words here, five of them passed
        // over.
        for (int i = 0; i < 4; ++i) stream.readInt32();
        m_toggle = readWordFlag(stream);
        m_hoverFrames = readWordFlag(stream);
        m_pressedFrames = readWordFlag(stream);
        m_disabledFrame = readWordFlag(stream);
        stream.readInt32();
        m_leftButtonOnly = readWordFlag(stream);
    }
    m_mode = uint32_t(stream.readInt32());
    m_repeatInterval = uint32_t(stream.readInt32());
    m_repeatDelay = uint32_t(stream.readInt32());
    if (version >= 7) m_doubleClickPresses = readFlag(stream);
    if (!streamGood(stream)) return false;
    m_panel.setType(TextPanelPicture);
    m_panel.setPictureId(pictureId, nullptr);
    return true;
}

bool SwitchControl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    // Each write stands to the left of "&& good", so it still runs after an earlier failure while
    // the result stays false. A change to this order needs a higher kPartVersion and a matching
    // branch in read.
    bool good = stream.writeInt32(int32_t(kPartVersion)) == 4;
    good = stream.writeInt32(m_offsetX) == 4 && good;
    good = stream.writeInt32(m_offsetY) == 4 && good;
    good = m_panel.write(stream) && good;
    good = stream.writeInt32(m_value) == 4 && good;
    for (bool flag : {m_toggle, m_hoverFrames, m_pressedFrames, m_disabledFrame, m_leftButtonOnly})
        good = stream.writeInt8(int8_t(flag ? 1 : 0)) == 1 && good;
    good = stream.writeInt32(int32_t(m_mode)) == 4 && good;
    good = stream.writeInt32(int32_t(m_repeatInterval)) == 4 && good;
    good = stream.writeInt32(int32_t(m_repeatDelay)) == 4 && good;
    good = stream.writeInt8(int8_t(m_doubleClickPresses ? 1 : 0)) == 1 && good;
    // A 4-byte count goes before the text, so a link of 20 characters must report 24.
    good = stream.writeNarrowString(m_link) == 4 + m_link.size() && good;
    return good && streamGood(stream);
}

} // namespace Hcy::TKL
