#pragma once
// How the collection reaches the application through the engine pointer its
// entries, collections and managers carry (IAppBase, which sits above this
// library). The application registers the functions once at start-up
// (registerApplicationHooks); until then, and for a null engine, the
// collection works as if the application offered nothing: no settings store,
// so every setting the collection reads counts as absent, and no main
// collection manager, so every collection takes its tracks' flags from its
// own copies.

#include <cstdint>

#include "Base/Utils/SmartPtr.h"

class IAppBase;
class SettingsStore;
namespace Hcy::GP {
class FileName;
class FileTypeGroup;
}
class ContentCollectionMgr;
class Scheduler;
class CallbackSink;

struct CollectionEngineHooks {
    // The engine's settings store, or null.
    SettingsStore* (*getSettings)(IAppBase* engine) = nullptr;
    // The engine's current (main) collection manager, counted; null when
    // there is none.
    SmartPtr<ContentCollectionMgr> (*getCollectionMgr)(IAppBase* engine) = nullptr;
    // The engine's group of playable and importable audio file types, or
    // null.
    const Hcy::GP::FileTypeGroup* (*getFileTypes)(IAppBase* engine) = nullptr;
    // The engine's job scheduler, or null.
    Scheduler* (*getScheduler)(IAppBase* engine) = nullptr;
    // The program's product name (written into the collection file's head),
    // or null.
    const char16_t* (*getProductName)() = nullptr;
    // Whether a player, deck or recorder holds the entry with the id now.
    bool (*isEntryInUse)(IAppBase* engine, uint32_t entryId) = nullptr;
    // False while the entry with the id is the target of the running file
    // recording.
    bool (*isEntryNotRecording)(IAppBase* engine, uint32_t entryId) = nullptr;
    // The engine's observer list of settings rounds (IAppBaseSink entries),
    // or null.
    CallbackSink* (*getAppBaseSinks)(IAppBase* engine) = nullptr;
    // A folder (with its sub-folders when recursive) is about to be entered
    // into the collection: the engine may put its files in order first.
    void (*beforeFolderImport)(IAppBase* engine, const Hcy::GP::FileName& folder, bool recursive) = nullptr;
    // The asynchronous event id of the browser's tree (the target of the
    // library imports' completion commands), or 0 while there is none.
    uint32_t (*getBrowserTreeAsyncId)(IAppBase* engine) = nullptr;
    // GUI thread: the browser refreshes its favourite slots and view state.
    void (*refreshBrowserFavourites)(IAppBase* engine) = nullptr;
};

// Replaces the registered functions; any thread, before the collection is
// used (the functions themselves are swapped atomically one by one).
void setCollectionEngineHooks(const CollectionEngineHooks& hooks);

// The engine's settings store; null for a null engine or before the
// application registered its hooks.
SettingsStore* engineSettings(IAppBase* engine);

// The engine's main collection manager; null for a null engine, before the
// application registered its hooks or while it has no manager.
SmartPtr<ContentCollectionMgr> engineCollectionMgr(IAppBase* engine);

// The engine's importable audio file types (what folder imports take); null
// for a null engine, before the application registered its hooks or while
// it has registered no types.
const Hcy::GP::FileTypeGroup* engineFileTypes(IAppBase* engine);
// The engine's job scheduler; null for a null engine, before the application
// registered its hooks or while it has no scheduler: nothing can be queued.
Scheduler* engineScheduler(IAppBase* engine);

// Whether the engine's players, decks or recorder hold the entry now; false
// for a null engine or before the application registered its hooks.
bool engineEntryInUse(IAppBase* engine, uint32_t entryId);
// False while the entry is the engine's recording target; true for a null
// engine or before the application registered its hooks (nothing records).
bool engineEntryNotRecording(IAppBase* engine, uint32_t entryId);
// The engine's observer list of settings rounds; null for a null engine,
// before the application registered its hooks or while it keeps none.
CallbackSink* engineAppBaseSinks(IAppBase* engine);

// Tells the engine that the folder is about to be imported; nothing for a
// null engine or before the application registered its hooks.
void engineBeforeFolderImport(IAppBase* engine, const Hcy::GP::FileName& folder, bool recursive);

// The browser tree's asynchronous event id; 0 (an id no target has) for a
// null engine, before the application registered its hooks or while the
// browser has no tree.
uint32_t engineBrowserTreeAsyncId(IAppBase* engine);
// GUI thread: the browser's favourites refresh; nothing for a null engine or
// before the application registered its hooks.
void engineRefreshBrowserFavourites(IAppBase* engine);

// The product name the application registered; the empty text before it
// registered one.
const char16_t* collectionProductName();

// The boolean setting `key` of the engine's store; false when there is no
// store or the key is unknown to it.
bool engineBoolSetting(IAppBase* engine, const char* key);
