/*
 * Ties the browser form to the search field, progress area, preview player and track editor it
 * hosts. Setup hands the parts their engine and context, the form's tick is passed on to the
 * hosted ones, and teardown detaches what would call back. The hosted parts are looked up by type
 * at the moment of use, so one that is missing is skipped. Opening the track editor swaps it in as
 * the main component, and a sink brings the list page back when editing ends.
 */
#include "Base/GUI/Browser/BrowserFormParts.h"

#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/GUI/Browser/BrowserNodeKeys.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/SubFormControl.h"

#include <typeinfo>

void registerPartClasses()
{
    // Each factory makes a fresh form for its class name, so registration has to come before a
    // form is built by that name.
    Hcy::TKL::registerFormClass(BrowserSearch::kClassName, []() -> Hcy::TKL::Form* { return new BrowserSearch; });
    Hcy::TKL::registerFormClass(BrowserProgressForm::kClassName,
                                []() -> Hcy::TKL::Form* { return new BrowserProgressForm; });
    Hcy::TKL::registerFormClass(BrowserPreviewPlayer::kClassName,
                                []() -> Hcy::TKL::Form* { return new BrowserPreviewPlayer; });
}

namespace {

// Asked on every tick: a part hosted as its own class (as it always is)
// is known by one compare of its type, the full cast is left for another.
template <class T>
T* hostedAs(Hcy::TKL::SubFormControl* host)
{
    Hcy::TKL::Form* form = host ? host->hostedForm() : nullptr;
    // Also guards the next line, since typeid on a dereferenced null pointer throws.
    if (!form) return nullptr;
    // The exact type match makes the static cast valid. A class derived from T fails this compare
    // and is found by the dynamic cast, which gives null for an unrelated form.
    if (typeid(*form) == typeid(T)) return static_cast<T*>(form);
    return dynamic_cast<T*>(form);
}

// The editor's end brings the list page back.
class EditorEnd : public BrowserTrackEditSink {
public:
    explicit EditorEnd(BrowserForm& form) : m_form(form) {}
    // Done and cancelled end alike here: both only put the page back.
    void onTrackEditDone() override { m_form.closeTrackEditor(); }
    void onTrackEditCancelled() override { m_form.closeTrackEditor(); }

private:
    BrowserForm& m_form;
};

} // namespace

BrowserSearch* BrowserForm::searchForm() const { return hostedAs<BrowserSearch>(m_search); }

BrowserProgressForm* BrowserForm::progressArea() const { return hostedAs<BrowserProgressForm>(m_progress); }

BrowserPreviewPlayer* BrowserForm::previewPlayerForm() const
{
    return hostedAs<BrowserPreviewPlayer>(m_previewPlayer);
}

bool BrowserForm::previewSelectedEntry(const SmartPtr<ContentEntry>& entry)
{
    // Without a hosted player the base class handles the entry.
    if (BrowserPreviewPlayer* player = previewPlayerForm()) return player->previewEntry(entry);
    return BrowserFormBase::previewSelectedEntry(entry);
}

BrowserTrackEdit* BrowserForm::trackEditor() const { return dynamic_cast<BrowserTrackEdit*>(m_pageTrackEdit.get()); }

void BrowserForm::setupParts()
{
    setupCover();
    if (BrowserSearch* search = searchForm()) {
        // Context first, then the engine, and activation last. The preview player below follows
        // the same order.
        search->setContext(m_browserEngine, this);
        search->attach(engine(), this);
        search->activate();
    }
    if (BrowserProgressForm* progress = progressArea()) {
        progress->attach(engine(), this);
        progress->initControls();
    }
    if (BrowserPreviewPlayer* player = previewPlayerForm()) {
        player->setContext(m_browserEngine, this);
        player->attach(engine(), this, commandHost(), m_engineSinks, m_collection);
        player->activate();
    }
    if (BrowserTrackEdit* editor = trackEditor()) {
        editor->onActivate();
        m_trackEditSink = std::make_unique<EditorEnd>(*this);
        // The editor is given a bare pointer while the form owns the sink, so the sink must live
        // until dropParts() has removed it.
        editor->addSink(m_trackEditSink.get());
        if (m_controlsTrackEdit) m_controlsTrackEdit->setTrackEdit(editor);
    }
}

void BrowserForm::dropParts()
{
    if (BrowserPreviewPlayer* player = previewPlayerForm()) player->detach();
    if (BrowserTrackEdit* editor = trackEditor(); editor && m_trackEditSink) editor->removeSink(m_trackEditSink.get());
    if (m_controlsTrackEdit) m_controlsTrackEdit->setTrackEdit(nullptr);
}

void BrowserForm::tickParts()
{
    if (BrowserSearch* search = searchForm()) search->onTick();
    if (BrowserProgressForm* progress = progressArea()) progress->onTick();
    if (BrowserPreviewPlayer* player = previewPlayerForm()) player->onTick();
    tickCover();
}

bool BrowserForm::openTrackEditor(bool selectedOnly)
{
    BrowserTrackEdit* editor = trackEditor();
    const SmartPtr<ContentList> list = listPage() ? listPage()->list() : SmartPtr<ContentList>();
    if (!editor || !list) return false;
    editor->setContext(engine(), 0);
    // The pages are switched only after the editor has accepted the entries, so a refusal leaves
    // the current page standing.
    if (!editor->editEntries(list, selectedOnly)) return false;
    showMainComponent(editor);
    showSideComponent(m_controlsTrackEdit.get());
    return true;
}

bool BrowserForm::editTracksOf(const SmartPtr<ContentList>& list)
{
    BrowserTrackEdit* editor = trackEditor();
    if (!editor || !list) return false;
    editor->setContext(engine(), 0);
    if (!editor->editEntries(list, false)) return false;
    showMainComponent(editor);
    showSideComponent(m_controlsTrackEdit.get());
    return true;
}

void BrowserForm::closeTrackEditor()
{
    // Does nothing when another page has taken the editor's place, so a late close cannot replace
    // it.
    if (mainComponent() != trackEditor()) return;
    // With no current list, both the main and the side component are cleared instead of showing an
    // empty list page.
    showMainComponent(currentList() ? static_cast<BrowserComponentBase*>(m_pageList.get()) : nullptr);
    showSideComponent(currentList() ? static_cast<BrowserComponentBase*>(m_controlsList.get()) : nullptr);
    if (SorvaneListControl* list = listPage()) list->invalidate();
}

bool BrowserForm::selectCollectionNode() { return selectTreeKey(BrowserNodeKeys::kCollection); }

bool BrowserForm::runApplicationCommand(int32_t number)
{
    switch (number) {
    case BrowserCommands::kAppEditSelected: return openTrackEditor(true);
    case BrowserCommands::kAppEditAll: return openTrackEditor(false);
    default: return BrowserFormBase::runApplicationCommand(number);
    }
}
