#include "platform/threads.h"

#include <signal.h>

#include <utility>

namespace ctb::platform {

std::thread StartBackgroundThread(std::function<void()> body) {
    // A new thread starts with the mask of the thread that creates it.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    struct Restore {
        const sigset_t* mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
    } restore{&old};
    return std::thread(std::move(body));
}

}  // namespace ctb::platform
