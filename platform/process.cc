#include "platform/process.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/state.h"

namespace ctb::platform {

namespace {

void ForgetProcessId() {
    State().process_id = 0;
}

}  // namespace

int CurrentProcessId() {
    // Asked for every lock taken and given up, where a system call each time showed in a run's
    // profile. A forked child forgets its parent's (the handler runs in the child).
    static const bool registered = ::pthread_atfork(nullptr, nullptr, ForgetProcessId) == 0;
    if (!registered) return static_cast<int>(::getpid());
    int& pid = State().process_id;
    if (pid == 0) pid = static_cast<int>(::getpid());
    return pid;
}

bool ProcessAlive(int pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

uint64_t UptimeMillis() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

LocalTime Now() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    tm t{};
    ::localtime_r(&tv.tv_sec, &t);
    return {t.tm_year + 1900,
            t.tm_mon + 1,
            t.tm_mday,
            t.tm_hour,
            t.tm_min,
            t.tm_sec,
            static_cast<int>(tv.tv_usec / 1000)};
}

std::string EnvironmentValue(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

std::string LastPathElement(std::string value) {
    if (!value.empty() && value.back() == '/') value.pop_back();
    const size_t cut = value.rfind('/');
    return cut == std::string::npos ? value : value.substr(cut + 1);
}

std::string WorkstationName() {
    return LastPathElement(EnvironmentValue("DERAZED_WS"));
}

std::string MachineName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

std::string TemporaryFolder() {
    std::string dir = EnvironmentValue("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

int StartDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return EINVAL;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Started from an intermediate process that exits at once: the program is adopted by init,
    // so no zombie stays behind and nothing waits for it.
    const pid_t middle = ::fork();
    if (middle < 0) return errno;
    if (middle == 0) {
        pid_t pid = 0;
        const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
        ::_exit(rc == 0 ? 0 : 127);
    }
    int status = 0;
    if (::waitpid(middle, &status, 0) < 0) return errno;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ENOENT;
}

}  // namespace ctb::platform
