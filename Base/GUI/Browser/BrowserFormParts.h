#pragma once
// The browser form's search field, progress area and track editor: the
// form classes the browser's resources name, registered with the others.

// Registers "Sorvane.BrowserSearch", "Sorvane.Browser.Progress" and
// "Sorvane.BrowserPreviewPlayer".
void registerPartClasses();

#include "Base/GUI/Browser/BrowserPreviewPlayer.h"
#include "Base/GUI/Browser/BrowserProgressForm.h"
#include "Base/GUI/Browser/BrowserSearch.h"
#include "Base/GUI/Browser/BrowserTrackEdit.h"
