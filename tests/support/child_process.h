#pragma once
// A forked copy of the test that takes hold of something and then waits for the test's word, so
// that a test can look at the system while another process holds it, and then end that process
// as it wants: by a normal exit or by a signal. One child at a time: a second one would inherit
// the first one's pipe ends and keep it waiting.

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace t6420::testing {

class ChildProcess {
  public:
    // Runs `setup` in the child and reports whether it succeeded. The child then runs `then`
    // (if given) and waits until Finish() (it ends with exit(0), running the exit handlers that
    // `setup` registered, with nothing closed before) or a signal ends it.
    explicit ChildProcess(const std::function<bool()>& setup,
                          const std::function<void()>& then = {}) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0) {
            return;
        }
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // Runs after the exit handlers the child registers from here on, and ends there:
            // the parent's threads are gone in this copy, and the leak checker would take what
            // they hold for leaks.
            std::atexit([] { ::_exit(0); });
            DropInheritedMasters();
            const char state = setup() ? '1' : '0';
            (void)!::write(ready[1], &state, 1);
            if (state != '1') {
                ::_exit(1);
            }
            if (then) {
                then();
            }
            char c;
            while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
            }
            std::exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_ready = ready[0];
        m_release = release[1];
    }
    ~ChildProcess() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        CloseFd(m_ready);
        CloseFd(m_release);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }

    // Waits for the child's report: false when its setup failed or it died first.
    bool Ready() {
        if (m_ready < 0) {
            return false;
        }
        char state = 0;
        ssize_t n;
        while ((n = ::read(m_ready, &state, 1)) < 0 && errno == EINTR) {
        }
        return n == 1 && state == '1';
    }
    // Lets the child end normally; its wait status.
    int Finish() {
        CloseFd(m_release);
        return Wait();
    }
    // Ends the child with a signal; its wait status.
    int Signal(int signal) {
        if (m_pid > 0) {
            ::kill(m_pid, signal);
        }
        return Wait();
    }

  private:
    // The child stands for another program. Holding a copy of the master of the test's
    // pseudo-terminals (the simulator's, a test's own), it would be taken for the provider of
    // those ports, as a network bridge is, rather than for a program that holds them.
    static void DropInheritedMasters() {
        DIR* fds = ::opendir("/proc/self/fd");
        if (fds == nullptr) {
            return;
        }
        std::vector<int> masters;
        while (const dirent* e = ::readdir(fds)) {
            char target[64];
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
            const std::string_view name(target, n > 0 ? static_cast<std::size_t>(n) : 0);
            if (name.ends_with("/ptmx")) {
                masters.push_back(std::atoi(e->d_name));
            }
        }
        ::closedir(fds);
        for (int fd : masters) {
            ::close(fd);
        }
    }
    static void CloseFd(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    int Wait() {
        if (m_pid <= 0 || m_reaped) {
            return m_status;
        }
        while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
        return m_status;
    }

    pid_t m_pid = -1;
    int m_ready = -1;
    int m_release = -1;
    int m_status = -1;
    bool m_reaped = false;
};

}  // namespace t6420::testing
