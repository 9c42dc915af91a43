#pragma once
// The X11 side of a modal dialog (Dialog.h): a top-level window marked as a
// modal dialog of its owner (transient for it, _NET_WM_STATE_MODAL), run in
// a loop nested in the GUI thread's (waitAndProcessEvents until it ends),
// while the owner window and the windows inside it get no input.
//
// The dialog is described first by a template in dialog units, as the
// window it becomes is measured: the base units are fixed at 8 pixels
// across and 16 down, so a dialog unit is half a pixel's count either way
// and pixel sizes come back as they were given.
//
// The dialog's window passes on only the events a dialog hears of (Dialog.h)
// and only to its Dialog object, never on to the application. A dialog
// cannot be shown, hidden, raised, closed, maximised, minimised or restored
// through the window operations: it ends by its own ways and goes when it
// has ended.
//
// GUI thread, except that requestEnd may come from any thread.

#include <cstdint>
#include <thread>

#include "libs/uia/WindowImplX11.h"
#include "libs/uia/WindowParams.h"

namespace Hcy::UIA::DETAIL {

// Style bits of a dialog template beside WindowStyle's.
namespace DialogTemplateStyle {
constexpr uint32_t Center = 0x0800;     // placed in the middle of the work area
constexpr uint32_t ModalFrame = 0x0080; // a dialog frame (not sizable)
} // namespace DialogTemplateStyle

// Pixels per four horizontal and eight vertical dialog units.
constexpr int32_t kDialogBaseUnitX = 8;
constexpr int32_t kDialogBaseUnitY = 16;
// Units of the title, its terminator included.
constexpr size_t kDialogTitleUnits = 256;

struct DialogTemplate {
    uint32_t style = 0;
    uint32_t exStyle = 0;
    uint16_t controlCount = 0;
    int16_t x = 0, y = 0;               // dialog units
    uint16_t width = 100, height = 100; // dialog units, the client area
    uint16_t menu = 0;
    uint16_t windowClass = 0;
    char16_t title[kDialogTitleUnits] = {};
};

// The template of a dialog's parameters. Style: a title bar (a popup with
// DialogNoCaption) and centring; unless DialogNoFrame a sizing frame
// (DialogSizable) or a dialog frame; the window menu with
// DialogSystemMenu. A given size becomes the client size in units (a
// window size less the frame of the style); a given position, relative to
// `parentClientOrigin` when a parent is given, becomes units and ends the
// centring. The title is cut to 255 units, never ending on the first half
// of a surrogate pair.
DialogTemplate makeDialogTemplate(const WindowParams& params, Point parentClientOrigin);
// The window style a template's style stands for.
uint32_t windowStyleOfTemplate(uint32_t templateStyle);
int32_t dialogUnitsToPixelsX(int32_t units);
int32_t dialogUnitsToPixelsY(int32_t units);

class DialogImplX11 final : public WindowImplX11 {
public:
    explicit DialogImplX11(WindowBase* owner);
    ~DialogImplX11() override;

    // Makes the window from the template, shows it, runs the loop until the
    // dialog ends, destroys the window; then (once nothing runs on it)
    // deletes itself, and the Dialog with autoDelete. False, with nothing
    // made, while another dialog is being made or when the window cannot
    // be made.
    bool runModal(const WindowParams& params) override;
    // At once on the thread that runs the dialog; from another thread the
    // close request and the cancel command are posted to the Dialog.
    void requestEnd();
    // The loop ends after the event it is handling.
    void endDialog();
    const DialogTemplate& dialogTemplate() const { return m_template; }
    // The window the dialog belongs to (transient for), 0 for none.
    uint64_t ownerWindow() const { return m_ownerWindow; }

    // The dialog being made at this moment, or null.
    static DialogImplX11* underConstruction();

    DeviceContext* getDC() override { return nullptr; }
    void releaseDC() override {}
    bool setVisible(bool) override { return false; }
    void bringToTop() override {}
    bool close() override { return false; }
    void maximize() override {}
    void minimize() override {}
    void restore() override {}
    void getRestoredRect(Rect& out, bool) override { out = Rect{}; }
    void setRestoredRect(const Rect&, bool) override {}
    // Only the dialog's events, only to the Dialog.
    bool dispatchEvent(int32_t type, void* event, bool toApplication) override;
    // The close box: ends the dialog when the Dialog allows it.
    void requestClose() override;
    // The posted close request and the cancel command.
    void postedCommand(int32_t type, int32_t value) override;

protected:
    // Escape cancels; every other key stays with the dialog.
    void keyEvent(_XEvent& event) override;
    bool innerWindowsShareFocus() const override { return true; }
    uint64_t transientOwner(WindowBase* parent) override;
    void prepareNativeWindow() override;

private:
    // Escape and the cancel command: ends the dialog when the Dialog allows.
    void cancel();
    // Without a parent: among the program's top-level windows without a
    // parent, top first, the first that is not a popup; else the last
    // popup seen.
    uint64_t searchOwner() const;

    DialogTemplate m_template;
    std::thread::id m_ownerThread;
    uint64_t m_ownerWindow = 0;
    bool m_ended = false;
};

} // namespace Hcy::UIA::DETAIL
