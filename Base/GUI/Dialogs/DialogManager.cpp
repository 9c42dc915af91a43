#include "Base/GUI/Dialogs/DialogManager.h"

#include "libs/gp/Registry.h"
#include "libs/gp/String.h"

namespace Registry = Hcy::GP::Registry;

namespace {

constexpr int32_t kReadScope = 2;  // per user, then machine-wide
constexpr int32_t kWriteScope = 0; // per user
constexpr const char* kCountValue = "Dialogs.HiddenCount";

std::string entryValue(int32_t index, const char* field)
{
    return "Dialogs.Hidden" + std::to_string(index) + "." + field;
}

} // namespace

DialogManager& DialogManager::instance()
{
    static DialogManager manager;
    return manager;
}

bool DialogManager::rememberedAnswer(const std::string& dialogId, int32_t& answer) const
{
    auto it = m_answers.find(dialogId);
    if (it == m_answers.end()) return false;
    answer = it->second;
    return true;
}

void DialogManager::resetHiddenDialogs()
{
    m_answers.clear();
    m_sinks.notify([](void* sink) { static_cast<DialogManagerSink*>(sink)->onDialogsReset(); });
}

void DialogManager::loadHiddenDialogs()
{
    m_answers.clear();
    int32_t count = 0;
    Registry::readNumber(kCountValue, 0, count, kReadScope);
    for (int32_t i = 0; i < count; ++i) {
        Hcy::GP::String id;
        int32_t answer = 0;
        if (!Registry::readString(entryValue(i, "StringID").c_str(), "", id, kReadScope) || id.empty()) continue;
        Registry::readNumber(entryValue(i, "DesiredOperation").c_str(), 0, answer, kReadScope);
        m_answers[Hcy::GP::toUtf8(id)] = answer;
    }
}

bool DialogManager::saveHiddenDialogs() const
{
    int32_t before = 0;
    Registry::readNumber(kCountValue, 0, before, kWriteScope);
    bool ok = Registry::writeNumber(kCountValue, int32_t(m_answers.size()), kWriteScope);
    int32_t i = 0;
    for (const auto& [id, answer] : m_answers) {
        ok = Registry::writeString(entryValue(i, "StringID").c_str(), Hcy::GP::W(id), kWriteScope) && ok;
        ok = Registry::writeNumber(entryValue(i, "DesiredOperation").c_str(), answer, kWriteScope) && ok;
        ++i;
    }
    for (; i < before; ++i) {
        Registry::deleteValue(entryValue(i, "StringID").c_str(), kWriteScope);
        Registry::deleteValue(entryValue(i, "DesiredOperation").c_str(), kWriteScope);
    }
    return ok;
}
