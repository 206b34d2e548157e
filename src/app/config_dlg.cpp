/*
 * Implements the logo dialog's logic on top of an abstract view. The combo helpers and
 * DoDataExchange move values between the view's controls and the dialog's fields. The handlers
 * open and close a port through the bus chosen in the protocol list. Download and display
 * switching go to a fresh LogoTransfer, which calls back through the progress, cursor and message
 * methods at the end of the file. m_openBus remembers which bus holds the port, so a protocol
 * change between open and close still frees it.
 */
#include "app/config_dlg.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "app/dialog_ids.h"
#include "bus/facts.h"
#include "bus/types.h"
#include "logo/logo_transfer.h"

namespace t6420 {

namespace {

constexpr const char* kMsgOpenFailed = "Error: Open Serial port failure !";
constexpr const char* kMsgOpenOk = "Open Serial port successful.";
// The toolkit's own validation message for a byte field.
constexpr const char* kMsgAddressRange = "请输入一个 0 至 255 之间的整数。";
constexpr const char* kAboutEntry = "关于 T6420L_Config(&A)...";
constexpr const char* kBmpFilter = "*.bmp|*.bmp||";

const char* const kBaudItems[] = {"1200", "2400", "4800", "9600", "19200", "38400"};
const char* const kDisplayItems[] = {"OFF", "ON"};

std::string Lower(const std::string& s) {
    std::string out = s;
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// An unsigned decimal byte: digits, optionally surrounded by blanks; nothing else.
std::optional<std::uint8_t> ParseByte(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        // Checked after each digit, so "256" fails at its third digit and a long digit run can
        // never overflow.
        if (value > 255) {
            return std::nullopt;
        }
    }
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    // Empty or blank text has no digits. "12a" stops at 'a' with i short of the end. Both are
    // refused.
    if (digits == 0 || i != text.size()) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

// --- member objects ---------------------------------------------------------------------------

void CComboBox::Attach(IDialogView* view, int id, bool sorted) {
    m_view = view;
    m_id = id;
    m_sorted = sorted;
}

int CComboBox::AddString(const std::string& text) {
    // Unsorted lists append at the end.
    int index = m_view->ComboCount(m_id);
    if (m_sorted) {
        // After every item that sorts before it or equal to it, so equal items keep their order.
        const std::string key = Lower(text);
        int pos = 0;
        // Compares without case: adding "com3" to ["COM1", "COM3"] lands after COM3, at index 2.
        while (pos < index && Lower(m_view->ComboItemText(m_id, pos)) <= key) {
            ++pos;
        }
        index = pos;
    }
    m_view->ComboInsertString(m_id, index, text);
    return index;
}

void CComboBox::SetCurSel(int index) {
    m_view->ComboSetCurSel(m_id, index);
}

PortSource PortSource::System() {
    // Reads the system's serial device map and tries to open each candidate port.
    return {[] { return ports::ReadSerialDeviceMap(); },
            [](const std::string& probe) { return ports::TrialOpen(probe); }};
}

// --- the dialog -------------------------------------------------------------------------------

CT6420L_ConfigDlg::CT6420L_ConfigDlg(IDialogView& view, bus::BusSet& buses, PortSource ports)
    : m_view(view), m_buses(buses), m_ports(std::move(ports)) {}

bool CT6420L_ConfigDlg::OnInitDialog() {
    for (const char* item : kBaudItems) {
        m_view.ComboInsertString(ids::kBaudList, m_view.ComboCount(ids::kBaudList), item);
    }
    for (const char* item : kDisplayItems) {
        m_view.ComboInsertString(ids::kDisplayList, m_view.ComboCount(ids::kDisplayList), item);
    }
    // The protocol list's index is the bus: its entries are the buses' titles in their order.
    for (const bus::BusFacts& facts : bus::AllBuses()) {
        m_view.ComboInsertString(ids::kProtocol, m_view.ComboCount(ids::kProtocol), facts.title);
    }
    // Pushes the field defaults into the controls. It needs the list items above to exist, since
    // selection goes by index or by text.
    DoDataExchange(false);

    m_view.AppendAboutMenuEntry(kAboutEntry, ids::kAboutCommand);
    DiscoverPorts();
    m_view.SetFocus(ids::kDownload);
    return true;
}

bool CT6420L_ConfigDlg::DoDataExchange(bool save) {
    // Attached on first use. OnInitDialog exchanges before DiscoverPorts, which relies on both
    // lists being attached.
    if (!m_portList.IsAttached()) {
        m_portList.Attach(&m_view, ids::kPortList, /*sorted=*/true);
    }
    if (!m_baudList.IsAttached()) {
        m_baudList.Attach(&m_view, ids::kBaudList, /*sorted=*/false);
    }
    ExchangeListText(save, ids::kPortList, m_portName);
    ExchangeListText(save, ids::kBaudList, m_baudText);
    // A bad address ends the exchange early, so the display and protocol fields keep their
    // previous values.
    if (!ExchangeAddress(save)) {
        return false;
    }
    ExchangeListIndex(save, ids::kDisplayList, m_displayEnable);
    ExchangeListIndex(save, ids::kProtocol, m_protocol);
    return true;
}

void CT6420L_ConfigDlg::ExchangeListText(bool save, int id, std::string& value) {
    if (save) {
        const int sel = m_view.ComboGetCurSel(id);
        // With nothing selected, the saved text is empty.
        value = sel < 0 ? std::string() : m_view.ComboItemText(id, sel);
        return;
    }
    // Loading selects the first item whose text starts with the value, ignoring case. "9600"
    // selects "9600"; an empty value matches item 0; no match leaves the selection as it was.
    const std::string prefix = Lower(value);
    const int count = m_view.ComboCount(id);
    for (int i = 0; i < count; ++i) {
        if (Lower(m_view.ComboItemText(id, i)).starts_with(prefix)) {
            m_view.ComboSetCurSel(id, i);
            return;
        }
    }
}

void CT6420L_ConfigDlg::ExchangeListIndex(bool save, int id, int& value) {
    if (save) {
        // This is -1 when nothing is selected.
        value = m_view.ComboGetCurSel(id);
    } else {
        m_view.ComboSetCurSel(id, value);
    }
}

bool CT6420L_ConfigDlg::ExchangeAddress(bool save) {
    if (!save) {
        m_view.SetText(ids::kAddress, std::to_string(m_deviceAddress));
        return true;
    }
    const std::string text = m_view.GetText(ids::kAddress);
    if (const auto value = ParseByte(text)) {
        m_deviceAddress = *value;
        return true;
    }
    m_view.ShowMessage(kMsgAddressRange, kAppName, MessageIcon::Warning);
    // Focus returns to the field with its whole text selected, ready to be retyped.
    m_view.SetFocus(ids::kAddress);
    m_view.SetEditSelection(ids::kAddress, 0, static_cast<int>(text.size()));
    return false;
}

void CT6420L_ConfigDlg::OnOpenCom() {
    DoDataExchange(true);
    // m_portOpen stays 0 unless the open below succeeds.
    m_portOpen = 0;
    bus::LogoBus& chosen = m_buses.For(m_protocol);
    // A port still held over another bus (the protocol list changed since) would keep the
    // device busy for this open.
    if (m_openBus != nullptr && m_openBus != &chosen) {
        m_openBus->Close();
    }
    m_openBus = nullptr;
    // The port name gives the port number and "9600" gives baud 9600. The timeout comes from the
    // bus constants.
    const bus::LineSpec line{ports::PortNumberFromName(m_portName), BaudFromText(m_baudText),
                             std::chrono::milliseconds{bus::kOpenConstants.timeoutMs}};
    if (!chosen.Open(line).Ok()) {
        m_view.ShowMessage(kMsgOpenFailed, kCaptionError, MessageIcon::Error);
        return;
    }
    m_view.ShowMessage(kMsgOpenOk, kCaptionResult, MessageIcon::Information);
    m_portOpen = 1;
    m_openBus = &chosen;
}

void CT6420L_ConfigDlg::OnCloseCom() {
    bus::LogoBus& chosen = m_buses.For(m_protocol);
    // Closes the currently chosen bus even if nothing was opened through it.
    chosen.Close();
    // A port opened over another bus before the protocol list changed is freed as well.
    if (m_openBus != nullptr && m_openBus != &chosen) {
        m_openBus->Close();
    }
    m_openBus = nullptr;
    // The link is gone: later commands must say so instead of talking to a closed port.
    m_portOpen = 0;
}

void CT6420L_ConfigDlg::OnSelectFile() {
    const auto path = m_view.AskOpenFile(kBmpFilter);
    if (!path) {
        return;
    }
    m_view.SetText(ids::kLogoPath, *path);
    const int end = static_cast<int>(path->size());
    m_view.SetEditSelection(ids::kLogoPath, end, end);
    m_view.ScrollCaretIntoView(ids::kLogoPath);
}

void CT6420L_ConfigDlg::OnProtocolChange() {
    DoDataExchange(true);
    const bus::BusFacts& facts = bus::FactsOfIndex(m_protocol);
    // Switching buses replaces the address and rate the user had with the new bus's defaults.
    // DoDataExchange(false) below shows them.
    m_deviceAddress = static_cast<std::uint8_t>(facts.defaultAddress);
    m_baudText = std::to_string(facts.defaultBaud);
    m_view.EnableControl(ids::kAddress, facts.addressEditable);
    m_view.EnableControl(ids::kBaudList, facts.baudEditable);
    // The tooltip describes the rate note for the bus's default baud.
    m_view.SetToolTip(ids::kBaudList, facts.rateNote(BaudFromText(m_baudText)));
    DoDataExchange(false);
}

void CT6420L_ConfigDlg::OnDownload() {
    // A fresh LogoTransfer per command, with this dialog serving as both of its callback
    // interfaces.
    LogoTransfer(*this, *this, m_buses).DownloadCommand();
}

void CT6420L_ConfigDlg::OnDisplayChange() {
    LogoTransfer(*this, *this, m_buses).DisplaySwitch();
}

void CT6420L_ConfigDlg::OnSysCommand(unsigned commandId) {
    // The low four bits of a system command id are masked off before the comparison.
    if ((commandId & 0xFFF0u) == ids::kAboutCommand) {
        m_view.ShowAboutBox();
    }
}

void CT6420L_ConfigDlg::DiscoverPorts() {
    const auto names = ports::DiscoverPortNames(m_ports.readMap(), m_ports.tryOpen);
    for (const auto& name : names) {
        m_portList.AddString(name);
    }
    // Selects the first port in sorted order.
    m_portList.SetCurSel(0);
    m_baudList.SetCurSel(3);  // "9600"
}

// --- what the transfer needs of the window ----------------------------------------------------

std::string CT6420L_ConfigDlg::LogoPath() {
    return m_view.GetText(ids::kLogoPath);
}
void CT6420L_ConfigDlg::SetProgressRange(int low, int high) {
    m_view.SetProgressRange(low, high);
}
void CT6420L_ConfigDlg::SetProgressStep(int step) {
    m_view.SetProgressStep(step);
}
void CT6420L_ConfigDlg::SetProgressPos(int pos) {
    m_view.SetProgressPos(pos);
}
void CT6420L_ConfigDlg::StepProgress() {
    m_view.StepProgress();
}
void CT6420L_ConfigDlg::BeginWaitCursor() {
    m_view.BeginWaitCursor();
}
void CT6420L_ConfigDlg::EndWaitCursor() {
    m_view.EndWaitCursor();
}
void CT6420L_ConfigDlg::ShowMessage(const std::string& text, const std::string& caption,
                                    MessageIcon icon) {
    m_view.ShowMessage(text, caption, icon);
}

// --- names and numbers ------------------------------------------------------------------------

int BaudFromText(const std::string& text) {
    // Like the C library's atoi, without its overflow.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // strtol gives 0 for text without leading digits, so "" and "abc" both become 0. Out-of-range
    // values are clamped to -1 through 10,000,000 before the int cast.
    return static_cast<int>(std::clamp<long>(value, -1, 10'000'000));
}

}  // namespace t6420
