// The port directory: COM<n> symlinks that name a device, made by the user or the simulator.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "ports/port_table.h"
#include "ports/ports.h"

namespace t6420::ports {

namespace {

void SetError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// Why CheckPortDirectory said EPERM, with the way out.
std::string PermissionError(const std::filesystem::path& dir, const std::string& name) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && st.st_uid != ::geteuid() && st.st_uid != 0) {
        return name + " belongs to another user";
    }
    const char* who = (st.st_mode & S_IWOTH) != 0 ? "everybody" : "its group";
    return name + " is writable by " + who + "; make it yours alone: chmod go-w " + dir.string();
}

std::string DirectoryError(const std::filesystem::path& dir, int err) {
    const std::string name = "The port directory " + dir.string();
    switch (err) {
        case ENOTDIR:
            return name + " is not a directory";
        case ELOOP:
            return name + " is a link; remove it or set T6420_PORTS";
        case EPERM:
            return PermissionError(dir, name);
        default:
            return name + " cannot be used: " + ErrnoText(err);
    }
}

// Makes sure `dir` exists as a directory we may use.
bool EnsureDirectory(const std::filesystem::path& dir, bool mayBeLink, std::string* error) {
    int err = CheckPortDirectory(dir, mayBeLink);
    if (err == ENOENT) {
        std::error_code ec;
        if (dir.has_parent_path()) {
            std::filesystem::create_directories(dir.parent_path(), ec);
        }
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            SetError(error,
                     "Cannot create the port directory " + dir.string() + ": " + ErrnoText(errno));
            return false;
        }
        err = CheckPortDirectory(dir, mayBeLink);  // somebody may have been faster
    }
    if (err != 0) {
        SetError(error, DirectoryError(dir, err));
        return false;
    }
    return true;
}

// What a claim's file says its simulator registered: the link target, or empty.
std::string RecordOf(int fd) {
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// Empty when COM<number> is free for a simulator: no entry, or the link that the last simulator
// of that number registered and left behind when it was killed. Anything else was put there by
// somebody else (a hand-made link pins an adapter to its number) and is not ours to replace.
std::string ForeignEntry(const std::filesystem::path& dir, int number, const std::string& record) {
    const std::string name = ComEntryName(number);
    const std::filesystem::path entry = dir / name;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) {
        return {};
    }
    const std::string way =
        "; choose another number, or remove " + entry.string() + " if it is no longer wanted";
    if (!S_ISLNK(st.st_mode)) {
        return name + " is already " + entry.string() + ", which no simulator made" + way;
    }
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry, ec).string();
    if (!ec && !record.empty() && target == record) {
        return {};
    }
    return name + " is already a link to " + target + " that no simulator made" + way;
}

}  // namespace

int CheckPortDirectory(const std::filesystem::path& dir, bool mayBeLink) {
    struct stat st {};
    if ((mayBeLink ? ::stat(dir.c_str(), &st) : ::lstat(dir.c_str(), &st)) != 0) {
        return errno;
    }
    if (S_ISLNK(st.st_mode)) {
        return ELOOP;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ENOTDIR;
    }
    // Whoever may write there chooses the device our next open talks to.
    if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return EPERM;
    }
    return 0;
}

std::optional<std::string> PortDirectoryProblem() {
    const std::filesystem::path dir = PortDirectory();
    const int err = CheckPortDirectory(dir, PortDirectoryMayBeLink());
    if (err == 0 || err == ENOENT) {
        return std::nullopt;
    }
    return DirectoryError(dir, err);
}

bool PortDirectoryMayBeLink() {
    const char* own = std::getenv("T6420_PORTS");
    return own != nullptr && *own != '\0';
}

std::string ComEntryName(int number) {
    return "COM" + std::to_string(number);
}

std::filesystem::path PortDirectory() {
    const char* own = std::getenv("T6420_PORTS");
    if (own != nullptr && *own != '\0') {
        return own;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/') {
        return std::filesystem::path(runtime) / "t6420-ports";
    }
    return "/tmp/t6420-ports-" + std::to_string(::getuid());
}

bool RegisterPort(int number, const std::filesystem::path& device, std::string* error) {
    if (number < 1) {
        SetError(error, "There is no port COM" + std::to_string(number));
        return false;
    }
    if (device.empty()) {
        SetError(error, "No device given for COM" + std::to_string(number));
        return false;
    }
    const std::filesystem::path dir = PortDirectory();
    if (!EnsureDirectory(dir, PortDirectoryMayBeLink(), error)) {
        return false;
    }
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::absolute(device, ec);
    if (ec) {
        SetError(error, "Cannot resolve " + device.string() + ": " + ec.message());
        return false;
    }
    // Build the new link under a name no reader takes for a port, then rename it over the old
    // entry: a reader sees the old device or the new one, never none.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path entry = dir / ComEntryName(number);
    const std::filesystem::path temp =
        dir / ("." + ComEntryName(number) + "." + std::to_string(::getpid()) + "." +
               std::to_string(counter.fetch_add(1)));
    if (::symlink(target.c_str(), temp.c_str()) != 0) {
        SetError(error, "Cannot create " + temp.string() + ": " + ErrnoText(errno));
        return false;
    }
    if (::rename(temp.c_str(), entry.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        SetError(error, "Cannot register " + entry.string() + ": " + ErrnoText(err));
        return false;
    }
    return true;
}

void UnregisterPort(int number) {
    if (number < 1) {
        return;
    }
    const std::filesystem::path entry = PortDirectory() / ComEntryName(number);
    struct stat st {};
    // Only a link is ours to remove; anything else under that name was put there by hand.
    if (::lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        ::unlink(entry.c_str());
    }
}

PortClaim::PortClaim(PortClaim&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_number(other.m_number),
      m_path(std::move(other.m_path)) {}

PortClaim& PortClaim::operator=(PortClaim&& other) noexcept {
    if (this != &other) {
        Release();
        m_fd = std::exchange(other.m_fd, -1);
        m_number = other.m_number;
        m_path = std::move(other.m_path);
    }
    return *this;
}

PortClaim::~PortClaim() {
    Release();
}

void PortClaim::Release() {
    if (m_fd < 0) {
        return;
    }
    // The entry this claim registered goes with it; one that leads elsewhere by now stays.
    const std::string record = RecordOf(m_fd);
    const std::filesystem::path entry = m_path.parent_path() / ComEntryName(m_number);
    std::error_code ec;
    if (!record.empty() && std::filesystem::read_symlink(entry, ec).string() == record && !ec) {
        ::unlink(entry.c_str());
    }
    // Removed while still locked: whoever opened the old file meanwhile sees it is no longer the
    // one under the name, and tries again.
    ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
}

PortClaim PortClaim::Take(int number, std::string* error) {
    PortClaim claim;
    if (number < 1) {
        SetError(error, "There is no port COM" + std::to_string(number));
        return claim;
    }
    const std::filesystem::path dir = PortDirectory();
    if (!EnsureDirectory(dir, PortDirectoryMayBeLink(), error)) {
        return claim;
    }
    const std::filesystem::path path = dir / ("." + ComEntryName(number) + ".lock");
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            SetError(error, "Cannot claim " + ComEntryName(number) + ": " + path.string() + ": " +
                                ErrnoText(errno));
            return claim;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EINTR) {
                continue;
            }
            if (err != EWOULDBLOCK) {
                SetError(error, "Cannot claim " + ComEntryName(number) + ": " + ErrnoText(err));
                return claim;
            }
            std::string text = ComEntryName(number) + " is already taken by a running simulator";
            std::error_code ec;
            const auto device = std::filesystem::read_symlink(dir / ComEntryName(number), ec);
            if (!ec) {
                text += " (" + device.string() + ")";
            }
            SetError(error, text);
            return claim;
        }
        // The holder before us may have removed the file between our open and our lock.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            claim.m_fd = fd;
            claim.m_number = number;
            claim.m_path = path;
            if (std::string taken = ForeignEntry(dir, number, RecordOf(fd)); !taken.empty()) {
                claim.Release();
                SetError(error, std::move(taken));
            }
            return claim;
        }
        ::close(fd);
    }
}

bool PortClaim::Register(const std::filesystem::path& device, std::string* error) {
    if (m_fd < 0) {
        SetError(error, "the port is not claimed");
        return false;
    }
    std::error_code ec;
    const std::string target = std::filesystem::absolute(device, ec).string();
    // Noted first: should this simulator end before the link is made, the entry is still what
    // it was, and a later one leaves it alone as before.
    if (ec || ::ftruncate(m_fd, 0) != 0 ||
        ::pwrite(m_fd, target.data(), target.size(), 0) != static_cast<ssize_t>(target.size())) {
        SetError(error, "Cannot note the claim in " + m_path.string() + ": " +
                            (ec ? ec.message() : ErrnoText(errno)));
        return false;
    }
    return RegisterPort(m_number, device, error);
}

}  // namespace t6420::ports
