// A real child process running code of this test binary: it runs a body, reports one byte,
// and stays alive (holding whatever the body took) until released or killed.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace ctb::test {

class Child {
  public:
    // Forks; the child runs `body` and writes its result byte, then waits.
    explicit Child(const std::function<char()>& body) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            const char result = body();
            (void)!::write(up[1], &result, 1);
            char ignored;
            (void)!::read(down[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        from_child_ = up[0];
        to_child_ = down[1];
    }
    ~Child() { Kill(); }
    // The body's result byte (0 when the child died first).
    char Result() {
        char c = 0;
        if (::read(from_child_, &c, 1) != 1) c = 0;
        return c;
    }
    // Lets the child end normally.
    void Release() {
        if (pid_ <= 0) return;
        (void)!::write(to_child_, "x", 1);
        Reap();
    }
    // Ends the child at once, as a crash would.
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        Reap();
    }

  private:
    void Reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(from_child_);
        ::close(to_child_);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int from_child_ = -1;
    int to_child_ = -1;
};

}  // namespace ctb::test
