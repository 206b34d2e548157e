#pragma once
// The HART master's byte-wise receiver as a plain value: bytes in, state out. No I/O, no
// threads, no clock; CHartCore feeds it from the receive thread under its lock and turns what
// it reports into the two events.
//
// Only a slave's answer (ACK, delimiter 06 or 86) can be the reply. A master's request (STX,
// 02 or 82: ours echoed by a modem, or another master's) and a burst frame (BACK, 01 or 81) are
// taken whole, as their byte count says, and dropped; the receiver then waits for the next
// frame.

#include <cstddef>
#include <cstdint>

namespace t6420 {

// The receiver's states, each a single bit: a try's outcome carries them as they are.
enum class HartRxState : std::uint8_t {
    WaitPreamble = 1,
    Delimiter = 2,
    Address = 4,
    Command = 8,
    ByteCount = 16,
    Data = 32,
    Checksum = 64,
};

// Why bytes were not taken as (part of) the reply.
enum class HartRxReject : std::uint8_t {
    LonePreamble,         // a non-preamble byte after fewer than two preambles
    BadDelimiter,         // none of 01 02 06 81 82 86
    OtherShortAddress,    // a short reply's address byte for another polling address (skipped)
    OtherLongAddress,     // a long reply for another device
    OtherCommand,         // a reply to another command
    ByteCountAbove128,    // longer than any reply may be
    BadCheckByte,         // a reply whose check byte is wrong: judged, it stays so
    ForeignBadCheckByte,  // a request or burst frame with a wrong check byte, dropped
    OurRequestEchoed,     // our own request handed back (a modem with local echo), dropped
    OtherMasterRequest,   // another master's request, dropped
    Burst,                // a burst frame, dropped
    Incomplete,           // the try ended inside a frame, or after preambles alone
};

const char* RejectName(HartRxReject reason);

inline constexpr std::uint8_t FrameGood = 0x81;
inline constexpr std::uint8_t FrameBadChecksum = 0x82;

// Frame kinds: the low three bits of the delimiter.
inline constexpr std::uint8_t kDelimiterBurst = 0x01;
inline constexpr std::uint8_t kDelimiterRequest = 0x02;
inline constexpr std::uint8_t kDelimiterReply = 0x06;

inline constexpr std::size_t kHartBufferSize = 4096;
// Delimiter, five address bytes, command, byte count, 128 data bytes, check byte.
inline constexpr std::size_t kHartMaxRxFrame = 137;
// What a run keeps of its bytes: more than the 2000 ms frame wait carries at 1200 baud (218).
inline constexpr std::size_t kHartMaxRun = 256;

// What the reply must carry: the request under way.
struct HartRxTarget {
    std::uint8_t pollingAddress = 0;
    std::uint8_t longAddress[5] = {};
    std::uint8_t command = 0;
};

// A frame judged, or bytes refused, as the receiver saw them; for the trace and tests.
struct HartRxVerdict {
    bool taken;                 // the reply (good check byte) or a rejection
    HartRxReject reason;        // when not taken
    const std::uint8_t* bytes;  // from the delimiter on, with the byte that ended it
    std::size_t size;
    std::uint8_t kind;  // kDelimiterReply, ...
    bool longFrame;
    std::uint8_t byteCount;      // valid past the byte count
    std::uint8_t expectedCheck;  // for BadCheckByte
};

// The bytes of one stretch of the line as they came, for the trace: a frame from its
// delimiter on (address bytes the receiver skipped included, and whatever followed a refusal
// up to the next frame), or bytes refused before any frame began (with the preambles in front
// of them). A run ends with its frame judged whole, when the next frame begins, or when the
// try ends (Flush).
struct HartRxRun {
    const std::uint8_t* bytes;  // the first kHartMaxRun of them
    std::size_t size;
    std::size_t total;           // how many came
    bool frame;                  // begins with a delimiter
    bool taken;                  // the reply, with a good check byte
    HartRxReject reason;         // when not taken: the first refusal in the run, or Incomplete
    std::uint8_t expectedCheck;  // for BadCheckByte
};

class IHartRxObserver {
  public:
    virtual void OnVerdict(const HartRxVerdict& verdict) = 0;
    // Each run as it ends; for the trace.
    virtual void OnRun(const HartRxRun& /*run*/) {}

  protected:
    ~IHartRxObserver() = default;
};

class CHartReceiver {
  public:
    CHartReceiver() { Reset(); }

    void Expect(const HartRxTarget& target) { m_target = target; }
    // Back to the start: waiting for preambles, nothing judged, the buffer cleared, no
    // preamble seen, no run under way. The per-frame fields are set afresh by the delimiter and
    // byte count.
    void Reset();
    // Takes the bytes in order; once a frame is judged the rest of the delivery is not looked
    // at. The observer, if any, hears of every rejection and of the reply.
    void Feed(const std::uint8_t* data, std::size_t count, IHartRxObserver* observer = nullptr);
    // The try is over: reports the run under way, if it holds bytes that were not taken.
    void Flush(IHartRxObserver* observer);

    HartRxState State() const { return m_rxState; }
    // 0 while no reply is judged, FrameGood or FrameBadChecksum once its check byte came.
    std::uint8_t FrameStatus() const { return m_frameStatus; }
    // Whether a preamble byte came since the last reset (a dropped frame's count too).
    bool PreambleSeen() const { return m_preambleSeen; }
    bool LongFrame() const { return m_rxLongFrame != 0; }
    std::uint8_t ByteCount() const { return m_rxByteCount; }
    // The accepted bytes of the frame, from the delimiter through the check byte.
    const std::uint8_t* Frame() const { return m_rxBuffer; }
    std::size_t Length() const { return m_rxLength; }

  private:
    void TakeByte(std::uint8_t byte, IHartRxObserver* observer);
    // Reset as a malformed byte asks for it: the run it belongs to goes on.
    void StartOver();
    // After a dropped frame: look for the next one; what the transaction waits for stays.
    void Restart();
    void Append(std::uint8_t byte) { m_rxBuffer[m_rxLength++] = byte; }
    bool IsOurRequest() const;
    void Reject(HartRxReject reason, IHartRxObserver* observer, const std::uint8_t* extra);
    void Report(IHartRxObserver* observer, bool taken, HartRxReject reason,
                const std::uint8_t* extra) const;
    void Record(std::uint8_t byte);
    // Reports the run, its last `drop` bytes left out, and starts an empty one.
    void EndRun(IHartRxObserver* observer, bool taken, std::size_t drop = 0);
    void ClearRun();

    HartRxTarget m_target;
    HartRxState m_rxState = HartRxState::WaitPreamble;
    std::uint8_t m_preamblesSeen = 0;
    std::uint8_t m_rxLongFrame = 0;
    std::uint8_t m_rxAddressIndex = 0;
    std::uint8_t m_rxByteCount = 0;
    std::uint8_t m_rxDataCount = 0;
    std::uint8_t m_rxChecksum = 0;
    std::uint8_t m_frameStatus = 0;
    std::uint8_t m_rxKind = 0;
    bool m_preambleSeen = false;
    std::uint8_t m_rxBuffer[kHartBufferSize] = {};
    std::uint8_t m_rxLength = 0;
    // The run under way, for the trace; a malformed byte's reset leaves it.
    std::uint8_t m_run[kHartMaxRun] = {};
    std::size_t m_runTotal = 0;
    bool m_runFrame = false;
    bool m_runRefused = false;
    HartRxReject m_runReason = HartRxReject::Incomplete;
};

}  // namespace t6420
