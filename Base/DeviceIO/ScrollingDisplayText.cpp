/*
 * Moves a fixed-width window over a text followed by blanks, and writes texts into report bytes.
 * Changes of text, gap or position end in render, which rebuilds the window from the padded text;
 * tick drives the movement by counting display updates down to the next step.
 */
#include "Base/DeviceIO/ScrollingDisplayText.h"

#include <algorithm>

void ScrollingDisplayText::reset()
{
    m_padded.clear();
    m_window.clear();
    m_scrolling = false;
    m_gap = kDefaultGap;
    m_width = kDefaultWidth;
    m_ticksPerStep = 1;
    m_countdown = 1;
    m_position = 0;
    m_forward = true;
}

bool ScrollingDisplayText::setText(const Hcy::GP::String& text)
{
    // A device can pass the same text on every update without sending the marquee back to its
    // start.
    if (text == m_text) return false;
    m_text = text;
    rebuildPadded();
    m_position = 0;
    render();
    return true;
}

void ScrollingDisplayText::setScrolling(bool on, bool restart)
{
    if (on == m_scrolling) return;
    m_scrolling = on;
    if (restart) {
        m_position = 0;
        // A full count lets the beginning of the text stand for a whole step before it moves.
        m_countdown = m_ticksPerStep;
    }
    render();
}

void ScrollingDisplayText::configure(int32_t width)
{
    if (m_scrolling) {
        m_scrolling = false;
        m_position = 0;
        m_countdown = m_ticksPerStep;
        render();
    }
    // The gap is part of the padded text, so a new gap needs a rebuild before the window is drawn.
    if (m_gap != kConfiguredGap) {
        m_gap = kConfiguredGap;
        rebuildPadded();
        render();
    }
    m_width = width;
    m_ticksPerStep = kConfiguredTicksPerStep;
    m_forward = true;
    render();
}

void ScrollingDisplayText::tick()
{
    if (!m_scrolling || m_width <= 0 || m_ticksPerStep <= 0) return;
    if (m_padded.empty()) {
        m_position = 0;
        render();
        return;
    }
    // With three ticks per step, two calls return here and the third moves the window.
    if (--m_countdown > 0) return;
    m_countdown = m_ticksPerStep;
    // "AB" with a gap of 3 has five positions: forward, 4 is followed by 0; backward, 0 is
    // followed by 4.
    const int32_t n = int32_t(m_padded.size());
    if (m_forward)
        m_position = m_position + 1 >= n ? 0 : m_position + 1;
    else
        m_position = m_position <= 0 ? n - 1 : m_position - 1;
    render();
}

void ScrollingDisplayText::rebuildPadded()
{
    m_padded = m_text;
    m_padded.append(size_t(std::max(m_gap, 0)), u' ');
    // A shorter text may leave the position past its end.
    if (m_position >= int32_t(m_padded.size())) m_position = 0;
}

void ScrollingDisplayText::render()
{
    if (m_ticksPerStep == 0 || m_width <= 0) return;
    // The same storage every time: the window only grows once.
    m_window.assign(size_t(m_width), u' ');
    const size_t n = m_padded.size();
    if (n == 0) return;
    // "AB" with a gap of 3 fills a window of 12 as "AB   AB   AB".
    size_t at = size_t(std::max(m_position, 0)) % n;
    for (int32_t j = 0; j < m_width; ++j) {
        m_window[size_t(j)] = m_padded[at];
        if (++at == n) at = 0;
    }
}

void writeDisplayText(uint8_t* buffer, int32_t length, const Hcy::GP::String& text, bool narrow)
{
    if (!buffer || length <= 0) return;
    if (!narrow) {
        const size_t units = size_t(length) / 2;
        for (size_t i = 0; i < units; ++i) {
            const char16_t unit = i < text.size() ? text[i] : u'\0';
            // Splitting the unit by hand puts the low byte first whatever the byte order of the
            // machine.
            buffer[2 * i] = uint8_t(unit & 0xFF);
            buffer[2 * i + 1] = uint8_t(unit >> 8);
        }
        return;
    }
    // A text without one character below 128 writes nothing at all: a line
    // of question marks would tell the reader less than a blank one.
    const bool anyPlain = std::any_of(text.begin(), text.end(), [](char16_t c) { return c < 128; });
    int32_t out = 0;
    if (anyPlain) {
        for (size_t i = 0; i < text.size() && out < length; ++i) {
            const char16_t c = text[i];
            // A surrogate pair is one character: one "?".
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
                ++i;
            buffer[out++] = c < 128 ? uint8_t(c) : uint8_t('?');
        }
    }
    // Clears stale bytes after the text, or the whole buffer when nothing was written. A text that
    // fills the buffer gets no closing zero.
    std::fill(buffer + out, buffer + length, uint8_t(0));
}
