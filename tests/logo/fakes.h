#pragma once
// Fakes of the main window and of the buses for the transfer tests. The view keeps its own copy
// of the controls, so a missing exchange shows as a wrong value; the link records every call with
// its arguments and the bytes it was given, and answers as scripted.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "core/messages.h"
#include "logo/transfer_members.h"
#include "logo/transfer_view.h"
#include "support/fake_buses.h"

namespace t6420::testing {

struct Shown {
    std::string text;
    std::string caption;
    MessageIcon icon;
    int progress;    // the bar's position while the box is up
    int listShows;   // the display-enable list's selection while the box is up
    int waitCursor;  // how many wait cursors are in force
    friend bool operator==(const Shown&, const Shown&) = default;
    friend void PrintTo(const Shown& s, std::ostream* os) {
        *os << "\"" << s.text << "\" [" << s.caption << ", icon " << static_cast<int>(s.icon)
            << "] bar " << s.progress << " list " << s.listShows << " cursor " << s.waitCursor;
    }
};

// Just the messages, for the file checks.
class RecordingSink : public IMessageSink {
  public:
    void ShowMessage(const std::string& text, const std::string& caption,
                     MessageIcon icon) override {
        shown.push_back({text, caption, icon, 0, 0, 0});
    }
    std::vector<Shown> shown;
};

class FakeView : public ITransferView {
  public:
    explicit FakeView(TransferMembers& members) : members_(members) {}

    // The controls the exchange moves; the tests set them as a user would.
    struct Controls {
        int displayEnable = 1;
        int protocol = 0;
        std::uint8_t deviceAddress = 1;
    } controls;
    std::string logoPath;

    void UpdateData(bool fromControls) override {
        if (fromControls) {
            members_.m_displayEnable = controls.displayEnable;
            members_.m_protocol = controls.protocol;
            members_.m_deviceAddress = controls.deviceAddress;
            ++reads;
        } else {
            controls.displayEnable = members_.m_displayEnable;
            controls.protocol = members_.m_protocol;
            controls.deviceAddress = members_.m_deviceAddress;
            ++writes;
        }
    }
    std::string LogoPath() override {
        ++pathReads;
        return logoPath;
    }
    void SetProgressRange(int low, int high) override {
        rangeLow = low;
        rangeHigh = high;
    }
    void SetProgressStep(int s) override { step = s; }
    void SetProgressPos(int pos) override { position = pos; }
    void StepProgress() override {
        position += step;
        maxPosition = std::max(maxPosition, position);
    }
    void BeginWaitCursor() override {
        ++waitCursor;
        ++waitCursorsBegun;
    }
    void EndWaitCursor() override { --waitCursor; }
    void ShowMessage(const std::string& text, const std::string& caption,
                     MessageIcon icon) override {
        shown.push_back({text, caption, icon, position, controls.displayEnable, waitCursor});
    }

    int rangeLow = -1, rangeHigh = -1, step = 10, position = -7, maxPosition = -7;
    int waitCursor = 0, waitCursorsBegun = 0;
    int reads = 0, writes = 0, pathReads = 0;
    std::vector<Shown> shown;

  private:
    TransferMembers& members_;
};

enum class CallKind { MbRead, MbWrite, PbRead, PbWrite, HartIdentity, HartBlock, HartDisplay };

struct Call {
    CallKind kind;
    unsigned address = 0;
    unsigned functionOrSlot = 0;
    unsigned startOrIndex = 0;  // also the HART block offset
    unsigned count = 0;         // quantity, byte count or length
    std::vector<std::uint8_t> data;
};

inline constexpr const char* kHartNoReplyC0 = "Error -- Slave device not responding!(C0)";
inline constexpr const char* kHartNoReplyC199 = "Error -- Slave device not responding!(C199)";

// How the fake device answers.
struct LinkScript {
    std::deque<std::uint8_t> readCodes{};  // result codes of the reads in order, then 0
    std::uint16_t deviceType = 0;          // what a successful read delivers
    int failBlock = -1;                    // the block (by its offset) whose write is refused
    bool failSwitchWrite = false;
    std::deque<int> hartIdentity{};  // results in order, then 1
    int hartFailBlock = -1;
    int hartDisplay = 1;
};

class FakeLink : public IFakeDevice {
  public:
    explicit FakeLink(IMessageSink& /*sink*/) {}

    LinkScript script;
    std::vector<Call> calls;

    std::uint8_t MbRead(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                        std::uint16_t quantity, std::uint8_t* reply,
                        std::uint8_t* status) override {
        calls.push_back({CallKind::MbRead, address, function, start, quantity, {}});
        const std::uint8_t code = NextRead();
        // Register 0x8000 leads with its own word; the device type is the second word.
        const std::uint8_t regs[4] = {0x12, 0x34, static_cast<std::uint8_t>(script.deviceType >> 8),
                                      static_cast<std::uint8_t>(script.deviceType)};
        return Answer(code, regs, reply, status);
    }
    std::uint8_t MbWrite(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                         const std::uint8_t* data, std::uint16_t count, std::uint8_t* reply,
                         std::uint8_t* status) override {
        calls.push_back({CallKind::MbWrite, address, function, start, count,
                         std::vector<std::uint8_t>(data, data + count)});
        return WriteCode(data, count, status, reply);
    }
    std::uint8_t PbRead(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                        std::uint16_t length, std::uint8_t* reply, std::uint8_t* status) override {
        calls.push_back({CallKind::PbRead, address, slot, index, length, {}});
        const std::uint8_t code = NextRead();
        const std::uint8_t rec[4] = {static_cast<std::uint8_t>(script.deviceType >> 8),
                                     static_cast<std::uint8_t>(script.deviceType), 0xEE, 0xEE};
        return Answer(code, rec, reply, status);
    }
    std::uint8_t PbWrite(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                         const std::uint8_t* data, std::uint16_t length, std::uint8_t* reply,
                         std::uint8_t* status) override {
        calls.push_back({CallKind::PbWrite, address, slot, index, length,
                         std::vector<std::uint8_t>(data, data + length)});
        return WriteCode(data, length, status, reply);
    }
    int HartReadIdentity() override {
        calls.push_back({CallKind::HartIdentity, 0, 0, 0, 0, {}});
        int result = 1;
        if (!script.hartIdentity.empty()) {
            result = script.hartIdentity.front();
            script.hartIdentity.pop_front();
        }
        if (result == 0) {
            hartMessage = kHartNoReplyC0;
        }
        return result;
    }
    int HartWriteLogoBlock(std::uint16_t offset, const std::uint8_t* bytes) override {
        calls.push_back(
            {CallKind::HartBlock, 0, 0, offset, 64, std::vector<std::uint8_t>(bytes, bytes + 64)});
        if (script.hartFailBlock >= 0 && offset == 64 * script.hartFailBlock) {
            hartMessage = kHartNoReplyC199;
            return 0;
        }
        return 1;
    }
    int HartWriteDisplay(std::uint8_t enable) override {
        calls.push_back({CallKind::HartDisplay, 0, 0, 0, 1, {enable}});
        if (script.hartDisplay == 0) {
            hartMessage = kHartNoReplyC199;
        }
        return script.hartDisplay;
    }

    std::vector<Call> Of(CallKind kind) const {
        std::vector<Call> out;
        for (const Call& c : calls) {
            if (c.kind == kind) {
                out.push_back(c);
            }
        }
        return out;
    }

  private:
    std::uint8_t NextRead() {
        if (script.readCodes.empty()) {
            return 0;
        }
        const std::uint8_t code = script.readCodes.front();
        script.readCodes.pop_front();
        return code;
    }
    static std::uint8_t Answer(std::uint8_t code, const std::uint8_t (&good)[4],
                               std::uint8_t* reply, std::uint8_t* status) {
        // A failed read leaves bytes that would read as device type 970 from either position:
        // the caller must not look at them.
        const std::uint8_t junk[4] = {0x03, 0xCA, 0x03, 0xCA};
        const std::uint8_t* src = code == 0 ? good : junk;
        for (int i = 0; i < 4; ++i) {
            reply[i] = src[i];
        }
        *status = code;
        return code;
    }
    std::uint8_t WriteCode(const std::uint8_t* data, std::uint16_t count, std::uint8_t* status,
                           std::uint8_t* reply) {
        std::uint8_t code = 0;
        if (count == 2 && script.failSwitchWrite) {
            code = 0x04;  // slave device failure
        } else if (count == 66 && script.failBlock >= 0 &&
                   (data[0] << 8 | data[1]) == 64 * script.failBlock) {
            code = 0x04;
        }
        reply[0] = 0;
        *status = code;
        return code;
    }
};

}  // namespace t6420::testing
