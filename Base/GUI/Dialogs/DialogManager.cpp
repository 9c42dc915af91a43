#include "Base/GUI/Dialogs/DialogManager.h"

#include "libs/gp/Registry.h"
#include "libs/gp/String.h"

#include <algorithm>

namespace Registry = Hcy::GP::Registry;

namespace {

constexpr int32_t kReadScope = 2;  // per user, then machine-wide
constexpr int32_t kWriteScope = 0; // per user
constexpr const char* kCountValue = "Dialogs.HiddenCount";
// The answer of no button: an entry holding it (or anything beyond) is
// no answer to remember.
constexpr int32_t kNoAnswer = 7;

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

void DialogManager::rememberAnswer(const std::string& dialogId, int32_t answer)
{
    std::lock_guard hold(m_lock);
    m_answers[dialogId] = answer;
}

bool DialogManager::rememberIfChecked(const std::string& dialogId, int32_t answer, int32_t mask, bool checked)
{
    // Only the answers the caller's mask names: a question that remembers
    // "Yes" must not remember a checked "No" and never ask again.
    if (!checked || mask <= 0 || answer < 0 || answer >= 31 || (mask & (1 << answer)) == 0) return false;
    rememberAnswer(dialogId, answer);
    return true;
}

bool DialogManager::rememberedAnswer(const std::string& dialogId, int32_t& answer) const
{
    std::lock_guard hold(m_lock);
    auto it = m_answers.find(dialogId);
    if (it == m_answers.end()) return false;
    answer = it->second;
    return true;
}

void DialogManager::resetHiddenDialogs()
{
    {
        std::lock_guard hold(m_lock);
        m_answers.clear();
    }
    m_sinks.notify([](void* sink) { static_cast<DialogManagerSink*>(sink)->onDialogsReset(); });
}

void DialogManager::loadHiddenDialogs()
{
    // Read outside the lock, then swapped in: the registry may be slow.
    std::map<std::string, int32_t> loaded;
    int32_t count = 0;
    Registry::readNumber(kCountValue, 0, count, kReadScope);
    // A damaged block (a negative or huge count) reads what it can, bounded.
    count = std::clamp(count, 0, kMostHidden);
    for (int32_t i = 0; i < count; ++i) {
        Hcy::GP::String id;
        int32_t answer = kNoAnswer;
        if (!Registry::readString(entryValue(i, "StringID").c_str(), "", id, kReadScope) || id.empty()) continue;
        Registry::readNumber(entryValue(i, "DesiredOperation").c_str(), kNoAnswer, answer, kReadScope);
        if (answer < 0 || answer >= kNoAnswer) continue;
        const std::string utf8 = Hcy::GP::toUtf8(id);
        if (utf8.empty() || utf8.size() > kLongestId) continue;
        loaded[utf8] = answer;
    }
    std::lock_guard hold(m_lock);
    m_answers.swap(loaded);
}

bool DialogManager::saveHiddenDialogs() const
{
    std::map<std::string, int32_t> answers;
    {
        std::lock_guard hold(m_lock);
        answers = m_answers;
    }
    int32_t before = 0;
    Registry::readNumber(kCountValue, 0, before, kWriteScope);
    bool ok = Registry::writeNumber(kCountValue, int32_t(answers.size()), kWriteScope);
    int32_t i = 0;
    for (const auto& [id, answer] : answers) {
        ok = Registry::writeString(entryValue(i, "StringID").c_str(), Hcy::GP::W(id), kWriteScope) && ok;
        ok = Registry::writeNumber(entryValue(i, "DesiredOperation").c_str(), answer, kWriteScope) && ok;
        ++i;
    }
    before = std::min(before, kMostHidden);
    for (; i < before; ++i) {
        Registry::deleteValue(entryValue(i, "StringID").c_str(), kWriteScope);
        Registry::deleteValue(entryValue(i, "DesiredOperation").c_str(), kWriteScope);
    }
    return ok;
}
