#pragma once
// Inside t6420-logo: what one device job came to, its output (text, progress, JSON) and the
// commands, shared by the files of the command line.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "app/console/logo_cli.h"
#include "bus/logo_bus.h"
#include "ports/ports.h"

namespace t6420::cli {

// How writing a new file went.
enum class NewFile { Written, NameTaken, Failed };
// Makes the file `path` anew and writes `bytes` into it, never through a file that is there
// already: in a folder others may write to, a name planted beforehand (a link to another file)
// would otherwise be written through. The system's reason in `why` for Failed; a file that was
// made but not written whole is removed. One for each OS.
NewFile WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                     std::string* why);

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

// Where a download tells its progress: a bar on a terminal, a batch's line for its port.
class IBlockProgress {
  public:
    virtual ~IBlockProgress() = default;
    virtual void Block(std::size_t sent) = 0;  // `sent` blocks are done
    virtual void End(bool complete) = 0;       // every block was taken, or not
};

// The time left after `blocks` of kBlockCount since `start`, "7 s"; "--" before the first.
std::string TimeLeftText(std::chrono::steady_clock::time_point start, std::size_t blocks);

// The progress of one download on a terminal: blocks, bytes, time left.
class ProgressBar : public IBlockProgress {
  public:
    explicit ProgressBar(std::ostream* out) : m_out(out) {}
    void Block(std::size_t sent) override;
    // Leaves the bar on its line: full when every block was taken, else where it stopped.
    void End(bool complete) override;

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
    // `line`: a batch job's line in its file (0: none).
    std::string Json(const std::string& command, const Target& target, const JobReport& report,
                     const std::string& logo, std::optional<bool> display,
                     std::optional<ScanRange> range = {}, int line = 0) const;
    void Report(const std::string& command, const Target& target, const JobReport& report,
                const std::string& logo = {}, std::optional<bool> display = {}, int line = 0);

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
// 10 (line 5) "), `json` as for SetStopNote. The calling thread's notes go to `lane`: the
// workers of a parallel batch each keep one, and the note said is every lane's, a line each.
// NoteState sets the calling thread's lane for the state reached; an empty state clears it.
void SetStopNoteScope(const std::string& scope, bool json, std::size_t lane = 0);
void NoteState(const std::string& state);

JobReport RunIdentify(const Target& target);
JobReport RunDownload(const Target& target, const std::string& logo, bool displayOn,
                      std::ostream* bar);
JobReport RunDownload(const Target& target, const std::string& logo, bool displayOn,
                      IBlockProgress& progress);
JobReport RunDisplay(const Target& target, bool on);
int RunScan(const Options& options, Printer& printer, std::ostream* bar);
// The jobs of the batch file at `path` ("-": `in`); false with the reason for the user.
bool LoadBatch(const std::string& path, std::istream& in, std::vector<BatchJob>* jobs,
               std::string* error);
int RunBatch(const Options& options, Printer& printer, std::istream& in, std::ostream* bar);
// The options that go with ports: no line (`lineGiven`: a bus, port, address or baud given), no
// --quiet (the list is the output), and --names without --json. False with the reason.
bool CheckPortsOptions(const Options& options, bool lineGiven, std::string* error);
int RunPorts(const Options& options, Printer& printer);
// The listing of `found` as the options ask (a table, or JSON); no port at all is said on
// standard error, or as one JSON object with "found":0, and is no failure.
int PrintPorts(const Options& options, Printer& printer,
               const std::vector<ports::PortSurvey>& found);

// convert (logo_cli_convert.cpp): its options in the table, read from a line whose command is
// known (refused beside any other command), and its run.
options::Group ConvertOptionGroup();
bool TakeConvertOptions(const options::Arguments& given, const std::string& command, Options* o,
                        std::string* error);
int RunConvert(const Options& options, std::ostream& out, std::ostream& err);
// What download adds to a logo file check's failure `error` when the file is a picture that
// convert would take (a PNG, a BMP of the wrong size or depth): the command that converts it.
// Empty for any other fault.
std::string ConvertHint(const std::string& logo, const std::string& error);

// The window's picture decoder on this OS (logo_cli_pictures_*.cpp): Qt's readers on Linux, WIC
// on Windows; null in a Linux build without the Qt window.
using PictureDecoder = PictureRead (*)(const std::string& path);
PictureDecoder WindowPictureDecoder();

}  // namespace t6420::cli
