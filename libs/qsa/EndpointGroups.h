#pragma once
// Endpoints a driver found, grouped into devices: the endpoints of one piece
// of hardware (equal group keys) become one aggregated device, a lone
// endpoint a device of its own. A scan compares what it finds with what was
// known: endpoints that appeared are grouped and added; a device one of
// whose endpoints vanished is removed, and its endpoints that are still
// there are grouped again in the same scan, so a card that lost its capture
// side stays listed with its playback side. Endpoints keep the order of the
// scan inside every group, so the channels of an aggregate name the same
// physical channels on every run.
//
// Runs where the driver changes its list (the GUI thread, or the thread
// that starts the drivers).

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "libs/gp/String.h"
#include "libs/qsa/BaseDriver.h"

namespace Hcy::QSA {

template <class Key>
struct Endpoint {
    Key id{};
    Hcy::GP::String name;  // the endpoint's own description
    std::string groupKey;  // empty: never grouped
    bool capture = false;
};

template <class Key>
class EndpointGroups {
public:
    using Group = std::vector<Endpoint<Key>>;
    // Makes the device for a group (one endpoint: a plain device).
    using MakeDevice = std::function<DeviceListItem<AudioDevice, Key>*(const Group& group)>;
    using SameGroup = std::function<bool(const std::string&, const std::string&)>;

    explicit EndpointGroups(SameGroup sameGroup = {}) : m_sameGroup(std::move(sameGroup)) {}

    // Applies a scan to the driver's list.
    void apply(AudioDriver<Key>& driver, const std::vector<Endpoint<Key>>& scanned, const MakeDevice& make)
    {
        std::vector<Endpoint<Key>> pending;
        for (const Endpoint<Key>& e : scanned)
            if (!isKnown(e.id)) pending.push_back(e);

        for (const Endpoint<Key>& gone : m_known) {
            if (contains(scanned, gone.id)) continue;
            auto group = std::find_if(m_groups.begin(), m_groups.end(),
                                      [&](const std::vector<Key>& g) { return has(g, gone.id); });
            if (group == m_groups.end()) continue; // its device went with an earlier one
            driver.removeDeviceByKey(gone.id);
            for (const Key& survivor : *group) {
                if (survivor == gone.id) continue;
                auto it = std::find_if(scanned.begin(), scanned.end(), [&](const Endpoint<Key>& e) { return e.id == survivor; });
                if (it != scanned.end() && !contains(pending, survivor)) pending.push_back(*it);
            }
            m_groups.erase(group);
        }
        m_known = scanned;

        // In the scan's order, so regrouped survivors sit where they were.
        std::stable_sort(pending.begin(), pending.end(), [&](const Endpoint<Key>& a, const Endpoint<Key>& b) {
            return position(a.id) < position(b.id);
        });
        while (!pending.empty()) {
            Group group{pending.front()};
            pending.erase(pending.begin());
            const std::string key = group.front().groupKey;
            if (!key.empty()) {
                for (auto it = pending.begin(); it != pending.end();) {
                    if (same(it->groupKey, key)) {
                        group.push_back(*it);
                        it = pending.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            DeviceListItem<AudioDevice, Key>* device = make(group);
            if (!device) continue;
            std::vector<Key> ids;
            for (const Endpoint<Key>& e : group) ids.push_back(e.id);
            m_groups.push_back(ids);
            driver.addDevice(device);
        }
    }

    void clear()
    {
        m_known.clear();
        m_groups.clear();
    }
    const std::vector<Endpoint<Key>>& known() const { return m_known; }
    size_t groupCount() const { return m_groups.size(); }

private:
    bool same(const std::string& a, const std::string& b) const { return m_sameGroup ? m_sameGroup(a, b) : a == b; }
    static bool has(const std::vector<Key>& ids, const Key& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
    static bool contains(const std::vector<Endpoint<Key>>& list, const Key& id)
    {
        return std::any_of(list.begin(), list.end(), [&](const Endpoint<Key>& e) { return e.id == id; });
    }
    bool isKnown(const Key& id) const { return contains(m_known, id); }
    size_t position(const Key& id) const
    {
        for (size_t i = 0; i < m_known.size(); ++i)
            if (m_known[i].id == id) return i;
        return m_known.size();
    }

    SameGroup m_sameGroup;
    std::vector<Endpoint<Key>> m_known;
    std::vector<std::vector<Key>> m_groups;
};

} // namespace Hcy::QSA
