#pragma once
// Inside t6420-logo: what one device job came to, its output (text, progress, JSON) and the
// commands, shared by the files of the command line.

#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/console/logo_cli.h"
#include "bus/logo_bus.h"
#include "ports/ports.h"

namespace t6420::cli {

// What one device or job came to.
struct JobReport {
    ExitCode code = kExitOk;
    std::string message;  // the window's text where the outcome is the same
    std::string reason;   // why, where the message does not say
    std::optional<std::uint16_t> deviceType;
    std::optional<LogoTarget> items;
    std::optional<HartIdentity> hart;
    int lineRate = 0;  // the bit rate the line ran at, once it was open
    double seconds = 0;
};

// The progress of one download on a terminal: blocks, bytes, time left.
class ProgressBar {
  public:
    explicit ProgressBar(std::ostream* out) : m_out(out) {}
    void Block(std::size_t sent);  // `sent` blocks are done
    // Leaves the bar on its line: full when every block was taken, else where it stopped.
    void End(bool complete);

  private:
    void Draw(std::size_t blocks);

    std::ostream* m_out;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// The addresses a scan asked.
struct ScanRange {
    int from = 0;
    int to = 0;
};

// Output of one device or job, as text or as one JSON object on a line.
class Printer {
  public:
    Printer(const Options& options, std::ostream& out, std::ostream& err)
        : m_options(options), m_out(out), m_err(err) {}

    // "COM5 MODBUS address 2".
    static std::string Where(const Target& target);
    // The identity a device gave, for people; empty when it gave none.
    static std::string IdentityText(const JobReport& report);
    // `range`: a scan's object for the line as a whole, with its range for the address.
    std::string Json(const std::string& command, const Target& target, const JobReport& report,
                     const std::string& logo, std::optional<bool> display,
                     std::optional<ScanRange> range = {}) const;
    void Report(const std::string& command, const Target& target, const JobReport& report,
                const std::string& logo = {}, std::optional<bool> display = {});

    std::ostream& out() { return m_out; }
    std::ostream& err() { return m_err; }

  private:
    const Options& m_options;
    std::ostream& m_out;
    std::ostream& m_err;
};

// Argument helpers shared by the options and the batch file: each false on a bad value.
bool Fail(std::string* error, std::string text);
bool ParseInt(const std::string& text, long long min, long long max, int* value);
bool ParseBaud(const std::string& text, int* value);
bool ParseOnOff(const std::string& text, bool* on);

// The stop note as the OS part writes it: the bytes for standard error and for standard output.
// Safe to call in a signal handler.
struct StopNoteText {
    const char* err;
    std::size_t errBytes;
    const char* out;
    std::size_t outBytes;
};
StopNoteText CurrentStopNote() noexcept;
// The run's stop notes, "stopped <scope><state>": `scope` names the job of a batch ("in job 3 of
// 10 (line 5) "), `json` as for SetStopNote; NoteState sets the note for the state reached.
void SetStopNoteScope(const std::string& scope, bool json);
void NoteState(const std::string& state);

JobReport RunIdentify(const Target& target);
JobReport RunDownload(const Target& target, const std::string& logo, bool displayOn,
                      std::ostream* bar);
JobReport RunDisplay(const Target& target, bool on);
int RunScan(const Options& options, Printer& printer, std::ostream* bar);
int RunBatch(const Options& options, Printer& printer, std::istream& in, std::ostream* bar);
// The options that go with ports: no line (`lineGiven`: a bus, port, address or baud given), no
// --quiet (the list is the output), and --names without --json. False with the reason.
bool CheckPortsOptions(const Options& options, bool lineGiven, std::string* error);
int RunPorts(const Options& options, Printer& printer);
// The listing of `found` as the options ask (a table, or JSON); no port at all is said on
// standard error, or as one JSON object with "found":0, and is no failure.
int PrintPorts(const Options& options, Printer& printer,
               const std::vector<ports::PortSurvey>& found);

}  // namespace t6420::cli
