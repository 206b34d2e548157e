// t6420-logo's arguments and batch files: what each becomes, a clear refusal (exit 2) for every
// bad one, and --help and the man page naming the same options and exit codes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/console/logo_cli.h"
#include "core/version.h"
#include "documented.h"
#include "json_lines.h"
#include "support/split_words.h"

namespace t6420::cli {
namespace {

using testing::SplitWords;

// Each row names only bus and port, so address and baud come from the bus: MODBUS 1 and 9600, HART
// 0 and 1200, PROFIBUS 126 and 38400. Options may stand before the command, take the "=" form, and
// name the bus in capitals; "--address 0x10" reads as 16, and an explicit --baud replaces the
// default.
TEST(CliArguments, TakeTheWindowsDefaultsPerBus) {
    struct Case {
        const char* args;
        Command command;
        BusProtocol bus;
        int address;
        int baud;
    };
    const Case cases[] = {
        {"identify --bus modbus --port COM3", Command::Identify, BusProtocol::Modbus, 1, 9600},
        {"identify --bus hart --port COM3", Command::Identify, BusProtocol::Hart, 0, 1200},
        {"identify --bus profibus --port COM3", Command::Identify, BusProtocol::ProfibusPa, 126,
         38400},
        {"--bus=HART --port /dev/ttyUSB0 display off --address 7", Command::Display,
         BusProtocol::Hart, 7, 1200},
        {"download x.bmp --bus modbus --port COM3 --address 0x10 --baud 38400", Command::Download,
         BusProtocol::Modbus, 16, 38400},
        {"scan --bus profibus --port COM3 --from 1 --to 20", Command::Scan, BusProtocol::ProfibusPa,
         126, 38400},
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        ASSERT_TRUE(ParseArguments(SplitWords(c.args), &o, &error)) << c.args << ": " << error;
        EXPECT_EQ(o.command, c.command) << c.args;
        EXPECT_EQ(o.target.bus, c.bus) << c.args;
        EXPECT_EQ(o.target.address, c.address) << c.args;
        EXPECT_EQ(o.target.baud, c.baud) << c.args;
    }
    // One Options is reused for the parses below, and each check looks only at what the arguments
    // just parsed set.
    Options o;
    std::string error;
    ASSERT_TRUE(ParseArguments(SplitWords("download a.bmp --display off --bus modbus --port COM1 "
                                          "--json"),
                               &o, &error));
    EXPECT_EQ(o.file, "a.bmp");
    EXPECT_FALSE(o.displayOn);
    EXPECT_TRUE(o.json);
    ASSERT_TRUE(
        ParseArguments(SplitWords("scan --bus hart --port COM1 --all --timeout 50"), &o, &error));
    EXPECT_TRUE(o.all);
    EXPECT_EQ(o.timeoutMs, 50);
    ASSERT_TRUE(ParseArguments(SplitWords("batch jobs.csv --stop-on-error --quiet"), &o, &error));
    EXPECT_EQ(o.command, Command::Batch);
    EXPECT_TRUE(o.stopOnError);
    // "--sequential" turns parallel off, and "--parallel" turns it back on in the same Options.
    EXPECT_TRUE(o.parallel) << "a batch serves its ports at the same time unless told";
    ASSERT_TRUE(ParseArguments(SplitWords("batch jobs.csv --sequential"), &o, &error));
    EXPECT_FALSE(o.parallel);
    ASSERT_TRUE(ParseArguments(SplitWords("batch jobs.csv --parallel"), &o, &error));
    EXPECT_TRUE(o.parallel);
}

// Each text must end in the usage exit, with the help hint on error and nothing on output. The
// refusals cover missing bus, port, file or display word, addresses just outside each bus's range
// (0 and 248 for MODBUS, 64 for HART, 0 and 127 for PROFIBUS), options that do not fit the
// command, and pairs that contradict each other.
TEST(CliArguments, RefuseWhatTheyCannotMean) {
    const char* cases[] = {
        "",
        "identify",
        "identify --port COM3",
        "identify --bus modbus",
        "identify --bus canbus --port COM3",
        "frobnicate --bus modbus --port COM3",
        "identify extra --bus modbus --port COM3",
        "download --bus modbus --port COM3",
        "download a.bmp --bus modbus --port COM3 --display dim",
        "display --bus modbus --port COM3",
        "display maybe --bus modbus --port COM3",
        "display on --bus modbus --port COM3 --display off",
        "identify --bus modbus --port COM3 --address 0",
        "identify --bus modbus --port COM3 --address 248",
        "identify --bus hart --port COM3 --address 64",
        "identify --bus profibus --port COM3 --address 127",
        "identify --bus profibus --port COM3 --address 0",
        "identify --bus modbus --port COM3 --address x",
        "identify --bus modbus --port COM3 --baud fast",
        "identify --bus modbus --port COM3 --all",
        "scan --bus modbus --port COM3 --from 10 --to 5",
        "scan --bus modbus --port COM3 --all",
        "scan --bus profibus --port COM3 --from 0",
        "scan --bus profibus --port COM3 --timeout 10",
        "scan --bus hart --port COM3 --timeout 0",
        "batch",
        "batch a.csv --bus modbus",
        "batch a.csv --parallel --sequential",
        "download a.bmp --bus modbus --port COM3 --parallel",
        "scan --bus modbus --port COM3 --sequential",
        "identify --bus modbus --port COM3 --quiet --verbose",
        "identify --bus modbus --port COM3 --json=yes",
        "identify --bus modbus --port COM3 --colour",
        "identify --bus modbus --port",
    };
    // Run gets the words and two string streams in place of standard output and error, and returns
    // the exit code.
    for (const char* args : cases) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(cli::Run(SplitWords(args), out, err, false), kExitUsage) << args;
        EXPECT_NE(err.str().find("Try 't6420-logo --help'"), std::string::npos) << args;
        EXPECT_EQ(out.str(), "") << args;
    }
}

// Header, "#" line and blank line are skipped, yet jobs[0].line is 4: the number of the job's line
// in the file. Cells are trimmed, empty address and baud take the bus's defaults, a relative logo
// is joined to the folder "/jobs" while an absolute one stays, and a missing or empty display cell
// means on.
TEST(CliBatchFile, ReadsJobsWithDefaultsAndRelativeLogos) {
    std::vector<BatchJob> jobs;
    std::string error;
    ASSERT_TRUE(
        ParseBatch("port,bus,address,baud,logo,display\r\n"
                   "# first the MODBUS line\n"
                   "\n"
                   "COM3, modbus, 4, 19200, a.bmp, off\n"
                   "COM4,hart,,,/abs/b.bmp\n"
                   "/dev/ttyUSB0,profibus,,,c.bmp,\n",
                   "/jobs", &jobs, &error))
        << error;
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].line, 4);
    EXPECT_EQ(jobs[0].target.port, "COM3");
    EXPECT_EQ(jobs[0].target.address, 4);
    EXPECT_EQ(jobs[0].target.baud, 19200);
    EXPECT_EQ(jobs[0].logo, "/jobs/a.bmp");
    EXPECT_FALSE(jobs[0].displayOn);
    EXPECT_EQ(jobs[1].target.bus, BusProtocol::Hart);
    EXPECT_EQ(jobs[1].target.address, 0);
    EXPECT_EQ(jobs[1].target.baud, 1200);
    EXPECT_EQ(jobs[1].logo, "/abs/b.bmp");
    EXPECT_TRUE(jobs[1].displayOn);
    EXPECT_EQ(jobs[2].target.address, 126);
    EXPECT_EQ(jobs[2].target.port, "/dev/ttyUSB0");
}

TEST(CliBatchFile, NamesTheLineOfAnError) {
    const char* cases[] = {
        "COM3,modbus,1,,a.bmp\nCOM3,modbus,1\n",
        "COM3,modbus,1,,a.bmp\nCOM3,can,1,,a.bmp\n",
        "COM3,modbus,1,,a.bmp\nCOM3,modbus,300,,a.bmp\n",
        "COM3,modbus,1,,a.bmp\nCOM3,modbus,1,fast,a.bmp\n",
        "COM3,modbus,1,,a.bmp\nCOM3,modbus,1,,\n",
        "COM3,modbus,1,,a.bmp\nCOM3,modbus,1,,a.bmp,dim\n",
        "COM3,modbus,1,,a.bmp\n,modbus,1,,a.bmp\n",
        "COM3,modbus,1,,a.bmp\nCOM3,modbus,1,,a.bmp,on,extra\n",
        "COM3,modbus,1,,a.bmp\nCOM3,modbus,1,,\"a.bmp\n",
        "COM3,modbus,1,,a.bmp\nCOM3,modbus,1,,\"a\"x.bmp\n",
        "COM3;modbus;1;;a.bmp\r\nCOM3;modbus;1;;a.bmp;dim\r\n",
    };
    for (const char* text : cases) {
        std::vector<BatchJob> jobs;
        std::string error;
        EXPECT_FALSE(ParseBatch(text, "", &jobs, &error)) << text;
        EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
    }
    std::vector<BatchJob> jobs;
    std::string error;
    // A header and a comment but no job is still refused.
    EXPECT_FALSE(ParseBatch("port,bus\n# nothing\n", "", &jobs, &error));
}

// As spreadsheets save them: each text holds the same two jobs.
TEST(CliBatchFile, ReadsWhatSpreadsheetsWrite) {
    const char* cases[] = {
        // Excel's "CSV UTF-8": a byte-order mark, CR LF.
        "\xEF\xBB\xBFport,bus,address,baud,logo,display\r\nCOM3,modbus,4,,a.bmp,off\r\n"
        "COM4,hart,,,\"my, logo \"\"2\"\".bmp\"\r\n",
        // A European locale's separator, old Mac line ends, a line of empty cells.
        "port;bus;address;baud;logo;display\rCOM3;modbus;4;;a.bmp;off\r;;;;;\r"
        "COM4;hart;;;\"my, logo \"\"2\"\".bmp\"\r",
        // Quoted everywhere, blanks outside the quotes, no line end at the end.
        "\"COM3\" , \"modbus\",\"4\",\"\",\"a.bmp\",\"off\"\n\"COM4\",hart,,,\"my, logo "
        "\"\"2\"\".bmp\"",
    };
    // Across the three texts, a byte-order mark is dropped, "," or ";" separates cells, CR, LF or
    // CR LF ends a line, a row of empty cells is skipped, and blanks outside quotes go. Inside
    // quotes a comma stays and a doubled quote becomes one. The folder is "", so the logo stays
    // "a.bmp".
    for (const char* text : cases) {
        std::vector<BatchJob> jobs;
        std::string error;
        ASSERT_TRUE(ParseBatch(text, "", &jobs, &error)) << text << ": " << error;
        ASSERT_EQ(jobs.size(), 2u) << text;
        EXPECT_EQ(jobs[0].target.port, "COM3") << text;
        EXPECT_EQ(jobs[0].target.address, 4) << text;
        EXPECT_EQ(jobs[0].logo, "a.bmp") << text;
        EXPECT_FALSE(jobs[0].displayOn) << text;
        EXPECT_EQ(jobs[1].target.bus, BusProtocol::Hart) << text;
        EXPECT_EQ(jobs[1].logo, "my, logo \"2\".bmp") << text;
    }
}

// A batch file is read only when it is a regular file of a sane size: nothing else is opened,
// so a device cannot pour in without end and a pipe without a writer cannot hold the run.
TEST(CliBatchFile, OnlyASmallRegularFileIsRead) {
    // The folder carries the process id, so two test processes running at once do not share it.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("t6420-batch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string fifo = (folder / "jobs.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = (folder / "large.csv").string();
    // 1 << 20 is 1048576, so the file is one byte over the bound the message names. The temporary
    // stream is flushed and closed at the end of the statement.
    std::ofstream(large) << std::string((1 << 20) + 1, '#');
    struct Case {
        std::string path;
        const char* why;
    };
    const Case cases[] = {
        {"/dev/zero", "is a device, not a file"},
        {fifo, "is a pipe (FIFO), not a file"},
        {folder.string(), "is a folder"},
        {large, "is larger than 1048576 bytes"},
        {(folder / "none.csv").string(), "does not exist"},
    };
    // This Run takes an input stream as well. With --json, the refusal is a single object on
    // standard output, holding the reason and the path as given.
    for (const Case& c : cases) {
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(cli::Run({"batch", c.path, "--json"}, in, out, err, false), kExitUsage) << c.path;
        const std::vector<test::JsonObject> objects = test::JsonLines(out.str());
        ASSERT_EQ(objects.size(), 1u) << c.path;
        EXPECT_EQ(objects[0].at("error"), std::string("the batch file ") + c.why) << c.path;
        EXPECT_EQ(objects[0].at("file"), c.path);
    }
    // Standard input has the same bound.
    std::istringstream flood(std::string((1 << 20) + 1, '#'));
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(cli::Run({"batch", "-"}, flood, out, err, false), kExitUsage);
    EXPECT_NE(err.str().find("standard input holds more than 1048576 bytes"), std::string::npos)
        << err.str();
    std::filesystem::remove_all(folder);
}

// With --json, whatever goes wrong is one object on standard output, and every byte of it is
// UTF-8, whatever the file names hold.
TEST(CliJson, EveryFailureIsOneObject) {
    // --json counts wherever it stands, even ahead of the command, and even when the failure is an
    // unknown option or a batch command with no file.
    const char* cases[] = {
        "identify --bus modbus --port COM3 --verbos --json",
        "--json frobnicate --bus modbus --port COM3",
        "identify --bus modbus --port COM3 --address 300 --json",
        "batch --json",
    };
    for (const char* args : cases) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(cli::Run(SplitWords(args), out, err, false), kExitUsage) << args;
        const std::vector<test::JsonObject> objects = test::JsonLines(out.str());
        ASSERT_EQ(objects.size(), 1u) << args;
        // Values of the parsed object are compared as text, so the JSON false and 2 read back as
        // "false" and "2".
        EXPECT_EQ(objects[0].at("ok"), "false") << args;
        EXPECT_EQ(objects[0].at("exit"), std::to_string(kExitUsage)) << args;
        // The same words as for a person.
        EXPECT_NE(err.str().find(objects[0].at("error")), std::string::npos) << args;
    }
    std::ostringstream out;
    std::ostringstream err;
    cli::Run(SplitWords("identify --bus modbus --port COM3 --verbos --json"), out, err, false);
    // The exact bytes: keys in the order ok, exit, error, no spaces, and one newline at the end.
    EXPECT_EQ(out.str(), "{\"ok\":false,\"exit\":2,\"error\":\"unknown option --verbos\"}\n");
}

TEST(CliJson, BytesThatAreNoUtf8BecomeReplacementCharacters) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"logo\xE9.bmp", "\"logo\\ufffd.bmp\""},                   // Latin-1
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                        // an overlong '/'
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
        {"end\xE2\x82", "\"end\\ufffd\\ufffd\""},                  // cut short
        {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonString(c.text), c.json) << c.text;
    }
}

// Quote, backslash, newline, tab and the control byte 0x01 must all be escaped so that the test's
// own JSON reader gets back the very same text.
TEST(CliJson, StringsAreEscapedAndReadBack) {
    const std::string text = "a \"quoted\" C:\\path\nnext\ttab\x01";
    test::JsonObject object;
    ASSERT_TRUE(test::ParseJsonObject("{\"m\":" + JsonString(text) + "}", &object));
    EXPECT_EQ(object.at("m"), text);
}

// The exit codes a document lists: "N  text" in the help, ".B N" then the text in roff.
std::set<std::string> ExitCodesInHelp(const std::string& help) {
    std::set<std::string> codes;
    // The list starts at "Exit status:"; if the help lacked that heading, find would return npos
    // and substr would throw out_of_range.
    std::istringstream lines(help.substr(help.find("Exit status:")));
    // Exactly two spaces, the number, two spaces, then the text. The set keeps "N text" with one
    // space, the form the man-page reader also builds.
    const std::regex code(R"(^  (\d+)  (.*)$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, code)) {
            codes.insert(m[1].str() + " " + m[2].str());
        }
    }
    return codes;
}

std::set<std::string> ExitCodesInManPage(const std::string& plain) {
    std::set<std::string> codes;
    // The section runs from ".SH EXIT STATUS" to the next ".SH"; searching from exits + 4 starts
    // past the heading's own ".SH", so it is not found again.
    const auto exits = plain.find(".SH EXIT STATUS");
    std::istringstream lines(plain.substr(exits, plain.find(".SH", exits + 4) - exits));
    std::string line;
    std::string pending;
    // A ".B N" line is held in pending, and the next line that is not one becomes its text: ".B 2"
    // then "a bad argument…" gives "2 a bad argument…". A second ".B" before any text replaces the
    // first.
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex(R"(^\.B (\d+)$)"))) {
            pending = m[1].str();
        } else if (!pending.empty()) {
            codes.insert(pending + " " + line);
            pending.clear();
        }
    }
    return codes;
}

// The help and the man page must name the same options and exit codes. The help's codes must also
// equal the set built here from the program's constants. Its options must equal those of the
// parser's table, so a new option or code fails here until all three agree.
TEST(CliDocumentation, HelpAndManPageAgree) {
    const std::string page = t6420::test::ManPage("t6420-logo");
    ASSERT_FALSE(page.empty());
    const std::string help = HelpText();
    EXPECT_EQ(t6420::test::OptionsIn(help), t6420::test::OptionsIn(page));
    EXPECT_EQ(ExitCodesInHelp(help), ExitCodesInManPage(page));
    // Every code the program has is documented, each once.
    const std::set<std::string> codes = {
        std::to_string(kExitOk) + " success",
        std::to_string(kExitOutput) +
            " done, but standard output or error could not be written (as after | head)",
        std::to_string(kExitUsage) + " a bad argument, or a batch file that cannot be read",
        std::to_string(kExitPort) + " the port cannot be opened",
        std::to_string(kExitDevice) + " the device does not answer or refuses",
        std::to_string(kExitLogoFile) +
            " the logo file fails a check; convert: the picture "
            "cannot be read or OUT.bmp not written",
        std::to_string(kExitDisplay) + " the logo was downloaded but the display switch failed",
    };
    EXPECT_EQ(ExitCodesInHelp(help), codes);
    // And every option the parser takes is documented.
    EXPECT_EQ(t6420::test::OptionsIn(help), t6420::test::TableOptions(OptionTable(nullptr)));
}

// The help's ranges and defaults are the bus facts', whatever they are.
TEST(CliDocumentation, HelpShowsTheBusFacts) {
    // Each word is followed by one space, so an item the help wraps across lines or indents still
    // reads as one phrase.
    std::string flat;  // the help with its line breaks and indents as single spaces
    std::istringstream words(HelpText());
    for (std::string word; words >> word;) {
        flat += word + " ";
    }
    // "MODBUS 9600" as an item of a list: followed by ",", ")" or the next option.
    auto shows = [&](const std::string& item) {
        for (const char* end : {",", ")", " --"}) {
            if (flat.find(item + end) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    // For each bus the help must show its address range with default, its default baud, its scan
    // bounds and any scan wait. Where the scan stops below the highest address, it must also show
    // the span from the first scan address up to that highest address.
    for (const bus::BusFacts& f : bus::AllBuses()) {
        const std::string title = f.title;
        EXPECT_TRUE(shows(title + " " + f.addressWord + " " + std::to_string(f.minAddress) +
                          " to " + std::to_string(f.maxAddress) + " (default " +
                          std::to_string(f.defaultAddress) + ")"))
            << title;
        EXPECT_TRUE(shows(title + " " + std::to_string(f.defaultBaud))) << title;
        EXPECT_TRUE(shows(title + " " + std::to_string(f.scanFirst))) << title;
        EXPECT_TRUE(shows(title + " " + std::to_string(f.scanLast))) << title;
        if (f.scanWaitMs) {
            EXPECT_TRUE(shows(title + " " + std::to_string(*f.scanWaitMs))) << title;
        }
        if (f.scanLast < f.maxAddress) {
            EXPECT_TRUE(shows(title + " " + std::to_string(f.scanFirst) + " to " +
                              std::to_string(f.maxAddress)))
                << title;
        }
    }
}

// The whole of standard error is fixed: the program name, the reason, a newline, then the hint.
// The cases show the range follows the bus wherever --bus stands, "pa" names PROFIBUS (1 to 126),
// and an option right after --port is not taken as its value.
TEST(CliArguments, WordingOfTheCommonMistakes) {
    struct Case {
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        // An unknown option is unknown, never short of a value.
        {"identify --bus modbus --port COM3 --verbos", "unknown option --verbos"},
        {"identify --verbos --bus modbus --port COM3", "unknown option --verbos"},
        {"identify --bus modbus --port COM3 -v", "unknown option -v"},
        // The range is the bus's, wherever --bus stands.
        {"identify --bus modbus --port COM3 --address 300", "--address must be 1 to 247, not 300"},
        {"identify --address 300 --port COM3 --bus modbus", "--address must be 1 to 247, not 300"},
        {"identify --bus hart --port COM3 --address 64", "--address must be 0 to 63, not 64"},
        {"identify --bus pa --port COM3 --address 0", "--address must be 1 to 126, not 0"},
        {"identify --bus modbus --port COM3 --address x",
         "--address needs a number from 1 to 247, not 'x'"},
        {"scan --bus profibus --port COM3 --from 0", "--from must be 1 to 126, not 0"},
        {"scan --bus modbus --port COM3 --from 10 --to 5", "--from 10 is after --to 5"},
        {"scan --bus hart --port COM3 --timeout 0", "--timeout must be 1 to 60000, not 0"},
        {"identify --bus modbus --port COM3 --baud 10", "--baud must be 50 to 4000000, not 10"},
        {"identify --bus canbus --port COM3", "--bus takes modbus, hart or profibus, not 'canbus'"},
        {"identify --bus modbus --port", "--port needs a value"},
        {"identify --bus modbus --port --json", "--port needs a value"},
        {"identify --bus modbus --port COM3 --json=yes", "--json takes no value"},
        {"download a.bmp --bus modbus --port COM3 --display dim",
         "--display takes on or off, not 'dim'"},
        {"batch a.csv --sequential --parallel", "--parallel and --sequential exclude each other"},
        {"identify --bus modbus --port COM3 --parallel", "--parallel does not go with identify"},
        // convert takes one of each set of choices, and nothing of a bus.
        {"convert a.png",
         "convert takes a picture and the logo file to write: convert PICTURE "
         "OUT.bmp"},
        {"convert a.png b.bmp --fit --fill", "--fit and --fill exclude each other"},
        {"convert a.png b.bmp --otsu --threshold 90", "--threshold and --otsu exclude each other"},
        {"convert a.png b.bmp --dither --threshold 90",
         "--threshold and --dither exclude each other"},
        {"convert a.png b.bmp --threshold 0", "--threshold must be 1 to 255, not 0"},
        {"convert a.png b.bmp --port COM3", "convert takes no port, bus, address or baud"},
        {"download a.png --bus modbus --port COM3 --dither", "--dither does not go with download"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(cli::Run(SplitWords(c.args), out, err, false), kExitUsage) << c.args;
        EXPECT_EQ(err.str(), std::string("t6420-logo: ") + c.error + "\nTry 't6420-logo --help'.\n")
            << c.args;
    }
}

// Help and version are answered before any other argument counts: bad options, an unknown command
// or an address of 999 still give exit 0, the text on output, and nothing on error. With
// "--version --help" the version is printed.
TEST(CliArguments, HelpAndVersionWinOverEverythingElse) {
    struct Case {
        const char* args;
        bool help;
    };
    for (const Case& c :
         {Case{"--help", true}, Case{"-h", true}, Case{"--version", false},
          Case{"identify --bogus --address 999 --help", true},
          Case{"frobnicate --bus can --version", false}, Case{"--version --help", false}}) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(cli::Run(SplitWords(c.args), out, err, false), kExitOk) << c.args;
        EXPECT_EQ(out.str(), c.help ? HelpText() : options::VersionText("t6420-logo")) << c.args;
        EXPECT_EQ(err.str(), "") << c.args;
    }
    // The version text is the program name, a space, kVersion and a newline.
    std::ostringstream out;
    std::ostringstream err;
    cli::Run({"--version"}, out, err, false);
    EXPECT_EQ(out.str(), std::string("t6420-logo ") + kVersion + "\n");
}

}  // namespace
}  // namespace t6420::cli
