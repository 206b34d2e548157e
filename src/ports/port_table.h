#pragma once
// Inside the port layer: the table of COM numbers and devices, built from the port directory and
// the present hardware ports. The roots are parameters so that tests feed a fake tree.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ports/ports.h"

namespace t6420::ports {

struct PortRoots {
    std::filesystem::path portDirectory;  // COM<n> links
    std::filesystem::path sysClassTty;    // normally /sys/class/tty
    std::filesystem::path devRoot;        // normally /dev
    bool directoryMayBeLink = true;       // false for the default place in a shared /tmp
};

// PortDirectory(), /sys/class/tty and /dev.
PortRoots DefaultRoots();

struct PortEntry {
    int number = 0;
    std::string ttyName;           // what follows \Device\ in the map
    std::filesystem::path device;  // what to open; empty for a network port
    std::string address = {};      // a link's target that is a network address, else empty
};

// Port directory entries first (their own numbers; a link whose target LooksLikeNetworkAddress is
// a network port, with the tty name "Network<n>"), then the present hardware ports with the
// numbers left free, ascending by number. A hardware port that a directory entry already points
// to gets no second number. nullopt when neither the port directory nor the tty class can be
// read.
std::optional<std::vector<PortEntry>> ListPorts(const PortRoots& roots);

// The map values of a table, in table order.
std::vector<SerialMapValue> MapOfTable(const std::vector<PortEntry>& table);

// The name of a port directory entry for a number: "COM<n>".
std::string ComEntryName(int number);

// 0 when `dir` may say where our ports lead, else why not: ENOENT missing, ENOTDIR no directory,
// ELOOP a link where none may be, EPERM another user's or writable by its group or others, or
// the errno of a failed look-up. Only a directory of ours or root's counts.
int CheckPortDirectory(const std::filesystem::path& dir, bool mayBeLink);

// False when PortDirectory() is a default name that anybody could have made first.
bool PortDirectoryMayBeLink();

}  // namespace t6420::ports
