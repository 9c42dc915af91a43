#pragma once
// Earlier installed versions of the product and their data.
//
// Each version keeps its root folder (collection, settings, stripes, the
// rest of the user's data) under the string value "RootDirectory" of its
// own registry key below the maker's key: the product's name, followed by
// " major.minor.patch" when the major number is above 0. The manager looks
// for the versions the program knows of; one whose root folder exists and
// is not empty is a candidate, and the newest candidate is the previous
// version, whose data a first start offers to copy (UserDataConverter.h).
//
// GUI thread (the start-up).

#include <cstdint>
#include <memory>
#include <vector>

#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

class UserDataConverter;

struct SorvaneVersionInfo {
    // The version's root folder is recorded and exists.
    bool found = false;
    // It exists and is not empty.
    bool hasData = false;
    // "Sorvane 2" for the running version, empty for earlier ones.
    Hcy::GP::String shortName;
    // The name the version was installed under.
    Hcy::GP::String productName;
    // The registry key: productName, with " major.minor.patch" after it
    // when major is above 0.
    Hcy::GP::String keyName;
    Hcy::GP::FileName rootFolder;
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;

    static std::shared_ptr<SorvaneVersionInfo> make(const Hcy::GP::String& shortName,
                                                    const Hcy::GP::String& productName, uint32_t major,
                                                    uint32_t minor, uint32_t patch);
    // Reads "RootDirectory" of the version's key (user, then machine): with
    // the value and the folder there, found, and hasData unless the folder
    // is empty; without the value nothing is found.
    void readRootFolder();
    // Takes the folder as the root: found when it exists, hasData unless it
    // is empty.
    void setRootFolder(const Hcy::GP::FileName& folder);
};

class VersionManager {
public:
    static constexpr const char16_t* kCurrentShortName = u"Sorvane 2";
    static constexpr const char16_t* kCurrentProductName = u"Sorvane Atlas 2";
    static constexpr const char16_t* kFirstProductName = u"Sorvane Atlas";
    static constexpr const char16_t* kMesaProductName = u"Sorvane Atlas Mesa";
    static constexpr uint32_t kCurrentMajor = 2, kCurrentMinor = 1, kCurrentPatch = 2;

    // Looks for the versions: the first one (key "Sorvane Atlas"), "Sorvane
    // Atlas Mesa" 1.0.0 to 1.1.9, then "Sorvane Atlas 2" from 2.0.0 to the
    // version before this one, in that order. The current version's root is
    // `ownRoot` (the program's root folder) when that exists.
    explicit VersionManager(const Hcy::GP::FileName& ownRoot);

    bool anyFound() const { return !m_candidates.empty(); }
    // The candidates with data, in the order they were examined.
    const std::vector<std::shared_ptr<SorvaneVersionInfo>>& candidates() const { return m_candidates; }
    const std::shared_ptr<SorvaneVersionInfo>& current() const { return m_current; }
    // The last candidate; null when there is none.
    const std::shared_ptr<SorvaneVersionInfo>& previous() const { return m_previous; }

    // The converter for the previous version: the first version's and the
    // Mesa versions' own kinds (they leave the old stripes behind and drop
    // the copied settings file), a plain one otherwise; null without a
    // previous version.
    std::unique_ptr<UserDataConverter> createConverter() const;

private:
    void consider(const std::shared_ptr<SorvaneVersionInfo>& version);

    std::shared_ptr<SorvaneVersionInfo> m_current;
    std::shared_ptr<SorvaneVersionInfo> m_previous;
    std::vector<std::shared_ptr<SorvaneVersionInfo>> m_candidates;
};
