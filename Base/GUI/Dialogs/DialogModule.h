#pragma once
// The dialogs' shared resources: one resource manager (pictures and fonts of
// index 5000) for every dialog, and the seven dialog fonts held from
// initDialogs to exitDialogs.
//
//     initDialogs(&host);     // start-up, once the toolkit is up
//     setDialogFontSize(4);   // the dialog fonts' TrueType face and look
//     exitDialogs();          // exit
//
// Without the module up, dialogs that need resources make their own.
//
// GUI thread.

#include <array>
#include <cstdint>
#include <memory>

namespace Hcy::TKL {
class Font;
class ResourceManager;
} // namespace Hcy::TKL

class DialogHost;

// The dialog fonts, in the order they are loaded and set.
inline constexpr std::array<uint32_t, 7> kDialogFontIds = {5002, 5005, 5004, 5003, 5000, 5001, 5006};
// The index of the dialogs' pictures and fonts.
inline constexpr uint32_t kDialogResourceIndex = 5000;

// Keeps the host (setDialogHost), makes the resource manager and loads the
// fonts. False, with the reason in the log, when the resources cannot be
// opened: no dialog that needs them can be shown then. A font whose
// resource is missing stays unacquired. A resource manager may be given
// (tests watch what is acquired); by default the module makes its own.
bool initDialogs(DialogHost* host, std::unique_ptr<Hcy::TKL::ResourceManager> resources = nullptr);
// Gives the acquired fonts back and takes the resource manager down.
void exitDialogs();
// Every dialog font to the TrueType face `size` at 10 pixels with the
// dialogs' colours (text, selected text, selection background).
void setDialogFontSize(uint32_t size);

// The shared resource manager; null while the module is down.
Hcy::TKL::ResourceManager* dialogResources();
// The font of the id while acquired; null otherwise.
Hcy::TKL::Font* dialogFont(uint32_t fontId);
