// The command line's questions to the OS: is standard error a terminal (then a progress bar may
// redraw itself there), and the stop note on SIGINT and SIGTERM.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/console/logo_cli.h"
#include "app/console/logo_cli_internal.h"

namespace t6420::cli {

namespace {

constexpr int kNotedSignals[] = {SIGINT, SIGTERM};
struct sigaction g_previous[2];

void WriteAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n <= 0 && errno != EINTR) {
            return;
        }
        if (n > 0) {
            bytes += n;
            count -= static_cast<std::size_t>(n);
        }
    }
}

void OnStop(int signal) {
    const int savedErrno = errno;
    const StopNoteText note = CurrentStopNote();
    WriteAll(STDERR_FILENO, note.err, note.errBytes);
    WriteAll(STDOUT_FILENO, note.out, note.outBytes);
    // Then whatever was there before: the ports' release, which ends the process as the signal
    // would; or the default end.
    const struct sigaction& previous = g_previous[signal == SIGINT ? 0 : 1];
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    } else {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigemptyset(&dfl.sa_mask);
        ::sigaction(signal, &dfl, nullptr);
        ::raise(signal);  // delivered when this handler returns
    }
    errno = savedErrno;
}

}  // namespace

NewFile WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                     std::string* why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) {
            return NewFile::NameTaken;
        }
        *why = std::strerror(errno);
        return NewFile::Failed;
    }
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size() && error == 0) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            error = errno;
        }
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        *why = std::strerror(error);
        ::unlink(path.c_str());
        return NewFile::Failed;
    }
    return NewFile::Written;
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool SayStopNoteOnInterrupt(std::string* error) {
    for (std::size_t i = 0; i < std::size(kNotedSignals); ++i) {
        const int signal = kNotedSignals[i];
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0) {
            *error = std::string("cannot read the action of ") + ::strsignal(signal) + ": " +
                     std::strerror(errno);
            return false;
        }
        // An ignored signal (nohup) stays ignored; a second call keeps the first's chain.
        if (previous.sa_handler == SIG_IGN || previous.sa_handler == OnStop) {
            continue;
        }
        g_previous[i] = previous;
        struct sigaction action {};
        action.sa_handler = OnStop;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(signal, &action, nullptr) != 0) {
            *error =
                std::string("cannot handle ") + ::strsignal(signal) + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace t6420::cli
