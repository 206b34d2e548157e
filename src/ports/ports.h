#pragma once
// Serial port names and devices on this OS. The user picks Windows-style names, COM<n>; this
// layer maps them to devices, lists the present ports as a serial device map, and opens ports
// exclusively. It knows no protocol.
//
// On Windows the map is the registry's, a device is "\\.\COM<n>" and the system keeps a held
// port to its holder; the port directory, PortClaim, ExclusivePort and LockExclusive below exist
// on Linux only (the simulator and the Linux line backends use them).

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/waiter.h"

namespace t6420::ports {

// Linux only: $T6420_PORTS when set, else $XDG_RUNTIME_DIR/t6420-ports, else
// /tmp/t6420-ports-<uid>. It counts only while it is a directory owned by this user (or root) that
// neither its group nor others may write to; a default-named one must not be a link, as anybody can
// create that name first.
std::filesystem::path PortDirectory();

// Why the port directory's entries are not used: "The port directory /tmp/p is writable by
// everybody; make it yours alone: chmod go-w /tmp/p", as the simulator refuses it. nullopt when
// it is fine or not made yet, and always on Windows.
std::optional<std::string> PortDirectoryProblem();

// Creates the port directory if needed and makes COM<number> in it a symlink to `device`,
// replacing an older entry of that number. Returns false with a reason on failure.
bool RegisterPort(int number, const std::filesystem::path& device, std::string* error = nullptr);
void UnregisterPort(int number);

// A simulator's hold on COM<number> for as long as it serves it: a lock on ".COM<n>.lock" in
// the port directory, which the system lets go however the holder ends. The file notes the link
// its simulator registered, so that a killed simulator's stale entry is told from one that
// somebody else made: the next simulator replaces the first and leaves the second alone.
// Move-only; destroying it lets go.
class PortClaim {
  public:
    PortClaim() = default;
    PortClaim(PortClaim&& other) noexcept;
    PortClaim& operator=(PortClaim&& other) noexcept;
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;
    ~PortClaim();

    // Fails with a reason while another simulator holds the number ("COM5 is already taken by a
    // running simulator (/dev/pts/3)"), when COM<number> is an entry that no simulator made
    // ("COM5 is already a link to /dev/ttyS0 that no simulator made; ..."), or when the port
    // directory cannot be used.
    static PortClaim Take(int number, std::string* error = nullptr);

    // Notes `device` in the claim, then makes COM<number> lead to it (RegisterPort); again for a
    // new device whenever the simulator moves to another one.
    bool Register(const std::filesystem::path& device, std::string* error = nullptr);

    bool held() const { return m_fd >= 0; }
    // Lets go, and removes COM<number> when it still leads where Register made it lead.
    void Release();

  private:
    int m_fd = -1;
    int m_number = 0;
    std::filesystem::path m_path;
};

// The number in "COM3", "COM3:", "\\.\COM3", "com3" (case-insensitive); nullopt otherwise.
// The strict form, for names that must stand for a port of this layer.
std::optional<int> ParseComName(const std::string& name);

// The number a chosen port name gives where the dialog opens a driver and where the HART open
// renames the port: every leading backslash, full stop, C, O and M dropped (capitals only, in
// any order), then the decimal digits up to the first other character; 0 without digits.
// "COM3" and "\\.\COM3" give 3, "com3" gives 0. A number beyond an int is held at INT_MAX.
int PortNumberFromName(const std::string& name);

// The device behind COM<number>. Windows: "\\.\COM<number>" for any number above 0 (whether it
// exists is for the open to say). Linux: the port directory's entry first (its link target), else
// the present hardware port given that number (Wine's numbering: lowest free numbers, ttyS*,
// ttyUSB*, ttyACM*, rest; a device the directory already names gets no second number). nullopt when
// the number is no port here.
std::optional<std::filesystem::path> DeviceForPort(int number);

// The number of the port whose device is `device`, a link to it counting as the same, from one
// look at the table; the lowest when several have it. nullopt when no port has it (always on
// Windows, where a port is no path of the file tree).
std::optional<int> PortOfDevice(const std::filesystem::path& device);

// A device path for a name as the Windows API would take it ("COM3", "\\.\COM12").
std::optional<std::filesystem::path> DeviceForName(const std::string& name);

// One value of the serial device map: value name (\Device\<tty name>) and data (COM<n>).
struct SerialMapValue {
    std::string name;
    std::string data;
    // For a COM number given a network address, its text as the user wrote it (see
    // NetworkAddressOfPort); empty for a serial device.
    std::string address = {};
};

// The network address a COM number was given, as text: on Linux a port directory link COM<n>
// whose target is the address ("socket://line3.plant.example:4001"), on Windows a string value
// COM<n> under HKCU\Software\T6420\Ports (unless the system's serial device map has COM<n>).
// Only text that LooksLikeNetworkAddress counts; whether it parses is for the caller to say.
// nullopt for any other number.
std::optional<std::string> NetworkAddressOfPort(int number);

// What a port name stands for, for a tooltip: on Linux the device path ("/dev/ttyUSB0", the link
// target of a port directory entry), on Windows the map's device name ("\Device\Serial0"); for a
// COM number given a network address, the address; empty when the name is no port of this
// machine.
std::string DescribePort(const std::string& comName);

// The map of this machine. Windows: the string values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM,
// nullopt when the key cannot be opened and no network port is given, then the network ports of
// the numbers that map does not have. Linux: the port directory's entries and the present
// hardware ports; nullopt when neither the port directory nor /sys/class/tty could be read (a
// port directory not yet created is not an error as long as sysfs can be read).
std::optional<std::vector<SerialMapValue>> ReadSerialDeviceMap();

// The port list algorithm over a map: prefix test, number, bubble sort, trial open of each
// "\\.\COM<n>" through `tryOpen`. Returns the port names in list order. A number given a network
// address is listed without a trial open (a connect to an unreachable host would stall the
// list), as long as its address parses.
std::vector<std::string> DiscoverPortNames(
    const std::optional<std::vector<SerialMapValue>>& map,
    const std::function<bool(const std::string& probePath)>& tryOpen);

// The numbers the port list algorithm takes from a map before any port is tried: the prefix
// test, the number of each value's data, the bubble sort. Repeats stay, as in the list.
std::vector<int> PortNumbers(const std::optional<std::vector<SerialMapValue>>& map);

// What a trial open found out about a port, for a listing of every port (the window's list
// leaves out all but the free ones).
struct PortProbe {
    // Network: a COM number given a network address, listed without trying it.
    enum class State { Free, Held, Unavailable, Network };
    State state = State::Free;
    std::string reason;  // why it is not free, as the "PORT" trace gives it; empty when free
    // The process that has it open, where the OS tells: Linux, through /proc, for the processes
    // this user may look at; Windows refuses a held port without naming its holder.
    std::optional<int> holderPid;
    std::string holderName;  // "minicom"; empty when unknown
};

// One port that discovery finds, free or not.
struct PortSurvey {
    int number = 0;
    std::string name;    // "COM5"
    std::string device;  // what DescribePort says of it; the address for a network port
    PortProbe probe;
};

// Every number of PortNumbers once, ascending, with the device `describe` gives for its name
// and what `probe` finds at its probe path ("\\.\COM5"). A number given a network address is not
// probed: it is Network with its address as the device, or Unavailable with the reason its
// address does not parse. The probes share one look at the other processes' descriptors, as in
// the port list.
std::vector<PortSurvey> SurveyPorts(
    const std::optional<std::vector<SerialMapValue>>& map,
    const std::function<PortProbe(const std::string& probePath)>& probe,
    const std::function<std::string(const std::string& comName)>& describe);

// Trial open of a probe path ("\\.\COM3"): true when the port exists and nobody holds it. It
// keeps nothing open and changes no setting of the port. Windows: an open without access rights
// or sharing. Linux: the tests of ExclusivePort::Open without setting the flag; inside
// DiscoverPortNames all trial opens share one look at the other processes' descriptors.
bool TrialOpen(const std::string& probePath);

// The same trial open, with its reason when it refuses, as the "PORT" trace gives it ("open: No
// such file or directory", "locked by another program"); nullopt when the port can be had.
std::optional<std::string> TrialOpenRefusal(const std::string& probePath);

// The same trial open, telling a port that somebody holds (a lock, the exclusive flag, another
// process's descriptor; on Windows a refusal for access or sharing) from one that cannot be had
// for another reason (missing, no permission, no terminal).
PortProbe ProbePort(const std::string& probePath);

// Linux only. An exclusively opened port: open(O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC), flock,
// TIOCEXCL. Refused when the device is no terminal, another holder has the flock or set TIOCEXCL
// (read back with TIOCGEXCL, since root's open gets past the flag), or another process has it open
// without either, where /proc/<pid>/fd shows it. Closing clears TIOCEXCL first; so does
// ReleasePortsOnExit's handler if the process ends with the port open. Every refusal goes to the
// trace ("PORT") with its reason. Move-only.
class ExclusivePort {
  public:
    ExclusivePort() = default;
    ExclusivePort(ExclusivePort&& other) noexcept;
    ExclusivePort& operator=(ExclusivePort&& other) noexcept;
    ExclusivePort(const ExclusivePort&) = delete;
    ExclusivePort& operator=(const ExclusivePort&) = delete;
    ~ExclusivePort();

    // On failure returns a closed port and sets `error` to a reason (busy, missing, ...).
    static ExclusivePort Open(const std::filesystem::path& device, std::string* error = nullptr);

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Close();

  private:
    int m_fd = -1;
};

// Linux only. For a descriptor opened by someone else (libmodbus): take the same exclusive hold on
// it. Fails when another holder has the lock or has set TIOCEXCL, or another process has it open.
bool LockExclusive(int fd, std::string* error = nullptr);
// Clears TIOCEXCL before the owner closes the descriptor (the flock goes with the close).
void UnlockExclusive(int fd);

// Linux only. Waits through `waiter` until `fd` has input, hangs up or fails, or `deadline`
// passes, so that the window keeps painting through a long wait. Returns the descriptor's poll
// flags (POLLIN, POLLHUP, ...), 0 when the deadline passed, or -1 with errno when poll failed.
int WaitForInput(int fd, std::chrono::steady_clock::time_point deadline, IWaiter& waiter);

}  // namespace t6420::ports
