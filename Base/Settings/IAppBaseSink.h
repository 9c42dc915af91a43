#pragma once
// Observer of the application's settings rounds and of quitting. Before
// the user's quit is agreed it calls queryQuit, where a sink clears the flag
// to keep the program running (an open modal dialog does, and closes).
// Right after the settings
// file is read it calls onSettingsCheck with the store, so that each
// component repairs what it stores (and writes the repair back) before
// anything applies it. After the application has applied settings it calls
// readSettings with its store; before it saves or copies its settings it
// calls writeSettings so that each component writes its values into the
// store. When the user quits, before anything is torn down, it calls
// onAppQuit. Once the collection has been loaded and the program has
// started, it calls onCollectionLoaded. When a deck could not load its
// track, it calls onDeckLoadFailed with the deck (GUI thread). When a deck
// has loaded a track it calls onDeckTrackChanged with the deck and the
// track's entry, on the thread that loaded it: a sink only decides there
// whether it is concerned and posts its work to the GUI thread. Every
// operation does nothing by default.

#include <cstdint>

class ContentEntry;
class SettingsStore;

class IAppBaseSink {
public:
    virtual ~IAppBaseSink() = default;
    virtual void queryQuit(bool& mayQuit) { (void)mayQuit; }
    virtual void onSettingsCheck(SettingsStore& store) { (void)store; }
    virtual void readSettings(SettingsStore& store) { (void)store; }
    virtual void writeSettings(SettingsStore& store) { (void)store; }
    virtual void onAppQuit() {}
    virtual void onCollectionLoaded() {}
    virtual void onDeckLoadFailed(int32_t deck) { (void)deck; }
    virtual void onDeckTrackChanged(int32_t deck, ContentEntry* entry) { (void)deck, (void)entry; }
};
