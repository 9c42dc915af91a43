#include "libs/tkl/TickRest.h"

#include <algorithm>
#include <vector>

namespace Hcy::TKL {

namespace {

// In the order they were made: a rested tick runs them in that order (a
// form's poller is made with the form, before the forms after it).
std::vector<TickRest::Poller*>& pollers()
{
    static std::vector<TickRest::Poller*> list;
    return list;
}

} // namespace

TickRest::Poller::Poller() { pollers().push_back(this); }

TickRest::Poller::~Poller()
{
    std::vector<Poller*>& list = pollers();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TickRest::runPollers(void* tickEvent)
{
    std::vector<Poller*>& list = pollers();
    struct Polling {
        Polling() { s_polling = true; }
        ~Polling() { s_polling = false; }
    } polling;
    // A poller may make or end pollers: counted by index, and one that
    // went is not reached (the vector shrank under the index).
    for (size_t i = 0; i < list.size(); ++i) {
        Poller* poller = list[i];
        if (!poller->heardLastWalk()) continue;
        poller->m_ran = s_tickSerial;
        poller->restTick(tickEvent);
    }
}

} // namespace Hcy::TKL
