/*
 * Keeps a toolkit list widget in step with a table model through observers. The model's notify
 * calls run through the observers registered in its ListObserverSupport, whose list is changed and
 * counted under a lock. TKLListObserver is the bridge: it registers with the model, sets up the
 * columns and copies all cells, then answers later events by updating one cell or refilling the
 * rows. It holds references to model and widget, so both must outlive it.
 */
#include "Base/GUI/Controls/ListObsHelpers.h"

#include "libs/tkl/ListControl.h"

#include <algorithm>

namespace ListObsHelpers {

void ListObserverSupport::addObserver(ListObserver* observer)
{
    if (!observer) return;
    Hcy::GP::CriticalSectionGuard guard(&m_lock);
    m_observers.push_back(observer);
}

// Removes every occurrence, so an observer added twice is gone after one call; an unknown pointer
// changes nothing.
void ListObserverSupport::removeObserver(ListObserver* observer)
{
    Hcy::GP::CriticalSectionGuard guard(&m_lock);
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

size_t ListObserverSupport::observerCount() const
{
    Hcy::GP::CriticalSectionGuard guard(&m_lock);
    return m_observers.size();
}

void ObservableList::notifyListChanged(int32_t row, int32_t column, const Hcy::GP::String& previous,
                                       const Hcy::GP::String& now)
{
    m_support.forEach([&](ListObserver& o) { o.cellChanged(row, column, previous, now); });
}

void ObservableList::notifySingle(int32_t row)
{
    m_support.forEach([&](ListObserver& o) { o.rowInserted(row); });
}

void ObservableList::notifySingleAlt(int32_t row)
{
    m_support.forEach([&](ListObserver& o) { o.rowRemoved(row); });
}

TKLListObserver::TKLListObserver(ObservableList& model, Hcy::TKL::ListControl& widget)
    : m_model(model), m_widget(widget)
{
    m_model.observers().addObserver(this);
    Hcy::GP::String title;
    const int32_t columns = m_model.columnCount();
    for (int32_t k = 0; k < columns; ++k) {
        title.clear();
        m_model.columnTitle(k, title);
        m_widget.setColumn(k, m_model.columnWidth(k), title);
    }
    fill();
}

TKLListObserver::~TKLListObserver() { m_model.observers().removeObserver(this); }

void TKLListObserver::fill()
{
    const int32_t rows = std::max(m_model.rowCount(), 0);
    const int32_t columns = m_model.columnCount();
    m_widget.setRowCount(rows);
    Hcy::GP::String text;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t k = 0; k < columns; ++k) {
            text.clear();
            m_model.cellText(r, k, text);
            m_widget.setCellText(r, k, text.c_str());
        }
        // Row data equals the row index, so an insertion or removal would leave later rows with
        // stale numbers; both events therefore refill everything.
        m_widget.setRowData(r, r);
    }
}

void TKLListObserver::cellChanged(int32_t row, int32_t column, const Hcy::GP::String&, const Hcy::GP::String& now)
{
    m_widget.setCellText(row, column, now.c_str());
}

void TKLListObserver::rowInserted(int32_t) { fill(); }

void TKLListObserver::rowRemoved(int32_t) { fill(); }

} // namespace ListObsHelpers
