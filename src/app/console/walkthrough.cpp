// t6420-walkthrough: the window's steps on the real buses. T6420_TRACE=FILE (or -) appends the
// bus trace.
//
//   t6420-walkthrough --bus modbus|hart|profibus --com N --logo FILE.bmp

#include "app/console/walkthrough.h"

#include <string>

#include "app/config_dlg.h"
#include "app/dialog_ids.h"
#include "app/memory_view.h"
#include "bus/bus_set.h"
#include "bus/facts.h"
#include "core/trace.h"
#include "ports/release_on_signal.h"

namespace t6420::walkthrough {

namespace {

// The COM numbers the walkthrough takes.
constexpr long long kMinCom = 1;
// These are the bounds handed to the --com option in OptionTable.
constexpr long long kMaxCom = 255;

// Echoes each message box and each progress step to the output as it happens, so the dialog's
// messages appear between the numbered steps in order.
class PrintingView : public MemoryView {
  public:
    explicit PrintingView(std::ostream& out) : m_out(out) {
        onMessage = [this](const Message& m) {
            m_out << "    [" << m.caption << "] " << m.text << std::endl;
        };
    }
    // The base call advances progressPos first, and \r redraws the same line. With the default
    // range 0..100 and step 10, ten calls print 10/100 up to 100/100, then end the line.
    void StepProgress() override {
        MemoryView::StepProgress();
        m_out << "\r    progress " << progressPos << "/" << progressHigh << std::flush;
        if (progressPos >= progressHigh) {
            m_out << std::endl;
        }
    }

  private:
    std::ostream& m_out;
};

// Returns kExitUsage so that each caller can end with return Usage(...).
int Usage(std::ostream& err, const std::string& error) {
    err << "t6420-walkthrough: " << error << "\nTry 't6420-walkthrough --help'.\n";
    return kExitUsage;
}

}  // namespace

options::Table OptionTable() {
    // The window starts on the first bus of its list.
    const std::string first = bus::AllBuses().front().keyword;
    options::Table table{
        {{"Options:",
          {
              bus::BusOption(bus::KeywordList() + " (default " + first + ")"),
              options::Integer("com", "N", kMinCom, kMaxCom, "the COM port to use (required)"),
              options::Text("logo", "FILE.bmp",
                            "the logo: a 128 x 48 BMP file with 1 bit per "
                            "pixel (required)"),
              options::HelpOption(),
              options::VersionOption(),
          }}}};
    table.repeats = true;  // the last one counts
    return table;
}

std::string HelpText() {
    return R"(Usage: t6420-walkthrough [--bus BUS] --com N --logo FILE.bmp

Carries out what a user does in the window of T6420L_Config, step by step on the same dialog
logic and the real buses, and prints every step and every message: it lists the COM ports,
picks the protocol, opens COM<N>, downloads the logo, switches the logo display off and on,
and closes the port. T6420_TRACE=FILE (or - for standard error) appends the bus trace.

)" + options::HelpText(OptionTable()) +
           R"(
Exit status: 0 when the logo was downloaded, 1 when a step failed, 2 for bad arguments.
)";
}

// Help and version are answered before the required options are checked, so --help works without
// --com or --logo.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    options::Arguments given;
    options::Error parseError;
    if (!options::Parse(OptionTable(), args, &given, &parseError)) {
        return Usage(err, parseError.message);
    }
    if (given.Has("help")) {
        out << HelpText();
        return kExitOk;
    }
    if (given.Has("version")) {
        out << options::VersionText("t6420-walkthrough");
        return kExitOk;
    }
    // The parser took only a keyword of a bus.
    const bus::BusFacts* facts =
        bus::FactsByKeyword(given.Text("bus").value_or(bus::AllBuses().front().keyword));
    if (!given.Has("com")) {
        return Usage(err, "--com is missing (the COM port to use, e.g. --com 5)");
    }
    if (!given.Has("logo")) {
        return Usage(err, "--logo is missing (a 128 x 48 BMP file)");
    }
    // The bus's enum value is used as the index into the protocol list in step 1.
    const int protocol = static_cast<int>(facts->bus);
    // The value is present, since --com was checked above; its range was bounded by the option
    // table.
    const int com = static_cast<int>(*given.Number("com"));
    const std::string logo = *given.Text("logo");

    // A trace that cannot be opened has said why; the walkthrough goes on without it.
    trace::OpenFromEnvironment();
    // Ctrl+C in the middle of a download must not leave the port's exclusive flag set.
    std::string why;
    if (!ports::ReleasePortsOnExit(&why)) {
        err << "t6420-walkthrough: " << why << "\n";
    }

    PrintingView view(out);
    // Every bus is closed however main returns.
    const std::unique_ptr<bus::BusSet> buses = bus::BusSet::OfDriverLibraries();
    CT6420L_ConfigDlg dlg(view, *buses);
    // OnInitDialog fills the port list that is printed next.
    dlg.OnInitDialog();

    out << "Com Port list:";
    for (const auto& item : view.combos[ids::kPortList].items) {
        out << ' ' << item;
    }
    out << "\n";

    out << "1. Protocol type: " << facts->title << "\n";
    // Sets the selection in the view's data and then calls the handler, as a user's change would
    // trigger it.
    view.combos[ids::kProtocol].sel = protocol;
    dlg.OnProtocolChange();

    const std::string port = "COM" + std::to_string(com);
    out << "2. Com Port: " << port << ", Device Address: " << view.edits[ids::kAddress].text
        << ", Com Baud: " << view.Selected(ids::kBaudList) << "\n";
    auto& ports = view.combos[ids::kPortList];
    // Starts at none, so a port missing from the list stops the walkthrough before anything is
    // opened.
    ports.sel = -1;
    for (std::size_t i = 0; i < ports.items.size(); ++i) {
        if (ports.items[i] == port) {
            ports.sel = static_cast<int>(i);
        }
    }
    if (ports.sel < 0) {
        out << "   " << port << " is not in the list: is the simulator running?\n";
        return kExitStepFailed;
    }

    out << "3. Open COM\n";
    dlg.OnOpenCom();
    // A failed open has already printed its message through onMessage.
    if (dlg.m_portOpen == 0) {
        return kExitStepFailed;
    }

    out << "4. Logo files: " << logo << "\n5. Download\n";
    view.edits[ids::kLogoPath].text = logo;
    // Download success is judged only by the last message being the success box, and only if
    // OnDownload added a message at all.
    const std::size_t before = view.messages.size();
    dlg.OnDownload();
    const bool downloaded =
        view.messages.size() > before &&
        view.messages.back().text.starts_with("Logo file is downloaded successful");

    // The display steps run whether or not the download succeeded; the exit status depends on the
    // download alone.
    out << "6. Logo display enable: OFF\n";
    view.combos[ids::kDisplayList].sel = 0;
    dlg.OnDisplayChange();
    out << "7. Logo display enable: ON\n";
    view.combos[ids::kDisplayList].sel = 1;
    dlg.OnDisplayChange();

    out << "8. Close COM\n";
    // Reached only once the port has opened; the earlier failure returns skip the close.
    dlg.OnCloseCom();
    return downloaded ? kExitOk : kExitStepFailed;
}

}  // namespace t6420::walkthrough
