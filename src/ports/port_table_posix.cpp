// The COM numbers of this machine: the port directory's links keep their numbers, the present
// hardware ports found in sysfs take the free ones in Wine's order.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "ports/network_address.h"
#include "ports/port_table.h"
#include "ports/ports.h"

namespace t6420::ports {

namespace {

namespace fs = std::filesystem;

// Names of a directory, without "." and "..". nullopt when it cannot be opened.
std::optional<std::vector<std::string>> DirectoryNames(const fs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(d);
    // The names come back in byte order, so "COM10" precedes "COM2"; ListPorts orders the table by
    // number at the end, and this sort only keeps the walk repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// "COM<n>" exactly as RegisterPort writes it, n >= 1; anything else in the directory is
// not a port (the links under construction start with a dot).
std::optional<int> EntryNumber(const std::string& name) {
    // Comparing with ComEntryName(*number) refuses any other spelling that ParseComName might read
    // as the same number: a leading zero would not match, since ComEntryName(7) is "COM7".
    std::optional<int> number = ParseComName(name);
    if (!number || *number < 1 || name != ComEntryName(*number)) {
        return std::nullopt;
    }
    return number;
}

// One file however many paths lead to it; the ordering makes it usable as a std::set key.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator<(const FileId& o) const { return std::pair(dev, ino) < std::pair(o.dev, o.ino); }
};

// stat follows links, so a COM link and the /dev node it leads to give the same id. A missing
// target gives nullopt, and so does the empty device path of a network entry.
std::optional<FileId> IdOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileId{st.st_dev, st.st_ino};
}

// The tty name of a link target: its path below /dev with the slashes dropped (/dev/pts/5 gives
// pts5, a /dev/serial/by-id link gives the ttyUSB it leads to), else its file name.
std::string TtyNameOfTarget(const fs::path& target, const fs::path& devRoot) {
    std::error_code ec;
    // canonical fails for a target that no longer exists; the empty result makes ReadPortDirectory
    // fall back to the entry's own name.
    const fs::path real = fs::canonical(target, ec);
    if (ec) {
        return {};
    }
    const fs::path dev = fs::canonical(devRoot, ec);
    if (!ec) {
        // A path outside devRoot comes out starting with "..", so only a real descendant is
        // flattened: /dev/pts/5 against /dev gives "pts/5", then "pts5".
        const fs::path rel = real.lexically_relative(dev);
        if (!rel.empty() && *rel.begin() != "..") {
            std::string name = rel.string();
            std::erase(name, '/');
            return name;
        }
    }
    return real.filename().string();
}

struct DirectoryEntries {
    bool readable = false;
    std::vector<PortEntry> entries;
};

// A directory that fails CheckPortDirectory yields nothing and stays unreadable, so a directory
// others could write never decides which device a number opens.
DirectoryEntries ReadPortDirectory(const PortRoots& roots) {
    DirectoryEntries result;
    if (CheckPortDirectory(roots.portDirectory, roots.directoryMayBeLink) != 0) {
        return result;
    }
    std::optional<std::vector<std::string>> names = DirectoryNames(roots.portDirectory);
    if (!names) {
        return result;
    }
    result.readable = true;
    for (const std::string& name : *names) {
        const std::optional<int> number = EntryNumber(name);
        if (!number) {
            continue;
        }
        const fs::path entry = roots.portDirectory / name;
        struct stat st {};
        // lstat looks at the entry itself, so a link is told apart from a device node placed there
        // directly.
        if (::lstat(entry.c_str(), &st) != 0) {
            continue;
        }
        PortEntry port;
        port.number = *number;
        if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            fs::path target = fs::read_symlink(entry, ec);
            if (ec) {
                continue;
            }
            // Nothing is looked up or connected for it: the list must not wait for a network.
            if (LooksLikeNetworkAddress(target.string())) {
                port.address = target.string();
                port.ttyName = "Network" + std::to_string(port.number);
                result.entries.push_back(std::move(port));
                continue;
            }
            // A relative target is taken from the port directory, where the link itself would
            // resolve it.
            port.device = target.is_absolute() ? target : roots.portDirectory / target;
        } else if (S_ISCHR(st.st_mode)) {
            port.device = entry;  // a device node placed there by hand
        } else {
            continue;
        }
        // The tty name comes from the resolved device, so a link to /dev/ttyUSB0 shows as ttyUSB0,
        // not as its COM name.
        port.ttyName = TtyNameOfTarget(port.device, roots.devRoot);
        if (port.ttyName.empty()) {
            port.ttyName = name;  // the device is gone; the trial open will leave it out
        }
        result.entries.push_back(std::move(port));
    }
    return result;
}

// Reading up to a NUL takes the whole text of a sysfs file, newlines included; `exists` only says
// whether the file could be opened.
std::string ReadSmallFile(const fs::path& path, bool* exists) {
    std::ifstream in(path);
    *exists = static_cast<bool>(in);
    std::string text;
    if (in) {
        std::getline(in, text, '\0');
    }
    return text;
}

// A DEVNAME that stays below /dev; anything else is not trusted as a path.
bool IsSafeDevName(const std::string& name) {
    // Refusing absolute names and any "." or ".." part keeps devRoot / name below devRoot:
    // "../etc/x" or "/etc/x" falls back to the sysfs name.
    if (name.empty() || name.front() == '/') {
        return false;
    }
    for (const fs::path& part : fs::path(name)) {
        if (part == ".." || part == ".") {
            return false;
        }
    }
    return true;
}

// The first DEVNAME= line of uevent wins; for "DEVNAME=ttyUSB0" the result is "ttyUSB0". No such
// line, or an unsafe value, gives `fallback`.
std::string DevNameOf(const fs::path& entry, const std::string& fallback) {
    bool exists = false;
    const std::string uevent = ReadSmallFile(entry / "uevent", &exists);
    std::string_view rest = uevent;
    constexpr std::string_view kKey = "DEVNAME=";
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (line.substr(0, kKey.size()) == kKey) {
            std::string name(line.substr(kKey.size()));
            return IsSafeDevName(name) ? name : fallback;
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return fallback;
}

// A serial-core port without a UART reports type 0 (PORT_UNKNOWN): the phantom ttyS* nodes.
bool IsPhantom(const fs::path& entry) {
    // A missing type file is no evidence, so such a port is kept.
    bool exists = false;
    const std::string type = ReadSmallFile(entry / "type", &exists);
    if (!exists) {
        return false;
    }
    std::size_t i = 0;
    while (i < type.size() && (type[i] == ' ' || type[i] == '\t')) {
        ++i;
    }
    std::size_t digits = i;
    while (digits < type.size() && type[digits] >= '0' && type[digits] <= '9') {
        ++digits;
    }
    if (digits == i) {
        return false;  // not a number: not known to be a phantom
    }
    // True only when every digit after the leading blanks is '0': for "0\n" the first non-'0' is
    // at 1, which equals `digits`, so it is a phantom; for "4\n" it is at 0 and the port is real.
    return type.find_first_not_of('0', i) >= digits;
}

// The sort key of a present port: family rank, name without its trailing digits, and those digits
// as a number.
struct HardwarePort {
    int rank = 0;
    std::string stem;
    unsigned long long index = 0;
    bool hasIndex = false;
    std::string name;
    fs::path device;
};

HardwarePort Classify(const std::string& name, fs::path device) {
    HardwarePort port;
    port.name = name;
    port.device = std::move(device);
    // The trailing digits are split off: "ttyUSB12" gives the stem "ttyUSB" and index 12; a name
    // without digits has no index and sorts before the numbered ones of its stem.
    std::size_t cut = name.size();
    while (cut > 0 && name[cut - 1] >= '0' && name[cut - 1] <= '9') {
        --cut;
    }
    port.stem = name.substr(0, cut);
    port.hasIndex = cut < name.size();
    for (std::size_t i = cut; i < name.size(); ++i) {
        constexpr unsigned long long kCap = ULLONG_MAX / 10 - 1;  // sorts last, never wraps
        port.index = port.index >= kCap ? kCap : port.index * 10 + (name[i] - '0');
    }
    // The families take ranks in a fixed order: ttyS, then ttyUSB, then ttyACM, then every other
    // stem.
    if (port.stem == "ttyS") {
        port.rank = 0;
    } else if (port.stem == "ttyUSB") {
        port.rank = 1;
    } else if (port.stem == "ttyACM") {
        port.rank = 2;
    } else {
        port.rank = 3;
    }
    return port;
}

std::optional<std::vector<HardwarePort>> ReadHardwarePorts(const PortRoots& roots) {
    std::optional<std::vector<std::string>> names = DirectoryNames(roots.sysClassTty);
    if (!names) {
        return std::nullopt;
    }
    std::vector<HardwarePort> ports;
    for (const std::string& name : *names) {
        const fs::path entry = roots.sysClassTty / name;
        struct stat st {};
        // Virtual terminals, ptmx and the like have no device behind them.
        if (::lstat((entry / "device").c_str(), &st) != 0) {
            continue;
        }
        if (IsPhantom(entry)) {
            continue;
        }
        // Without its node in /dev the port cannot be opened (a container that sees the host's
        // sysfs); giving it a number would only move the next ports' numbers.
        fs::path device = roots.devRoot / DevNameOf(entry, name);
        if (::lstat(device.c_str(), &st) != 0) {
            continue;
        }
        ports.push_back(Classify(name, std::move(device)));
    }
    // Ordering by the numeric index puts ttyS2 before ttyS10; the full name settles any remaining
    // tie, so the order does not depend on readdir.
    std::sort(ports.begin(), ports.end(), [](const HardwarePort& a, const HardwarePort& b) {
        return std::tie(a.rank, a.stem, a.hasIndex, a.index, a.name) <
               std::tie(b.rank, b.stem, b.hasIndex, b.index, b.name);
    });
    return ports;
}

// The table is built afresh for every look-up; nothing is cached between calls.
std::optional<PortEntry> FindPort(int number) {
    std::optional<std::vector<PortEntry>> table = ListPorts(DefaultRoots());
    if (!table) {
        return std::nullopt;
    }
    for (PortEntry& port : *table) {
        if (port.number == number) {
            return std::move(port);
        }
    }
    return std::nullopt;
}

}  // namespace

PortRoots DefaultRoots() {
    return PortRoots{PortDirectory(), "/sys/class/tty", "/dev", PortDirectoryMayBeLink()};
}

std::optional<std::vector<PortEntry>> ListPorts(const PortRoots& roots) {
    DirectoryEntries directory = ReadPortDirectory(roots);
    std::optional<std::vector<HardwarePort>> hardware = ReadHardwarePorts(roots);
    if (!directory.readable && !hardware) {
        return std::nullopt;
    }
    std::vector<PortEntry> table = std::move(directory.entries);
    std::set<int> taken;
    std::set<FileId> named;
    for (const PortEntry& port : table) {
        taken.insert(port.number);
        // Network entries have an empty device, so they mark no file as named.
        if (std::optional<FileId> id = IdOf(port.device)) {
            named.insert(*id);
        }
    }
    if (hardware) {
        // `next` only climbs, so free numbers fill from the bottom: with COM1 and COM3 in the
        // directory, ttyS0, ttyUSB0 and ttyUSB1 get 2, 4 and 5.
        int next = 1;
        for (HardwarePort& port : *hardware) {
            std::optional<FileId> id = IdOf(port.device);
            // A hardware port whose node cannot be stat'ed has no id and still gets a number.
            if (id && named.count(*id) != 0) {
                continue;  // the user already gave this device its number
            }
            while (taken.count(next) != 0) {
                ++next;
            }
            taken.insert(next);
            table.push_back(PortEntry{next, port.name, std::move(port.device)});
        }
    }
    // Directory entries and hardware ports end up interleaved by number.
    std::stable_sort(table.begin(), table.end(),
                     [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
    return table;
}

// Each entry gives "\Device\" plus its tty name, its COM name and its network address: ttyUSB0 on
// number 4 gives "\Device\ttyUSB0" and "COM4" with an empty address.
std::vector<SerialMapValue> MapOfTable(const std::vector<PortEntry>& table) {
    std::vector<SerialMapValue> map;
    map.reserve(table.size());
    for (const PortEntry& port : table) {
        map.push_back(
            SerialMapValue{"\\Device\\" + port.ttyName, ComEntryName(port.number), port.address});
    }
    return map;
}

std::optional<std::vector<SerialMapValue>> ReadSerialDeviceMap() {
    std::optional<std::vector<PortEntry>> table = ListPorts(DefaultRoots());
    if (!table) {
        return std::nullopt;
    }
    return MapOfTable(*table);
}

std::optional<std::filesystem::path> DeviceForPort(int number) {
    std::optional<PortEntry> port = FindPort(number);
    // A network port has no device to open, so it answers nullopt just as an unknown number does;
    // NetworkAddressOfPort answers the other way round.
    if (!port || !port->address.empty()) {
        return std::nullopt;
    }
    return port->device;
}

std::optional<std::string> NetworkAddressOfPort(int number) {
    std::optional<PortEntry> port = FindPort(number);
    if (!port || port->address.empty()) {
        return std::nullopt;
    }
    return port->address;
}

std::optional<int> PortOfDevice(const std::filesystem::path& device) {
    std::optional<std::vector<PortEntry>> table = ListPorts(DefaultRoots());
    if (!table) {
        return std::nullopt;
    }
    std::error_code ec;
    // If the wanted path cannot be made canonical, only an exact match of the stored path counts.
    const fs::path wanted = fs::weakly_canonical(device, ec);
    for (const PortEntry& port : *table) {
        if (port.device == device) {
            return port.number;
        }
        std::error_code own;
        // Comparing canonical forms lets a link, or a path with "." parts, find the port whose
        // device it leads to; the first match in number order wins.
        if (!ec && fs::weakly_canonical(port.device, own) == wanted && !own) {
            return port.number;
        }
    }
    return std::nullopt;
}

std::string DescribePort(const std::string& comName) {
    // A name that does not parse, or a number with no port, gives an empty text; otherwise the
    // device path, or the address of a network port.
    const std::optional<int> number = ParseComName(comName);
    const std::optional<PortEntry> port = number ? FindPort(*number) : std::nullopt;
    if (!port) {
        return {};
    }
    return port->address.empty() ? port->device.string() : port->address;
}

}  // namespace t6420::ports
