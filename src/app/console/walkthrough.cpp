// t6420-walkthrough: what a user does in the window, carried out step by step on the real
// dialog logic and buses, for machines without a display. Every message box is printed.
// T6420_TRACE=FILE (or -) appends the bus trace.
//
//   t6420-walkthrough --bus modbus|hart|profibus --com N --logo FILE.bmp

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "app/config_dlg.h"
#include "app/dialog_ids.h"
#include "app/memory_view.h"
#include "bus/bus_set.h"
#include "core/trace.h"
#include "ports/release_on_signal.h"

namespace {

using namespace t6420;

class PrintingView : public MemoryView {
  public:
    PrintingView() {
        onMessage = [](const Message& m) {
            std::cout << "    [" << m.caption << "] " << m.text << std::endl;
        };
    }
    void StepProgress() override {
        MemoryView::StepProgress();
        std::cout << "\r    progress " << progressPos << "/" << progressHigh << std::flush;
        if (progressPos >= progressHigh) {
            std::cout << std::endl;
        }
    }
};

int Usage() {
    std::cerr << "usage: t6420-walkthrough --bus modbus|hart|profibus --com N --logo FILE.bmp\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bus = "modbus";
    std::string logo;
    int com = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--bus") == 0) {
            bus = argv[i + 1];
        } else if (std::strcmp(argv[i], "--com") == 0) {
            com = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--logo") == 0) {
            logo = argv[i + 1];
        } else {
            return Usage();
        }
    }
    const int protocol = bus == "hart" ? 1 : bus == "profibus" ? 2 : bus == "modbus" ? 0 : -1;
    if (argc % 2 == 0 || com <= 0 || logo.empty() || protocol < 0) {
        return Usage();
    }

    // A trace that cannot be opened has said why; the walkthrough goes on without it.
    trace::OpenFromEnvironment();
    // Ctrl+C in the middle of a download must not leave the port's exclusive flag set.
    std::string why;
    if (!ports::ReleasePortsOnExit(&why)) {
        std::cerr << "t6420-walkthrough: " << why << "\n";
    }

    PrintingView view;
    // Every bus is closed however main returns.
    const std::unique_ptr<bus::BusSet> buses = bus::BusSet::OfDriverLibraries();
    CT6420L_ConfigDlg dlg(view, *buses);
    dlg.OnInitDialog();

    std::cout << "Com Port list:";
    for (const auto& item : view.combos[ids::kPortList].items) {
        std::cout << ' ' << item;
    }
    std::cout << "\n";

    const char* protocols[] = {"MODBUS", "HART", "PROFIBUS PA"};
    std::cout << "1. Protocol type: " << protocols[protocol] << "\n";
    view.combos[ids::kProtocol].sel = protocol;
    dlg.OnProtocolChange();

    const std::string port = "COM" + std::to_string(com);
    std::cout << "2. Com Port: " << port << ", Device Address: " << view.edits[ids::kAddress].text
              << ", Com Baud: " << view.Selected(ids::kBaudList) << "\n";
    auto& ports = view.combos[ids::kPortList];
    ports.sel = -1;
    for (std::size_t i = 0; i < ports.items.size(); ++i) {
        if (ports.items[i] == port) {
            ports.sel = static_cast<int>(i);
        }
    }
    if (ports.sel < 0) {
        std::cout << "   " << port << " is not in the list: is the simulator running?\n";
        return 1;
    }

    std::cout << "3. Open COM\n";
    dlg.OnOpenCom();
    if (dlg.m_portOpen == 0) {
        return 1;
    }

    std::cout << "4. Logo files: " << logo << "\n5. Download\n";
    view.edits[ids::kLogoPath].text = logo;
    const std::size_t before = view.messages.size();
    dlg.OnDownload();
    const bool downloaded =
        view.messages.size() > before &&
        view.messages.back().text.starts_with("Logo file is downloaded successful");

    std::cout << "6. Logo display enable: OFF\n";
    view.combos[ids::kDisplayList].sel = 0;
    dlg.OnDisplayChange();
    std::cout << "7. Logo display enable: ON\n";
    view.combos[ids::kDisplayList].sel = 1;
    dlg.OnDisplayChange();

    std::cout << "8. Close COM\n";
    dlg.OnCloseCom();
    return downloaded ? 0 : 1;
}
