#pragma once
// The dialog's logic on the real buses, with the window as plain data: what a user does in the
// window, without a toolkit.

#include <gtest/gtest.h>

#include <string>

#include "app/config_dlg.h"
#include "app/dialog_ids.h"
#include "app/memory_view.h"
#include "bus/bus_set.h"

namespace t6420::testing {

class DialogRig {
  public:
    DialogRig() : buses(bus::BusSet::OfDriverLibraries()), dlg(view, *buses) { dlg.OnInitDialog(); }
    ~DialogRig() { dlg.OnCloseCom(); }
    DialogRig(const DialogRig&) = delete;
    DialogRig& operator=(const DialogRig&) = delete;

    void ChooseProtocol(int index) {
        view.combos[ids::kProtocol].sel = index;
        dlg.OnProtocolChange();
    }
    // Selects the port by its name, as the user picks it from the list.
    bool ChoosePort(const std::string& name) {
        auto& list = view.combos[ids::kPortList];
        for (std::size_t i = 0; i < list.items.size(); ++i) {
            if (list.items[i] == name) {
                list.sel = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }
    void ChooseDisplay(int index) {
        view.combos[ids::kDisplayList].sel = index;
        dlg.OnDisplayChange();
    }
    void SetLogoPath(const std::string& path) { view.edits[ids::kLogoPath].text = path; }
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const auto& m : view.messages) {
            texts.push_back(m.text);
        }
        return texts;
    }

    MemoryView view;
    std::unique_ptr<bus::BusSet> buses;  // closes every bus at the end
    CT6420L_ConfigDlg dlg;
};

}  // namespace t6420::testing
