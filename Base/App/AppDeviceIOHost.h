#pragma once
// The application as the controller devices reach it (DeviceIOAppHost): its
// settings store and observer list, a store of changed settings applied as
// preferences, and each deck's loaded entry, position and transport for the
// device-I/O manager's deck snapshot.
//
// Threads: GUI thread.

#include "Base/DeviceIO/DeviceIOAppHost.h"

class SorvaneApp;

class AppDeviceIOHost : public DeviceIOAppHost {
public:
    explicit AppDeviceIOHost(SorvaneApp& app) : m_app(app) {}
    SettingsStore* settings() override;
    CallbackSink* appSinks() override;
    void applySettings(SettingsStore& store, bool notify) override;
    // Reads the engine without locks: the channel and its track deck are
    // held by counted references while it reads, the entry too.
    bool readDeck(int32_t deck, DeviceIODeckFacts& out) override;

private:
    SorvaneApp& m_app;
};
