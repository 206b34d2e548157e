// Holders seen in /proc/<pid>/fd. Only links that name something under /dev are looked at, so
// that no file of another process (a hung network mount) is ever touched.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "ports/holders.h"

namespace t6420::ports {

namespace {

namespace fs = std::filesystem;

std::optional<int> PidOfName(std::string_view name) {
    if (name.empty() || name.size() > 9) {
        return std::nullopt;
    }
    int pid = 0;
    for (char c : name) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// The pseudo-terminal whose master an open /dev/ptmx (or /dev/pts/ptmx) gives, from the
// "tty-index" line the kernel writes in the descriptor's fdinfo; its slave is found beside the
// ptmx node as the process sees the file tree (its root), so that the key names its instance.
std::optional<DeviceKey> MasterOf(int pidDir, const char* fd, std::string_view target) {
    constexpr std::string_view kPtmx = "/ptmx";
    if (!target.ends_with(kPtmx)) {
        return std::nullopt;
    }
    const int info = ::openat(pidDir, (std::string("fdinfo/") + fd).c_str(), O_RDONLY | O_CLOEXEC);
    if (info < 0) {
        return std::nullopt;
    }
    char text[512];
    const ssize_t n = ::read(info, text, sizeof text - 1);
    ::close(info);
    if (n <= 0) {
        return std::nullopt;
    }
    const std::string_view all(text, static_cast<std::size_t>(n));
    constexpr std::string_view kIndex = "tty-index:";
    const std::size_t at = all.find(kIndex);
    if (at == std::string_view::npos || (at != 0 && all[at - 1] != '\n')) {
        return std::nullopt;
    }
    const std::size_t i = all.find_first_not_of(" \t", at + kIndex.size());
    const std::size_t end = all.find_first_not_of("0123456789", i);
    if (i == std::string_view::npos || end == i) {
        return std::nullopt;
    }
    const std::string_view dir = target.substr(0, target.size() - kPtmx.size());
    const std::string slave = "root" + std::string(dir) + (dir.ends_with("/pts") ? "/" : "/pts/") +
                              std::string(all.substr(i, end - i));
    struct stat st {};
    if (::fstatat(pidDir, slave.c_str(), &st, 0) != 0 || !S_ISCHR(st.st_mode)) {
        return std::nullopt;
    }
    return KeyOfDevice(st.st_rdev, st.st_dev);
}

// Adds the character devices one process has open; true when `wanted` was among them. A
// terminal whose master the same process holds is left out: that process provides the port (a
// network bridge such as socat's pty address keeps both ends open) and does not compete for it.
bool ScanProcess(int pidDir, int pid, std::optional<DeviceKey> wanted, HolderMap& holders) {
    const int fdDir = ::openat(pidDir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0) {
        return false;  // another user's process, or one that has ended
    }
    DIR* fds = ::fdopendir(fdDir);
    if (fds == nullptr) {
        ::close(fdDir);
        return false;
    }
    std::vector<DeviceKey> open;
    std::vector<DeviceKey> provided;
    constexpr std::string_view kDev = "/dev/";
    char target[64];
    while (const dirent* e = ::readdir(fds)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        const ssize_t n = ::readlinkat(::dirfd(fds), e->d_name, target, sizeof target);
        const std::string_view path(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (path.substr(0, kDev.size()) != kDev) {
            continue;
        }
        struct stat st {};
        if (::fstatat(::dirfd(fds), e->d_name, &st, 0) != 0 || !S_ISCHR(st.st_mode)) {
            continue;
        }
        if (const std::optional<DeviceKey> slave = MasterOf(pidDir, e->d_name, path)) {
            provided.push_back(*slave);
        }
        open.push_back(KeyOfDevice(st.st_rdev, st.st_dev));
    }
    ::closedir(fds);
    bool found = false;
    for (const DeviceKey& key : open) {
        if ((wanted && !(key == *wanted)) ||
            std::find(provided.begin(), provided.end(), key) != provided.end()) {
            continue;
        }
        holders.emplace(key, TerminalHolder{pid});
        found = found || wanted.has_value();
    }
    return found;
}

struct BatchRoot {
    ProbeBatch::State* state = nullptr;
};
thread_local BatchRoot t_batch;
std::atomic<int> g_batchPasses{0};

}  // namespace

DeviceKey KeyOfDevice(std::uint64_t rdev, std::uint64_t dev) {
    // The slave side of Unix98 pseudo-terminals: majors 136 to 143.
    const unsigned int m = major(static_cast<dev_t>(rdev));
    const bool pseudoTerminal = m >= 136 && m <= 143;
    return DeviceKey{rdev, pseudoTerminal ? dev : 0};
}

struct ProbeBatch::State {
    std::optional<HolderMap> holders;  // taken at the first question
};

HolderMap FindTerminalHolders(const fs::path& procRoot, int selfPid,
                              std::optional<DeviceKey> wanted) {
    HolderMap holders;
    DIR* proc = ::opendir(procRoot.c_str());
    if (proc == nullptr) {
        return holders;
    }
    while (const dirent* e = ::readdir(proc)) {
        const std::optional<int> pid = PidOfName(e->d_name);
        if (!pid || *pid == selfPid) {
            continue;
        }
        const int pidDir = ::openat(::dirfd(proc), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (pidDir < 0) {
            continue;
        }
        const bool found = ScanProcess(pidDir, *pid, wanted, holders);
        ::close(pidDir);
        if (found) {
            break;
        }
    }
    ::closedir(proc);
    return holders;
}

std::string ProcessName(const fs::path& procRoot, int pid) {
    std::ifstream comm(procRoot / std::to_string(pid) / "comm");
    std::string name;
    if (comm && std::getline(comm, name)) {
        return name;
    }
    return {};
}

std::string DescribeProcess(const fs::path& procRoot, int pid) {
    const std::string name = ProcessName(procRoot, pid);
    return name.empty() ? std::to_string(pid) : std::to_string(pid) + " (" + name + ")";
}

std::optional<TerminalHolder> HolderOf(const DeviceKey& device) {
    const fs::path proc = "/proc";
    HolderMap holders;
    const HolderMap* seen = &holders;
    if (ProbeBatch::State* batch = t_batch.state) {
        if (!batch->holders) {
            batch->holders = FindTerminalHolders(proc, static_cast<int>(::getpid()));
            ++g_batchPasses;
        }
        seen = &*batch->holders;
    } else {
        holders = FindTerminalHolders(proc, static_cast<int>(::getpid()), device);
    }
    const auto it = seen->find(device);
    if (it == seen->end()) {
        return std::nullopt;
    }
    return it->second;
}

ProbeBatch::ProbeBatch() {
    if (t_batch.state == nullptr) {
        m_state = std::make_unique<State>();
        t_batch.state = m_state.get();
    }
}

ProbeBatch::~ProbeBatch() {
    if (m_state && t_batch.state == m_state.get()) {
        t_batch.state = nullptr;
    }
}

int ProbeBatch::Passes() {
    return g_batchPasses.load();
}

}  // namespace t6420::ports
