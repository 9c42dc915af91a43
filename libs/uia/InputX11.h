#pragma once
// What the windows of the display connection share about input: the state
// of the modifier keys and mouse buttons as the last input event left it
// (the KeyStateSource of KeyState.h), which keys are held (so that an
// auto-repeated press is told from a first one), the input method that
// turns key presses into text (dead keys and compose sequences included),
// the double clicks made of two presses, and the window that holds the
// mouse capture.
//
// X has no auto-repeat flag: the connection asks the server for detectable
// auto-repeat (repeats come as presses without releases between them);
// where the server cannot, a release followed at once by a press of the
// same key at the same time is a repeat, and the release is dropped.
//
// Without an input method (none can be opened, or tests forbid it) text
// comes from the key's symbol alone (XLookupString).
//
// GUI thread only, except the KeyStateSource, which any thread may read.

#include <cstdint>
#include <string>

struct _XDisplay;
struct _XIC;
union _XEvent;

namespace Hcy::UIA::DETAIL {

class WindowImplBaseX11;

// Started by the display connection when it opens, stopped before it
// closes (the windows, and with them their input contexts, are gone by
// then).
void startInputX11(_XDisplay* display);
void stopInputX11();

// The keyboard map changed: which modifier bits Alt, Super and Num Lock
// are is read again.
void refreshInputMasksX11();

// Tests: whether an input method may be opened (the next start obeys).
void setInputMethodAllowedX11(bool allowed);
// Whether the connection has an input method.
bool hasInputMethodX11();

// An input event (key, button, motion, crossing) arrived: its state, with
// the change the event itself makes (a Shift press holds Shift, a button
// release lets the button go), becomes the state getModifierState and
// getMouseButtonState report.
void noteInputEventX11(const _XEvent& event);
// Whether Num Lock is on in an event's state.
bool isNumLockOnX11(unsigned int state);

// A key press: true when the key was not held already (a first press).
bool noteKeyPressX11(unsigned int keycode);
// A key release: false when it is half of an auto-repeat the server could
// not mark (the press that follows it is a repeat, and the release is no
// release at all).
bool noteKeyReleaseX11(const _XEvent& event);
// Tests: asks the server for detectable auto-repeat (on by default) or
// not; where it is off, repeats are told by their release's time.
void useDetectableAutoRepeatX11(bool use);
// The focus moved: what was held is no longer known.
void forgetHeldKeysX11();

// ---- text ----------------------------------------------------------------------
// The input context of a window (made on first use; null without an input
// method). Its focus follows the window's keyboard focus.
_XIC* createInputContextX11(uint64_t window);
void destroyInputContextX11(_XIC* context);
void setInputContextFocusX11(_XIC* context, bool focused);
// The input method's turn at an event: true when it took the event (a dead
// key waiting for its letter, a key an input method server handles itself;
// it may send the key back later). False without an input method.
bool filterEventX11(_XEvent& event);
// The text a key press types (UTF-16; empty for keys without text).
std::u16string lookupTextX11(_XEvent& event, _XIC* context);

// ---- mouse ---------------------------------------------------------------------
// Whether a button press completes a double click: the same button pressed
// in the same window less than 500 ms (server time) and at most 4 pixels
// from the first press. A double click starts a new pair.
bool isDoubleClickX11(uint64_t window, unsigned int button, unsigned long time, int x, int y);

// The window that holds the mouse capture, or null.
WindowImplBaseX11* captureHolderX11();
void setCaptureHolderX11(WindowImplBaseX11* impl);

} // namespace Hcy::UIA::DETAIL
