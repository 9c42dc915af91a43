/*
 * Turns a preset number into a fixed run of property setters on a toolkit slider. The registered
 * application check is asked first, then a switch picks the look: most knobs go through one of two
 * shared helpers that differ in their text panel, most vertical faders through a third, and the
 * remaining looks are spelled out in the switch. Marks tied to the right edge are computed from
 * the slider's width at the time of the call, so the slider needs its final width beforehand. The
 * check is the only state kept between calls.
 */
#include "Base/GUI/Panels/SliderPresets.h"

#include "libs/tkl/SliderControl.h"

#include <atomic>

using Hcy::TKL::Point;
using Hcy::TKL::Rect;
using Hcy::TKL::SliderControl;

namespace {

std::atomic<ApplicationCheck> g_applicationCheck{nullptr};

// Filled by position in the switch: {37, 621, 713} is panel 37, main 621, disabled 713. Reordering
// the fields would still compile and would swap the pictures of the knob presets.
struct KnobLook {
    int32_t panelPicture, mainPicture, disabledPicture;
};

// Knobs with a text panel picture (group K1).
void applyKnobWithPanel(SliderControl& s, const KnobLook& look)
{
    // Read once for the right mark, a 9 x 9 square in the top right corner: a width of 50 gives
    // {41, 0, 50, 9}. A later resize does not move it.
    const int32_t w = s.width();
    s.setTextPanelPicture(look.panelPicture);
    s.setMainPicture(look.mainPicture);
    s.setTextTopMargin(36);
    s.setKnobMode(true);
    s.setDisabledPicture(look.disabledPicture);
    s.setLeftMarkPicture(61);
    s.setRightMarkPicture(60);
    s.setRightMarkRect({w - 9, 0, w, 9});
    s.setLeftMarkRect({0, 0, 9, 9});
    s.setSecondValuePicture(54);
}

// Knobs with a solid text panel (group K2); `own` applies the preset's own
// changes after the shared text panel settings.
template <typename Own>
void applyKnobWithSolidPanel(SliderControl& s, const KnobLook& look, bool secondValue, Own own)
{
    const int32_t w = s.width();
    s.setTextPanelType(Hcy::TKL::TextPanelColour);
    s.setTextPanelColour(1);
    s.setTextTopMargin(30);
    // Runs after the shared text settings so that its values win, and before the pictures, marks
    // and knob mode, which would overwrite anything it set there.
    own(s);
    s.setTextPanelPicture(look.panelPicture);
    s.setMainPicture(look.mainPicture);
    // Without it the slider keeps the second value picture it already had; preset 11 is the one
    // that asks for this.
    if (secondValue)
        s.setSecondValuePicture(640);
    s.setDisabledPicture(look.disabledPicture);
    s.setLeftMarkPicture(61);
    s.setRightMarkPicture(60);
    s.setRightMarkRect({w - 9, 0, w, 9});
    s.setLeftMarkRect({0, 0, 9, 9});
    s.setKnobMode(true);
}

// The three rectangles share a type, so swapped arguments would compile: right mark first, then
// left mark, then track. Orientation and value text are not touched here; the callers turn the
// value text off.
void applyVerticalFader(SliderControl& s, const Rect& rightMark, const Rect& leftMark, const Rect& track)
{
    s.setMainPicture(466);
    s.setKnobMode(false);
    s.setHandleLength(16);
    s.setLeftMarkPicture(68);
    s.setRightMarkPicture(528);
    s.setRightMarkRect(rightMark);
    s.setLeftMarkRect(leftMark);
    s.setFillPicture(77);
    s.setTrackRect(track);
}

} // namespace

void setSliderPresetApplicationCheck(ApplicationCheck check)
{
    g_applicationCheck.store(check, std::memory_order_release);
}

void applySliderPreset(SliderControl* slider, uint32_t preset)
{
    // Copied into a local so that the null test and the call use the same pointer even if the
    // check is taken away in between. The acquire pairs with the release in the setter, so
    // whatever was written before registering is visible to the check.
    const ApplicationCheck applicationExists = g_applicationCheck.load(std::memory_order_acquire);
    if (!applicationExists || !applicationExists() || !slider)
        return;
    SliderControl& s = *slider;
    s.setMarkPopup(true);

    // Stands in for presets that change nothing, because the helper calls its last argument
    // unconditionally.
    auto none = [](SliderControl&) {};
    switch (preset) {
    case 0: applyKnobWithPanel(s, {37, 621, 713}); break;
    case 1: applyKnobWithPanel(s, {37, 467, 51}); break;
    case 5: applyKnobWithPanel(s, {36, 621, 713}); break;
    case 6: applyKnobWithPanel(s, {36, 467, 712}); break;
    case 9: applyKnobWithPanel(s, {36, 620, 713}); break;
    case 10: applyKnobWithPanel(s, {36, 474, 712}); break;
    case 22: applyKnobWithPanel(s, {36, 155, 712}); break;
    case 23: applyKnobWithPanel(s, {37, 621, 713}); break;
    case 24: applyKnobWithPanel(s, {36, 156, 712}); break;

    case 2: applyKnobWithSolidPanel(s, {37, 639, 709}, true, none); break;
    case 3: applyKnobWithSolidPanel(s, {37, 638, 709}, true, none); break;
    case 4:
        // Same as preset 3 except for the margin: the helper sets 30, then this lowers it to 27.
        applyKnobWithSolidPanel(s, {37, 638, 709}, true, [](SliderControl& k) { k.setTextTopMargin(27); });
        break;
    case 7: applyKnobWithSolidPanel(s, {36, 639, 709}, true, none); break;
    case 8: applyKnobWithSolidPanel(s, {36, 638, 709}, true, none); break;
    case 11:
        applyKnobWithSolidPanel(s, {36, 17, 67}, false, [](SliderControl& k) {
            // Replaces the solid panel type the helper has just set.
            k.setTextPanelType(Hcy::TKL::TextPanelNone);
            k.setTextPanelColour(1);
            k.setTextTopMargin(15);
            k.setTextLeftMargin(2);
        });
        break;
    case 12:
        applyKnobWithSolidPanel(s, {0, 24, 7}, true, [](SliderControl& k) {
            k.setTextPanelType(Hcy::TKL::TextPanelNone);
            k.setTextPanelColour(1);
            k.setTextTopMargin(15);
            k.setTextLeftMargin(15);
        });
        break;
    case 28: applyKnobWithSolidPanel(s, {0, 205, 258}, true, none); break;

    case 13:
    case 15:
    case 21:
        s.setValueText(false);
        s.setMainPicture(64);
        s.setKnobMode(false);
        break;
    case 14:
        s.setValueText(false);
        s.setKnobMode(true);
        // No main picture is set, so the offset applies to the one the slider already has.
        s.setMainPictureOffset(Point{15, 5});
        break;
    case 16: {
        // The right mark follows the width while the track stays at 88 to 238, so the track is
        // centred only at a width of 326, with 88 left on either side.
        const int32_t w = s.width();
        s.setValueText(false);
        s.setMainPicture(484);
        s.setKnobMode(false);
        s.setVertical(false);
        s.setHandleLength(77);
        s.setHandleOffset(Point{0, 2});
        s.setLeftMarkPicture(65);
        s.setRightMarkPicture(496);
        s.setRightMarkRect({w - 33, 9, w, 34});
        s.setLeftMarkRect({0, 9, 33, 34});
        s.setFillPicture(79);
        s.setTrackRect({88, 20, 238, 23});
        break;
    }
    case 17:
    case 20:
        s.setValueText(false);
        // The marks are 22 x 22 and meet at x = 24, the left one starting at 2. They begin at y =
        // 133, 8 below the end of the track.
        applyVerticalFader(s, {24, 133, 46, 155}, {2, 133, 24, 155}, {22, 7, 25, 125});
        break;
    case 18:
        s.setValueText(false);
        applyVerticalFader(s, {24, 60, 46, 82}, {2, 60, 24, 82}, {22, 4, 25, 54});
        break;
    case 19:
        // Sets the same properties as applyVerticalFader, with a longer track (3 to 167) that sits
        // one pixel further right.
        s.setValueText(false);
        s.setMainPicture(466);
        s.setKnobMode(false);
        s.setFillPicture(77);
        s.setHandleLength(16);
        s.setTrackRect({23, 3, 26, 167});
        s.setRightMarkRect({24, 169, 46, 191});
        s.setLeftMarkRect({2, 169, 24, 191});
        s.setLeftMarkPicture(68);
        s.setRightMarkPicture(528);
        break;
    case 25:
    case 26:
    case 27:
        s.setValueText(false);
        s.setMainPicture(preset == 25 ? 182 : preset == 26 ? 176 : 107);
        s.setKnobMode(true);
        s.setVertical(false);
        s.setHoverDisabled(true);
        break;
    default:
        break; // numbers above 28 only turn the mark popup on
    }
}
