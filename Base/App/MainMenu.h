#pragma once
// The main window's menu bar: File, View (with the Layouts submenu that
// mirrors the user layouts of the layout manager) and Help, each item
// sending its command id to the application as a menu command.
//
//     "&File"  "&Preferences..." 30001, "&Audio Setup..." 13051,
//              "&Controller Manager..." 13052, -, "E&xit" 30002
//     "&View"  "&Layouts" (one item per user layout, 13101 + position),
//              "&Fullscreen" 13060
//     "&Help"  "Open &Manual..." 13072, -, "&Downloads" 13093, -,
//              "&Visit Sorvane 2 on the web" 13071,
//              "&Visit Beatport on the web" 13074, -,
//              "Start Setup &Wizard" 13092, -, "&About Sorvane 2..." 13073
//
// The application greys, before a menu opens, the items whose work nothing
// in the program does yet (SorvaneApp::commandAvailability): an item never
// does nothing when chosen.
//
// Labels are English texts looked up in the application's localisation
// table (the English text is the key); the composite labels are put
// together from localised pieces and the product title "Sorvane 2".
//
// It observes the layout manager (LayoutMgrSink) on the application's
// behalf: a user layout renamed or given a new id changes only its item's
// text, and a layout added, a deletion and a list read anew rebuild the
// submenu. Every item's command is 13101 + its position, also
// after a removal or an insertion moved the items behind it: the command
// selects the layout of that position, so an item kept at its old command
// would select the neighbour of the layout it names.
//
// GUI thread.

#include "Base/GUI/Layouts/LayoutManager.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/uia/Menu.h"

#include <cstdint>
#include <functional>

class MainMenu : public LayoutMgrSink {
public:
    static constexpr int32_t kPreferences = 30001;
    static constexpr int32_t kAudioSetup = 13051;
    static constexpr int32_t kControllerManager = 13052;
    static constexpr int32_t kExit = 30002;
    static constexpr int32_t kFullscreen = 13060;
    static constexpr int32_t kOpenManual = 13072;
    static constexpr int32_t kDownloads = 13093;
    static constexpr int32_t kVisitProductSite = 13071;
    static constexpr int32_t kVisitBeatport = 13074;
    static constexpr int32_t kSetupWizard = 13092;
    static constexpr int32_t kAbout = 13073;
    static constexpr int32_t kFirstLayout = 13101;
    static constexpr const char16_t* kLayoutPlaceholder = u"Layout";
    static constexpr const char* kProductTitle = "Sorvane 2";

    // The position of the current layout ("Select Layout"); -1 for none.
    using SelectedLayout = std::function<int32_t()>;

    explicit MainMenu(SelectedLayout selected = {});
    // The menus stay in the store: the window that shows the bar owns them.
    ~MainMenu() override;

    // The look of the program's drawn menus: font 54 on light grey, the
    // highlight dark with the font's selected text, black shadow and lines,
    // greyed items mid grey.
    static Hcy::TKL::PopupMenu::Style menuStyle();

    // Whether the item is greyed because the dialog it opens is not built
    // (SorvaneApp::commandAvailability's answer for these): Preferences,
    // Audio Setup and Controller Manager while there is no preferences
    // dialog, Setup Wizard always. False for every other command.
    static bool awaitsItsDialog(int32_t command, bool preferencesDialog);

    // Makes menuStyle the toolkit's default menu look, builds the tree and
    // returns the bar; the Layouts submenu starts empty.
    Hcy::UIA::MenuHandle build();
    Hcy::UIA::MenuHandle bar() const { return m_bar.handle(); }
    const Hcy::UIA::HMenu& layoutsMenu() const { return m_layouts; }

    // Fills the Layouts submenu from the manager (null: no layouts): one item
    // per user layout, placeholders appended or the last items deleted to
    // the count, each item named after its layout, and the item of the
    // selected layout checked.
    void rebuildLayoutsMenu(const LayoutManager* layouts);
    // Checks exactly the item at the position (the value of "Select
    // Layout"); -1 checks none.
    void checkLayout(int32_t position);

    // ---- LayoutMgrSink ----
    void layoutChanged(int32_t id, const Hcy::GP::String& name) override;
    void userLayoutCountChanged(int32_t count) override;
    void layoutAdded(int32_t id) override;
    void layoutsReloaded() override;

private:
    // Items whose command is not 13101 + their position are made anew there,
    // with their text and check mark.
    void renumber();

    SelectedLayout m_selected;
    Hcy::UIA::HMenuBar m_bar;
    Hcy::UIA::HPopupMenu m_layouts;
};
