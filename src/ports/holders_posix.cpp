// Holders seen in /proc/<pid>/fd. Only links that name something under /dev are looked at, so
// that no file of another process (a hung network mount) is ever touched.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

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

// Adds the character devices one process has open; true when `wanted` was among them.
bool ScanProcess(int fdDir, int pid, std::optional<DeviceKey> wanted, HolderMap& holders) {
    DIR* fds = ::fdopendir(fdDir);
    if (fds == nullptr) {
        ::close(fdDir);
        return false;
    }
    bool found = false;
    constexpr std::string_view kDev = "/dev/";
    char target[64];
    while (const dirent* e = ::readdir(fds)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        const ssize_t n = ::readlinkat(::dirfd(fds), e->d_name, target, sizeof target);
        if (n <= 0 || std::string_view(target, static_cast<std::size_t>(n)).substr(0, 5) != kDev) {
            continue;
        }
        struct stat st {};
        if (::fstatat(::dirfd(fds), e->d_name, &st, 0) != 0 || !S_ISCHR(st.st_mode)) {
            continue;
        }
        const DeviceKey key = KeyOfDevice(st.st_rdev, st.st_dev);
        if (wanted && !(key == *wanted)) {
            continue;
        }
        holders.emplace(key, TerminalHolder{pid});
        if (wanted) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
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
        const std::string fdPath = std::string(e->d_name) + "/fd";
        const int fdDir =
            ::openat(::dirfd(proc), fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDir < 0) {
            continue;  // another user's process, or one that has ended
        }
        if (ScanProcess(fdDir, *pid, wanted, holders)) {
            break;
        }
    }
    ::closedir(proc);
    return holders;
}

std::string DescribeProcess(const fs::path& procRoot, int pid) {
    std::ifstream comm(procRoot / std::to_string(pid) / "comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty()) {
        return std::to_string(pid) + " (" + name + ")";
    }
    return std::to_string(pid);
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
