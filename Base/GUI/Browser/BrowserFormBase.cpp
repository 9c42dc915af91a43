#include "Base/GUI/Browser/BrowserFormBase.h"

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/SearchExpression.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/Utils/Log.h"

#include <cstdio>

void BrowserFormBase::UpdateContentListMappingThread::run()
{
    m_form.computeMapping(abortByte());
    if (!isAbortRequested()) {
        char line[64];
        std::snprintf(line, sizeof line, "  - %d entries found", int(m_form.mapping().size()));
        writeLog(2, std::string_view(line));
    }
    setFinished();
}

BrowserFormBase::BrowserFormBase(IAppBase* engine) : m_engine(engine) {}

BrowserFormBase::~BrowserFormBase() { stopMappingThread(); }

void BrowserFormBase::setCurrentList(const SmartPtr<ContentList>& list, uint32_t capabilities)
{
    stopMappingThread();
    m_currentList = list;
    m_capabilities = capabilities;
}

bool BrowserFormBase::startListMapping()
{
    stopMappingThread();
    // Nothing of an earlier run may be applied once a new one is asked for.
    m_mappingReady.store(false, std::memory_order_release);
    m_mappingActive = m_currentList && m_currentList->hasViewConditions();
    if (m_mappingActive) {
        m_filtering.store(true, std::memory_order_release);
        m_mappingThread = std::make_unique<UpdateContentListMappingThread>(*this);
        // The idle class; a system that refuses it runs the thread at the
        // priority it allows.
        if (!m_mappingThread->startThread(Hcy::GP::ThreadDefinitions::ClassIdle)) {
            m_mappingThread.reset();
            computeMapping(nullptr);
        }
    } else {
        computeMapping(nullptr);
    }
    return m_mappingActive;
}

bool BrowserFormBase::computeMapping(QueryFlag* abort)
{
    if (!m_currentList || !m_currentList->getManager()) {
        m_filtering.store(false, std::memory_order_release);
        return false;
    }
    std::vector<uint32_t> rows;
    bool result = true;
    if (m_mappingActive) {
        result = m_currentList->getManager()->buildListView(m_currentList->getPath(), rows, abort);
    } else {
        rows.resize(size_t(m_currentList->rowCount()));
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint32_t(i);
    }
    if (abort && abort->load(std::memory_order_acquire)) return false;
    {
        std::lock_guard<std::mutex> guard(m_mappingLock);
        m_mapping.swap(rows);
    }
    m_filtering.store(false, std::memory_order_release);
    m_mappingReady.store(true, std::memory_order_release);
    return result;
}

bool BrowserFormBase::applySearch(const Hcy::GP::String& text)
{
    stopMappingThread();
    if (m_currentList && m_currentList->getManager()) {
        SearchExpression expression;
        if (!text.empty()) parseSearchExpression(text, expression);
        m_currentList->getManager()->setListFilter(m_currentList->getPath(), text, 0, expression);
    }
    return startListMapping();
}

void BrowserFormBase::stopMappingThread()
{
    if (!m_mappingThread) return;
    Hcy::GP::stopAndDeleteThread(m_mappingThread);
}

std::vector<uint32_t> BrowserFormBase::mapping() const
{
    std::lock_guard<std::mutex> guard(m_mappingLock);
    return m_mapping;
}

bool BrowserFormBase::applyMapping()
{
    if (isFiltering() || !isMappingReady()) return false;
    m_mappingReady.store(false, std::memory_order_release);
    if (!m_listPage) return true;
    std::vector<uint32_t> rows;
    {
        std::lock_guard<std::mutex> guard(m_mappingLock);
        rows = m_mapping;
    }
    m_listPage->setList(m_currentList, m_mappingActive ? &rows : nullptr, m_capabilities);
    return true;
}

void BrowserFormBase::onQuit()
{
    stopMappingThread();
    m_currentList.reset();
}
