// Ports on real pseudo-terminals, registered in a temporary port directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/trace.h"
#include "ports/holders.h"
#include "ports/ports.h"
#include "pty.h"
#include "support/child_process.h"
#include "temp_dir.h"

namespace t6420::ports {
namespace {

namespace fs = std::filesystem;

// Numbers well above what this machine's hardware takes.
constexpr int kPort = 61;
// A second port number, used for entries registered during a test; the discovery test also
// registers kOther + 1, which makes COM63.
constexpr int kOther = 62;
// The form of COM61's name that TrialOpen is given; the tests pass it to ask whether the fixture's
// port currently counts as free.
const std::string kProbe = "\\\\.\\COM61";

using testing::ExclusiveFlag;
using testing::Fd;
using testing::Pty;

// Each test starts with a temporary directory, a fresh pseudo-terminal registered as COM61, and
// T6420_PORTS pointing into the temporary directory; TearDown puts the previous environment back.
class PtyPorts : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty path is how these helpers report failure (Pty leaves its path empty when
        // openpty fails), so the test stops here rather than registering nothing.
        ASSERT_FALSE(m_temp.Path().empty());
        ASSERT_FALSE(m_pty.Path().empty());
        // The value is copied at once: a later setenv may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("T6420_PORTS")) {
            m_oldPorts = old;
        }
        ::setenv("T6420_PORTS", (m_temp.Path() / "ports").c_str(), 1);
        std::string error;
        // Registration creates the port directory itself; the first test checks that it exists
        // with mode 0700 and holds the COM61 link.
        ASSERT_TRUE(RegisterPort(kPort, m_pty.Path(), &error)) << error;
    }
    void TearDown() override {
        // An empty optional means the variable was unset before, so it is removed rather than set
        // to an empty string.
        if (m_oldPorts) {
            ::setenv("T6420_PORTS", m_oldPorts->c_str(), 1);
        } else {
            ::unsetenv("T6420_PORTS");
        }
    }

    // Discovery over the serial map, with TrialOpen as the probe; the tests below show that a
    // missing or busy port drops out of the result.
    static std::vector<std::string> Discovered() {
        return DiscoverPortNames(ReadSerialDeviceMap(), TrialOpen);
    }
    // Runs the whole discovery again on every call, so the answer reflects the port's state at the
    // moment of the call.
    static bool Listed(const std::string& name) {
        const std::vector<std::string> names = Discovered();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    testing::TempDir m_temp;
    Pty m_pty;
    std::optional<std::string> m_oldPorts;
};

TEST_F(PtyPorts, RegisterCreatesAPrivateDirectoryAndALink) {
    const fs::path dir = m_temp.Path() / "ports";
    EXPECT_EQ(PortDirectory(), dir);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // Only the permission bits are compared; 0700 leaves the directory to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::read_symlink(dir / "COM61"), m_pty.Path());
    EXPECT_EQ(DeviceForPort(kPort), m_pty.Path());
    // The lower-case prefix in this name resolves to the same device as COM61.
    EXPECT_EQ(DeviceForName("\\\\.\\com61"), m_pty.Path());
    EXPECT_EQ(DescribePort("COM61"), m_pty.Path().string());
    // A number with no entry and a string that is no port name both give an empty description.
    EXPECT_EQ(DescribePort("COM62"), "");
    EXPECT_EQ(DescribePort("not a port"), "");
}

TEST_F(PtyPorts, RegisterReplacesAndUnregisterRemoves) {
    Pty other;
    // Registering a number that is already taken replaces its link and reports success.
    ASSERT_TRUE(RegisterPort(kPort, other.Path()));
    EXPECT_EQ(DeviceForPort(kPort), other.Path());
    // Nothing but the entry is left behind in the directory.
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(PortDirectory())) {
        names.push_back(e.path().filename().string());
    }
    // With a single entry the directory's iteration order does not matter; any leftover file from
    // the replacement would make this comparison fail.
    EXPECT_EQ(names, std::vector<std::string>{"COM61"});

    UnregisterPort(kPort);
    // symlink_status is used so that a dangling link still counts as present; exists on the plain
    // path would follow the link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(PortDirectory() / "COM61")));
    EXPECT_FALSE(DeviceForPort(kPort).has_value());
    EXPECT_FALSE(Listed("COM61"));
    UnregisterPort(kPort);  // twice is harmless
}

TEST_F(PtyPorts, UnregisterLeavesAnythingButALinkAlone) {
    // A regular file under a port's name: unregistering removes only links, so this file has to
    // survive.
    std::ofstream(PortDirectory() / "COM62") << "kept";
    UnregisterPort(kOther);
    EXPECT_TRUE(fs::exists(PortDirectory() / "COM62"));
}

TEST_F(PtyPorts, RegisterRefusesBadRequests) {
    struct Case {
        const char* title;
        int number;
        fs::path device;
    };
    // Port number 0, a negative number and an empty device path must each fail and leave a reason
    // in the error.
    const Case cases[] = {{"no COM0", 0, m_pty.Path()},
                          {"no negative port", -2, m_pty.Path()},
                          {"no device", kOther, fs::path()}};
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(RegisterPort(c.number, c.device, &error)) << c.title;
        EXPECT_FALSE(error.empty()) << c.title;
    }
}

TEST_F(PtyPorts, RegisterRefusesDirectoriesItMayNotUse) {
    struct Case {
        const char* title;
        const char* dir;
        std::function<void(const fs::path&)> prepare;
        const char* reason;
    };
    // One directory is a regular file and the other is mode 0777; each must be refused with the
    // quoted reason, and no link may appear in it.
    const Case cases[] = {
        {"taken by a file", "file", [](const fs::path& p) { std::ofstream(p) << "x"; },
         "not a directory"},
        {"writable by all", "open",
         [](const fs::path& p) {
             fs::create_directory(p);
             // perms::all is 0777, so everybody may write to the directory.
             fs::permissions(p, fs::perms::all);
         },
         "writable by everybody"},
    };
    for (const Case& c : cases) {
        const fs::path dir = m_temp.Path() / c.dir;
        // Each case builds its own path under the temporary directory, so the two cases do not
        // share anything on disk.
        c.prepare(dir);
        ::setenv("T6420_PORTS", dir.c_str(), 1);
        std::string error;
        EXPECT_FALSE(RegisterPort(kOther, m_pty.Path(), &error)) << c.title;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.title << ": " << error;
        EXPECT_FALSE(fs::is_symlink(dir / "COM62")) << c.title;
    }
}

TEST_F(PtyPorts, RegisterRefusesAnotherUsersDirectory) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing a directory's owner needs root";
    }
    // Only root may give the directory to another uid; the test is skipped above for everyone
    // else.
    ASSERT_EQ(::chown(PortDirectory().c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(RegisterPort(kOther, m_pty.Path(), &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
    // After the owner changes, even the COM61 entry made in SetUp is no longer resolved.
    EXPECT_FALSE(DeviceForPort(kPort).has_value()) << "its entries are not trusted either";
}

TEST_F(PtyPorts, PresentPortIsInTheMapAndListed) {
    const std::optional<std::vector<SerialMapValue>> map = ReadSerialDeviceMap();
    ASSERT_TRUE(map.has_value());
    // For example "/dev/pts/3" loses "/dev/" to give "pts/3", and removing the slash gives "pts3".
    std::string tty = m_pty.Path().string().substr(5);  // "pts/N" -> "ptsN"
    tty.erase(std::remove(tty.begin(), tty.end(), '/'), tty.end());
    const auto entry = std::find_if(map->begin(), map->end(),
                                    [](const SerialMapValue& v) { return v.data == "COM61"; });
    ASSERT_NE(entry, map->end());
    EXPECT_EQ(entry->name, "\\Device\\" + tty);
    EXPECT_TRUE(TrialOpen(kProbe));
    EXPECT_TRUE(Listed("COM61"));
    // A flag of 0 read back on a fresh open shows that the trial left TIOCEXCL cleared.
    EXPECT_EQ(ExclusiveFlag(m_pty.Path()), 0) << "the trial open leaves no mark";
}

TEST_F(PtyPorts, AbsentPortIsNotListed) {
    // Registration does not require the device to exist: the link may dangle.
    ASSERT_TRUE(RegisterPort(kOther, m_temp.Path() / "unplugged"));
    EXPECT_FALSE(TrialOpen("\\\\.\\COM62"));
    EXPECT_FALSE(Listed("COM62"));
    EXPECT_TRUE(Listed("COM61"));
    std::string error;
    // The dereference relies on the registration just above having succeeded.
    EXPECT_FALSE(ExclusivePort::Open(*DeviceForPort(kOther), &error).IsOpen());
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
}

TEST_F(PtyPorts, PlainFileIsNoPort) {
    std::ofstream(m_temp.Path() / "plain") << "x";
    // Registration accepts a regular file as well; only the open checks that the target is a
    // serial device.
    ASSERT_TRUE(RegisterPort(kOther, m_temp.Path() / "plain"));
    EXPECT_FALSE(TrialOpen("\\\\.\\COM62"));
    std::string error;
    EXPECT_FALSE(ExclusivePort::Open(m_temp.Path() / "plain", &error).IsOpen());
    EXPECT_NE(error.find("not a serial port"), std::string::npos) << error;
}

TEST_F(PtyPorts, NamesWithoutAPortFailTheTrial) {
    // The probes are port 0, an unregistered number, a name without a number, an empty string, and
    // a device path not in the port form.
    for (const char* probe : {"\\\\.\\COM0", "\\\\.\\COM62", "COM", "", "/dev/null"}) {
        EXPECT_FALSE(TrialOpen(probe)) << probe;
    }
}

TEST_F(PtyPorts, HeldPortIsBusyUntilClosed) {
    std::string error;
    // The holder marks the port as its own; the checks below show that other opens and the trial
    // are refused while it holds it.
    ExclusivePort holder = ExclusivePort::Open(m_pty.Path(), &error);
    ASSERT_TRUE(holder.IsOpen()) << error;
    // Root may still open a port marked with TIOCEXCL and read the flag back as 1; any other
    // user's fresh open is refused, which ExclusiveFlag reports as -1.
    EXPECT_EQ(ExclusiveFlag(m_pty.Path()), ::geteuid() == 0 ? 1 : -1);
    EXPECT_FALSE(TrialOpen(kProbe));
    EXPECT_FALSE(Listed("COM61"));

    // Even within the same process, a second exclusive open is refused with "in use".
    ExclusivePort second = ExclusivePort::Open(m_pty.Path(), &error);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_NE(error.find("in use"), std::string::npos) << error;

    holder.Close();
    EXPECT_FALSE(holder.IsOpen());
    EXPECT_EQ(ExclusiveFlag(m_pty.Path()), 0) << "closing clears the flag";
    EXPECT_TRUE(TrialOpen(kProbe));
    // The temporary port is destroyed at the end of this statement, which releases the port again.
    EXPECT_TRUE(ExclusivePort::Open(m_pty.Path()).IsOpen());
}

// Moving an ExclusivePort hands over the descriptor itself: the same fd number, with the
// moved-from object left closed.
TEST_F(PtyPorts, HoldMovesWithThePort) {
    ExclusivePort moved;
    {
        ExclusivePort first = ExclusivePort::Open(m_pty.Path());
        ASSERT_TRUE(first.IsOpen());
        const int fd = first.Fd();
        moved = std::move(first);
        EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): moved-from is closed
        EXPECT_EQ(moved.Fd(), fd);
    }
    // first was destroyed at the closing brace; the port is still busy, so that destruction
    // released nothing.
    EXPECT_FALSE(TrialOpen(kProbe)) << "the moved-from port's end released nothing";
    ExclusivePort last(std::move(moved));
    EXPECT_FALSE(TrialOpen(kProbe));
    Pty other;
    // The assignment releases COM61 and holds the other terminal instead, so COM61 passes the
    // trial right after it.
    last = ExclusivePort::Open(other.Path());  // assigning closes the old hold
    ASSERT_TRUE(last.IsOpen());
    EXPECT_TRUE(TrialOpen(kProbe));
}

// Holders that use only one of the two marks, as other programs do.
TEST_F(PtyPorts, ForeignMarksMakeThePortBusy) {
    {
        // Only the kernel's exclusive flag is set here, with no lock; both the trial and the
        // exclusive open must still see the port as busy.
        Fd flagHolder(m_pty.Path());  // sets TIOCEXCL only, as Qt does
        ASSERT_GE(flagHolder.Get(), 0);
        ASSERT_EQ(::ioctl(flagHolder.Get(), TIOCEXCL), 0);
        EXPECT_FALSE(TrialOpen(kProbe));
        std::string error;
        EXPECT_FALSE(ExclusivePort::Open(m_pty.Path(), &error).IsOpen());
        EXPECT_NE(error.find("in use"), std::string::npos) << error;
        ::ioctl(flagHolder.Get(), TIOCNXCL);
    }
    // The flag was cleared and the descriptor closed at the end of the block, so the port is free
    // again.
    EXPECT_TRUE(TrialOpen(kProbe));
    {
        Fd lockHolder(m_pty.Path());  // flock only, as pyserial's exclusive mode does
        // Only an advisory lock here and no flag; the lock goes away when the descriptor is closed
        // at the end of the block.
        ASSERT_EQ(::flock(lockHolder.Get(), LOCK_EX | LOCK_NB), 0);
        EXPECT_FALSE(TrialOpen(kProbe));
        EXPECT_FALSE(ExclusivePort::Open(m_pty.Path()).IsOpen());
        // The refused open must not have set TIOCEXCL on its way out, or the port would stay
        // refused after the lock holder ends.
        EXPECT_EQ(ExclusiveFlag(m_pty.Path()), 0) << "a failed open leaves no flag behind";
    }
    EXPECT_TRUE(TrialOpen(kProbe));
}

// ready carries one byte from the child ('1' when its open succeeded); release lets the parent
// keep the child holding until the parent closes its write end and the child's read returns.
TEST_F(PtyPorts, PortHeldByAnotherProcessIsNotListed) {
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        // Each side closed the pipe ends it does not use, so the child's read returns at end of
        // file as soon as the parent closes release[1].
        ExclusivePort held = ExclusivePort::Open(m_pty.Path());
        const char state = held.IsOpen() ? '1' : '0';
        (void)!::write(ready[1], &state, 1);
        char c;
        (void)!::read(release[0], &c, 1);  // returns when the parent closes its end
        held.Close();
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char state = 0;
    // This read blocks until the child has taken or failed its hold, so the checks after it run
    // while the port is held.
    const bool got = ::read(ready[0], &state, 1) == 1;
    // The results are only recorded here and asserted after the child has been released and
    // reaped, because a failing ASSERT returns at once and would leave the child blocked.
    const bool trialWhileHeld = TrialOpen(kProbe);
    const bool listedWhileHeld = Listed("COM61");
    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);

    ASSERT_TRUE(got);
    ASSERT_EQ(state, '1');
    EXPECT_FALSE(trialWhileHeld);
    EXPECT_FALSE(listedWhileHeld);
    // The child ends through _exit(0) after closing its port, so anything else means it failed on
    // the way.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(TrialOpen(kProbe)) << "the holder's end frees the port";
}

TEST_F(PtyPorts, LockExclusiveOnForeignDescriptors) {
    // Plain opens with no marks, like those of a library that opens the device itself; the locking
    // is then added to its descriptors.
    Fd first(m_pty.Path());  // as libmodbus opens: no marks of its own
    Fd second(m_pty.Path());
    ASSERT_GE(first.Get(), 0);
    ASSERT_GE(second.Get(), 0);
    std::string error;
    ASSERT_TRUE(LockExclusive(first.Get(), &error)) << error;
    EXPECT_FALSE(TrialOpen(kProbe));
    // The second descriptor is refused because the first already holds the lock, even in the same
    // process.
    EXPECT_FALSE(LockExclusive(second.Get(), &error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    UnlockExclusive(first.Get());
    // Unlocking clears the flag, as a fresh open reads it back as 0.
    EXPECT_EQ(ExclusiveFlag(m_pty.Path()), 0);
    EXPECT_TRUE(LockExclusive(second.Get()));
    UnlockExclusive(second.Get());
    EXPECT_TRUE(TrialOpen(kProbe));

    // A negative descriptor is refused with a reason instead of being passed on.
    EXPECT_FALSE(LockExclusive(-1, &error));
    EXPECT_FALSE(error.empty());
}

// A terminal program or a modem manager holds a port by a plain open, without lock or flag.
TEST_F(PtyPorts, PortOpenInAnotherProcessWithoutALockIsHeld) {
    std::ostringstream log;
    // The trace goes to a string so that the note naming the holding process can be checked.
    trace::SetStream(&log);
    std::string openError;
    bool lockedOurs = true;
    {
        const fs::path slave = m_pty.Path();
        t6420::testing::ChildProcess holder([&slave] {
            // The child holds the slave by a plain open, without lock or flag.
            const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);  // kept until the end
            return fd >= 0;
        });
        ASSERT_TRUE(holder.Ready());
        EXPECT_FALSE(TrialOpen(kProbe));
        EXPECT_FALSE(Listed("COM61"));
        EXPECT_FALSE(ExclusivePort::Open(m_pty.Path(), &openError).IsOpen());
        Fd ours(m_pty.Path());  // as libmodbus opens it in this process
        // Our own lock is refused too, because another process has the device open.
        lockedOurs = LockExclusive(ours.Get());
        // The trace line names the port, the device and the holder's process id.
        EXPECT_NE(log.str().find("COM61 = " + m_pty.Path().string() + ": held by process " +
                                 std::to_string(holder.Pid())),
                  std::string::npos)
            << log.str();
        const int status = holder.Finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The trace is detached before the next steps, so nothing more is written into log while the
    // assertions run.
    trace::SetStream(nullptr);
    EXPECT_NE(openError.find("in use"), std::string::npos) << openError;
    EXPECT_FALSE(lockedOurs);
    // Once the holder has finished, discovery lists the port again.
    EXPECT_TRUE(Listed("COM61")) << "the holder's end frees the port";
    EXPECT_TRUE(ExclusivePort::Open(m_pty.Path()).IsOpen());
}

TEST_F(PtyPorts, DiscoveryLooksAtOtherProcessesOnceForTheWholeList) {
    Pty second;
    Pty third;
    ASSERT_TRUE(RegisterPort(kOther, second.Path()));
    ASSERT_TRUE(RegisterPort(kOther + 1, third.Path()));
    // Passes counts the discovery's passes over the other processes; a difference of 1 for three
    // registered ports means they were all checked in a single pass.
    const int before = ProbeBatch::Passes();
    const std::vector<std::string> names = Discovered();
    EXPECT_EQ(ProbeBatch::Passes() - before, 1);
    for (const char* name : {"COM61", "COM62", "COM63"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
}

// Each refusal's reason reaches the trace, with the port name and the device.
TEST_F(PtyPorts, RefusalsAreTracedWithTheirReason) {
    // COM62 points at a missing path for the first case.
    ASSERT_TRUE(RegisterPort(kOther, m_temp.Path() / "unplugged"));
    // The prefix every COM61 note must carry: the port name, the device path and a colon.
    const std::string label = "COM61 = " + m_pty.Path().string() + ": ";
    struct Case {
        const char* title;
        std::function<void()> act;  // runs while the port is in the case's state
        std::string expected;
    };
    // One plain descriptor serves both the flag case and the lock case; each case sets its mark
    // and clears it again.
    Fd flagHolder(m_pty.Path());
    const Case cases[] = {
        {"missing device", [] { TrialOpen("\\\\.\\COM62"); },
         "COM62 = " + (m_temp.Path() / "unplugged").string() + ": open: No such file or directory"},
        {"flag set by another holder",
         [&] {
             ::ioctl(flagHolder.Get(), TIOCEXCL);
             // The trial runs while the flag is set; which note is expected depends on whether
             // this process runs as root.
             TrialOpen(kProbe);
             ::ioctl(flagHolder.Get(), TIOCNXCL);
         },
         // Root gets past the flag and reads it back; others are refused by the open.
         label + (::geteuid() == 0 ? "TIOCEXCL set by another holder"
                                   : "open: Device or resource busy")},
        {"flock of another program, real open by device",
         [&] {
             ::flock(flagHolder.Get(), LOCK_EX | LOCK_NB);
             // Only the exclusive open is tried here, so the note must name the lock of another
             // program.
             ExclusivePort::Open(m_pty.Path());
             ::flock(flagHolder.Get(), LOCK_UN);
         },
         label + "locked by another program"},
    };
    for (const Case& c : cases) {
        // A fresh stream per case, so the expected text must come from that case's own action;
        // each note must also contain "PORT".
        std::ostringstream log;
        trace::SetStream(&log);
        c.act();
        trace::SetStream(nullptr);
        EXPECT_NE(log.str().find("PORT"), std::string::npos) << c.title;
        EXPECT_NE(log.str().find(c.expected), std::string::npos) << c.title << ": " << log.str();
    }
    std::ostringstream quiet;
    trace::SetStream(&quiet);
    // A port that passes the trial must write nothing at all to the trace.
    EXPECT_TRUE(TrialOpen(kProbe));
    trace::SetStream(nullptr);
    EXPECT_EQ(quiet.str(), "") << "a port that opens leaves no note";
}

// Every devpts instance (a container's, a sandbox's, one mounted over another) numbers its
// terminals from 0 with the same device numbers. A process holding the terminal of another
// instance that has our port's number does not hold our port.
TEST_F(PtyPorts, TerminalOfAnotherInstanceWithTheSameNumberIsNoHolder) {
    const std::string ours = m_pty.Path().string();
    const std::string prefix = "/dev/pts/";
    // The device must lie directly under /dev/pts/; for example "/dev/pts/7" gives wanted = 7.
    ASSERT_EQ(ours.rfind(prefix, 0), 0u) << ours;
    const unsigned wanted = static_cast<unsigned>(std::stoul(ours.substr(prefix.size())));
    // The child unshares its mounts, makes them private so the new mount stays out of the parent's
    // view, and mounts a new devpts instance over /dev/pts.
    t6420::testing::ChildProcess other([&] {
        // A mount namespace of its own, with a fresh instance over /dev/pts; its numbers are
        // handed out from 0 up, so masters are opened until ours comes round.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") != 0) {
            return false;
        }
        // Masters are never closed inside the loop, so each open takes the next free number and
        // none is handed out twice.
        for (unsigned i = 0; i <= wanted; ++i) {
            const int master = ::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
            int unlock = 0;
            unsigned number = 0;
            // Clearing the lock with 0 lets the slave be opened; TIOCGPTN reads back the number
            // the master was given.
            if (master < 0 || ::ioctl(master, TIOCSPTLCK, &unlock) != 0 ||
                ::ioctl(master, TIOCGPTN, &number) != 0) {
                return false;
            }
            if (number == wanted) {
                // The same path, seen in the other instance; kept until the end.
                return ::open(ours.c_str(), O_RDWR | O_NOCTTY) >= 0;
            }
        }
        // The loop ran out without reaching our number, so the premise cannot be set up.
        return false;
    });
    // A child that could not set up the other instance reports not ready, and the test is skipped.
    if (!other.Ready()) {
        GTEST_SKIP() << "no mount namespace with a devpts instance of its own here (not root?)";
    }
    // The premise: the other process's terminal has our device number on another instance.
    struct stat mine {};
    ASSERT_EQ(::stat(ours.c_str(), &mine), 0);
    bool twin = false;
    // The child's descriptors are checked for a character device with our device number but on
    // another filesystem, which is the other instance.
    const fs::path fds = "/proc/" + std::to_string(other.Pid()) + "/fd";
    for (const auto& entry : fs::directory_iterator(fds)) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
            st.st_rdev == mine.st_rdev) {
            twin = twin || st.st_dev != mine.st_dev;
        }
    }
    ASSERT_TRUE(twin) << "the other process holds no terminal numbered as ours";

    // Despite that twin, our port counts as free, is listed and can be opened.
    EXPECT_TRUE(TrialOpen(kProbe));
    EXPECT_TRUE(Listed("COM61"));
    EXPECT_TRUE(ExclusivePort::Open(m_pty.Path()).IsOpen());
    const int status = other.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The pass over /proc on a made-up tree: which entries count and which are left out.
TEST_F(PtyPorts, HolderPassReadsOnlyOtherProcessesDevices) {
    const fs::path proc = m_temp.Path() / "proc";
    // The made-up tree is scanned as if this process were 4242.
    const int self = 4242;
    auto link = [&](const std::string& pid, const std::string& fd, const fs::path& target) {
        fs::create_directories(proc / pid / "fd");
        fs::create_symlink(target, proc / pid / "fd" / fd);
    };
    // 100 holds the terminal; 4242 is this process; 200 holds a character device other than a
    // terminal; 300 holds a regular file; "abc" is no process id; 400 has no fd directory.
    link("100", "3", m_pty.Path());
    std::ofstream(proc / "100" / "comm") << "minicom\n";
    link(std::to_string(self), "0", m_pty.Path());  // ourselves
    link("200", "1", "/dev/null");
    std::ofstream(m_temp.Path() / "plain") << "x";
    link("300", "2", m_temp.Path() / "plain");  // no device: not even looked at
    link("abc", "4", m_pty.Path());             // no process
    fs::create_directories(proc / "400");       // no descriptors to read

    struct stat pty {};
    struct stat null {};
    ASSERT_EQ(::stat(m_pty.Path().c_str(), &pty), 0);
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    const DeviceKey ptyKey = KeyOfDevice(pty.st_rdev, pty.st_dev);
    const DeviceKey nullKey = KeyOfDevice(null.st_rdev, null.st_dev);
    const HolderMap all = FindTerminalHolders(proc, self);
    // Only 100's terminal and 200's character device count: entries of this process, of a
    // non-numeric directory and regular files are left out.
    EXPECT_EQ(all.size(), 2u);
    ASSERT_EQ(all.count(ptyKey), 1u);
    EXPECT_EQ(all.at(ptyKey).pid, 100);
    ASSERT_EQ(all.count(nullKey), 1u);
    EXPECT_EQ(all.at(nullKey).pid, 200);

    // The third argument restricts the result to one device's key.
    const HolderMap one = FindTerminalHolders(proc, self, ptyKey);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one.begin()->second.pid, 100);
    // With 100 taken as this process, its entry is skipped and 4242's link to the same terminal is
    // reported instead.
    const HolderMap asOther = FindTerminalHolders(proc, 100, ptyKey);
    ASSERT_EQ(asOther.size(), 1u);
    EXPECT_EQ(asOther.begin()->second.pid, self) << "seen from 100, 4242 is the other one";
    // A missing root gives an empty map.
    EXPECT_TRUE(FindTerminalHolders(m_temp.Path() / "none", self).empty());

    // The comm file's text is added in parentheses without its newline; with no comm file the pid
    // stands alone.
    EXPECT_EQ(DescribeProcess(proc, 100), "100 (minicom)");
    EXPECT_EQ(DescribeProcess(proc, 400), "400");
}

// A process that holds a pseudo-terminal's master provides the port (socat's pty address keeps
// both ends of the terminal it makes) and does not compete for it; a terminal program on the
// slave side still does, and so does a master of another terminal. Made-up trees, with the
// kernel's fdinfo line that names the master's terminal.
TEST_F(PtyPorts, AProcessHoldingTheMasterProvidesThePort) {
    const std::string path = m_pty.Path().string();
    // The terminal's number is the last path component, for example "3"; other is the next number,
    // "4".
    const std::string ours = path.substr(path.rfind('/') + 1);
    const std::string other = std::to_string(std::stoul(ours) + 1);
    struct Process {
        std::string pid;
        std::vector<std::pair<std::string, std::string>> fds;  // fd -> target
        std::string ttyIndex;                                  // of fd 5 when it is /dev/ptmx
    };
    struct Case {
        const char* title;
        std::vector<Process> processes;
        // A holder of 0 means the key must be absent from both maps.
        int holder;  // 0: none
    };
    // The bridge keeps descriptor 5 on /dev/ptmx and descriptor 6 on the slave path.
    const std::vector<std::pair<std::string, std::string>> bridge = {{"5", "/dev/ptmx"},
                                                                     {"6", path}};
    // Only a master whose tty-index names our terminal is left out; a slave opener beside it, a
    // master of another number and a master with no tty-index line all count as holders.
    const Case cases[] = {
        {"a bridge holding both ends", {{"500", bridge, ours}}, 0},
        {"a terminal program beside the bridge",
         {{"500", bridge, ours}, {"600", {{"3", path}}, ""}},
         600},
        {"the master of another terminal", {{"700", bridge, other}}, 700},
        {"a master without the fdinfo line", {{"800", bridge, ""}}, 800},
    };
    struct stat pty {};
    ASSERT_EQ(::stat(path.c_str(), &pty), 0);
    const DeviceKey key = KeyOfDevice(pty.st_rdev, pty.st_dev);
    int round = 0;
    for (const Case& c : cases) {
        // Each case gets its own root, so no case sees another case's processes.
        const fs::path proc = m_temp.Path() / ("proc" + std::to_string(++round));
        for (const Process& p : c.processes) {
            fs::create_directories(proc / p.pid / "fd");
            fs::create_directories(proc / p.pid / "fdinfo");
            fs::create_symlink("/", proc / p.pid / "root");
            for (const auto& [fd, target] : p.fds) {
                fs::create_symlink(target, proc / p.pid / "fd" / fd);
                std::ofstream info(proc / p.pid / "fdinfo" / fd);
                // Every descriptor gets an fdinfo file; only the /dev/ptmx one can carry the
                // tty-index line.
                info << "pos:\t0\nflags:\t0100002\nmnt_id:\t25\nino:\t2\n";
                if (target == "/dev/ptmx" && !p.ttyIndex.empty()) {
                    info << "tty-index:\t" << p.ttyIndex << "\n";
                }
            }
        }
        // 4242 is none of the made-up processes, so no entry is skipped as this process's own.
        const HolderMap all = FindTerminalHolders(proc, 4242);
        const HolderMap one = FindTerminalHolders(proc, 4242, key);
        if (c.holder == 0) {
            EXPECT_EQ(all.count(key), 0u) << c.title;
            EXPECT_TRUE(one.empty()) << c.title;
        } else {
            ASSERT_EQ(all.count(key), 1u) << c.title;
            EXPECT_EQ(all.at(key).pid, c.holder) << c.title;
            ASSERT_EQ(one.size(), 1u) << c.title;
            EXPECT_EQ(one.begin()->second.pid, c.holder) << c.title;
        }
    }
}

}  // namespace
}  // namespace t6420::ports
