// `t6420-logo ports` on simulated ports: a free one, one that another process holds, and the
// leftover link of a simulator that was killed; as JSON, as a table and as bare names. And the
// bash completion, which takes its COM names from `ports --names`.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/console/logo_cli.h"
#include "app/console/logo_cli_internal.h"
#include "documented.h"
#include "json_lines.h"
#include "ports/temp_dir.h"
#include "shell_command.h"
#include "sim/runner.h"
#include "sim/temp_ports.h"
#include "support/child_process.h"
#include "support/pty_posix.h"

namespace t6420::cli {
namespace {

using test::JsonObject;

// COM9 free, COM10 held by another process (a terminal program's plain open), COM11 a link to a
// pseudo-terminal that is gone, COM12 held by nobody to be seen: the exclusive flag that a killed
// holder left on a pseudo-terminal. Numbers on both sides of 10, so that text order would differ.
class PortsRig : public ::testing::Test {
  protected:
    // The pseudo-terminal for COM12 is made first: the slave is opened only to set TIOCEXCL and is
    // closed at once, so no process holds it while the flag stays. The master stays open in
    // m_master until TearDown, because closing the master would end the pseudo-terminal and turn
    // COM12 into a link to nothing.
    void SetUp() override {
        std::string flagged;
        m_master = testing::OpenPtyMaster(&flagged);
        ASSERT_GE(m_master, 0);
        const int slave = ::open(flagged.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        ASSERT_EQ(::ioctl(slave, TIOCEXCL), 0);
        ::close(slave);
        // Ports are links named COMn in the port directory; this one points at the flagged slave.
        std::filesystem::create_symlink(flagged, m_ports.path() / "COM12");
        sim::RunnerOptions options;
        options.pacing = false;
        std::string error;
        // Each simulator shows as COMn linked to its own slavePath(), which the JSON test compares
        // against "device".
        ASSERT_TRUE(m_free.Start(sim::Bus::Modbus, 9, {}, options, &error)) << error;
        ASSERT_TRUE(m_held.Start(sim::Bus::Hart, 10, {}, options, &error)) << error;
        // A pseudo-terminal number that no system will have, so opening it fails with ENOENT and
        // COM11 is listed as unavailable with that reason.
        std::filesystem::create_symlink("/dev/pts/999999", m_ports.path() / "COM11");
        const std::string device = m_held.slavePath().string();
        // The holder runs in a child process and keeps COM10's slave open for its whole life, so
        // ports can name its pid and name; the lambda's result tells whether the open worked.
        m_holder = std::make_unique<testing::ChildProcess>(
            [device] { return ::open(device.c_str(), O_RDWR | O_NOCTTY) >= 0; });
        // Waiting for Ready matters: without it the child might not have opened the device yet,
        // and ports would list COM10 as free.
        ASSERT_TRUE(m_holder->Ready());
    }

    // What the holder is called: a fork keeps the test program's name.
    static std::string OwnName() {
        // /proc/self/comm holds the kernel's short process name, and the forked holder shares it,
        // so the holder_name that ports reports for COM10 matches.
        std::ifstream comm("/proc/self/comm");
        std::string name;
        std::getline(comm, name);
        return name;
    }

    void TearDown() override {
        // SetUp can fail before the master is opened, which leaves m_master at -1. The holder, the
        // simulators and the port directory are destroyed after this, in the reverse order of
        // their declaration.
        if (m_master >= 0) {
            ::close(m_master);
        }
    }

    // Declared first, so it is destroyed last, after the simulators whose links it holds.
    sim::test::TempPortDirectory m_ports;
    int m_master = -1;
    sim::SimRunner m_free;
    sim::SimRunner m_held;
    std::unique_ptr<testing::ChildProcess> m_holder;
};

// Listed in numeric order, the order that ports must give. Text order would put COM10, COM11 and
// COM12 before COM9, because '1' sorts before '9'.
const std::vector<std::string> kOurs = {"COM9", "COM10", "COM11", "COM12"};

// The machine may have ports of its own, so each test looks only at these four names.
bool IsOurs(const std::string& name) {
    return std::find(kOurs.begin(), kOurs.end(), name) != kOurs.end();
}

TEST_F(PortsRig, JsonGivesEachPortItsStateAndTheHoldersPid) {
    std::ostringstream out;
    std::ostringstream err;
    // ports --json writes one object per line, one line per port.
    ASSERT_EQ(cli::Run({"ports", "--json"}, out, err, false), kExitOk) << err.str();
    std::vector<JsonObject> ours;
    for (const JsonObject& port : test::JsonLines(out.str())) {
        EXPECT_EQ(port.at("command"), "ports");
        // The filter keeps the output's order, so ours[0..3] shows the order in which ports listed
        // them.
        if (IsOurs(port.at("port"))) {
            ours.push_back(port);
        }
    }
    // Exactly four: each of ours must be listed once, whatever its state.
    ASSERT_EQ(ours.size(), 4u) << out.str();
    EXPECT_EQ(ours[0].at("port"), "COM9") << "in numeric order";
    EXPECT_EQ(ours[0].at("device"), m_free.slavePath().string());
    EXPECT_EQ(ours[0].at("state"), "free");
    // A free port carries no reason key at all, not even an empty one.
    EXPECT_EQ(ours[0].count("reason"), 0u);

    EXPECT_EQ(ours[1].at("port"), "COM10");
    EXPECT_EQ(ours[1].at("device"), m_held.slavePath().string());
    EXPECT_EQ(ours[1].at("state"), "held");
    // The pid is that of the child that holds the open, not of the simulator that made the port.
    EXPECT_EQ(ours[1].at("holder_pid"), std::to_string(m_holder->Pid()));
    EXPECT_EQ(ours[1].at("holder_name"), OwnName());

    EXPECT_EQ(ours[2].at("port"), "COM11");
    EXPECT_EQ(ours[2].at("device"), "/dev/pts/999999");
    EXPECT_EQ(ours[2].at("state"), "unavailable");
    // The reason is the failing call followed by its strerror text.
    EXPECT_EQ(ours[2].at("reason"), "open: No such file or directory");
    EXPECT_EQ(ours[2].count("holder_pid"), 0u);

    // Root gets past the flag and reads it back; anybody else's open is refused.
    EXPECT_EQ(ours[3].at("state"), "held");
    EXPECT_TRUE(ours[3].at("reason") == "TIOCEXCL set by another holder" ||
                ours[3].at("reason") == "open: Device or resource busy")
        << ours[3].at("reason");
    // For a flag left behind there is no process to name.
    EXPECT_EQ(ours[3].count("holder_pid"), 0u);
}

// The column offsets are taken from the header, and each of our rows must start its device and its
// state at the same offsets.
TEST_F(PortsRig, TheTableHasOneAlignedRowPerPort) {
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(cli::Run({"ports"}, out, err, false), kExitOk) << err.str();
    EXPECT_EQ(err.str(), "");
    std::istringstream lines(out.str());
    std::string header;
    std::getline(lines, header);
    const std::size_t deviceColumn = header.find("DEVICE");
    const std::size_t stateColumn = header.find("STATE");
    ASSERT_TRUE(header.starts_with("PORT ") && deviceColumn != std::string::npos &&
                stateColumn != std::string::npos)
        << header;
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) {
        // The name is the text before the first space, for example "COM9" from "COM9   /dev/pts/5
        // free".
        const std::string name = line.substr(0, line.find(' '));
        if (!IsOurs(name)) {
            continue;
        }
        // Each row's device and state start under their titles.
        const std::size_t device = line.find_first_not_of(' ', name.size());
        // The state starts after the first space that follows the device, so this needs device
        // paths without spaces, which the four here have.
        const std::size_t state = line.find_first_not_of(' ', line.find(' ', device));
        EXPECT_EQ(device, deviceColumn) << line;
        EXPECT_EQ(state, stateColumn) << line;
        // Each row is cut down to its name and its state text, for example "COM9 free", so it can
        // be compared with the list below.
        rows.push_back(name + " " + line.substr(state));
    }
    const std::vector<std::string> expected = {
        "COM9 free",
        "COM10 held by process " + std::to_string(m_holder->Pid()) + " (" + OwnName() + ")",
        "COM11 unavailable (open: No such file or directory)",
    };
    // COM12's text depends on whether the test runs as root, so only its start is checked, and it
    // is then removed before the comparison.
    ASSERT_EQ(rows.size(), 4u) << out.str();
    EXPECT_TRUE(rows.back().starts_with("COM12 held (")) << rows.back();
    rows.pop_back();
    EXPECT_EQ(rows, expected) << out.str();
}

// --names writes bare names, one per line, with no header and no state.
TEST_F(PortsRig, NamesListEveryPortFreeOrNot) {
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(cli::Run({"ports", "--names"}, out, err, false), kExitOk) << err.str();
    std::vector<std::string> ours;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        // Every line, not only ours, must be a bare COM name.
        ASSERT_TRUE(line.starts_with("COM")) << line;
        if (IsOurs(line)) {
            ours.push_back(line);
        }
    }
    // Held and unavailable ports are named too, and in numeric order.
    EXPECT_EQ(ours, kOurs);
}

// COM numbers given network addresses: each shows its address and "network", untried; one whose
// address does not parse is unavailable with the reason.
TEST(CliPortsNetwork, ShowTheirAddressesUntried) {
    sim::test::TempPortDirectory ports;
    ASSERT_FALSE(ports.path().empty());
    const std::string address = "socket://line3.plant.example:4001";
    // The link's target is a network address, not a path; ports shows it as the device and does
    // not connect to it.
    std::filesystem::create_symlink(address, ports.path() / "COM30");
    // The address parses as modbus-tcp, but it carries an option that only hart-ip takes, so this
    // link is the one that fails.
    std::filesystem::create_symlink("modbus-tcp://gw?udp", ports.path() / "COM31");
    const std::string reason = "bad network address: 'udp' is an option of hart-ip:// only";

    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(cli::Run({"ports", "--json"}, out, err, false), kExitOk) << err.str();
    std::map<std::string, JsonObject> found;
    for (const JsonObject& port : test::JsonLines(out.str())) {
        found[port.at("port")] = port;
    }
    ASSERT_EQ(found.count("COM30"), 1u) << out.str();
    EXPECT_EQ(found["COM30"].at("device"), address);
    EXPECT_EQ(found["COM30"].at("state"), "network");
    // A network port is not tried, so it has no reason.
    EXPECT_EQ(found["COM30"].count("reason"), 0u);
    ASSERT_EQ(found.count("COM31"), 1u) << out.str();
    EXPECT_EQ(found["COM31"].at("state"), "unavailable");
    EXPECT_EQ(found["COM31"].at("reason"), reason);

    std::ostringstream table;
    // The same two ports as a table. err is reused here; it was only shown on failure above.
    ASSERT_EQ(cli::Run({"ports"}, table, err, false), kExitOk) << err.str();
    std::vector<std::string> rows;
    std::istringstream lines(table.str());
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("COM30 ") || line.starts_with("COM31 ")) {
            // Columns squeezed to one space: the alignment has its own test.
            std::istringstream words(line);
            std::string row;
            for (std::string word; words >> word;) {
                row += (row.empty() ? "" : " ") + word;
            }
            rows.push_back(row);
        }
    }
    const std::vector<std::string> expected = {
        "COM30 " + address + " network",
        "COM31 modbus-tcp://gw?udp unavailable (" + reason + ")",
    };
    EXPECT_EQ(rows, expected) << table.str();
}

// No port at all is no failure: a line that says so (and why, when the port directory is why), or
// for a script one object.
TEST(CliPortsOutput, NoPortIsSaidAndIsNoFailure) {
    sim::test::TempPortDirectory ports;
    ::chmod(ports.path().c_str(), 0777);
    for (const bool json : {false, true}) {
        Options options;
        options.command = Command::Ports;
        options.json = json;
        std::ostringstream out;
        std::ostringstream err;
        Printer printer(options, out, err);
        // PrintPorts is called directly with an empty port list, so no real port on the machine
        // can change the result.
        EXPECT_EQ(PrintPorts(options, printer, {}), kExitOk);
        if (json) {
            // For a script, a single object with found 0 on standard output, and nothing on
            // standard error.
            EXPECT_EQ(out.str(), "{\"command\":\"ports\",\"found\":0}\n");
            EXPECT_EQ(err.str(), "");
        } else {
            // For a person, nothing on standard output and the note on standard error, and the
            // exit code is still kExitOk.
            EXPECT_EQ(out.str(), "");
            EXPECT_EQ(err.str(), "t6420-logo: no serial port found (The port directory " +
                                     ports.path().string() +
                                     " is writable by everybody; make it yours alone: chmod go-w " +
                                     ports.path().string() + ")\n");
        }
    }
}

TEST(CliPortsArguments, TakeNoLineAndNoConflictingOutput) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"ports", "--bus", "modbus"},
         "ports lists every port; it takes no bus, port, address or baud"},
        {{"ports", "--port", "COM3"},
         "ports lists every port; it takes no bus, port, address or baud"},
        {{"ports", "COM3"}, "ports takes no operand"},
        {{"ports", "--names", "--json"}, "--names and --json exclude each other"},
        {{"ports", "--quiet"}, "--quiet does not go with ports"},
        {{"scan", "--bus", "modbus", "--port", "COM3", "--names"}, "--names does not go with scan"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        std::ostringstream err;
        // Every case is a usage error: its message, prefixed with the program name, and then the
        // hint to try --help.
        EXPECT_EQ(cli::Run(c.args, out, err, false), kExitUsage) << c.error;
        EXPECT_EQ(err.str(),
                  std::string("t6420-logo: ") + c.error + "\nTry 't6420-logo --help'.\n");
    }
}

// The completion script as bash runs it for a line typed so far; its offers, sorted.
class Completion {
  public:
    // The folder has pictures with lowercase and uppercase extensions, a CSV file, a text file and
    // a subfolder, so that each command's file filter can be seen. driver.sh sources the script
    // given as $1 and exits 3 if that fails. It then sets COMP_CWORD and COMP_WORDS from the rest
    // of its arguments, runs _t6420_logo and prints COMPREPLY, one entry per line.
    Completion() {
        std::filesystem::create_directory(m_dir.Path() / "sub");
        for (const char* file : {"a.bmp", "B.BMP", "c.png", "jobs.csv", "notes.txt"}) {
            std::ofstream(m_dir.Path() / file) << "x";
        }
        std::ofstream(m_dir.Path() / "driver.sh")
            << "source \"$1\" || exit 3\n"
               "shift; COMP_CWORD=$1; shift; COMP_WORDS=(\"$@\")\n"
               "_t6420_logo\n"
               "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    }

    // `words` after the program; the last is the word being completed.
    std::set<std::string> Offers(const std::vector<std::string>& words) const {
        // COMP_WORDS[0] is the program, so the last of `words` has index words.size(). For {"d"},
        // COMP_WORDS is (program "d") and COMP_CWORD is 1. The cd lets file completion see the
        // folder's files.
        std::string command = "cd '" + m_dir.Path().string() + "' && bash --norc --noprofile " +
                              "driver.sh '" + Script() + "' " + std::to_string(words.size()) +
                              " '" + T6420_LOGO_PROGRAM + "'";
        for (const std::string& word : words) {
            command += " '" + word + "'";
        }
        const t6420::test::ShellResult result = t6420::test::RunShell(command);
        // Exit code 3 here would mean that the script could not be sourced.
        EXPECT_EQ(result.code, 0) << command;
        std::set<std::string> offers;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            // With an empty COMPREPLY, printf still prints its format once, which gives one empty
            // line. Skipping empty lines turns that into no offers.
            if (!line.empty()) {
                offers.insert(line);
            }
        }
        return offers;
    }

    static std::string Script() {
        return std::string(T6420_SOURCE_DIR) + "/packaging/bash-completion/t6420-logo";
    }

  private:
    ports::testing::TempDir m_dir;
};

using Offers = std::set<std::string>;

// A word that is only "=" comes from bash splitting --port=COM5 at '=', so the completion must
// treat "--bus", "=", "p" as a value of --bus. Pictures to download are only BMP files in either
// case, together with folders. A batch takes "-" or a CSV file. The first operand of convert may
// be any file, but its second is a BMP.
TEST(CliCompletion, OffersWhatFitsTheWordBeingTyped) {
    const Offers line = {"--bus",  "--port",  "--address", "--baud",
                         "--json", "--quiet", "--verbose", "--help"};
    Offers download = line;
    download.insert("--display");
    const struct {
        std::vector<std::string> words;
        Offers offers;
    } cases[] = {
        {{""}, {"identify", "download", "display", "scan", "batch", "ports", "convert"}},
        {{"d"}, {"download", "display"}},
        // Options and their values before the command are no command.
        {{"--bus", "hart", "--port", "=", "COM5", "--address", "3", "sc"}, {"scan"}},
        {{"download", "--"}, download},
        {{"scan", "--t"}, {"--timeout", "--to"}},
        {{"batch", "jobs.csv", "--s"}, {"--sequential", "--stop-on-error"}},
        {{"ports", "--"}, {"--names", "--json", "--verbose", "--help"}},
        {{"convert", "--"},
         {"--fit", "--fill", "--threshold", "--otsu", "--dither", "--invert", "--transparent-lit",
          "--json", "--quiet", "--help"}},
        {{"identify", "--bus", ""}, {"modbus", "hart", "profibus"}},
        {{"identify", "--bus", "=", "p"}, {"profibus"}},
        {{"download", "a.bmp", "--display", ""}, {"on", "off"}},
        {{"display", ""}, {"on", "off"}},
        {{"identify", "--address", ""}, {}},
        {{"scan", "--from", "1", ""}, {}},
        {{"download", ""}, {"a.bmp", "B.BMP", "sub"}},
        {{"download", "--display", "off", "a"}, {"a.bmp"}},
        {{"batch", ""}, {"-", "jobs.csv", "sub"}},
        {{"convert", ""}, {"a.bmp", "B.BMP", "c.png", "jobs.csv", "notes.txt", "sub", "driver.sh"}},
        {{"convert", "c.png", ""}, {"a.bmp", "B.BMP", "sub"}},
        {{"identify", "--port", "/dev/nul"}, {"/dev/null"}},
    };
    // Made once, so every case completes in the same folder.
    const Completion completion;
    for (const auto& c : cases) {
        EXPECT_EQ(completion.Offers(c.words), c.offers) << ::testing::PrintToString(c.words);
    }
}

TEST_F(PortsRig, CompletionOffersTheComNamesOfPorts) {
    const Completion completion;
    // The COM names come from ports --names, so the rig's ports appear whatever their state.
    const Offers offers = completion.Offers({"identify", "--port", "COM1"});
    // COM10 is held and COM11 is gone, but they are ports all the same; COM9 does not fit.
    EXPECT_EQ(offers.count("COM10"), 1u);
    EXPECT_EQ(offers.count("COM11"), 1u);
    for (const std::string& offer : offers) {
        // Any COM name on the machine may be offered, but each offer must fit the typed "COM1".
        EXPECT_TRUE(offer.starts_with("COM1")) << offer;
    }
    // --port is also completed before any command, and an empty word offers every name, COM9 among
    // them.
    EXPECT_EQ(completion.Offers({"--port", ""}).count("COM9"), 1u);
}

// Each option the parser has is offered with some command, and each offer for a command is
// taken with it.
TEST(CliCompletion, OffersTheParsersOptionsPerCommand) {
    // Each command comes with arguments that are already valid, so that adding one offered option,
    // with a value where it needs one, is the only thing that can make parsing fail.
    const struct {
        const char* command;
        std::vector<std::string> args;
    } commands[] = {
        {"identify", {"identify", "--bus", "modbus", "--port", "COM1"}},
        {"download", {"download", "a.bmp", "--bus", "modbus", "--port", "COM1"}},
        {"display", {"display", "on", "--bus", "modbus", "--port", "COM1"}},
        {"scan", {"scan", "--bus", "hart", "--port", "COM1"}},
        {"batch", {"batch", "jobs.csv"}},
        {"ports", {"ports"}},
        {"convert", {"convert", "a.png", "b.bmp"}},
    };
    // A value that each option taking one will accept.
    const std::map<std::string, std::string> values = {
        {"--bus", "hart"},  {"--port", "COM2"},  {"--address", "1"},
        {"--baud", "1200"}, {"--display", "on"}, {"--from", "1"},
        {"--to", "2"},      {"--timeout", "5"},  {"--threshold", "128"},
    };
    const Completion completion;
    std::set<std::string> offered;
    for (const auto& c : commands) {
        for (const std::string& option : completion.Offers({c.command, "--"})) {
            offered.insert(option);
            std::vector<std::string> args = c.args;
            args.push_back(option);
            // An option that is not in this map is added alone, as a flag.
            if (values.count(option) != 0) {
                args.push_back(values.at(option));
            }
            Options parsed;
            std::string error;
            EXPECT_TRUE(ParseArguments(args, &parsed, &error))
                << c.command << " " << option << ": " << error;
        }
    }
    // --version is offered only before a command, which is why it is checked separately here.
    offered.insert("--version");  // before any command
    EXPECT_EQ(completion.Offers({"--v"}), (Offers{"--verbose", "--version"}));
    // The other direction: every option in the parser's table must have been offered for at least
    // one command.
    for (const std::string& option : t6420::test::TableOptions(OptionTable(nullptr))) {
        EXPECT_EQ(offered.count(option), 1u) << option << " is never offered";
    }
}

TEST(CliCompletion, IsRegisteredForTheProgram) {
    const t6420::test::ShellResult result =
        t6420::test::RunShell("bash --norc --noprofile -c 'source \"" + Completion::Script() +
                              "\" && complete -p t6420-logo'");
    EXPECT_EQ(result.code, 0);
    // complete -p prints the registration, which binds the function _t6420_logo to the program's
    // name.
    EXPECT_EQ(result.out, "complete -F _t6420_logo t6420-logo\n");
}

}  // namespace
}  // namespace t6420::cli
