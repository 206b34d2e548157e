#pragma once
// The simulated T6420's display: the 768-byte image assembled from the logo blocks and the
// display switch. Shared by the three bus slaves; thread-safe, since tests read it while the
// simulator's thread writes it.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace t6420::sim {

using Image = std::array<std::uint8_t, 768>;

class Instrument {
  public:
    // Stores 64 image bytes at `offset` (a multiple of 64 below 768); false otherwise.
    bool WriteBlock(std::uint16_t offset, const std::uint8_t* bytes);
    void SetDisplay(bool on);

    Image image() const;
    bool displayOn() const;
    // Offsets of every block taken, in order of arrival.
    std::vector<std::uint16_t> blockLog() const;
    int displayWrites() const;
    void ClearLog();

    // Called (outside the lock) after the twelfth distinct block of a logo and after every
    // display switch: the simulator writes its picture then.
    void SetOnChange(std::function<void()> onChange);

  private:
    mutable std::mutex m_mutex;
    Image m_image{};
    bool m_displayOn = false;
    std::vector<std::uint16_t> m_blockLog;
    std::uint16_t m_blocksSeen = 0;  // bit n: block n taken since the last complete logo
    int m_displayWrites = 0;
    std::function<void()> m_onChange;
};

}  // namespace t6420::sim
