#pragma once
// The footer strip of the main window (the panels' FooterForm): a panel form
// of no behaviour of its own, which the window owns for its whole life and
// gives the skin's background colour when it creates its forms.
//
// GUI thread.

#include "Base/GUI/Panels/SmallForms.h"
