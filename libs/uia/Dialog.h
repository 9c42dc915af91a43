#pragma once
// A modal dialog: a window of its own that runs in a loop nested in the GUI
// thread's, while its owner window takes no input. The toolkit's dialogs
// (preferences, message boxes, progress) build their content as child
// windows of it.
//
//     Dialog dialog;
//     WindowParams params;
//     params.setTitle(u"Preferences");
//     params.setParent(&mainWindow);
//     dialog.runModal(params); // returns when the dialog has ended
//
// The dialog ends by endDialog, by close (from any thread), by the close
// box when closeFlags allows it (CloseFromFrame, the owner answering
// EventQueryClose) and by Escape or the cancel command when closeFlags
// allows that (CloseByCancel, EventQueryCancelDialog). A dialog hears of
// its creation, destruction, size, focus, capture and size limits, and of
// nothing else: no painting (the server shows the window colour where no
// child window covers it), no mouse and no keys (Escape only cancels).
//
// Sizes and positions go through dialog units, half a pixel's count in each
// direction: pixel sizes come out as given (odd ones one pixel less).
// Without a size a dialog is 100 x 100 units (200 x 200 pixels of client
// area); without a position it is centred on the work area of its owner's
// monitor. A given position is the window's top-left on the screen.
//
// GUI thread, except close.

#include <atomic>
#include <cstdint>

#include "libs/uia/WindowBase.h"
#include "libs/uia/WindowParams.h"

namespace Hcy::UIA {

namespace DETAIL {
class DialogImplX11;
}

// Options of dialogs (WindowParams::styleFlags).
constexpr uint32_t DialogSizable = 0x2;      // a sizing frame
constexpr uint32_t DialogNoCaption = 0x8;    // no title bar
constexpr uint32_t DialogSystemMenu = 0x10;  // the window menu and close box
constexpr uint32_t DialogNoFrame = 0x80;     // neither sizing nor dialog frame

// closeFlags.
constexpr uint32_t DialogCloseFromFrame = 0x1; // the close box may end it
constexpr uint32_t DialogCloseByCancel = 0x2;  // Escape and the cancel command may end it

// The cancel command (EventCommand) a dialog ends by when allowed.
constexpr int32_t CommandCancel = 2;

class Dialog : public WindowBase {
public:
    Dialog() = default;
    // The dialog has ended by then (runModal returns only after that).
    ~Dialog() override;

    // Creates the dialog from the parameters (parent: its owner) and runs
    // it; returns after it has ended (true), or false when it could not be
    // shown (no display, another dialog being made at this moment). With
    // autoDelete the object is deleted when the dialog has ended, before
    // this returns.
    bool runModal(const WindowParams& params);
    // Asks the running dialog to end, closeFlags set back to both: at once
    // on the GUI thread, else by posting the close request and the cancel
    // command to it. False when no dialog runs. Any thread.
    bool close();
    // Ends the running dialog at once.
    void endDialog();

    uint32_t getCloseFlags() const { return m_closeFlags.load(std::memory_order_acquire); }
    void setCloseFlags(uint32_t flags) { m_closeFlags.store(flags, std::memory_order_release); }
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }

    // EventQueryClose: allowed = CloseFromFrame; EventQueryCancelDialog:
    // allowed = CloseByCancel; true for both. False for everything else.
    bool handleEvent(int32_t type, void* event) override;

private:
    friend class DETAIL::DialogImplX11;

    std::atomic<uint32_t> m_closeFlags{DialogCloseFromFrame | DialogCloseByCancel};
    std::atomic<bool> m_running{false};
};

} // namespace Hcy::UIA
