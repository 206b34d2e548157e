// The stop note: kept in two fixed buffers, so that a signal handler can read the last complete
// one without a lock or an allocation while the run writes the other.

#include <algorithm>
#include <array>
#include <atomic>

#include "app/console/logo_cli_internal.h"

namespace t6420::cli {

namespace {

struct NoteBuffer {
    std::array<char, 1024> text{};  // the lines for standard error, then those for standard output
    std::size_t errBytes = 0;
    std::size_t outBytes = 0;
};

std::array<NoteBuffer, 2> g_notes;
std::atomic<int> g_current{0};
// Only the run's thread reads and writes these.
std::string g_scope;
bool g_json = false;

}  // namespace

void SetStopNote(const std::string& note, bool json) {
    const int next = 1 - g_current.load();
    NoteBuffer& buffer = g_notes[static_cast<std::size_t>(next)];
    std::string err = note.empty() ? std::string{} : "t6420-logo: " + note + "\n";
    std::string out;
    if (json && !note.empty()) {
        out =
            "{\"ok\":false,\"exit\":130,\"interrupted\":true,\"state\":" + JsonString(note) + "}\n";
    }
    // A note too long for the buffer loses its JSON rather than becoming broken JSON.
    if (err.size() + out.size() > buffer.text.size()) {
        out.clear();
        err.resize(std::min(err.size(), buffer.text.size()));
    }
    std::copy(err.begin(), err.end(), buffer.text.begin());
    std::copy(out.begin(), out.end(),
              buffer.text.begin() + static_cast<std::ptrdiff_t>(err.size()));
    buffer.errBytes = err.size();
    buffer.outBytes = out.size();
    g_current.store(next);
}

void SetStopNoteScope(const std::string& scope, bool json) {
    g_scope = scope;
    g_json = json;
}

void NoteState(const std::string& state) {
    SetStopNote("stopped " + g_scope + state, g_json);
}

StopNoteText CurrentStopNote() noexcept {
    const NoteBuffer& buffer = g_notes[static_cast<std::size_t>(g_current.load())];
    return {buffer.text.data(), buffer.errBytes, buffer.text.data() + buffer.errBytes,
            buffer.outBytes};
}

}  // namespace t6420::cli
