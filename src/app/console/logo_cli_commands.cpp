// The commands on one device or line: identify, download, display and scan. Each opens its own
// bus on the given port and closes it on every way out; the outcomes of the bus layer become the
// exit codes and texts.

#include <memory>

#include "app/console/logo_cli_internal.h"
#include "bus/facts.h"
#include "bus/port_names.h"
#include "logo/logo_file.h"
#include "logo/logo_send.h"
#include "logo/transfer_texts.h"

namespace t6420::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Both ways that opening can fail use this one text with kExitPort. Only the reason differs: the
// port name could not be resolved, or the bus refused to open.
constexpr const char* kMsgOpenFailed = "Error: Open Serial port failure !";
constexpr const char* kMsgDownloadDisplayOff =
    "Logo file is downloaded successful,and display is off.";

// Builds an error report from the exit code, the message and the reason. The reason is kept only
// if it adds something: with message "X" and reason "X", the report carries "X" with an empty
// reason.
JobReport Failure(ExitCode code, std::string message, std::string reason) {
    JobReport report;
    report.code = code;
    report.message = std::move(message);
    // A reason that only repeats the message says nothing more.
    if (reason != report.message) {
        report.reason = std::move(reason);
    }
    return report;
}

// The target's bus, open on its port; or the report of why not.
struct OpenBus {
    std::unique_ptr<bus::LogoBus> bus;
    std::optional<JobReport> failure;
};

// Turns the port name into a line spec. It then sets the target's baud and the shared open timeout
// on that spec, makes a bus of the kind named by target.bus and opens it. A failure at either step
// gives kExitPort with the open-failure text.
OpenBus Open(const Target& target) {
    OpenBus open;
    std::string why;
    std::optional<bus::LineSpec> line = bus::ResolveLine(target.port, &why);
    if (!line) {
        open.failure = Failure(kExitPort, kMsgOpenFailed, why);
        return open;
    }
    // Baud and timeout are overwritten here, whatever ResolveLine put in the spec.
    line->baud = target.baud;
    line->timeout = std::chrono::milliseconds{bus::kOpenConstants.timeoutMs};
    open.bus = bus::FactsOf(target.bus).make();
    const bus::Outcome opened = open.bus->Open(*line);
    if (!opened.Ok()) {
        open.failure = Failure(kExitPort, kMsgOpenFailed, opened.reason);
    }
    return open;
}

// A failed identity read: the bus's own message where it has one (HART's), else the window's.
JobReport NotIdentified(const bus::Outcome& outcome) {
    // The exit code is always kExitDevice; only the message varies with the bus.
    return Failure(kExitDevice, outcome.busMessage.value_or(kMsgDeviceConnection), outcome.reason);
}

// The message becomes the identity's note, replacing any message already in the report.
void Describe(const bus::Identity& identity, JobReport& report) {
    report.deviceType = identity.deviceType;
    report.items = identity.target;
    report.hart = identity.hart;
    report.message = identity.note;
}

// Passes each block index on to the bar. From the second block on, it also updates the state note,
// so an interruption reports a partly written logo. Block 0 keeps the "before the first block"
// note.
class BarEvents : public ISendEvents {
  public:
    explicit BarEvents(IBlockProgress& bar) : m_bar(bar) {}
    void BeforeBlock(std::size_t block) override {
        m_bar.Block(block);
        if (block > 0) {
            NoteState("after block " + std::to_string(block) + " of " +
                      std::to_string(kBlockCount) + ": the instrument holds a partial logo");
        }
    }

  private:
    IBlockProgress& m_bar;
};

}  // namespace

// The line rate is filled in whether or not the identity read succeeds, but not when the port
// fails to open.
JobReport RunIdentify(const Target& target) {
    NoteState("while reading the identity: nothing was written to the instrument");
    OpenBus open = Open(target);
    if (open.failure) {
        return *open.failure;
    }
    const bus::Identity identity = open.bus->Identify(static_cast<std::uint8_t>(target.address));
    // On success the report starts empty, with the default code, and Describe fills it. On failure
    // it holds only the device error.
    JobReport report = identity.outcome.Ok() ? JobReport{} : NotIdentified(identity.outcome);
    if (identity.outcome.Ok()) {
        Describe(identity, report);
    }
    report.lineRate = open.bus->LineRate();
    return report;
}

// Wraps the optional stream in a ProgressBar and runs the overload that takes the bar.
JobReport RunDownload(const Target& target, const std::string& logo, bool displayOn,
                      std::ostream* barStream) {
    ProgressBar bar(barStream);
    return RunDownload(target, logo, displayOn, bar);
}

JobReport RunDownload(const Target& target, const std::string& logo, bool displayOn,
                      IBlockProgress& bar) {
    // The clock starts before the file check, so the reported seconds cover the whole job, file
    // load included.
    const auto start = Clock::now();
    int rate = 0;
    // Stamps every way out with the line rate and the elapsed time. The rate stays 0 for a file or
    // port failure, because it is read only after the bus opens.
    auto finish = [&](JobReport report) {
        report.lineRate = rate;
        report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return report;
    };
    NoteState("before the first block: the instrument's logo is unchanged");
    // The file is checked before the port is touched: a bad file needs no device.
    std::string fileError;
    const std::optional<DisplayImage> image = LoadLogoImage(logo, &fileError);
    if (!image) {
        // A picture that is no logo yet: say how to make one of it.
        return finish(Failure(kExitLogoFile, fileError, ConvertHint(logo, fileError)));
    }
    OpenBus open = Open(target);
    if (open.failure) {
        return finish(*open.failure);
    }
    bus::LogoBus& line = *open.bus;
    rate = line.LineRate();
    const auto address = static_cast<std::uint8_t>(target.address);
    BarEvents events(bar);
    // A single buffer of one block's size, which SendImage fills for each block in turn.
    std::array<std::uint8_t, kLogoBlockBytes> block{};
    const SendResult sent = SendImage(line, address, *image, block, events);
    // The bar is ended before any report is built, with or without success, so its line is closed
    // before the result is printed.
    bar.End(sent.Ok());
    if (!sent.Ok()) {
        // A failure while identifying the device is reported like a failed identity read. A
        // failure at any later stage falls back to the download-failure text.
        if (sent.failedAt == SendStage::Identify) {
            return finish(NotIdentified(sent.outcome));
        }
        return finish(Failure(kExitDevice, sent.outcome.busMessage.value_or(kMsgDownloadFailure),
                              sent.outcome.reason));
    }
    JobReport report;
    report.deviceType = sent.identity.deviceType;
    NoteState("after all " + std::to_string(kBlockCount) +
              " blocks, at the display switch: the instrument holds the new logo; its display "
              "may be on or off");
    // Base events with no progress, for the single display-switch exchange.
    ISendEvents quiet;
    const SendResult switched = SwitchDisplay(line, address, displayOn ? 1 : 0, quiet);
    if (switched.Ok()) {
        report.message = displayOn ? kMsgDownloadDisplayOn : kMsgDownloadDisplayOff;
        return finish(report);
    }
    // The logo is already written here, so a failed switch gets its own exit code, kExitDisplay,
    // rather than kExitDevice. The message depends on whether the display was to be turned on.
    report.code = kExitDisplay;
    report.message = displayOn ? kMsgDownloadDisplayNotOn : kMsgCloseDisplayFailure;
    report.reason = switched.outcome.reason;
    return finish(report);
}

JobReport RunDisplay(const Target& target, bool on) {
    NoteState("at the display switch: the display may be on or off");
    OpenBus open = Open(target);
    if (open.failure) {
        return *open.failure;
    }
    ISendEvents quiet;
    const SendResult switched =
        SwitchDisplay(*open.bus, static_cast<std::uint8_t>(target.address), on ? 1 : 0, quiet);
    JobReport report;
    // A failed identify step counts as a device that did not answer only on buses whose identity
    // step is a probe. Otherwise it gets the on or off display-failure text like any other stage.
    if (switched.failedAt == SendStage::Identify && open.bus->Facts().identityIsProbe) {
        report = NotIdentified(switched.outcome);
    } else if (!switched.Ok()) {
        report = Failure(kExitDevice,
                         switched.outcome.busMessage.value_or(on ? kMsgOpenDisplayFailure
                                                                 : kMsgCloseDisplayFailure),
                         switched.outcome.reason);
    }
    // Set before the early return, so failure reports carry the rate too.
    report.lineRate = open.bus->LineRate();
    if (!switched.Ok()) {
        return report;
    }
    // The window's texts carry a leading space; a line of output does not need it.
    report.message = on ? kMsgOpenDisplayOk : kMsgCloseDisplayOk;
    // If the text were all spaces, find_first_not_of would give npos and erase would empty the
    // string.
    report.message.erase(0, report.message.find_first_not_of(' '));
    return report;
}

namespace {

// A scan's output as it goes: each device when it answers, and on a terminal a progress line
// that the next device or the end clears.
class ScanOutput : public bus::ScanEvents {
  public:
    // Keeps the bus's word for an address, so the progress line names addresses as that bus does.
    ScanOutput(const Options& options, Printer& printer, std::ostream* bar, int from, int to)
        : m_options(options),
          m_printer(printer),
          m_bar(bar),
          m_word(bus::FactsOf(options.target.bus).addressWord),
          m_from(from),
          m_to(to) {}
    // Clears any progress line left on screen, so whatever prints after the scan starts on a clean
    // line.
    ~ScanOutput() override { Clear(); }
    ScanOutput(const ScanOutput&) = delete;
    ScanOutput& operator=(const ScanOutput&) = delete;

    // The time left is the mean time per address asked so far, times the addresses still to ask,
    // this one included. For example, with from 1, address 11, to 15 and 20 s elapsed: 10 asked at
    // 2 s each, 5 left, giving "10 s". The first address shows "--".
    void Asking(int address) override {
        if (m_bar == nullptr) {
            return;
        }
        const int asked = address - m_from;
        std::string left = "--";
        if (asked > 0) {
            const double elapsed =
                std::chrono::duration<double>(Clock::now() - m_start).count() / asked;
            char text[32];
            std::snprintf(text, sizeof text, "%.0f s", elapsed * (m_to - address + 1));
            left = text;
        }
        std::string line = "scanning " + std::string(m_word) + " " + std::to_string(address) +
                           " (" + std::to_string(m_from) + " to " + std::to_string(m_to) + "), " +
                           std::to_string(m_found) + " found, " + left + " left";
        // Blanks the old line first, so a shorter new line leaves no stray characters.
        Clear();
        *m_bar << "\r" << line << std::flush;
        m_drawn = line.size();
    }

    void Found(const bus::ScanHit& hit) override {
        ++m_found;
        Clear();
        // A copy of the target with the address of the hit, so each device is printed at its own
        // address.
        Target at = m_options.target;
        at.address = hit.address;
        JobReport report;
        Describe(hit.identity, report);
        report.reason = hit.identity.outcome.reason;  // an answer that refused the read
        report.lineRate = m_lineRate;
        if (m_options.json) {
            m_printer.Report("scan", at, report);
        } else if (!m_options.quiet) {
            std::string text = Printer::IdentityText(report);
            // With no identity text, the message is shown, or the reason if there is no message.
            // Otherwise the reason, if any, is added in parentheses.
            if (text.empty()) {
                text = report.message.empty() ? report.reason : report.message;
            } else if (!report.reason.empty()) {
                text += " (" + report.reason + ")";
            }
            m_printer.out() << Printer::Where(at) << ": " << text << std::endl;
        }
    }

    void SetLineRate(int rate) { m_lineRate = rate; }

  private:
    // Overwrites the last drawn line with as many spaces and returns the cursor. It does nothing
    // without a stream or after a clear.
    void Clear() {
        if (m_bar != nullptr && m_drawn > 0) {
            *m_bar << "\r" << std::string(m_drawn, ' ') << "\r" << std::flush;
            m_drawn = 0;
        }
    }

    const Options& m_options;
    Printer& m_printer;
    std::ostream* m_bar;
    const char* m_word;
    int m_from;
    int m_to;
    int m_found = 0;
    int m_lineRate = 0;
    // The length of the progress line now on screen; 0 when none is drawn.
    std::size_t m_drawn = 0;
    // Taken when the object is built, just before Scan, so the time estimate counts from the start
    // of the scan.
    Clock::time_point m_start = Clock::now();
};

}  // namespace

int RunScan(const Options& options, Printer& printer, std::ostream* bar) {
    const Target& target = options.target;
    const bus::BusFacts& facts = bus::FactsOf(target.bus);
    // With no range given, the bus's scan range is used; --all widens the end to the highest
    // address the bus allows.
    const int from = options.from.value_or(facts.scanFirst);
    const int to = options.to.value_or(options.all ? facts.maxAddress : facts.scanLast);
    // A timeout option wins over the bus's scan wait; with neither, the wait is 0.
    const std::chrono::milliseconds wait{options.timeoutMs.value_or(facts.scanWaitMs.value_or(0))};
    const auto start = Clock::now();
    NoteState("during the scan: nothing was written to any instrument");
    OpenBus open = Open(target);
    if (open.failure) {
        printer.Report("scan", target, *open.failure);
        return open.failure->code;
    }
    std::size_t found = 0;
    {
        ScanOutput output(options, printer, bar, from, to);
        output.SetLineRate(open.bus->LineRate());
        found = open.bus->Scan(from, to, wait, &output).size();
    }
    // The rate is read before Close.
    const int rate = open.bus->LineRate();
    open.bus->Close();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string range =
        std::string(facts.addressWord) + " " + std::to_string(from) + " to " + std::to_string(to);
    if (!options.json && !options.quiet) {
        char text[64];
        std::snprintf(text, sizeof text, " in %.1f s", seconds);
        printer.out() << found << (found == 1 ? " device answers" : " devices answer") << " ("
                      << range << text << ")" << std::endl;
    }
    // With zero devices found, a failure report is emitted and the exit code is kExitDevice. In
    // JSON mode it is a single object with the range; otherwise it is a line on the error stream.
    if (found == 0) {
        // An empty result, not silence: for a script, one object that says so.
        JobReport report =
            Failure(kExitDevice, kMsgDeviceConnection, "nothing answers at " + range);
        report.lineRate = rate;
        if (options.json) {
            printer.out() << printer.Json("scan", target, report, {}, {}, ScanRange{from, to})
                          << std::endl;
        } else {
            printer.err() << "t6420-logo: " << target.port << " " << facts.title << ": "
                          << report.message << " (" << report.reason << ")" << std::endl;
        }
        return kExitDevice;
    }
    return kExitOk;
}

}  // namespace t6420::cli
