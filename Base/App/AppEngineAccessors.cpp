// The engine interface's accessors: members of the application handed out,
// and the questions the application passes on to the object owning the
// answer (the collection, the settings, the recorders, the windowing
// library's keyboard state and cursors, the desktop's opener).

#include "Base/App/SorvaneApp.h"

#include <type_traits>

#include "Base/App/MixRecording.h"
#include "Base/App/StandardLists.h"
#include "Base/Database/ContentList.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/KeyState.h"

// copyCursorSet stores the library's handles directly in the set, so a change of either type stops
// the build here.
static_assert(std::is_same_v<SorvaneApp::CursorSet::value_type, Hcy::UIA::CursorHandle>,
              "the cursor set holds the windowing library's cursor handles");

namespace {

// Looks the list up by name on each call and keeps nothing, so the getters below follow whatever
// manager is current. Without a manager they return an empty pointer, which callers must expect.
SmartPtr<ContentList> standardList(SorvaneApp& app, const char16_t* name)
{
    SmartPtr<ContentCollectionMgr> collection = app.getCollectionMgr();
    if (!collection) return {};
    return collection->getListByName(name);
}

} // namespace

SmartPtr<ContentList> SorvaneApp::getRecordingsList() { return standardList(*this, kRecordingsListName); }

SmartPtr<ContentList> SorvaneApp::getLoopsList() { return standardList(*this, kLoopsListName); }

SmartPtr<ContentList> SorvaneApp::getDynamicTracksList() { return standardList(*this, kDynamicTracksListName); }

SmartPtr<ContentList> SorvaneApp::getDynamicLoopsList() { return standardList(*this, kDynamicLoopsListName); }

// With collectFirst, writeSettingsBeforeSave runs on the store before it is handed out, so a
// caller about to save gets it already updated. A null store is returned as it is.
SettingsStore* SorvaneApp::getSettings(bool collectFirst)
{
    SettingsStore* store = getSettings();
    if (store && collectFirst) writeSettingsBeforeSave(*store);
    return store;
}

// Null as long as there is no m_mixRecording, and the same holds for the broadcast recorder below.
AudioFileRecorder* SorvaneApp::getAudioRecorder() { return m_mixRecording ? &m_mixRecording->recorder() : nullptr; }

BroadcastStorageAudioRecorder* SorvaneApp::getBroadcastRecorder()
{
    return m_mixRecording ? m_mixRecording->broadcast() : nullptr;
}

uint32_t SorvaneApp::getModifierKeys() { return Hcy::UIA::getModifierState(); }

bool SorvaneApp::runProgram(const Hcy::GP::String& target) { return openWithDesktop(Hcy::GP::toUtf8(target)); }

void SorvaneApp::copyCursorSet()
{
    using Hcy::UIA::Cursor;
    // The position in this table is the index in m_cursorSet, so slot 2 is the hand. Reordering it
    // changes which cursor users of the set get.
    static constexpr Cursor kOrder[kCursorSetSize] = {Cursor::Arrow, Cursor::No, Cursor::Hand, Cursor::Cross,
                                                       Cursor::SizeWE};
    for (int32_t i = 0; i < kCursorSetSize; ++i) m_cursorSet[size_t(i)] = Hcy::UIA::standardCursor(kOrder[i]);
}

// The level source is made on first use and kept for as long as the mixer deck stays the same
// object. When the deck differs, a new source replaces the old one, which is destroyed, so callers
// should ask again rather than hold the pointer. Null when the mixer deck is missing or of another
// class.
const FrameLevelSource* SorvaneApp::frameLevels()
{
    auto* deck = dynamic_cast<MixerDeck*>(mixerDeck());
    if (!deck) return nullptr;
    if (!m_frameLevels || &m_frameLevels->deck() != deck) m_frameLevels = std::make_unique<AppFrameLevels>(*deck);
    return m_frameLevels.get();
}
