// The stop note: kept in two fixed buffers, so that a signal handler can read the last complete
// one without a lock or an allocation while the run writes the other. A parallel batch's
// workers each keep a lane of it; a lock keeps them to one writer at a time.

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include "app/console/logo_cli_internal.h"
#include "core/thread_annotations.h"

namespace t6420::cli {

namespace {

// Room for a note on each of some twenty lines at once, with their JSON.
constexpr std::size_t kNoteBytes = 8192;

struct NoteBuffer {
    std::array<char, kNoteBytes> text{};  // the lines for standard error, then those for output
    std::size_t errBytes = 0;
    std::size_t outBytes = 0;
};

std::array<NoteBuffer, 2> g_notes;
std::atomic<int> g_current{0};
// Set once a handler has taken the current note: the program is ending, and a worker still
// writing must not reuse the buffer being said.
std::atomic<bool> g_taken{false};

Mutex g_mutex;
std::vector<std::string> g_lanes GUARDED_BY(g_mutex);  // each lane's note, empty for none
bool g_json GUARDED_BY(g_mutex) = false;

// The calling thread's part: its scope and its lane.
thread_local std::string t_scope;
thread_local std::size_t t_lane = 0;

std::string ErrLine(const std::string& note) {
    return "t6420-logo: " + note + "\n";
}

std::string OutLine(const std::string& note) {
    return "{\"ok\":false,\"exit\":130,\"interrupted\":true,\"state\":" + JsonString(note) + "}\n";
}

// Writes every lane's note into the buffer not being read, then makes it the current one.
void Publish() REQUIRES(g_mutex) {
    if (g_taken.load()) {
        return;
    }
    std::string err;
    std::string out;
    for (const std::string& note : g_lanes) {
        if (!note.empty()) {
            err += ErrLine(note);
            out += g_json ? OutLine(note) : std::string{};
        }
    }
    const int next = 1 - g_current.load();
    NoteBuffer& buffer = g_notes[static_cast<std::size_t>(next)];
    // A note too long for the buffer loses its JSON rather than becoming broken JSON, then
    // the lines that do not fit whole.
    if (err.size() + out.size() > buffer.text.size()) {
        out.clear();
    }
    if (err.size() > buffer.text.size()) {
        err.resize(err.rfind('\n', buffer.text.size() - 1) + 1);
    }
    std::copy(err.begin(), err.end(), buffer.text.begin());
    std::copy(out.begin(), out.end(),
              buffer.text.begin() + static_cast<std::ptrdiff_t>(err.size()));
    buffer.errBytes = err.size();
    buffer.outBytes = out.size();
    g_current.store(next);
}

}  // namespace

void SetStopNote(const std::string& note, bool json) {
    MutexLock lock(g_mutex);
    g_lanes.assign(1, note);
    g_json = json;
    Publish();
}

void SetStopNoteScope(const std::string& scope, bool json, std::size_t lane) {
    t_scope = scope;
    t_lane = lane;
    MutexLock lock(g_mutex);
    g_json = json;
}

void NoteState(const std::string& state) {
    MutexLock lock(g_mutex);
    if (g_lanes.size() <= t_lane) {
        g_lanes.resize(t_lane + 1);
    }
    g_lanes[t_lane] = state.empty() ? std::string{} : "stopped " + t_scope + state;
    Publish();
}

StopNoteText CurrentStopNote() noexcept {
    g_taken.store(true);
    const NoteBuffer& buffer = g_notes[static_cast<std::size_t>(g_current.load())];
    return {buffer.text.data(), buffer.errBytes, buffer.text.data() + buffer.errBytes,
            buffer.outBytes};
}

}  // namespace t6420::cli
