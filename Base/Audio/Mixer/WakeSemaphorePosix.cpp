#include "Base/Audio/Mixer/WakeSemaphore.h"

#include <cerrno>
#include <semaphore.h>

namespace {

sem_t* semaphore(unsigned char* storage) { return reinterpret_cast<sem_t*>(storage); }

} // namespace

static_assert(sizeof(sem_t) <= 64 && alignof(sem_t) <= 16, "sem_t must fit WakeSemaphore's storage");

WakeSemaphore::WakeSemaphore() { sem_init(semaphore(m_storage), 0, 0); }

WakeSemaphore::~WakeSemaphore() { sem_destroy(semaphore(m_storage)); }

bool WakeSemaphore::post()
{
    // An atomic increment, plus a futex wake only when someone sleeps.
    return sem_post(semaphore(m_storage)) == 0;
}

void WakeSemaphore::wait()
{
    // A signal handler interrupting the sleep is no post: sleep again.
    while (sem_wait(semaphore(m_storage)) != 0 && errno == EINTR) {
    }
}
