#pragma once
// The keys of a program dialog: Return, Escape, Tab (with Shift) and typed
// characters turned into the dialog's actions. A dialog's form hands its
// key and character events to a key form that the layer above registers
// (the panels' dialog keyboard form, which also knows when the dialog keys
// are switched off, as while a controller mapping learns a key); without
// one registered the dialog decides on its keys itself.
//
// GUI thread.

#include "libs/tkl/Form.h"

#include <memory>

class DialogKeyCallback {
public:
    // Each answers true when it used the key.
    virtual bool onReturn() = 0;
    virtual bool onEscape() = 0;
    virtual bool onTab(bool shift) = 0;
    // The unit typed and a zero.
    virtual bool onCharacter(const char16_t* character) = 0;

protected:
    ~DialogKeyCallback() = default;
};

using DialogKeyFormMaker = std::unique_ptr<Hcy::TKL::Form> (*)(DialogKeyCallback* callback);
// Null unregisters.
void setDialogKeyFormMaker(DialogKeyFormMaker maker);
// The registered maker's form for the callback; null without a maker.
std::unique_ptr<Hcy::TKL::Form> makeDialogKeyForm(DialogKeyCallback* callback);
