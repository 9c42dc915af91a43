#pragma once
// A table of texts held by program logic, shown in a toolkit list. The model
// implements ObservableList and carries a ListObserverSupport that keeps its
// observers; it tells them after each change (notifyListChanged after a cell
// changed, notifySingle after a row was inserted, notifySingleAlt after one
// was removed). TKLListObserver mirrors such a model into a
// Hcy::TKL::ListControl: columns and every cell when made, the changed cell
// on a cell change, the whole table again on an insertion or a removal, and
// each row's user word its index.
//
// Registration and notification hold the support object's lock, so
// observers may come and go on another thread while a notification runs;
// what an observer does with the widget belongs on the GUI thread, which is
// where the model changes.

#include "libs/gp/CriticalSection.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <vector>

namespace Hcy::TKL {
class ListControl;
}

namespace ListObsHelpers {

class ListObserver {
public:
    virtual ~ListObserver() = default;
    virtual void cellChanged(int32_t row, int32_t column, const Hcy::GP::String& previous,
                             const Hcy::GP::String& now)
    {
        (void)row, (void)column, (void)previous, (void)now;
    }
    virtual void rowInserted(int32_t row) { (void)row; }
    virtual void rowRemoved(int32_t row) { (void)row; }
};

// The observers of one model, in registration order (not owned). An
// observer added twice is there twice and is called twice.
class ListObserverSupport {
public:
    void addObserver(ListObserver* observer);
    // Erases every occurrence.
    void removeObserver(ListObserver* observer);
    // Calls `call(observer)` for each observer in order, under the lock.
    template <class Call>
    void forEach(Call&& call)
    {
        Hcy::GP::CriticalSectionGuard guard(&m_lock);
        // A copy: an observer that removes itself from inside the call does
        // not disturb the walk.
        const std::vector<ListObserver*> observers = m_observers;
        for (ListObserver* observer : observers) call(*observer);
    }
    size_t observerCount() const;

private:
    mutable Hcy::GP::CriticalSection m_lock;
    std::vector<ListObserver*> m_observers;
};

class ObservableList {
public:
    virtual ~ObservableList() = default;
    virtual int32_t rowCount() = 0;
    virtual int32_t columnCount() = 0;
    virtual void cellText(int32_t row, int32_t column, Hcy::GP::String& out) = 0;
    virtual void columnTitle(int32_t column, Hcy::GP::String& out) = 0;
    // In pixels.
    virtual int32_t columnWidth(int32_t column) = 0;

    ListObserverSupport& observers() { return m_support; }

    void notifyListChanged(int32_t row, int32_t column, const Hcy::GP::String& previous, const Hcy::GP::String& now);
    void notifySingle(int32_t row);
    void notifySingleAlt(int32_t row);

private:
    ListObserverSupport m_support;
};

// Mirrors the model into the widget for as long as it lives; neither is
// owned and both must outlive it.
class TKLListObserver : public ListObserver {
public:
    TKLListObserver(ObservableList& model, Hcy::TKL::ListControl& widget);
    ~TKLListObserver() override;
    TKLListObserver(const TKLListObserver&) = delete;
    TKLListObserver& operator=(const TKLListObserver&) = delete;

    void cellChanged(int32_t row, int32_t column, const Hcy::GP::String& previous,
                     const Hcy::GP::String& now) override;
    void rowInserted(int32_t row) override;
    void rowRemoved(int32_t row) override;

private:
    void fill();

    ObservableList& m_model;
    Hcy::TKL::ListControl& m_widget;
};

} // namespace ListObsHelpers
