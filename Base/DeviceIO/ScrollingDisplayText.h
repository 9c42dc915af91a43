#pragma once
// The marquee of a character display too short for its text: a window of
// `width` characters (12 by default) moving over the text and a gap of
// blanks, one step every `ticks per step` display updates of the device.
// The window wraps around the padded text, so a text shorter than the width
// repeats in it after its gap, and it scrolls also when it would fit.
//
// writeDisplayText puts a text into a device's report bytes.
//
// Threads: the device's, on the GUI thread.

#include "libs/gp/String.h"

#include <cstdint>

class ScrollingDisplayText {
public:
    static constexpr int32_t kDefaultGap = 5;
    static constexpr int32_t kDefaultWidth = 12;
    // configure's gap and steps.
    static constexpr int32_t kConfiguredGap = 3;
    static constexpr int32_t kConfiguredTicksPerStep = 3;

    void reset();
    // False when the text is the current one (nothing moves); otherwise the
    // window starts again at the text's beginning.
    bool setText(const Hcy::GP::String& text);
    // Nothing when `on` is the current state; with restart the window goes
    // back to the text's beginning.
    void setScrolling(bool on, bool restart);
    // Scrolling off, a gap of 3, the width, a step every third update,
    // forward.
    void configure(int32_t width);
    // One display update.
    void tick();
    void setForward(bool forward) { m_forward = forward; }
    void rebuildPadded();
    void render();

    const Hcy::GP::String& text() const { return m_text; }
    const Hcy::GP::String& padded() const { return m_padded; }
    // What the display shows: `width` characters.
    const Hcy::GP::String& window() const { return m_window; }
    bool scrolling() const { return m_scrolling; }
    int32_t gap() const { return m_gap; }
    int32_t width() const { return m_width; }
    int32_t ticksPerStep() const { return m_ticksPerStep; }
    int32_t position() const { return m_position; }
    bool forward() const { return m_forward; }

private:
    Hcy::GP::String m_text;
    Hcy::GP::String m_padded;
    Hcy::GP::String m_window;
    bool m_scrolling = false;
    int32_t m_gap = kDefaultGap;
    int32_t m_width = kDefaultWidth;
    int32_t m_ticksPerStep = 1;
    int32_t m_countdown = 1;
    int32_t m_position = 0;
    bool m_forward = true;
};

// The text into `length` bytes of a report. Narrow: one byte a character,
// "?" for every character above 127 (a text with no character below 128
// writes nothing but zeros), zeros after the text. Otherwise UTF-16
// little-endian code units, zeros after the text; with an odd length the
// last byte is left as it was. Longer texts are cut. A negative length
// writes nothing.
void writeDisplayText(uint8_t* buffer, int32_t length, const Hcy::GP::String& text, bool narrow);
