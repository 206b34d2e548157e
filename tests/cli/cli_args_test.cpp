// t6420-logo's arguments and batch files: what each becomes, a clear refusal (exit 2) for every
// bad one, and --help and the man page naming the same options and exit codes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/console/logo_cli.h"
#include "json_lines.h"

namespace t6420::cli {
namespace {

std::vector<std::string> Split(const std::string& text) {
    std::istringstream words(text);
    std::vector<std::string> out;
    for (std::string word; words >> word;) {
        out.push_back(word);
    }
    return out;
}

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
        ASSERT_TRUE(ParseArguments(Split(c.args), &o, &error)) << c.args << ": " << error;
        EXPECT_EQ(o.command, c.command) << c.args;
        EXPECT_EQ(o.target.bus, c.bus) << c.args;
        EXPECT_EQ(o.target.address, c.address) << c.args;
        EXPECT_EQ(o.target.baud, c.baud) << c.args;
    }
    Options o;
    std::string error;
    ASSERT_TRUE(ParseArguments(Split("download a.bmp --display off --bus modbus --port COM1 "
                                     "--json"),
                               &o, &error));
    EXPECT_EQ(o.file, "a.bmp");
    EXPECT_FALSE(o.displayOn);
    EXPECT_TRUE(o.json);
    ASSERT_TRUE(
        ParseArguments(Split("scan --bus hart --port COM1 --all --timeout 50"), &o, &error));
    EXPECT_TRUE(o.all);
    EXPECT_EQ(o.timeoutMs, 50);
    ASSERT_TRUE(ParseArguments(Split("batch jobs.csv --stop-on-error --quiet"), &o, &error));
    EXPECT_EQ(o.command, Command::Batch);
    EXPECT_TRUE(o.stopOnError);
}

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
        "identify --bus modbus --port COM3 --quiet --verbose",
        "identify --bus modbus --port COM3 --json=yes",
        "identify --bus modbus --port COM3 --colour",
        "identify --bus modbus --port",
    };
    for (const char* args : cases) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(cli::Run(Split(args), out, err, false), kExitUsage) << args;
        EXPECT_NE(err.str().find("Try 't6420-logo --help'"), std::string::npos) << args;
        EXPECT_EQ(out.str(), "") << args;
    }
}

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
    };
    for (const char* text : cases) {
        std::vector<BatchJob> jobs;
        std::string error;
        EXPECT_FALSE(ParseBatch(text, "", &jobs, &error)) << text;
        EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
    }
    std::vector<BatchJob> jobs;
    std::string error;
    EXPECT_FALSE(ParseBatch("port,bus\n# nothing\n", "", &jobs, &error));
}

TEST(CliJson, StringsAreEscapedAndReadBack) {
    const std::string text = "a \"quoted\" C:\\path\nnext\ttab\x01";
    test::JsonObject object;
    ASSERT_TRUE(test::ParseJsonObject("{\"m\":" + JsonString(text) + "}", &object));
    EXPECT_EQ(object.at("m"), text);
}

// The options ("--name") and exit codes ("N  text" / ".B N" then the text) a document lists.
struct Documented {
    std::set<std::string> options;
    std::set<std::string> exitCodes;
};

Documented FromHelp(const std::string& help) {
    Documented d;
    const std::regex option(R"(--[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
         it != std::sregex_iterator(); ++it) {
        d.options.insert(it->str());
    }
    const auto exits = help.find("Exit status:");
    std::istringstream lines(help.substr(exits));
    const std::regex code(R"(^  (\d+)  (.*)$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, code)) {
            d.exitCodes.insert(m[1].str() + " " + m[2].str());
        }
    }
    return d;
}

Documented FromManPage(const std::string& roff) {
    Documented d;
    // In roff a dash is written "\-". The examples also run other programs, with their options.
    std::string plain =
        std::regex_replace(roff.substr(0, roff.find(".SH EXAMPLES")), std::regex(R"(\\-)"), "-");
    const std::regex option(R"(--[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(plain.begin(), plain.end(), option);
         it != std::sregex_iterator(); ++it) {
        d.options.insert(it->str());
    }
    const auto exits = plain.find(".SH EXIT STATUS");
    std::istringstream lines(plain.substr(exits, plain.find(".SH", exits + 4) - exits));
    std::string line;
    std::string pending;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex(R"(^\.B (\d+)$)"))) {
            pending = m[1].str();
        } else if (!pending.empty()) {
            d.exitCodes.insert(pending + " " + line);
            pending.clear();
        }
    }
    return d;
}

TEST(CliDocumentation, HelpAndManPageAgree) {
    const auto page =
        std::filesystem::path(__FILE__).parent_path() / "../../packaging/man/t6420-logo.1.in";
    std::ifstream file(page);
    ASSERT_TRUE(file) << page;
    std::ostringstream roff;
    roff << file.rdbuf();
    const Documented help = FromHelp(HelpText());
    const Documented man = FromManPage(roff.str());
    EXPECT_EQ(help.options, man.options);
    EXPECT_EQ(help.exitCodes, man.exitCodes);
    // Every code the program has is documented, each once.
    const std::set<std::string> codes = {
        std::to_string(kExitOk) + " success",
        std::to_string(kExitUsage) + " a bad argument, or a batch file that cannot be read",
        std::to_string(kExitPort) + " the port cannot be opened",
        std::to_string(kExitDevice) + " the device does not answer or refuses",
        std::to_string(kExitLogoFile) + " the logo file fails a check",
        std::to_string(kExitDisplay) + " the logo was downloaded but the display switch failed",
    };
    EXPECT_EQ(help.exitCodes, codes);
    // And every option the parser takes is documented.
    for (const char* taken :
         {"--bus", "--port", "--address", "--baud", "--display", "--from", "--to", "--all",
          "--timeout", "--stop-on-error", "--json", "--quiet", "--verbose", "--help"}) {
        EXPECT_EQ(help.options.count(taken), 1u) << taken;
    }
}

}  // namespace
}  // namespace t6420::cli
