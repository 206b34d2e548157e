#pragma once
// The main dialog: its members, data exchange and command handlers. The members are the state
// the handlers act on; the controls are what the user sees; the two meet only in
// DoDataExchange, which each handler runs explicitly.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_view.h"
#include "bus/bus_set.h"
#include "logo/transfer_members.h"
#include "logo/transfer_view.h"
#include "ports/ports.h"

namespace t6420 {

// A list control as a member object: attached to its control by the first exchange.
class CComboBox {
  public:
    void Attach(IDialogView* view, int id, bool sorted);
    bool IsAttached() const { return m_view != nullptr; }
    // Adds an item; a sorted list keeps its items in text order, ignoring case.
    int AddString(const std::string& text);
    void SetCurSel(int index);

  private:
    IDialogView* m_view = nullptr;
    int m_id = 0;
    bool m_sorted = false;
};

// Where the port list comes from: this machine's serial device map and the trial open.
struct PortSource {
    std::function<std::optional<std::vector<ports::SerialMapValue>>()> readMap;
    std::function<bool(const std::string& probePath)> tryOpen;
    static PortSource System();
};

class CT6420L_ConfigDlg : public TransferMembers, private ITransferView {
  public:
    // `buses`: the bus of each protocol, which the dialog opens, closes and sends through.
    CT6420L_ConfigDlg(IDialogView& view, bus::BusSet& buses,
                      PortSource ports = PortSource::System());

    // The window has been created: list items, the first exchange, menu entry, port list.
    bool OnInitDialog();

    // true: from the controls into the members. Returns false when the device address is
    // refused; the bindings after it are then not run.
    bool DoDataExchange(bool saveAndValidate);

    void OnOpenCom();
    void OnCloseCom();
    void OnSelectFile();
    void OnProtocolChange();
    void OnDownload();       // the "Download" button and Enter
    void OnDisplayChange();  // the display-enable list's selection changed
    void OnSysCommand(unsigned commandId);

    void DiscoverPorts();

    // Members of the dialog besides the transfer's (declared there).
    CComboBox m_portList;
    CComboBox m_baudList;
    std::string m_portName;
    std::string m_baudText = "9600";

    // Which bus the open port belongs to, so that "Close COM" frees it even after the
    // protocol list was changed in between; nullptr when no port is open.
    bus::LogoBus* m_openBus = nullptr;

  private:
    // ITransferView, for the download and the display switch.
    void UpdateData(bool fromControls) override { DoDataExchange(fromControls); }
    std::string LogoPath() override;
    void SetProgressRange(int low, int high) override;
    void SetProgressStep(int step) override;
    void SetProgressPos(int pos) override;
    void StepProgress() override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void ShowMessage(const std::string& text, const std::string& caption,
                     MessageIcon icon) override;

    void ExchangeListText(bool save, int id, std::string& value);
    void ExchangeListIndex(bool save, int id, int& value);
    bool ExchangeAddress(bool save);

    IDialogView& m_view;
    bus::BusSet& m_buses;
    PortSource m_ports;
};

// Leading decimal digits of the text, nothing dropped; "" -> 0.
int BaudFromText(const std::string& text);

}  // namespace t6420
