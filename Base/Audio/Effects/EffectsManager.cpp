#include "Base/Audio/Effects/EffectsManager.h"

EffectsManager& EffectsManager::instance()
{
    static EffectsManager manager;
    return manager;
}

void EffectsManager::setFormat(uint32_t sampleRate, uint32_t blockSize)
{
    m_sampleRate = float(sampleRate);
    m_blockSize = blockSize;
    for (const std::shared_ptr<FXUnit>& unit : m_units) unit->setFormat(m_sampleRate, m_blockSize);
}

std::shared_ptr<FXUnit> EffectsManager::createUnit(uint32_t kind)
{
    auto unit = std::make_shared<FXUnit>(kind);
    unit->setFormat(m_sampleRate, m_blockSize);
    m_units.push_back(unit);
    return unit;
}

std::shared_ptr<FXUnit> EffectsManager::findUnit(uint32_t kind) const
{
    for (const std::shared_ptr<FXUnit>& unit : m_units)
        if (unit->type() == kind) return unit;
    return nullptr;
}
