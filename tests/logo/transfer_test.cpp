/*
 * Tests LogoTransfer's download command and its display-enable switch on the MODBUS, HART and
 * PROFIBUS buses. FakeView records every message and the progress bar, list and cursor state at
 * that moment, and FakeLink records each bus call. FakeLink's script decides which reads and
 * writes fail. The fixture writes a BMP drawn from Pattern into a temporary folder and builds one
 * LogoTransfer over shared members, view, link and buses. The table-driven tests build their own
 * set per row so that one row's script and state cannot leak into the next.
 */
#include "logo/logo_transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logo/bmp_builder.h"
#include "logo/fakes.h"
#include "logo/logo_file.h"
#include "logo/temp_dir.h"

namespace t6420 {
namespace {

using testing::CallKind;
using testing::FakeLink;
using testing::FakeView;
using testing::Shown;

// Values for view.controls.protocol; the call checks below pair 0 with MbRead/MbWrite, 2 with
// PbRead/PbWrite and 1 with the Hart call kinds.
constexpr int kModbus = 0;
constexpr int kHart = 1;
constexpr int kProfibus = 2;

// Compared character for character, including the leading spaces and the missing space after the
// commas, so wording changed in LogoTransfer must change here too.
constexpr const char* kPortNotOpen = "Error: Serial port is not open!";
constexpr const char* kConnection = "Error: Device connection failure!";
constexpr const char* kFailure = "Logo file is downloaded failure!";
constexpr const char* kDoneOn = "Logo file is downloaded successful,and display is on.";
constexpr const char* kDoneNotOn =
    "Logo file is downloaded successful,but the logo display is not on.";
constexpr const char* kOpenOk = " Open the Logo display successful !";
constexpr const char* kCloseOk = " Close the Logo display successful!";
constexpr const char* kOpenFailure = "Error: Open the Logo display failure!";
constexpr const char* kCloseFailure = "Error: Close the Logo display failure!";

// An expected message: its text, its caption and icon follow from the text's kind.
struct Msg {
    std::string text;
    // The progress bar's position while the message is up; -7 is the position FakeView starts
    // with, so it means the bar was not touched.
    int progress;
    // The display list's selection while the message is up, which can differ from its final
    // selection.
    int listShows;
};

// The last field is 1 for messages shown during a download and 0 for the switch and for a download
// refused before it began, in step with whether a wait cursor had been begun.
Shown Error(const Msg& m, int cursor) {
    return {m.text, "Error", MessageIcon::Error, m.progress, m.listShows, cursor};
}
Shown Result(const Msg& m, int cursor) {
    return {m.text, "Result", MessageIcon::Information, m.progress, m.listShows, cursor};
}
// HART's no-reply messages use the application name as caption but still the error icon.
Shown Hart(const Msg& m, int cursor) {
    return {m.text, kAppName, MessageIcon::Error, m.progress, m.listShows, cursor};
}

// Mixes ink and background so that the twelve 64-byte blocks differ and a block sent at the wrong
// offset is caught; (0,0) gives 0 % 7 = 0, ink, (1,0) gives 3, background, (1,1) gives 9 % 7 = 2,
// ink.
int Pattern(int x, int y) {
    return (x * 3 + y * 5 + x * y) % 7 < 3 ? 0 : 1;
}

// Members are built in declaration order: dir before the file is written, members before view,
// view before link, link and ports before buses, and transfer last, taking the set of buses. The
// constructor body then opens the port and sets address 17, which the MODBUS and PROFIBUS call
// checks expect.
class TransferTest : public ::testing::Test {
  protected:
    TransferTest() {
        testing::BmpSpec spec;
        spec.pixel = Pattern;
        view.logoPath = dir.Write("logo.bmp", testing::BuildBmp(spec));
        members.m_portOpen = 1;
        view.controls.deviceAddress = 17;
    }

    // Loads the logo file into fresh members, so the expected image does not depend on what the
    // transfer itself stored.
    DisplayImage ExpectedImage() {
        TransferMembers m;
        testing::RecordingSink s;
        EXPECT_EQ(LoadLogoFile(view.logoPath, m, s), 1);
        return m.m_image;
    }

    testing::TempDir dir;
    TransferMembers members;
    FakeView view{members};
    FakeLink link{view};
    testing::OpenPorts ports;
    testing::FakeBuses buses{ports, link};
    LogoTransfer transfer{members, view, buses.Set()};
};

// ---- the download command, one row per outcome ----------------------------------------------

struct DownloadCase {
    std::string name;
    int protocol;
    // What the fake link answers; readCodes are consumed in call order, 0 letting a read pass and
    // 0xE0 failing it, so {0, 0xE0} passes the download probe and fails the switch's.
    testing::LinkScript script;
    std::vector<Shown> messages;
    int blocksTried;   // block writes attempted, MODBUS/PROFIBUS or HART
    int switchWrites;  // display-switch writes attempted
    int listAfter;     // the list's selection at the end
};

// Each row starts from the list on "OFF" and a good logo file; the progress bar's position and
// the list's selection are those while each message is up.
std::vector<DownloadCase> DownloadCases() {
    std::vector<DownloadCase> cases;
    // The same seven rows serve MODBUS and PROFIBUS. Block k failing leaves k + 1 blocks tried and
    // the bar at k + 2, one step for the probe and one per block tried: block 4 gives 5 and 6.
    for (const int bus : {kModbus, kProfibus}) {
        const std::string b = bus == kModbus ? "MODBUS " : "PROFIBUS ";
        // clang-format off
        const DownloadCase rows[] = {
            {"succeeds", bus, {}, {Result({kDoneOn, 13, 1}, 1)}, 12, 1, 1},
            {"probe fails", bus, {.readCodes = {0xE0}},
             {Error({kConnection, 1, 0}, 1), Error({kFailure, 1, 0}, 1)}, 0, 0, 0},
            {"block 0 fails", bus, {.failBlock = 0}, {Error({kFailure, 2, 0}, 1)}, 1, 0, 0},
            {"block 4 fails", bus, {.failBlock = 4}, {Error({kFailure, 6, 0}, 1)}, 5, 0, 0},
            {"block 11 fails", bus, {.failBlock = 11}, {Error({kFailure, 13, 0}, 1)}, 12, 0, 0},
            {"switch write fails", bus, {.failSwitchWrite = true},
             {Error({kOpenFailure, 13, 1}, 1), Result({kDoneNotOn, 13, 0}, 1)}, 12, 1, 0},
            {"probe of the switch fails", bus, {.readCodes = {0, 0xE0}},
             {Error({kConnection, 13, 1}, 1), Result({kDoneNotOn, 13, 1}, 1)}, 12, 0, 1},
        };
        // clang-format on
        for (DownloadCase c : rows) {
            // The bus prefix keeps the SCOPED_TRACE names of the two copies apart.
            c.name = b + c.name;
            cases.push_back(std::move(c));
        }
    }
    // Copied into strings so they can fill Msg's text.
    const std::string c0 = testing::kHartNoReplyC0;
    const std::string c199 = testing::kHartNoReplyC199;
    // clang-format off
    const DownloadCase hart[] = {
        {"HART succeeds", kHart, {}, {Result({kDoneOn, 13, 1}, 1)}, 12, 1, 1},
        // The bar still takes its twelve steps after a failed identity read.
        {"HART identity fails", kHart, {.hartIdentity = {0}},
         {Hart({c0, 1, 0}, 1), Error({kFailure, 13, 0}, 1)}, 0, 0, 0},
        {"HART block 3 fails", kHart, {.hartFailBlock = 3},
         {Hart({c199, 5, 0}, 1), Error({kFailure, 5, 0}, 1)}, 4, 0, 0},
        {"HART identity of the switch fails", kHart, {.hartIdentity = {1, 0}},
         {Hart({c0, 13, 1}, 1), Error({kOpenFailure, 13, 1}, 1),
          Result({kDoneNotOn, 13, 0}, 1)}, 12, 0, 0},
        {"HART display write fails", kHart, {.hartDisplay = 0},
         {Hart({c199, 13, 1}, 1), Error({kOpenFailure, 13, 1}, 1),
          Result({kDoneNotOn, 13, 0}, 1)}, 12, 1, 0},
    };
    // clang-format on
    cases.insert(cases.end(), std::begin(hart), std::end(hart));
    return cases;
}

// Every row reuses the fixture's logo file but nothing else.
TEST_F(TransferTest, DownloadOutcomes) {
    for (const DownloadCase& c : DownloadCases()) {
        SCOPED_TRACE(c.name);
        TransferMembers m;
        m.m_portOpen = 1;
        FakeView v(m);
        v.logoPath = view.logoPath;
        v.controls.protocol = c.protocol;
        v.controls.displayEnable = 0;  // the list shows "OFF" before the download
        FakeLink l(v);
        l.script = c.script;
        testing::OpenPorts openPorts;
        testing::FakeBuses fakeBuses(openPorts, l);
        LogoTransfer(m, v, fakeBuses.Set()).DownloadCommand();

        EXPECT_EQ(v.shown, c.messages);
        const bool hart = c.protocol == kHart;
        const CallKind blockKind = hart                    ? CallKind::HartBlock
                                   : c.protocol == kModbus ? CallKind::MbWrite
                                                           : CallKind::PbWrite;
        int blocks = 0, switches = 0;
        for (const auto& call : l.calls) {
            // On MODBUS and PROFIBUS the blocks and the switch are the same write kind, told apart
            // by count: 66 words for an offset word plus 64 image bytes, 2 for the switch word. On
            // HART they are separate call kinds.
            blocks += call.kind == blockKind && (hart || call.count == 66);
            switches += (call.kind == CallKind::HartDisplay) ||
                        (!hart && call.kind == blockKind && call.count == 2);
        }
        EXPECT_EQ(blocks, c.blocksTried);
        EXPECT_EQ(switches, c.switchWrites);
        EXPECT_EQ(v.controls.displayEnable, c.listAfter);
        EXPECT_EQ(m.m_displayEnable, c.listAfter);
        EXPECT_EQ(m.m_announceDisplay, 1);
        // Whatever the outcome, the bar's range is 0 to 13 in steps of 1, it never passes 13, and
        // it ends back at 0. Exactly one wait cursor is begun and it is ended.
        EXPECT_EQ(v.rangeLow, 0);
        EXPECT_EQ(v.rangeHigh, 13);
        EXPECT_EQ(v.step, 1);
        EXPECT_LE(v.maxPosition, 13);
        EXPECT_EQ(v.position, 0);
        EXPECT_EQ(v.waitCursorsBegun, 1);
        EXPECT_EQ(v.waitCursor, 0);
    }
}

// A file check that fails stops the download before any bus traffic, on every bus, and leaves
// the image that was there.
TEST_F(TransferTest, FileCheckFailureComesBeforeAnyBusTraffic) {
    // The ".old" name is not written, so the file check fails and the image set to 0x77 must
    // survive; bytes 0 and 767 are the ends of the 12 x 64 image.
    for (const int bus : {kModbus, kHart, kProfibus}) {
        SCOPED_TRACE(bus);
        TransferMembers m;
        m.m_portOpen = 1;
        m.m_image.fill(0x77);
        FakeView v(m);
        v.controls.protocol = bus;
        v.logoPath = view.logoPath + ".old";
        FakeLink l(v);
        testing::OpenPorts openPorts;
        testing::FakeBuses fakeBuses(openPorts, l);
        LogoTransfer(m, v, fakeBuses.Set()).DownloadCommand();
        // The path is joined to the message text with no spaces around it.
        EXPECT_EQ(v.shown,
                  (std::vector<Shown>{
                      Error({"Error: Could not find" + v.logoPath + "Logo file!", 1, 1}, 1),
                      Error({kFailure, 1, 1}, 1)}));
        EXPECT_TRUE(l.calls.empty());
        EXPECT_EQ(m.m_image[0], 0x77);
        EXPECT_EQ(m.m_image[767], 0x77);
        EXPECT_EQ(v.pathReads, 1);
    }
}

// A closed port stops the download before the bar, cursor or path field are touched; a rangeHigh
// of -1 is FakeView's starting value.
TEST_F(TransferTest, DownloadWithoutAnOpenPortTouchesNothing) {
    members.m_portOpen = 0;
    transfer.DownloadCommand();
    EXPECT_EQ(view.shown, (std::vector<Shown>{Error({kPortNotOpen, -7, 1}, 0)}));
    EXPECT_TRUE(link.calls.empty());
    EXPECT_EQ(view.position, -7);  // the bar as it was
    EXPECT_EQ(view.rangeHigh, -1);
    EXPECT_EQ(view.waitCursorsBegun, 0);
    EXPECT_EQ(view.pathReads, 0);
}

// ---- what goes on the bus -------------------------------------------------------------------

TEST_F(TransferTest, ModbusBlocksCarryOffsetAndImageBytes) {
    // Device type 0 selects the default items 0x105B for the switch and 0x401B for the blocks.
    view.controls.protocol = kModbus;
    link.script.deviceType = 0;
    transfer.DownloadCommand();
    const DisplayImage image = ExpectedImage();
    // One probe before the blocks and one before the switch, each reading 8 registers at 0x8000
    // with function 4.
    const auto reads = link.Of(CallKind::MbRead);
    ASSERT_EQ(reads.size(), 2U);  // one probe for the download, one for the switch
    for (const auto& r : reads) {
        EXPECT_EQ(r.address, 17U);
        EXPECT_EQ(r.functionOrSlot, 4U);
        EXPECT_EQ(r.startOrIndex, 0x8000U);
        EXPECT_EQ(r.count, 8U);
    }
    const auto writes = link.Of(CallKind::MbWrite);
    ASSERT_EQ(writes.size(), 13U);
    // Block n starts at image offset 64 * n, sent big-endian in the first two bytes: n = 5 gives
    // 0x140, data[0] = 0x01 and data[1] = 0x40.
    const unsigned offsets[] = {0x000, 0x040, 0x080, 0x0C0, 0x100, 0x140,
                                0x180, 0x1C0, 0x200, 0x240, 0x280, 0x2C0};
    for (std::size_t n = 0; n < 12; ++n) {
        SCOPED_TRACE(n);
        const auto& w = writes[n];
        EXPECT_EQ(w.address, 17U);
        EXPECT_EQ(w.functionOrSlot, 16U);
        EXPECT_EQ(w.startOrIndex, 0x401BU);
        ASSERT_EQ(w.count, 66U);
        EXPECT_EQ(w.data[0], offsets[n] >> 8);
        EXPECT_EQ(w.data[1], offsets[n] & 0xFF);
        EXPECT_TRUE(std::equal(w.data.begin() + 2, w.data.end(), image.begin() + 64 * n));
    }
    // The thirteenth write is the switch word 0x0001 to the display-enable item.
    EXPECT_EQ(writes[12].startOrIndex, 0x105BU);
    EXPECT_EQ(writes[12].data, (std::vector<std::uint8_t>{0x00, 0x01}));
    EXPECT_EQ(members.m_image, image);
}

// On PROFIBUS the probe reads slot 0, index 91, and the items are fixed: blocks to slot 3 index
// 70, switch to slot 1 index 213. The device type is still stored.
TEST_F(TransferTest, ProfibusCallsUseTheirSlotsAndIndices) {
    view.controls.protocol = kProfibus;
    link.script.deviceType = 970;  // does not change the items on PROFIBUS
    transfer.DownloadCommand();
    const DisplayImage image = ExpectedImage();
    const auto reads = link.Of(CallKind::PbRead);
    ASSERT_EQ(reads.size(), 2U);
    EXPECT_EQ(reads[0].address, 17U);
    EXPECT_EQ(reads[0].functionOrSlot, 0U);
    EXPECT_EQ(reads[0].startOrIndex, 91U);
    EXPECT_EQ(reads[0].count, 2U);
    EXPECT_EQ(members.m_deviceType, 970);
    const auto writes = link.Of(CallKind::PbWrite);
    ASSERT_EQ(writes.size(), 13U);
    for (std::size_t n = 0; n < 12; ++n) {
        EXPECT_EQ(writes[n].functionOrSlot, 3U);
        EXPECT_EQ(writes[n].startOrIndex, 70U);
        ASSERT_EQ(writes[n].count, 66U);
        EXPECT_EQ(writes[n].data[0] << 8 | writes[n].data[1], static_cast<int>(64 * n));
        EXPECT_TRUE(
            std::equal(writes[n].data.begin() + 2, writes[n].data.end(), image.begin() + 64 * n));
    }
    EXPECT_EQ(writes[12].functionOrSlot, 1U);
    EXPECT_EQ(writes[12].startOrIndex, 213U);
    EXPECT_EQ(writes[12].data, (std::vector<std::uint8_t>{0x00, 0x01}));
    // LogoTarget holds the display-enable item first and the logo-data item second.
    EXPECT_EQ(members.m_target, (LogoTarget{213, 70}));
}

// HART sends an identity read, twelve blocks with their offset in startOrIndex and 64 bytes each,
// then another identity read and the enable byte 1: 15 calls.
TEST_F(TransferTest, HartSendsIdentityThenBlocksThenSwitch) {
    view.controls.protocol = kHart;
    transfer.DownloadCommand();
    const DisplayImage image = ExpectedImage();
    ASSERT_EQ(link.calls.size(), 1U + 12U + 2U);
    EXPECT_EQ(link.calls[0].kind, CallKind::HartIdentity);
    for (std::size_t n = 0; n < 12; ++n) {
        const auto& c = link.calls[1 + n];
        ASSERT_EQ(c.kind, CallKind::HartBlock);
        EXPECT_EQ(c.startOrIndex, 64 * n);
        EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), image.begin() + 64 * n));
    }
    EXPECT_EQ(link.calls[13].kind, CallKind::HartIdentity);
    EXPECT_EQ(link.calls[14].kind, CallKind::HartDisplay);
    EXPECT_EQ(link.calls[14].data, (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(members.m_target, LogoTarget{});  // HART does not probe
}

// Only 970 selects 0x0141/0x0416. The return to 970 after 971 shows that the choice comes from the
// latest probe and does not stick.
TEST_F(TransferTest, ModbusItemsFollowTheDeviceTypeReadEachTime) {
    struct Step {
        std::uint16_t type;
        LogoTarget items;
    };
    const Step steps[] = {{970, {0x0141, 0x0416}},
                          {0, {0x105B, 0x401B}},
                          {971, {0x105B, 0x401B}},
                          {970, {0x0141, 0x0416}},
                          {0xFFFF, {0x105B, 0x401B}}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.type);
        // Cleared so Of sees only this download's writes.
        link.calls.clear();
        link.script.deviceType = s.type;
        transfer.DownloadCommand();
        const auto writes = link.Of(CallKind::MbWrite);
        ASSERT_EQ(writes.size(), 13U);
        for (std::size_t n = 0; n < 12; ++n) {
            EXPECT_EQ(writes[n].startOrIndex, s.items.logoData);
        }
        EXPECT_EQ(writes[12].startOrIndex, s.items.displayEnable);
        EXPECT_EQ(members.m_deviceType, s.type);
        EXPECT_EQ(members.m_target, s.items);
    }
}

// Each of the two 0xE0 codes fails one probe, leaving type and items as they were. With the codes
// used up, the next PROFIBUS probe passes and stores type 5 and the fixed PROFIBUS items.
TEST_F(TransferTest, FailedProbeLeavesTypeAndItemsAlone) {
    members.m_deviceType = 970;
    members.m_target = {0x0141, 0x0416};
    link.script.deviceType = 5;
    link.script.readCodes = {0xE0, 0xE0};
    for (const int bus : {kModbus, kProfibus}) {
        view.controls.protocol = bus;
        EXPECT_EQ(transfer.DisplaySwitch(), 0);
        EXPECT_EQ(members.m_deviceType, 970);
        EXPECT_EQ(members.m_target, (LogoTarget{0x0141, 0x0416}));
    }
    view.controls.protocol = kProfibus;
    EXPECT_EQ(transfer.DisplaySwitch(), 1);
    EXPECT_EQ(members.m_deviceType, 5);
    EXPECT_EQ(members.m_target, (LogoTarget{213, 70}));
}

// ---- the display-enable list ----------------------------------------------------------------

struct SwitchCase {
    const char* name;
    int protocol;
    int from, to;  // the list's selection before and as the user changed it
    int portOpen;
    testing::LinkScript script;
    std::vector<Shown> messages;
    // DisplaySwitch's return: 1 when the switch was written, 0 otherwise.
    int result;
    int listAfter;
    std::vector<std::uint8_t> sent;  // the switch word or HART enable byte, if any was sent
};

// A refused write, or a failed HART identity read, puts the list back to `from` after the message
// has shown `to`. A closed port or a failed MODBUS or PROFIBUS probe leaves the user's choice on
// the list. The wording follows `to`: on gives the open messages, off the close ones.
std::vector<SwitchCase> SwitchCases() {
    const std::string c0 = testing::kHartNoReplyC0;
    const std::string c199 = testing::kHartNoReplyC199;
    // Progress -7: the switch leaves the bar alone.
    // clang-format off
    return {
        {"MODBUS on", kModbus, 0, 1, 1, {}, {Result({kOpenOk, -7, 1}, 0)}, 1, 1, {0, 1}},
        {"MODBUS off", kModbus, 1, 0, 1, {}, {Result({kCloseOk, -7, 0}, 0)}, 1, 0, {0, 0}},
        {"MODBUS no port", kModbus, 1, 0, 0, {}, {Error({kPortNotOpen, -7, 0}, 0)}, 0, 0, {}},
        {"MODBUS no device", kModbus, 0, 1, 1, {.readCodes = {0xE0}},
         {Error({kConnection, -7, 1}, 0)}, 0, 1, {}},
        {"MODBUS on refused", kModbus, 0, 1, 1, {.failSwitchWrite = true},
         {Error({kOpenFailure, -7, 1}, 0)}, 0, 0, {0, 1}},
        {"MODBUS off refused", kModbus, 1, 0, 1, {.failSwitchWrite = true},
         {Error({kCloseFailure, -7, 0}, 0)}, 0, 1, {0, 0}},
        {"PROFIBUS on", kProfibus, 0, 1, 1, {}, {Result({kOpenOk, -7, 1}, 0)}, 1, 1, {0, 1}},
        {"PROFIBUS no device", kProfibus, 1, 0, 1, {.readCodes = {0xE0}},
         {Error({kConnection, -7, 0}, 0)}, 0, 0, {}},
        {"PROFIBUS off refused", kProfibus, 1, 0, 1, {.failSwitchWrite = true},
         {Error({kCloseFailure, -7, 0}, 0)}, 0, 1, {0, 0}},
        {"HART on", kHart, 0, 1, 1, {}, {Result({kOpenOk, -7, 1}, 0)}, 1, 1, {1}},
        {"HART off", kHart, 1, 0, 1, {}, {Result({kCloseOk, -7, 0}, 0)}, 1, 0, {0}},
        {"HART no port", kHart, 0, 1, 0, {}, {Error({kPortNotOpen, -7, 1}, 0)}, 0, 1, {}},
        {"HART identity fails", kHart, 0, 1, 1, {.hartIdentity = {0}},
         {Hart({c0, -7, 1}, 0), Error({kOpenFailure, -7, 1}, 0)}, 0, 0, {}},
        {"HART display refused", kHart, 1, 0, 1, {.hartDisplay = 0},
         {Hart({c199, -7, 0}, 0), Error({kCloseFailure, -7, 0}, 0)}, 0, 1, {0}},
    };
    // clang-format on
}

// Address 9 differs from the fixture's 17, so every write is checked to carry the row's address.
// `sent` keeps the last switch payload, and the switch never begins a wait cursor.
TEST_F(TransferTest, DisplaySwitchOutcomes) {
    for (const SwitchCase& c : SwitchCases()) {
        SCOPED_TRACE(c.name);
        TransferMembers m;
        m.m_portOpen = c.portOpen;
        m.m_displayEnable = c.from;
        FakeView v(m);
        v.controls.protocol = c.protocol;
        v.controls.displayEnable = c.to;  // the user's new choice
        v.controls.deviceAddress = 9;
        FakeLink l(v);
        l.script = c.script;
        testing::OpenPorts openPorts;
        testing::FakeBuses fakeBuses(openPorts, l);
        EXPECT_EQ(LogoTransfer(m, v, fakeBuses.Set()).DisplaySwitch(), c.result);
        EXPECT_EQ(v.shown, c.messages);
        EXPECT_EQ(v.controls.displayEnable, c.listAfter);
        EXPECT_EQ(m.m_displayEnable, c.listAfter);
        EXPECT_EQ(m.m_announceDisplay, 1);
        std::vector<std::uint8_t> sent;
        for (const auto& call : l.calls) {
            if (call.kind == CallKind::HartDisplay) {
                sent = call.data;
            }
            if (call.kind == CallKind::MbWrite || call.kind == CallKind::PbWrite) {
                EXPECT_EQ(call.address, 9U);
                EXPECT_EQ(call.count, 2U);
                sent = call.data;
            }
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(v.waitCursorsBegun, 0);
    }
}

// A silenced switch says nothing on success and re-arms the announcement; a failure is shown
// all the same.
TEST_F(TransferTest, SilencedSwitchHidesOnlySuccess) {
    // With the announcement off, a success shows nothing and turns the announcement back on.
    members.m_announceDisplay = 0;
    EXPECT_EQ(transfer.DisplaySwitch(), 1);
    EXPECT_TRUE(view.shown.empty());
    EXPECT_EQ(members.m_announceDisplay, 1);

    members.m_announceDisplay = 0;
    link.script.failSwitchWrite = true;
    // A failure is shown but leaves the announcement off.
    EXPECT_EQ(transfer.DisplaySwitch(), 0);
    EXPECT_EQ(view.shown, (std::vector<Shown>{Error({kOpenFailure, -7, 1}, 0)}));
    EXPECT_EQ(members.m_announceDisplay, 0);  // the download command restores it
}

// The download's own switch fails, so the list stays on OFF; a later switch to ON is announced
// with the bar where the download left it, at 0.
TEST_F(TransferTest, SwitchAfterADownloadWhoseSwitchFailedAnnouncesAgain) {
    view.controls.displayEnable = 0;
    link.script.failSwitchWrite = true;
    transfer.DownloadCommand();
    ASSERT_EQ(view.shown.size(), 2U);
    EXPECT_EQ(view.shown[1].text, kDoneNotOn);
    EXPECT_EQ(view.controls.displayEnable, 0);

    view.shown.clear();
    link.script.failSwitchWrite = false;
    view.controls.displayEnable = 1;  // the user picks "ON"
    EXPECT_EQ(transfer.DisplaySwitch(), 1);
    EXPECT_EQ(view.shown, (std::vector<Shown>{Result({kOpenOk, 0, 1}, 0)}));
}

TEST_F(TransferTest, SuccessfulDownloadSwitchesOnSilently) {
    // The switch runs with the list already on "ON" and says nothing itself; the download's
    // message is the only one.
    view.controls.displayEnable = 0;
    // The switch inside the download writes the word 0x0001 and shows nothing of its own; the
    // announcement is back on afterwards.
    transfer.DownloadCommand();
    EXPECT_EQ(view.shown, (std::vector<Shown>{Result({kDoneOn, 13, 1}, 1)}));
    const auto writes = link.Of(CallKind::MbWrite);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().data, (std::vector<std::uint8_t>{0x00, 0x01}));
    EXPECT_EQ(members.m_announceDisplay, 1);
    // A later switch is announced again.
    view.shown.clear();
    view.controls.displayEnable = 0;
    transfer.DisplaySwitch();
    EXPECT_EQ(view.shown, (std::vector<Shown>{Result({kCloseOk, 0, 0}, 0)}));
}

}  // namespace
}  // namespace t6420
