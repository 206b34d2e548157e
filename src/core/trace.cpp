/*
 * Keeps one process-wide trace sink behind a mutex. Install replaces the stream, the owned file
 * and the start time together, and OpenFromEnvironment, SetStream and Close are thin calls to it.
 * An atomic flag lets Frame and Note return before formatting anything while the trace is off.
 * Each line's head is formatted outside the lock, then the line is written and flushed under it.
 */
#include "core/trace.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>

namespace t6420::trace {

namespace {

// The receive thread of the HART line traces too: one lock keeps lines whole.
std::mutex g_mutex;
// Read without the lock; its release store in Install pairs with the acquire load in Enabled.
std::atomic<bool> g_enabled{false};
std::ostream* g_stream = nullptr;
// Owns the file when the trace goes to one, and g_stream then points into it. Replacing it in
// Install closes the previous file while the lock is held.
std::unique_ptr<std::ofstream> g_file;
std::chrono::steady_clock::time_point g_start;

void WriteLine(std::string_view bus, Dir dir, std::string_view body) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
    const char mark = dir == Dir::Tx ? '>' : dir == Dir::Rx ? '<' : '!';
    // "%-7.*s" pads the bus name to seven columns without cutting a longer one, e.g. "0.104513
    // MODBUS > ".
    char head[48];
    std::snprintf(head, sizeof head, "%.6f %-7.*s%c ", seconds, static_cast<int>(bus.size()),
                  bus.data(), mark);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Checked again under the lock, since Close may run between the caller's Enabled test and this
    // point.
    if (g_stream == nullptr) {
        return;
    }
    *g_stream << head << body << '\n';
    g_stream->flush();  // a trace is read after a crash or a pulled cable too
}

void Install(std::ostream* stream, std::unique_ptr<std::ofstream> file) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stream = stream;
    g_file = std::move(file);
    g_start = std::chrono::steady_clock::now();
    g_enabled.store(stream != nullptr, std::memory_order_release);
}

}  // namespace

bool Enabled() {
    return g_enabled.load(std::memory_order_acquire);
}

bool OpenFromEnvironment() {
    const char* name = std::getenv("T6420_TRACE");
    // An unset or empty variable leaves the trace off, and that still counts as success.
    if (name == nullptr || *name == '\0') {
        return true;
    }
    if (std::strcmp(name, "-") == 0) {
        Install(&std::cerr, nullptr);
        return true;
    }
    auto file = std::make_unique<std::ofstream>(name, std::ios::app);
    // On failure, nothing is installed and whatever trace was open stays as it was.
    if (!*file) {
        std::fprintf(stderr, "T6420_TRACE: cannot open %s: %s\n", name, std::strerror(errno));
        return false;
    }
    std::ostream* stream = file.get();
    Install(stream, std::move(file));
    return true;
}

void SetStream(std::ostream* stream) {
    Install(stream, nullptr);
}

void Close() {
    Install(nullptr, nullptr);
}

std::string Hex(const std::uint8_t* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 3);
    for (std::size_t i = 0; i < size; ++i) {
        if (i != 0) {
            out += ' ';
        }
        // The high nibble comes first, in upper-case digits: 0x0A gives "0A"; reserve(size * 3)
        // covers both digits plus a space per byte.
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0x0F];
    }
    return out;
}

void Frame(std::string_view bus, Dir dir, const std::uint8_t* data, std::size_t size,
           std::string_view summary) {
    if (!Enabled()) {
        return;
    }
    std::string body = Hex(data, size);
    // The separator is written only when there is a summary to follow it.
    if (!summary.empty()) {
        body += " | ";
        body += summary;
    }
    WriteLine(bus, dir, body);
}

void Note(std::string_view bus, std::string_view text) {
    if (!Enabled()) {
        return;
    }
    WriteLine(bus, Dir::Note, text);
}

}  // namespace t6420::trace
