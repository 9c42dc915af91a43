/*
 * Builds the menu bar and keeps its Layouts submenu in step with the layout manager. build creates
 * the menus and leaves the submenu empty, so it has to run before rebuildLayoutsMenu or a sink
 * call fills or edits it. A rename changes one item's text through layoutChanged, while the other
 * sink calls end in a full rebuild.
 */
#include "Base/App/MainMenu.h"

#include "Base/GUI/Frame/FrameWindow.h"
#include "libs/gp/Localisation.h"
#include "libs/tkl/PopupMenu.h"

namespace {

const Hcy::GP::String& localised(const char* const& english) { return Hcy::GP::applicationName().translate(english); }

// The pieces of the composite labels, each a key of its own.
constexpr const char* kVisit = "&Visit ";
// The spaces at the ends of these pieces belong to the lookup keys and also separate the words
// once the label is joined.
constexpr const char* kOnTheWeb = " on the web";
constexpr const char* kAboutPrefix = "&About ";
constexpr const char* kEllipsis = "...";

} // namespace

MainMenu::MainMenu(SelectedLayout selected) : m_selected(std::move(selected)) {}

MainMenu::~MainMenu() = default;

Hcy::TKL::PopupMenu::Style MainMenu::menuStyle() { return FrameWindow::popupMenuStyle(); }

bool MainMenu::awaitsItsDialog(int32_t command, bool preferencesDialog)
{
    switch (command) {
    case kPreferences:
    case kAudioSetup:
    case kControllerManager: return !preferencesDialog;
    case kSetupWizard: return true;
    default: return false;
    }
}

Hcy::UIA::MenuHandle MainMenu::build()
{
    // Every drawn menu of the program, the main window's among them, takes
    // the program's menu look.
    Hcy::TKL::PopupMenu::setDefaultStyle(menuStyle());
    m_bar.create();

    Hcy::UIA::HPopupMenu file;
    file.createPopup();
    file.insertItem(-1, localised("&Preferences..."), kPreferences);
    file.insertItem(-1, localised("&Audio Setup..."), kAudioSetup);
    file.insertItem(-1, localised("&Controller Manager..."), kControllerManager);
    file.insertSeparator(-1);
    file.insertItem(-1, localised("E&xit"), kExit);
    m_bar.insertPopup(-1, localised("&File"), file);

    // The submenu is a member, unlike the other popups, because it is edited after the build.
    m_layouts.createPopup();
    Hcy::UIA::HPopupMenu view;
    view.createPopup();
    view.insertPopup(-1, localised("&Layouts"), m_layouts);
    view.insertItem(-1, localised("&Fullscreen"), kFullscreen);
    m_bar.insertPopup(-1, localised("&View"), view);

    const Hcy::GP::String product = Hcy::GP::W(kProductTitle);
    Hcy::UIA::HPopupMenu help;
    help.createPopup();
    help.insertItem(-1, localised("Open &Manual..."), kOpenManual);
    help.insertSeparator(-1);
    help.insertItem(-1, localised("&Downloads"), kDownloads);
    help.insertSeparator(-1);
    // The product title goes in untranslated between two localised pieces, giving "&Visit Sorvane
    // 2 on the web" in English.
    help.insertItem(-1, localised(kVisit) + product + localised(kOnTheWeb), kVisitProductSite);
    help.insertItem(-1, localised("&Visit Beatport on the web"), kVisitBeatport);
    help.insertSeparator(-1);
    help.insertItem(-1, localised("Start Setup &Wizard"), kSetupWizard);
    help.insertSeparator(-1);
    help.insertItem(-1, localised(kAboutPrefix) + product + localised(kEllipsis), kAbout);
    m_bar.insertPopup(-1, localised("&Help"), help);
    return m_bar.handle();
}

void MainMenu::rebuildLayoutsMenu(const LayoutManager* layouts)
{
    // With 3 items and 5 layouts, two placeholders are appended at positions 3 and 4 with commands
    // 13104 and 13105.
    const int32_t count = layouts ? layouts->countUserLayouts() : 0;
    while (m_layouts.getItemCount() < count) {
        const int32_t position = m_layouts.getItemCount();
        // A failed insertion leaves the count unchanged, so without the break the loop would not
        // end.
        if (m_layouts.insertItem(-1, kLayoutPlaceholder, kFirstLayout + position) == 0) break;
    }
    while (m_layouts.getItemCount() > count)
        if (!m_layouts.deleteItem(m_layouts.getItemCount() - 1)) break;
    for (int32_t i = 0; i < count; ++i) m_layouts.setItemText(i, layouts->getLayoutName(i));
    renumber();
    // Comes last so that the mark is set on the final items; without a callback no item is
    // checked.
    checkLayout(m_selected ? m_selected() : -1);
}

void MainMenu::renumber()
{
    for (int32_t i = 0; i < m_layouts.getItemCount(); ++i) {
        if (m_layouts.getItemId(i) == kFirstLayout + i) continue;
        // Text and flags are read before the deletion, which would lose them.
        Hcy::GP::String text;
        m_layouts.getItemText(i, text);
        const uint32_t flags = m_layouts.getItemFlags(i);
        m_layouts.deleteItem(i);
        // Inserting at the same position keeps the count and the later positions, so the loop can
        // go on; the mask carries over the check mark alone.
        m_layouts.insertItem(i, text, kFirstLayout + i, flags & Hcy::UIA::MenuItemChecked);
    }
}

void MainMenu::checkLayout(int32_t position)
{
    // Visiting all items also clears the previous mark, and a position outside the menu, such as
    // -1, leaves none.
    for (int32_t i = 0; i < m_layouts.getItemCount(); ++i) m_layouts.checkItem(i, i == position);
}

void MainMenu::layoutChanged(int32_t id, const Hcy::GP::String& name)
{
    // The id serves as the item's position; one outside the submenu is ignored.
    if (id >= 0 && id < m_layouts.getItemCount()) m_layouts.setItemText(id, name);
}

// The count passed in is not used: the rebuild asks the manager itself, and a null manager empties
// the submenu.
void MainMenu::userLayoutCountChanged(int32_t) { rebuildLayoutsMenu(LayoutManager::instance()); }

void MainMenu::layoutAdded(int32_t) { rebuildLayoutsMenu(LayoutManager::instance()); }

void MainMenu::layoutsReloaded() { rebuildLayoutsMenu(LayoutManager::instance()); }
