// Threads of the program's own that stay out of its signal handling.
#pragma once

#include <functional>
#include <thread>

namespace ctb::platform {

// Starts `body` on a new thread with every signal blocked, so that the stop signals' handler
// runs on the threads that started the program's work and interrupts their blocking reads
// (signals.h). The caller's own signal mask is left as it was. Throws std::system_error when
// no thread can be started, as std::thread does.
std::thread StartBackgroundThread(std::function<void()> body);

}  // namespace ctb::platform
