#pragma once
// Scoped read and write sections over a settings store (internal to the
// settings library).

#include "Base/Settings/SettingsStore.h"

// Scoped sections over the store's private lock; reading a const store still
// takes the read side.
class SettingsStoreReadSection {
public:
    explicit SettingsStoreReadSection(const SettingsStore& store) : m_store(store) { m_store.enterRead(); }
    ~SettingsStoreReadSection() { m_store.leaveRead(); }
    SettingsStoreReadSection(const SettingsStoreReadSection&) = delete;
    SettingsStoreReadSection& operator=(const SettingsStoreReadSection&) = delete;

private:
    const SettingsStore& m_store;
};

class SettingsStoreWriteSection {
public:
    explicit SettingsStoreWriteSection(const SettingsStore& store) : m_store(store) { m_store.enterWrite(); }
    ~SettingsStoreWriteSection() { m_store.leaveWrite(); }
    SettingsStoreWriteSection(const SettingsStoreWriteSection&) = delete;
    SettingsStoreWriteSection& operator=(const SettingsStoreWriteSection&) = delete;

private:
    const SettingsStore& m_store;
};

