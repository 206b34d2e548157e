#pragma once
// Inside the port layer: which other processes have a terminal open. A terminal program or a
// modem manager holds a port without any lock; where the system lets us see it (the processes
// whose descriptors we may read), such a port counts as held.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace t6420::ports {

struct TerminalHolder {
    int pid = 0;
};

// What tells one device from another. Every devpts instance (a container's, a sandbox's, one
// mounted over another) numbers its terminals from 0 with the same device numbers, so a
// pseudo-terminal is known by its instance as well; any other device by its number alone, since
// its nodes in other /dev trees are the same device.
struct DeviceKey {
    std::uint64_t rdev = 0;
    std::uint64_t instance = 0;  // st_dev of a pseudo-terminal's node, 0 for other devices
    bool operator==(const DeviceKey&) const = default;
};

// From a node's st_rdev and st_dev.
DeviceKey KeyOfDevice(std::uint64_t rdev, std::uint64_t dev);

struct DeviceKeyHash {
    std::size_t operator()(const DeviceKey& k) const noexcept {
        return std::hash<std::uint64_t>{}(k.rdev * 1000003u ^ k.instance);
    }
};

// Device -> one process holding it.
using HolderMap = std::unordered_map<DeviceKey, TerminalHolder, DeviceKeyHash>;

// One pass over the processes under `procRoot` (normally /proc), leaving out `selfPid`: every
// character device a process has open under /dev, but a pseudo-terminal whose master the same
// process holds (the `tty-index` of its ptmx descriptor): that process provides the port, as a
// network bridge does, rather than competing for it. With `wanted`, the pass ends at the first
// holder of that device and the map holds at most that one. Processes we may not read, or that
// end during the pass, are left out.
HolderMap FindTerminalHolders(const std::filesystem::path& procRoot, int selfPid,
                              std::optional<DeviceKey> wanted = std::nullopt);

// "minicom", or empty when the process has gone or its name cannot be read.
std::string ProcessName(const std::filesystem::path& procRoot, int pid);
// "1234 (minicom)", or "1234" when the process has gone or its name cannot be read.
std::string DescribeProcess(const std::filesystem::path& procRoot, int pid);

// Another process that has the device open, as this process sees /proc now, or inside a
// ProbeBatch as it saw it at the batch's first question.
std::optional<TerminalHolder> HolderOf(const DeviceKey& device);

// While one lives on this thread, the holder questions asked on it share one pass over /proc:
// discovery asks for every port of the list at once. A process that opens a port while the
// list is made counts as holding it, as it did at that instant. Batches nest (the outer one
// counts).
class ProbeBatch {
  public:
    ProbeBatch();
    ~ProbeBatch();
    ProbeBatch(const ProbeBatch&) = delete;
    ProbeBatch& operator=(const ProbeBatch&) = delete;

    // Passes over /proc made inside batches so far, for tests of the cost.
    static int Passes();

    struct State;

  private:
    std::unique_ptr<State> m_state;  // null for a nested batch
};

}  // namespace t6420::ports
