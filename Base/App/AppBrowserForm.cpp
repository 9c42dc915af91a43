// The browser panel of the main window: made on the window's resources
// with the panel engine as its view of the engine, and the answer to what
// kind of node the browser's tree has selected while it lives.

#include "Base/App/AppDragDrop.h"
#include "Base/App/AppPanelEngine.h"
#include "Base/App/SorvaneApp.h"
#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/GUI/Frame/BrowserTreeSelection.h"
#include "Base/Utils/Log.h"

std::unique_ptr<Hcy::TKL::Form> SorvaneApp::frameCreateBrowserForm(Hcy::TKL::ResourceManager* resources)
{
    if (!m_panelEngine) m_panelEngine = std::make_unique<AppPanelEngine>(*this);
    auto form = std::make_unique<BrowserForm>(static_cast<BrowserEngine*>(m_panelEngine.get()));
    if (!form->build(resources)) {
        writeLog(kLogWarning, u"Main window: the browser's form resource is missing; the browser stays empty");
        return nullptr;
    }
    BrowserForm* browser = form.get();
    // Files and decks dropped on the browser's tree become its entries.
    browser->setDropListSource([this](const Hcy::UIA::DragDropEvent& drag) {
        return playlistFromDrop(this, drag, [this](int32_t deck) -> SmartPtr<ContentEntry> {
            auto* mixer = dynamic_cast<MixerDeck*>(mixerDeck());
            return mixer ? mixer->getDeckTrackEntry(deck) : nullptr;
        });
    });
    setBrowserTreeNodeKindSource([browser] { return browser->tree() ? browser->tree()->getSelectedType() : browser->currentNodeKind(); });
    form->setOnDestroyed([] { setBrowserTreeNodeKindSource({}); });
    return form;
}
