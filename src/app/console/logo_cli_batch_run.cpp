// Runs a batch: a worker per device (a lane), each taking its jobs in file order, or every job
// on one worker in file order (--sequential, or a batch of one port). Workers share nothing but
// the output: each opens a bus of its own, and what they print goes through one lock, held for a
// line or two and never across a transfer. The table at the end is in file order.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/console/logo_cli_internal.h"
#include "bus/facts.h"
#include "bus/port_names.h"
#include "core/thread_annotations.h"
#include "ports/ports.h"

namespace t6420::cli {

namespace {

using Clock = std::chrono::steady_clock;

// What every name of one device gives: the device behind its COM number, links followed. A
// name that is no port stands for itself.
std::string DeviceKey(const std::string& name) {
    // One server, one line behind it: jobs to it take turns whatever the scheme says.
    const std::optional<bus::LineSpec> line = bus::ResolveLine(name, nullptr);
    std::string why;
    if (const std::optional<ports::NetworkAddress> network =
            line ? bus::NetworkOfLine(*line, &why) : std::nullopt) {
        return "server " + network->host + " port " + std::to_string(network->port);
    }
    const std::optional<int> number = bus::ResolvePort(name);
    if (!number) {
        return "name " + name;
    }
    const std::optional<std::filesystem::path> device = ports::DeviceForPort(*number);
    if (!device) {
        return "COM" + std::to_string(*number);
    }
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(*device, error);
    return "device " + (error ? device->string() : real.string());
}

struct Batch {
    const Options& options;
    const std::vector<BatchJob>& jobs;
    // By job; each is written by its lane's worker alone and read once the workers are done.
    std::vector<std::optional<JobReport>> reports;
    std::atomic<bool> stop{false};  // --stop-on-error: a job failed, start no other
};

// What a batch shows as it goes; called by the workers.
class BatchView {
  public:
    virtual ~BatchView() = default;
    virtual void Starting(std::size_t lane, std::size_t job) = 0;
    virtual IBlockProgress& Progress(std::size_t lane) = 0;
    virtual void Finished(std::size_t lane, std::size_t job, const JobReport& report) = 0;
};

void ReportJob(Printer& printer, const BatchJob& job, const JobReport& report) {
    printer.Report("download", job.target, report, job.logo, job.displayOn, job.line);
}

// One job at a time: "[2/5] COM5 MODBUS address 2" and the progress bar on a terminal, then the
// job's result.
class SequentialView : public BatchView {
  public:
    SequentialView(const Batch& batch, Printer& printer, std::ostream* bar)
        : m_batch(batch), m_printer(printer), m_bar(bar) {}

    void Starting(std::size_t /*lane*/, std::size_t job) override {
        if (m_bar != nullptr) {
            *m_bar << "[" << job + 1 << "/" << m_batch.jobs.size() << "] "
                   << Printer::Where(m_batch.jobs[job].target) << std::endl;
        }
        m_progress.emplace(m_bar);
    }
    IBlockProgress& Progress(std::size_t /*lane*/) override { return *m_progress; }
    void Finished(std::size_t /*lane*/, std::size_t job, const JobReport& report) override {
        ReportJob(m_printer, m_batch.jobs[job], report);
    }

  private:
    const Batch& m_batch;
    Printer& m_printer;
    std::ostream* m_bar;
    std::optional<ProgressBar> m_progress;
};

// Several lines at once: the result of each job as it ends, and on a terminal a line per port
// below them, redrawn in place: "COM5         job 2/5 (line 3): 5/12 blocks, 7 s left".
class ParallelView : public BatchView {
  public:
    ParallelView(const Batch& batch, const std::vector<BatchLane>& lanes, Printer& printer,
                 std::ostream* board)
        : m_batch(batch), m_lanes(lanes), m_printer(printer), m_board(board) {
        m_states.resize(lanes.size());
        m_progress.reserve(lanes.size());
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            m_progress.emplace_back(*this, i);
        }
        MutexLock lock(m_mutex);
        Draw();
    }

    void Starting(std::size_t lane, std::size_t job) override {
        MutexLock lock(m_mutex);
        m_states[lane].job = job;
        m_states[lane].blocks = 0;
        m_states[lane].start = Clock::now();
        Draw();
    }
    IBlockProgress& Progress(std::size_t lane) override { return m_progress[lane]; }
    void Finished(std::size_t lane, std::size_t job, const JobReport& report) override {
        MutexLock lock(m_mutex);
        Erase();
        ReportJob(m_printer, m_batch.jobs[job], report);
        LaneState& state = m_states[lane];
        state.job.reset();
        ++state.done;
        state.failed += report.code == kExitOk ? 0 : 1;
        Draw();
    }
    // The results and the table stay; the board goes.
    void End() {
        MutexLock lock(m_mutex);
        Erase();
    }

  private:
    class LaneProgress : public IBlockProgress {
      public:
        LaneProgress(ParallelView& view, std::size_t lane) : m_view(view), m_lane(lane) {}
        void Block(std::size_t sent) override { m_view.Blocks(m_lane, sent); }
        void End(bool complete) override {
            if (complete) {
                m_view.Blocks(m_lane, kBlockCount);
            }
        }

      private:
        ParallelView& m_view;
        std::size_t m_lane;
    };

    struct LaneState {
        std::optional<std::size_t> job;  // the job running, if any
        std::size_t blocks = 0;
        Clock::time_point start;  // of its first block
        int done = 0;
        int failed = 0;
    };

    // A line longer than the terminal would wrap and throw the redraw off by a line.
    static constexpr std::size_t kLineWidth = 79;

    void Blocks(std::size_t lane, std::size_t sent) {
        MutexLock lock(m_mutex);
        if (sent == 0) {
            m_states[lane].start = Clock::now();
        }
        m_states[lane].blocks = sent;
        Draw();
    }

    std::string LineOf(std::size_t lane) const REQUIRES(m_mutex) {
        const LaneState& state = m_states[lane];
        char port[32];
        std::snprintf(port, sizeof port, "%-12s ", m_lanes[lane].port.c_str());
        std::string line = port;
        if (state.job) {
            const BatchJob& job = m_batch.jobs[*state.job];
            line += "job " + std::to_string(*state.job + 1) + "/" +
                    std::to_string(m_batch.jobs.size()) + " (line " + std::to_string(job.line) +
                    "): " + std::to_string(state.blocks) + "/" + std::to_string(kBlockCount) +
                    " blocks, " + TimeLeftText(state.start, state.blocks) + " left";
        } else if (state.done == 0) {
            line += "waiting";
        } else {
            line += "done: " + std::to_string(state.done) + (state.done == 1 ? " job" : " jobs");
            if (state.failed > 0) {
                line += ", " + std::to_string(state.failed) + " failed";
            }
        }
        if (line.size() > kLineWidth) {
            std::size_t cut = kLineWidth;
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
                --cut;  // not inside a UTF-8 sequence
            }
            line.resize(cut);
        }
        return line;
    }

    void Draw() REQUIRES(m_mutex) {
        if (m_board == nullptr) {
            return;
        }
        std::string text = m_drawn ? "\x1b[" + std::to_string(m_lanes.size()) + "A" : "";
        for (std::size_t lane = 0; lane < m_lanes.size(); ++lane) {
            text += "\r\x1b[K" + LineOf(lane) + "\n";
        }
        *m_board << text << std::flush;
        m_drawn = true;
    }

    void Erase() REQUIRES(m_mutex) {
        if (m_board != nullptr && m_drawn) {
            *m_board << "\x1b[" << m_lanes.size() << "A\r\x1b[J" << std::flush;
            m_drawn = false;
        }
    }

    const Batch& m_batch;
    const std::vector<BatchLane>& m_lanes;
    Printer& m_printer;
    std::ostream* m_board;
    std::vector<LaneProgress> m_progress;
    Mutex m_mutex;
    std::vector<LaneState> m_states GUARDED_BY(m_mutex);
    bool m_drawn GUARDED_BY(m_mutex) = false;
};

void RunLane(Batch& batch, const BatchLane& lane, std::size_t index, BatchView& view) {
    for (const std::size_t i : lane.jobs) {
        if (batch.stop.load()) {
            break;
        }
        const BatchJob& job = batch.jobs[i];
        SetStopNoteScope("in job " + std::to_string(i + 1) + " of " +
                             std::to_string(batch.jobs.size()) + " (line " +
                             std::to_string(job.line) + ", " + Printer::Where(job.target) + ") ",
                         batch.options.json, index);
        view.Starting(index, i);
        JobReport report = RunDownload(job.target, job.logo, job.displayOn, view.Progress(index));
        view.Finished(index, i, report);
        if (report.code != kExitOk && batch.options.stopOnError) {
            batch.stop.store(true);
        }
        batch.reports[i] = std::move(report);
    }
    NoteState({});  // nothing more runs on this lane
}

// A worker per lane; a lane whose thread cannot be had runs here, beside the others.
void RunLanes(Batch& batch, const std::vector<BatchLane>& lanes, ParallelView& view) {
    std::vector<std::thread> workers;
    std::vector<std::size_t> here;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        try {
            workers.emplace_back(RunLane, std::ref(batch), std::cref(lanes[i]), i, std::ref(view));
        } catch (const std::system_error&) {
            here.push_back(i);
        }
    }
    for (const std::size_t i : here) {
        RunLane(batch, lanes[i], i, view);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    view.End();
}

void PrintTable(const Batch& batch, std::ostream& out) {
    int ok = 0;
    int failed = 0;
    int skipped = 0;
    out << "\n  # line port         bus         address result\n";
    for (std::size_t i = 0; i < batch.jobs.size(); ++i) {
        const BatchJob& job = batch.jobs[i];
        char head[80];
        std::snprintf(head, sizeof head, "%3zu %4d %-12s %-11s %7d ", i + 1, job.line,
                      job.target.port.c_str(), bus::FactsOf(job.target.bus).title,
                      job.target.address);
        out << head;
        const std::optional<JobReport>& report = batch.reports[i];
        if (!report) {
            ++skipped;
            out << "not run\n";
        } else if (report->code == kExitOk) {
            ++ok;
            out << "ok\n";
        } else {
            ++failed;
            out << "failed (exit " << report->code << "): " << report->message;
            if (!report->reason.empty()) {
                out << " (" << report->reason << ")";
            }
            out << "\n";
        }
    }
    out << ok << " succeeded, " << failed << " failed";
    if (skipped > 0) {
        out << ", " << skipped << " not run (--stop-on-error)";
    }
    out << std::endl;
}

}  // namespace

std::vector<BatchLane> LanesOf(const std::vector<BatchJob>& jobs) {
    std::vector<BatchLane> lanes;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::string key = DeviceKey(jobs[i].target.port);
        const auto found = std::find(keys.begin(), keys.end(), key);
        if (found == keys.end()) {
            keys.push_back(key);
            lanes.push_back({jobs[i].target.port, {i}});
        } else {
            lanes[static_cast<std::size_t>(found - keys.begin())].jobs.push_back(i);
        }
    }
    return lanes;
}

int RunBatch(const Options& options, Printer& printer, std::istream& in, std::ostream* bar) {
    std::vector<BatchJob> jobs;
    std::string error;
    if (!LoadBatch(options.file, in, &jobs, &error)) {
        if (options.json) {
            printer.out() << FailureJson(error, "batch", options.file) << std::endl;
        }
        printer.err() << "t6420-logo: " << options.file << ": " << error << std::endl;
        return kExitUsage;
    }
    Batch batch{options, jobs, std::vector<std::optional<JobReport>>(jobs.size())};
    const std::vector<BatchLane> lanes = LanesOf(jobs);
    if (!options.parallel || lanes.size() == 1) {
        BatchLane all{jobs.front().target.port, {}};
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            all.jobs.push_back(i);
        }
        SequentialView view(batch, printer, bar);
        RunLane(batch, all, 0, view);
    } else {
        // The trace's lines would break the board's redraw: they are the progress then.
        ParallelView view(batch, lanes, printer, options.verbose ? nullptr : bar);
        RunLanes(batch, lanes, view);
    }
    SetStopNote({});  // every job has ended
    if (!options.json) {
        PrintTable(batch, printer.out());
    }
    // The failure that comes first in the file, whichever came first in time: the same status
    // for the same results, however the lines' timing fell.
    for (const std::optional<JobReport>& report : batch.reports) {
        if (report && report->code != kExitOk) {
            return report->code;
        }
    }
    return kExitOk;
}

}  // namespace t6420::cli
