#pragma once
// Runs one simulated instrument on a pseudo-terminal, in-process: the program t6420-sim and the
// tests both use it. The pseudo-terminal's slave side is registered as COM<n> in the port
// directory, so the tool (or any MODBUS master) opens it like a serial port. A thread of its
// own reads what the master sends, hands it to the bus slave with the time it came, and sends
// the slave's replies. With pacing on, both directions keep the line's rate (11 bits a byte at
// the slave's Baud()): the slave gets each byte when it would have come off a real line, and
// the master gets each reply byte one character time after the one before. A client whose line
// runs at another rate than the slave's Baud() (beyond a UART's tolerance) gets nothing but
// framing errors, and its requests reach the slave as such: it must set the instrument's rate.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/instrument.h"
#include "sim/slave.h"

namespace t6420::sim {

enum class Bus { Modbus, Hart, Profibus };

// "modbus", "hart", "profibus" (case-insensitive); nullopt otherwise.
std::optional<Bus> ParseBus(std::string_view name);
const char* BusName(Bus bus);
// The bus's usual rate: MODBUS 9600, HART 1200 (the only rate of a HART modem), PROFIBUS PA
// behind a segment coupler 45450.
int DefaultBaud(Bus bus);

// The knob that sets a device's address on `bus`: "address", or HART's "polling-address".
const char* AddressKnob(Bus bus);
// The addresses a device may take on `bus`: MODBUS 1..247, HART 0..63, PROFIBUS 1..126.
int MinAddress(Bus bus);
int MaxAddress(Bus bus);
// With several devices each has its own picture: "t6420-sim-COM5.png" for address 3 becomes
// "t6420-sim-COM5-3.png".
std::filesystem::path DevicePicture(const std::filesystem::path& picture, int address);

// The slave of `bus` built from the knobs by that bus's factory; null with a reason on failure.
std::unique_ptr<ISlave> MakeSlave(Bus bus, Instrument& instrument, const Knobs& knobs,
                                  std::string* error);

struct RunnerOptions {
    bool pacing = true;               // replies leave at the slave's Baud(), 11 bits a byte
    std::filesystem::path picture;    // .png or .pbm rewritten after every change; empty: none
    std::ostream* console = nullptr;  // the display drawn after every change; null: quiet
};

class SimRunner {
  public:
    SimRunner();
    ~SimRunner();  // stops
    SimRunner(const SimRunner&) = delete;
    SimRunner& operator=(const SimRunner&) = delete;

    // Builds the bus's slave from the knobs and starts it as COM<comNumber>. On failure nothing
    // is left behind (no port entry, no pseudo-terminal, no thread) and `error` says why. Refused
    // while another simulator serves the number ("COM5 is already taken by a running simulator
    // (/dev/pts/3)"), or while COM<comNumber> is an entry no simulator made (a hand-made link
    // stays); an entry left by one that has ended is replaced.
    bool Start(Bus bus, int comNumber, const Knobs& knobs, const RunnerOptions& options,
               std::string* error);
    // The same with a slave the caller made; it must act on instrument().
    bool Start(std::unique_ptr<ISlave> slave, int comNumber, const RunnerOptions& options,
               std::string* error);
    // Several instruments on the one line, one at each of `addresses` (distinct, valid for the
    // bus), all with the same knobs; HART devices get device IDs counting up from the knob's
    // (or the default) so that their long addresses differ. Each has its own picture,
    // DevicePicture(options.picture, address), and its drawing on the console under its address.
    bool StartDevices(Bus bus, int comNumber, const std::vector<int>& addresses, const Knobs& knobs,
                      const RunnerOptions& options, std::string* error);
    // Ends the thread, removes the port entry (if it still points at this simulator) and closes
    // the pseudo-terminal. Safe to call twice.
    void Stop();

    bool running() const;
    Instrument& instrument() { return m_instrument; }
    // The devices of the last start: one after Start, addresses.size() after StartDevices
    // (device i at addresses[i]; device 0 is instrument()). They stay readable after Stop.
    std::size_t deviceCount() const { return 1 + m_moreInstruments.size(); }
    Instrument& instrument(std::size_t device) {
        return device == 0 ? m_instrument : *m_moreInstruments.at(device - 1);
    }
    // The pseudo-terminal's slave device, e.g. /dev/pts/3; empty when not running. It changes
    // when a killed client left the port locked (see renewals()).
    std::filesystem::path slavePath() const;
    int comNumber() const { return m_comNumber; }

    // Bytes waiting in the simulator, read from the master but not yet given to the slave, or
    // replies not yet written; and the most that ever waited at once since Start. Each
    // direction holds at most kQueueLimit: what a flooding master sends beyond that is lost, as
    // in a UART's overrun, and replies beyond it to a master that does not read are dropped.
    static constexpr std::size_t kQueueLimit = 1024;
    std::size_t bytesQueued() const { return m_bytesQueued.load(); }
    std::size_t queuedHighWater() const { return m_queuedHighWater.load(); }
    // Times a client was seen to close the port since Start; by then what it left queued in
    // either direction has been dropped.
    std::uint64_t hangUps() const { return m_hangUps.load(); }
    // Of those, the times replies had gone out since the last drop, so that some might still wait
    // unread in the port: only then does the line drop what the port holds. After every hang-up
    // the line opens the slave side for a moment to look at it; the tool does not count the
    // simulator as a holder, since it holds the master.
    std::uint64_t staleDrops() const { return m_staleDrops.load(); }
    // Times a client ended without clearing the port's exclusive flag (a SIGKILL), which then
    // locks everybody but root out while the pseudo-terminal lives: the line moved to a fresh
    // one, registered under the same number (slavePath() changes).
    std::uint64_t renewals() const { return m_renewals.load(); }

    // Bytes read from the master and written to it since Start.
    std::uint64_t bytesReceived() const { return m_bytesReceived.load(); }
    std::uint64_t bytesSent() const { return m_bytesSent.load(); }
    // Bytes of either direction that the line garbled because the client's rate was not the
    // instrument's (counted in bytesReceived/bytesSent too).
    std::uint64_t bytesGarbled() const { return m_bytesGarbled.load(); }
    // The rate the client's line was set to when it last sent bytes; 0 when it set none.
    int clientRate() const { return m_clientRate.load(); }
    // Pictures published (file and console) since Start, the first one at Start included, and
    // the reason of the last one that failed (empty if none did).
    int picturesPublished() const { return m_picturesPublished.load(); }
    std::string lastOutputError() const;

    struct Line;  // the operating system's side: pseudo-terminal, stop signal, thread

  private:
    bool StartLine(std::unique_ptr<ISlave> slave, int comNumber, const RunnerOptions& options,
                   std::string* error);
    void RunLine();
    void PublishPicture();
    bool PublishDevice(Line& line, std::size_t device, std::string* error);
    void SetQueued(std::size_t inbound, std::size_t outbound);  // from the line thread only

    Instrument m_instrument;
    std::vector<std::unique_ptr<Instrument>> m_moreInstruments;  // devices 1.. of StartDevices
    std::vector<int> m_addresses;  // of every device, when StartDevices started them
    std::unique_ptr<Line> m_line;
    int m_comNumber = 0;
    std::atomic<std::size_t> m_bytesQueued{0};
    std::atomic<std::size_t> m_queuedHighWater{0};
    std::atomic<std::uint64_t> m_hangUps{0};
    std::atomic<std::uint64_t> m_staleDrops{0};
    std::atomic<std::uint64_t> m_renewals{0};
    std::atomic<std::uint64_t> m_bytesReceived{0};
    std::atomic<std::uint64_t> m_bytesSent{0};
    std::atomic<std::uint64_t> m_bytesGarbled{0};
    std::atomic<int> m_clientRate{0};
    std::atomic<int> m_picturesPublished{0};
    std::atomic<bool> m_pictureDue{false};     // set by the instrument, taken by the line thread
    std::vector<std::atomic<bool>> m_moreDue;  // the same for devices 1..
};

}  // namespace t6420::sim
