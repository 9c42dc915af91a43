/*
 * Fills in the record of window creation parameters and manages the one buffer it owns, the title.
 * Each setter stores its value and raises the matching bit in flags, so a reader can tell a given
 * 0 from a field left alone. Copying duplicates the title buffer but only the pointer to the
 * parent window, which the destructor leaves untouched.
 */
#include "libs/uia/WindowParams.h"

#include <algorithm>
#include <string>

namespace Hcy::UIA {

// A null source gives an empty text, and so does units 1, where only the terminator fits. With
// units 4 and the source a, b, high surrogate, low surrogate, the loop copies three units, sees
// the text was cut inside the pair, steps back and returns 2.
size_t copyUtf16Bounded(char16_t* destination, const char16_t* source, size_t units)
{
    if (!destination || units == 0) return 0;
    size_t copied = 0;
    if (source) {
        while (copied + 1 < units && source[copied] != 0) {
            destination[copied] = source[copied];
            ++copied;
        }
        // A high surrogate whose partner was cut off would stand alone.
        const bool cut = source[copied] != 0;
        if (cut && copied > 0 && destination[copied - 1] >= 0xD800 && destination[copied - 1] <= 0xDBFF) --copied;
    }
    destination[copied] = 0;
    return copied;
}

WindowParams::WindowParams() : title(new char16_t[16]()), titleCapacity(16) {}

WindowParams::WindowParams(const WindowParams& other)
    : flags(other.flags), styleFlags(other.styleFlags), left(other.left), top(other.top), right(other.right),
      bottom(other.bottom), title(new char16_t[other.titleCapacity]()), titleCapacity(other.titleCapacity),
      backgroundColour(other.backgroundColour), parent(other.parent)
{
    std::copy_n(other.title, other.titleCapacity, title);
}

WindowParams& WindowParams::operator=(const WindowParams& other)
{
    if (this == &other) return *this;
    // The new buffer is allocated and filled before the old one is deleted, so a failed allocation
    // leaves this object as it was.
    auto* buffer = new char16_t[other.titleCapacity]();
    std::copy_n(other.title, other.titleCapacity, buffer);
    delete[] title;
    title = buffer;
    titleCapacity = other.titleCapacity;
    flags = other.flags;
    styleFlags = other.styleFlags;
    left = other.left;
    top = other.top;
    right = other.right;
    bottom = other.bottom;
    backgroundColour = other.backgroundColour;
    parent = other.parent;
    return *this;
}

WindowParams::~WindowParams() { delete[] title; }

void WindowParams::setTitle(std::u16string_view text)
{
    const size_t needed = text.size() + 1;
    if (titleCapacity < needed) {
        auto* buffer = new char16_t[needed]();
        std::copy_n(title, titleCapacity, buffer);
        buffer[needed - 1] = 0;
        delete[] title;
        title = buffer;
        titleCapacity = uint32_t(needed);
    }
    // The view need not be terminated, and may hold zeros that end the text.
    const std::u16string terminated(text);
    // The bound is the text's own length plus one, which the buffer now holds in either case, so
    // nothing is cut here.
    copyUtf16Bounded(title, terminated.c_str(), needed);
    flags |= WindowParamTitle;
}

void WindowParams::setRect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    setPosition(x, y);
    setSize(width, height);
}

void WindowParams::setSize(int32_t width, int32_t height)
{
    right = left + width;
    bottom = top + height;
    flags |= WindowParamSize;
}

void WindowParams::setPosition(int32_t x, int32_t y)
{
    // The size is taken before left and top change, so a move keeps it: left 10 and right 110
    // moved to x 30 become 30 and 130.
    const int32_t width = right - left, height = bottom - top;
    left = x;
    top = y;
    right = x + width;
    bottom = y + height;
    flags |= WindowParamPosition;
}

void WindowParams::setBackgroundColour(uint32_t colour)
{
    backgroundColour = colour;
    flags |= WindowParamBackground;
}

void WindowParams::setParent(WindowBase* window)
{
    parent = window;
    flags |= WindowParamParent;
}

} // namespace Hcy::UIA
