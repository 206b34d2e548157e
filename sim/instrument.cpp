/*
 * Holds the simulated display's image and switch behind one mutex, shared by the slaves that write
 * it and the readers that copy it out. WriteBlock and SetDisplay change state under the lock but
 * copy the change callback and call it after the lock is released. The callback can therefore call
 * image() or displayOn() without blocking on the same non-recursive mutex.
 */
#include "sim/instrument.h"

#include <algorithm>

namespace t6420::sim {

namespace {
constexpr std::uint16_t kAllBlocks = 0x0FFF;  // twelve blocks of 64 bytes
}

bool Instrument::WriteBlock(std::uint16_t offset, const std::uint8_t* bytes) {
    if (offset % 64 != 0 || offset >= 768) {
        return false;
    }
    bool complete = false;
    std::function<void()> notify;
    {
        std::lock_guard lock(m_mutex);
        std::copy_n(bytes, 64, m_image.begin() + offset);
        m_blockLog.push_back(offset);
        // Offset 704 is block 11 and sets bit 0x800; a repeated block sets no new bit, so it
        // brings the logo no nearer completion.
        m_blocksSeen = static_cast<std::uint16_t>(m_blocksSeen | (1u << (offset / 64)));
        if (m_blocksSeen == kAllBlocks) {
            m_blocksSeen = 0;
            complete = true;
            notify = m_onChange;
        }
    }
    if (complete && notify) {
        notify();
    }
    return true;
}

void Instrument::SetDisplay(bool on) {
    std::function<void()> notify;
    {
        std::lock_guard lock(m_mutex);
        m_displayOn = on;
        ++m_displayWrites;
        notify = m_onChange;
    }
    if (notify) {
        notify();
    }
}

Image Instrument::image() const {
    std::lock_guard lock(m_mutex);
    return m_image;
}

bool Instrument::displayOn() const {
    std::lock_guard lock(m_mutex);
    return m_displayOn;
}

std::vector<std::uint16_t> Instrument::blockLog() const {
    std::lock_guard lock(m_mutex);
    return m_blockLog;
}

int Instrument::displayWrites() const {
    std::lock_guard lock(m_mutex);
    return m_displayWrites;
}

void Instrument::ClearLog() {
    std::lock_guard lock(m_mutex);
    m_blockLog.clear();
    m_displayWrites = 0;
}

void Instrument::SetOnChange(std::function<void()> onChange) {
    std::lock_guard lock(m_mutex);
    m_onChange = std::move(onChange);
}

}  // namespace t6420::sim
