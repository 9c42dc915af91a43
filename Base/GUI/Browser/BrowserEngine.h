#pragma once
// What the browser form needs of the engine. The application, a layer above
// the browser, implements it over its engine interface; the browser's tests
// give a fake over a real control table, collection and settings store.
//
// GUI thread, except where said.

#include "Base/Utils/SmartPtr.h"

class CallbackSink;
class ContentCollectionMgr;
class ContentListAccessorBase;
class ControlManager;
class IAppBase;
class SettingsStore;
class LayoutManager;

class BrowserEngine {
public:
    virtual ~BrowserEngine() = default;
    // The engine interface the track list and the collection's hooks take;
    // null in tests without one.
    virtual IAppBase* browserAppBase() = 0;
    // The engine's control table; null while there is none.
    virtual ControlManager* browserControls() = 0;
    // The main collection's manager; null while there is none.
    virtual SmartPtr<ContentCollectionMgr> browserCollection() = 0;
    // The cursor through which the engine plays through a list; null while
    // there is none.
    virtual ContentListAccessorBase* browserListAccessor() = 0;
    // The application's settings store; null while there is none.
    virtual SettingsStore* browserSettings() = 0;
    // The engine's observer list (IAppBaseSink entries) the form joins
    // while it lives; null while there is none.
    virtual CallbackSink* browserEngineSinks() = 0;
    // The layout manager whose properties switch the browser's areas; null
    // while there is none.
    virtual LayoutManager* browserLayouts() = 0;
};
