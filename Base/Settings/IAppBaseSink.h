#pragma once
// Observer of the application's settings rounds. After the application has
// applied settings it calls readSettings with its store; before it saves or
// copies its settings it calls writeSettings so that each component writes
// its values into the store. When the user quits, before anything is torn
// down, it calls onAppQuit. Every operation does nothing by default.

class SettingsStore;

class IAppBaseSink {
public:
    virtual ~IAppBaseSink() = default;
    virtual void readSettings(SettingsStore& store) { (void)store; }
    virtual void writeSettings(SettingsStore& store) { (void)store; }
    virtual void onAppQuit() {}
};
