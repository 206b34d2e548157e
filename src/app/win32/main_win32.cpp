// T6420L_Config for Windows: the application object starts the main dialog modally; when the
// dialog closes, the program ends. It takes no options; T6420_TRACE opens the bus trace.

#include <windows.h>

#include <commctrl.h>

#include "app/win32/main_dialog_win32.h"
#include "bus/bus_set.h"
#include "core/trace.h"

namespace t6420 {

class CT6420L_ConfigApp {
  public:
    int Run(HINSTANCE instance) {
        // The progress bar and the other common controls; the size field is the structure's.
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        // Restart only, after a crash or an update: there is no document to recover.
        RegisterApplicationRestart(nullptr, 0);
        // A trace that cannot be opened has said why; the tool works without it.
        trace::OpenFromEnvironment();

        const std::unique_ptr<bus::BusSet> buses = bus::BusSet::OfDriverLibraries();
        win32::MainDialog window(instance, *buses, PortSource::System());
        window.RunModal();
        buses->CloseAll();
        trace::Close();
        return 0;
    }
};

}  // namespace t6420

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    t6420::CT6420L_ConfigApp app;
    return app.Run(instance);
}
