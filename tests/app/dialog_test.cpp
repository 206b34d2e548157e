// The main dialog's logic without a toolkit: start-up, data exchange, the protocol defaults,
// Open/Close COM and the file choice.

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/config_dlg.h"
#include "app/dialog_ids.h"
#include "app/fake_view.h"
#include "ports/ports.h"

namespace t6420 {
namespace {

using testing::FakePortLink;
using testing::FakeView;
using testing::Message;
using testing::ScopedEnv;

// Counts every bus call; the dialog tests need only to see that none is made.
class CountingDeviceLink : public testing::IFakeDevice {
  public:
    // Each MODBUS and PROFIBUS override goes through Fail, which counts the call and returns 1.
    // Each HART override counts the call and returns 0. A count above zero therefore means the
    // dialog reached the device.
    std::uint8_t MbRead(std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t, std::uint8_t*,
                        std::uint8_t*) override {
        return Fail();
    }
    std::uint8_t MbWrite(std::uint8_t, std::uint8_t, std::uint16_t, const std::uint8_t*,
                         std::uint16_t, std::uint8_t*, std::uint8_t*) override {
        return Fail();
    }
    std::uint8_t PbRead(std::uint8_t, std::uint8_t, std::uint8_t, std::uint16_t, std::uint8_t*,
                        std::uint8_t*) override {
        return Fail();
    }
    std::uint8_t PbWrite(std::uint8_t, std::uint8_t, std::uint8_t, const std::uint8_t*,
                         std::uint16_t, std::uint8_t*, std::uint8_t*) override {
        return Fail();
    }
    // Comma expression: it bumps the counter and yields 0.
    int HartReadIdentity() override { return ++calls, 0; }
    int HartWriteLogoBlock(std::uint16_t, const std::uint8_t*) override { return ++calls, 0; }
    int HartWriteDisplay(std::uint8_t) override { return ++calls, 0; }
    int calls = 0;

  private:
    std::uint8_t Fail() { return ++calls, 1; }
};

// Builds a port map with one entry per name, in the given order, keyed \Device\Serial0,
// \Device\Serial1 and so on; {"COM3","COM10"} gives two entries. The lambda captures the map by
// value, so the source outlives this vector. The second function accepts every name.
PortSource TablePorts(std::vector<std::string> present) {
    std::vector<ports::SerialMapValue> map;
    for (std::size_t i = 0; i < present.size(); ++i) {
        map.push_back({"\\Device\\Serial" + std::to_string(i), present[i]});
    }
    return {[map] { return std::optional(map); }, [](const std::string&) { return true; }};
}

class DialogTest : public ::testing::Test {
  protected:
    // Fields are constructed in declaration order. view, portLink, deviceLink and buses come
    // before dlg, so they exist when dlg is built from them. OnInitDialog runs here, so every test
    // starts from an initialised dialog.
    explicit DialogTest(std::vector<std::string> present = {"COM3"})
        : dlg(view, buses.Set(), TablePorts(std::move(present))) {
        dlg.OnInitDialog();
    }
    // Sets the selection the way a user would and then fires the handler, since changing the
    // fake's selection alone triggers nothing.
    void ChooseProtocol(int index) {
        view.combos[ids::kProtocol].sel = index;
        dlg.OnProtocolChange();
    }

    FakeView view;
    FakePortLink portLink;
    CountingDeviceLink deviceLink;
    testing::FakeBuses buses{portLink, deviceLink};
    CT6420L_ConfigDlg dlg;
};

// The warning the dialog shows when the address text is not a byte; the exchange tests compare
// messages against it.
const char* const kAddressWarning = "请输入一个 0 至 255 之间的整数。";

TEST_F(DialogTest, StartsWithTheBuiltInDefaults) {
    EXPECT_EQ(view.combos[ids::kBaudList].items,
              (std::vector<std::string>{"1200", "2400", "4800", "9600", "19200", "38400"}));
    EXPECT_EQ(view.combos[ids::kDisplayList].items, (std::vector<std::string>{"OFF", "ON"}));
    EXPECT_EQ(view.combos[ids::kProtocol].items,
              (std::vector<std::string>{"MODBUS", "HART", "PROFIBUS PA"}));
    EXPECT_EQ(view.Selected(ids::kBaudList), "9600");
    EXPECT_EQ(view.Selected(ids::kDisplayList), "ON");
    EXPECT_EQ(view.Selected(ids::kProtocol), "MODBUS");
    EXPECT_EQ(view.Selected(ids::kPortList), "COM3");
    EXPECT_EQ(view.edits[ids::kAddress].text, "1");
    EXPECT_EQ(view.edits[ids::kLogoPath].text, "");
    // Start-up leaves the focus on the download button and opens no port.
    EXPECT_EQ(view.focus, ids::kDownload);
    EXPECT_EQ(view.aboutEntry, "关于 T6420L_Config(&A)...");
    EXPECT_EQ(dlg.m_portOpen, 0);
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(portLink.calls.empty());
}

// `present` is the order the port map reports, `listed` is the combo order expected after
// start-up, and `selected` is "" when the list is empty.
struct PortListCase {
    const char* name;
    std::vector<std::string> present;
    std::vector<std::string> listed;
    std::string selected;
};

class PortListTest : public ::testing::TestWithParam<PortListCase> {};

// Names sort as text, not by number, so "COM10" comes before "COM2"; duplicates are kept, not
// merged.
TEST_P(PortListTest, KeepsThePortsSortedAsTextAndSelectsTheFirst) {
    FakeView view;
    FakePortLink portLink;
    CountingDeviceLink deviceLink;
    testing::FakeBuses buses(portLink, deviceLink);
    CT6420L_ConfigDlg dlg(view, buses.Set(), TablePorts(GetParam().present));
    dlg.OnInitDialog();
    EXPECT_EQ(view.combos[ids::kPortList].items, GetParam().listed);
    EXPECT_EQ(view.Selected(ids::kPortList), GetParam().selected);
    EXPECT_EQ(view.Selected(ids::kBaudList), "9600");
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PortListTest,
    ::testing::Values(
        PortListCase{"TextOrder", {"COM1", "COM2", "COM10"}, {"COM1", "COM10", "COM2"}, "COM1"},
        PortListCase{"TenBeforeTwo", {"COM2", "COM10"}, {"COM10", "COM2"}, "COM10"},
        PortListCase{"NoPorts", {}, {}, ""},
        PortListCase{"Duplicates", {"COM4", "COM4"}, {"COM4", "COM4"}, "COM4"}),
    [](const auto& param) { return std::string(param.param.name); });

// The map source answers with no value, so the list stays empty and unselected. Open COM then
// reads an empty port name, which gives port number 0 at the default 9600. With openResult 0, the
// failure message appears.
TEST(DialogPorts, NoMapLeavesThePortListEmptyAndOpensPortZero) {
    FakeView view;
    FakePortLink portLink;
    CountingDeviceLink deviceLink;
    testing::FakeBuses buses(portLink, deviceLink);
    CT6420L_ConfigDlg dlg(view, buses.Set(),
                          {[] { return std::optional<std::vector<ports::SerialMapValue>>(); },
                           [](const std::string&) { return true; }});
    dlg.OnInitDialog();
    EXPECT_EQ(view.combos[ids::kPortList].sel, -1);
    portLink.openResult = 0;
    dlg.OnOpenCom();
    EXPECT_EQ(dlg.m_portName, "");
    EXPECT_EQ(portLink.calls, (std::vector<std::string>{"OpenComPort(0,9600,2,8,0,0,1500)"}));
    EXPECT_EQ(view.messages.back().text, "Error: Open Serial port failure !");
}

struct AddressCase {
    const char* text;
    bool accepted;
    int value;  // when accepted
};

class AddressExchangeTest : public DialogTest, public ::testing::WithParamInterface<AddressCase> {};

// The exchange runs the baud binding, then the address, then display and protocol. The baud list
// always reads back "1200". A rejected address stops the exchange, so display and protocol keep
// their start-up values 1 (ON) and 0 (MODBUS). The address edit gets the focus with its whole text
// selected: for "abc" that is 0 to 3.
TEST_P(AddressExchangeTest, ReadsAByteOrWarnsAndStopsBeforeTheLaterBindings) {
    // 7 is a marker: after a rejection the member must still hold it.
    dlg.m_deviceAddress = 7;
    view.edits[ids::kAddress].text = GetParam().text;
    // Controls that differ from the members show whether bindings after the address ran.
    view.combos[ids::kDisplayList].sel = 0;
    view.combos[ids::kProtocol].sel = 2;
    view.combos[ids::kBaudList].sel = 0;

    const bool ok = dlg.DoDataExchange(true);

    EXPECT_EQ(ok, GetParam().accepted);
    EXPECT_EQ(dlg.m_baudText, "1200");  // the binding before the address always runs
    if (GetParam().accepted) {
        EXPECT_EQ(dlg.m_deviceAddress, GetParam().value);
        EXPECT_EQ(dlg.m_displayEnable, 0);
        EXPECT_EQ(dlg.m_protocol, 2);
        EXPECT_TRUE(view.messages.empty());
    } else {
        EXPECT_EQ(dlg.m_deviceAddress, 7);
        EXPECT_EQ(dlg.m_displayEnable, 1);
        EXPECT_EQ(dlg.m_protocol, 0);
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0],
                  (Message{kAddressWarning, "T6420L_Config", MessageIcon::Warning}));
        EXPECT_EQ(view.focus, ids::kAddress);
        EXPECT_EQ(view.edits[ids::kAddress].selStart, 0);
        EXPECT_EQ(view.edits[ids::kAddress].selEnd,
                  static_cast<int>(std::string(GetParam().text).size()));
    }
}

// Surrounding spaces are accepted. Values above 255, overflowing values, empty text, negatives and
// trailing letters are each rejected.
INSTANTIATE_TEST_SUITE_P(
    Texts, AddressExchangeTest,
    ::testing::Values(AddressCase{"0", true, 0}, AddressCase{"255", true, 255},
                      AddressCase{"126", true, 126}, AddressCase{" 12 ", true, 12},
                      AddressCase{"256", false, 0}, AddressCase{"99999999999", false, 0},
                      AddressCase{"abc", false, 0}, AddressCase{"", false, 0},
                      AddressCase{"-1", false, 0}, AddressCase{"1a", false, 0}));

// Writing list text to a combo picks the first item beginning with it, ignoring case. "19" picks
// 19200. "57600" matches nothing and keeps the current selection. "com3" finds "COM3" even from no
// selection.
TEST_F(DialogTest, ListTextSelectsTheFirstItemBeginningWithItIgnoringCase) {
    dlg.m_baudText = "19";
    dlg.DoDataExchange(false);
    EXPECT_EQ(view.Selected(ids::kBaudList), "19200");
    dlg.m_baudText = "57600";  // no such item: the selection stays
    dlg.DoDataExchange(false);
    EXPECT_EQ(view.Selected(ids::kBaudList), "19200");
    dlg.m_portName = "com3";
    view.combos[ids::kPortList].sel = -1;
    dlg.DoDataExchange(false);
    EXPECT_EQ(view.Selected(ids::kPortList), "COM3");
}

// Index -1 round-trips both ways: an unselected list reads as -1, and writing -1 clears the
// selection.
TEST_F(DialogTest, ListIndexMinusOneClearsTheSelection) {
    view.combos[ids::kDisplayList].sel = -1;
    dlg.DoDataExchange(true);
    EXPECT_EQ(dlg.m_displayEnable, -1);
    dlg.m_displayEnable = 0;
    dlg.DoDataExchange(false);
    EXPECT_EQ(view.Selected(ids::kDisplayList), "OFF");
    dlg.m_displayEnable = -1;
    dlg.DoDataExchange(false);
    EXPECT_EQ(view.combos[ids::kDisplayList].sel, -1);
}

struct ProtocolCase {
    int index;
    const char* address;
    bool addressEnabled;
    const char* baud;
    bool baudEnabled;
};

class ProtocolDefaultsTest : public DialogTest,
                             public ::testing::WithParamInterface<ProtocolCase> {};

// Each protocol writes its address and baud rate and sets whether they can be edited. HART gives 0
// and 1200, both locked. PROFIBUS PA gives 126, with the address editable and 38400 locked. MODBUS
// gives 1 and 9600, both editable.
TEST_P(ProtocolDefaultsTest, AppliesTheProtocolsAddressAndBaudRate) {
    // Start from other values so that each default is seen to be applied.
    view.edits[ids::kAddress].text = "42";
    view.combos[ids::kBaudList].sel = 1;
    ChooseProtocol(GetParam().index);
    EXPECT_EQ(view.edits[ids::kAddress].text, GetParam().address);
    EXPECT_EQ(view.IsControlEnabled(ids::kAddress), GetParam().addressEnabled);
    EXPECT_EQ(view.Selected(ids::kBaudList), GetParam().baud);
    EXPECT_EQ(view.IsControlEnabled(ids::kBaudList), GetParam().baudEnabled);
    EXPECT_EQ(view.combos[ids::kProtocol].sel, GetParam().index);
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(portLink.calls.empty());  // a protocol change neither opens nor closes
}

INSTANTIATE_TEST_SUITE_P(Protocols, ProtocolDefaultsTest,
                         ::testing::Values(ProtocolCase{1, "0", false, "1200", false},
                                           ProtocolCase{2, "126", true, "38400", false},
                                           ProtocolCase{0, "1", true, "9600", true}));

// A protocol change first reads the controls. "300" fails, so the dialog keeps PROFIBUS PA. It
// puts that protocol back in the list and rewrites its defaults, replacing the bad "300" with
// "126".
TEST_F(DialogTest, BadAddressDuringAProtocolChangeKeepsThePreviousProtocol) {
    ChooseProtocol(2);  // PROFIBUS PA
    view.edits[ids::kAddress].text = "300";
    ChooseProtocol(1);  // the user picks HART, but the exchange stops at the address
    EXPECT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.Selected(ids::kProtocol), "PROFIBUS PA");
    EXPECT_EQ(view.edits[ids::kAddress].text, "126");
    EXPECT_EQ(view.Selected(ids::kBaudList), "38400");
}

struct RateTipCase {
    const char* chosen;  // T6420_PROFIBUS_BAUD; nullptr: not set
    const char* rate;    // what the tooltip must name
};

class ProfibusRateTipTest : public DialogTest, public ::testing::WithParamInterface<RateTipCase> {};

// ScopedEnv sets the variable for this test only; nullptr leaves it unset. The tip names the rate
// the line really uses: 45450 when the variable is unset or not one of the four accepted values.
TEST_P(ProfibusRateTipTest, TheDisabledBaudListTellsTheRateTheLineRunsAt) {
    const ScopedEnv env("T6420_PROFIBUS_BAUD", GetParam().chosen);
    ChooseProtocol(2);                                  // PROFIBUS PA
    EXPECT_EQ(view.Selected(ids::kBaudList), "38400");  // the list still shows its fixed entry
    EXPECT_FALSE(view.IsControlEnabled(ids::kBaudList));
    EXPECT_EQ(view.toolTips[ids::kBaudList],
              std::string("PROFIBUS runs at ") + GetParam().rate +
                  " bit/s (T6420_PROFIBUS_BAUD chooses 9600, 19200, 45450 or 93750)");
    // The other buses run at the listed rate: the tip goes away again.
    for (const int other : {1, 0}) {
        ChooseProtocol(2);
        ChooseProtocol(other);
        EXPECT_EQ(view.toolTips[ids::kBaudList], "") << other;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ProfibusRateTipTest,
                         ::testing::Values(RateTipCase{nullptr, "45450"},
                                           RateTipCase{"93750", "93750"},
                                           RateTipCase{"9600", "9600"},
                                           // 38400 is no PROFIBUS rate, so the driver ignores it
                                           RateTipCase{"38400", "45450"}));

struct OpenCase {
    int protocol;
    const char* port;
    std::vector<std::string> calls;
};

class OpenComTest : public DialogTest, public ::testing::WithParamInterface<OpenCase> {
  protected:
    // Sorted as text, the list is {"COM10","COM3"}, so index 0 is COM10 and index 1 is COM3, as
    // the selection below assumes.
    OpenComTest() : DialogTest({"COM3", "COM10"}) {}
};

TEST_P(OpenComTest, OpensTheChosenBusAndReportsTheOutcome) {
    ChooseProtocol(GetParam().protocol);
    view.combos[ids::kPortList].sel = GetParam().port == std::string("COM10") ? 0 : 1;
    // Each case runs twice, first with success and then with failure. The expected calls are the
    // same in both passes, so reopening on the same bus adds no close.
    for (const int result : {1, 0}) {
        portLink.calls.clear();
        view.messages.clear();
        portLink.openResult = result;
        int openFlagDuringOpen = -1;
        // Records the open flag from inside the open call. It must read 0 in both passes: the flag
        // is cleared before the open and set only after a success.
        portLink.duringOpen = [&] { openFlagDuringOpen = dlg.m_portOpen; };
        dlg.OnOpenCom();
        EXPECT_EQ(portLink.calls, GetParam().calls);
        EXPECT_EQ(openFlagDuringOpen, 0);
        ASSERT_EQ(view.messages.size(), 1u);
        if (result == 1) {
            EXPECT_EQ(view.messages[0], (Message{"Open Serial port successful.", "Result",
                                                 MessageIcon::Information}));
            EXPECT_EQ(dlg.m_portOpen, 1);
        } else {
            EXPECT_EQ(view.messages[0],
                      (Message{"Error: Open Serial port failure !", "Error", MessageIcon::Error}));
            EXPECT_EQ(dlg.m_portOpen, 0);
        }
    }
}

// Whatever the port list shows, "Open COM" opens that port: the number the dialog reads from a
// listed name is the number the port layer gives the same name.
class ListedNamesTest : public DialogTest {
  protected:
    // Covers leading zeros, values near and past INT_MAX, and port 0, so the dialog's parsing of a
    // name is checked against the port layer's at the edges.
    ListedNamesTest()
        : DialogTest({"COM1", "COM8", "COM9", "COM10", "COM007", "COM255", "COM65536",
                      "COM2147483647", "COM99999999999", "COM0"}) {}
};

// HART is not in the loop because it opens by name, not by number. OnCloseCom runs after each open
// so the next open starts clean; calls[0] is still the open.
TEST_F(ListedNamesTest, OpenComOpensTheNumberOfEveryListedName) {
    const std::vector<std::string> listed = view.combos[ids::kPortList].items;
    ASSERT_EQ(listed.size(), 10u);
    for (const auto& [protocol, call] : {std::pair{0, "OpenComPort("}, {2, "PB_OpenComPort("}}) {
        ChooseProtocol(protocol);
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const std::optional<int> number = ports::ParseComName(listed[i]);
            ASSERT_TRUE(number) << listed[i];
            view.combos[ids::kPortList].sel = static_cast<int>(i);
            portLink.calls.clear();
            dlg.OnOpenCom();
            ASSERT_EQ(portLink.calls.size(), 1u) << listed[i];
            dlg.OnCloseCom();
            // The trailing comma stops "OpenComPort(1" from matching a call for port 10.
            EXPECT_TRUE(portLink.calls[0].starts_with(call + std::to_string(*number) + ","))
                << listed[i] << " opened as " << portLink.calls[0];
        }
    }
}

// MODBUS on COM10 opens number 10 at 9600. PROFIBUS on COM3 opens 3 at the fixed 38400. HART
// closes first and then opens by name.
INSTANTIATE_TEST_SUITE_P(
    Buses, OpenComTest,
    ::testing::Values(OpenCase{0, "COM10", {"OpenComPort(10,9600,2,8,0,0,1500)"}},
                      OpenCase{2, "COM3", {"PB_OpenComPort(3,38400,2,8,0,0,1500)"}},
                      OpenCase{1, "COM10", {"HartClosePort", "HartOpenPort(COM10)"}}));

// After the close, Download and a display change each report that the port is not open, and
// neither reaches the device.
TEST_F(DialogTest, CloseComClosesTheBusAndTheCommandsThenSayThePortIsNotOpen) {
    dlg.OnOpenCom();
    ASSERT_EQ(dlg.m_portOpen, 1);
    portLink.calls.clear();
    dlg.OnCloseCom();
    EXPECT_EQ(portLink.calls, (std::vector<std::string>{"CloseComPort"}));
    EXPECT_EQ(dlg.m_portOpen, 0);

    view.messages.clear();
    dlg.OnDownload();
    // 0 (OFF) differs from the start-up ON, so the change handler has something to send.
    view.combos[ids::kDisplayList].sel = 0;
    dlg.OnDisplayChange();
    EXPECT_EQ(
        view.messages,
        (std::vector<Message>{{"Error: Serial port is not open!", "Error", MessageIcon::Error},
                              {"Error: Serial port is not open!", "Error", MessageIcon::Error}}));
    EXPECT_EQ(deviceLink.calls, 0);
}

// Close calls the close of the chosen bus even when nothing is open, and shows no message.
TEST_F(DialogTest, CloseComWithoutAnOpenPortStillCallsTheBusClose) {
    ChooseProtocol(2);
    dlg.OnCloseCom();
    EXPECT_EQ(portLink.calls, (std::vector<std::string>{"PB_CloseComPort"}));
    EXPECT_TRUE(view.messages.empty());
}

// The dialog remembers which bus holds the port. Opening HART first releases the MODBUS hold.
// Closing with PROFIBUS chosen calls that bus's close and then HART's, because HART holds the
// port.
TEST_F(DialogTest, APortOpenedOverAnotherBusIsFreedBeforeTheNextOpenAndOnClose) {
    dlg.OnOpenCom();  // MODBUS
    ChooseProtocol(1);
    portLink.calls.clear();
    dlg.OnOpenCom();  // HART on the same port: the MODBUS hold must go first
    EXPECT_EQ(portLink.calls,
              (std::vector<std::string>{"CloseComPort", "HartClosePort", "HartOpenPort(COM3)"}));
    ChooseProtocol(2);
    portLink.calls.clear();
    dlg.OnCloseCom();
    EXPECT_EQ(portLink.calls, (std::vector<std::string>{"PB_CloseComPort", "HartClosePort"}));
}

// The address warning appears, but the open still goes ahead and succeeds: an exchange failure
// does not stop Open COM.
TEST_F(DialogTest, ABadAddressDoesNotStopOpenCom) {
    view.edits[ids::kAddress].text = "x";
    dlg.OnOpenCom();
    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_EQ(view.messages[0].text, kAddressWarning);
    EXPECT_EQ(view.messages[1].text, "Open Serial port successful.");
    EXPECT_EQ(dlg.m_portOpen, 1);
}

// With no answer set, the fake's file choice acts as a cancel: the old path stays and nothing
// scrolls. After a choice, the caret sits at the end and the edit scrolls so the file name is in
// view.
TEST_F(DialogTest, SelectPutsThePathWithTheCaretBehindItAndCancelChangesNothing) {
    view.edits[ids::kLogoPath].text = "/old.bmp";
    dlg.OnSelectFile();
    EXPECT_EQ(view.fileFilter, "*.bmp|*.bmp||");
    EXPECT_EQ(view.edits[ids::kLogoPath].text, "/old.bmp");
    EXPECT_FALSE(view.edits[ids::kLogoPath].scrolled);

    const std::string path = "/home/user/a/very/long/folder/name/logo.bmp";
    view.fileAnswer = path;
    dlg.OnSelectFile();
    EXPECT_EQ(view.edits[ids::kLogoPath].text, path);
    EXPECT_EQ(view.edits[ids::kLogoPath].selStart, static_cast<int>(path.size()));
    EXPECT_EQ(view.edits[ids::kLogoPath].selEnd, static_cast<int>(path.size()));
    EXPECT_TRUE(view.edits[ids::kLogoPath].scrolled);
}

// 16 and 31 open the about box, and so does 0x10010, which lies outside 16 to 31. 15, 32 and the
// close command do not.
TEST_F(DialogTest, SystemCommandsSixteenToThirtyOneOpenTheAboutBox) {
    for (const unsigned id : {16u, 31u, 0x10010u}) {
        dlg.OnSysCommand(id);
    }
    EXPECT_EQ(view.aboutShown, 3);
    for (const unsigned id : {15u, 32u, 0xF060u /* close */}) {
        dlg.OnSysCommand(id);
    }
    EXPECT_EQ(view.aboutShown, 3);
}

struct NumberCase {
    const char* name;
    int number;
};

// Names are case-sensitive: "com3" gives 0, and so does a space after the prefix. Digits read up
// to the first non-digit, so "COM3:" gives 3. Values past INT_MAX give INT_MAX. An empty baud text
// gives 0.
TEST(PortNumberFromName, DropsTheComPrefixAndReadsTheDigits) {
    const NumberCase cases[] = {{"COM3", 3},
                                {"COM10", 10},
                                {"\\\\.\\COM12", 12},
                                {"", 0},
                                {"com3", 0},
                                {"COM3x", 3},
                                {"MOC.\\7", 7},
                                {"COM", 0},
                                {"CX5", 0},
                                {"COM 3", 0},
                                {"COM3:", 3},
                                {"COM2147483647", INT_MAX},
                                {"COM2147483648", INT_MAX},
                                {"COM99999999999999999999", INT_MAX}};
    for (const auto& c : cases) {
        EXPECT_EQ(ports::PortNumberFromName(c.name), c.number) << c.name;
    }
    EXPECT_EQ(BaudFromText("9600"), 9600);
    EXPECT_EQ(BaudFromText(""), 0);
}

}  // namespace
}  // namespace t6420
