#pragma once
// The facades of the audio interfaces the program knows, in the order they
// were added. Shared through std::shared_ptr by the control centre.

#include <memory>
#include <vector>

#include "libs/gp/String.h"

namespace Hcy::GP {
class CriticalSection;
}

namespace Audio::DeviceControlling {

class Facade;

class DeviceManager {
public:
    DeviceManager();
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // A facade whose name is known already replaces nothing (false).
    bool addFacade(const std::shared_ptr<Facade>& facade);
    // The facade of that name, or empty.
    std::shared_ptr<Facade> facadeByName(const Hcy::GP::String& name) const;
    // The first facade whose "active" query answers true, or empty.
    std::shared_ptr<Facade> firstActiveFacade() const;
    std::vector<std::shared_ptr<Facade>> facades() const;

private:
    std::unique_ptr<Hcy::GP::CriticalSection> m_lock;
    std::vector<std::shared_ptr<Facade>> m_facades;
};

} // namespace Audio::DeviceControlling
