#include "Base/GUI/Dialogs/DialogManager.h"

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
