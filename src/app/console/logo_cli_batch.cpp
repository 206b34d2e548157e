// Batches of downloads from a CSV file: one job a line, run one after another, ending with a
// table.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/console/logo_cli_internal.h"
#include "bus/facts.h"

namespace t6420::cli {

bool ParseBatch(const std::string& text, const std::string& folder, std::vector<BatchJob>* jobs,
                std::string* error) {
    std::vector<BatchJob> parsed;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        return Fail(error, "line " + std::to_string(number) + ": " + why);
    };
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        std::vector<std::string> fields;
        std::size_t from = 0;
        while (true) {
            const std::size_t comma = line.find(',', from);
            std::string field = line.substr(from, comma - from);
            const auto b = field.find_first_not_of(" \t");
            const auto e = field.find_last_not_of(" \t");
            fields.push_back(b == std::string::npos ? std::string{} : field.substr(b, e - b + 1));
            if (comma == std::string::npos) {
                break;
            }
            from = comma + 1;
        }
        if (parsed.empty() && fields[0] == "port") {
            continue;  // the header
        }
        if (fields.size() < 5 || fields.size() > 6) {
            return fail("expected port,bus,address,baud,logo[,display], got " +
                        std::to_string(fields.size()) + " fields");
        }
        BatchJob job;
        job.line = number;
        job.target.port = fields[0];
        const bus::BusFacts* facts = bus::FactsByKeyword(fields[1]);
        if (job.target.port.empty()) {
            return fail("the port is missing");
        }
        if (facts == nullptr) {
            return fail("the bus must be " + bus::KeywordList() + ", not '" + fields[1] + "'");
        }
        job.target.bus = facts->bus;
        job.target.address = facts->defaultAddress;
        if (!fields[2].empty() &&
            !ParseInt(fields[2], facts->minAddress, facts->maxAddress, &job.target.address)) {
            return fail("address '" + fields[2] + "' is outside " +
                        std::to_string(facts->minAddress) + " to " +
                        std::to_string(facts->maxAddress));
        }
        job.target.baud = facts->defaultBaud;
        if (!fields[3].empty() && !ParseBaud(fields[3], &job.target.baud)) {
            return fail("baud '" + fields[3] + "' is no bit rate");
        }
        if (fields[4].empty()) {
            return fail("the logo file is missing");
        }
        const std::filesystem::path logo(fields[4]);
        job.logo = logo.is_absolute() || folder.empty() ? logo.string() : (folder / logo).string();
        if (fields.size() == 6 && !fields[5].empty() && !ParseOnOff(fields[5], &job.displayOn)) {
            return fail("display must be on or off, not '" + fields[5] + "'");
        }
        parsed.push_back(std::move(job));
    }
    if (parsed.empty()) {
        return Fail(error, "no jobs");
    }
    *jobs = std::move(parsed);
    return true;
}

int RunBatch(const Options& options, Printer& printer, std::ostream* bar) {
    std::ifstream file(options.file, std::ios::binary);
    if (!file) {
        printer.err() << "t6420-logo: cannot read the batch file " << options.file << std::endl;
        return kExitUsage;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::vector<BatchJob> jobs;
    std::string error;
    const std::string folder = std::filesystem::path(options.file).parent_path().string();
    if (!ParseBatch(text.str(), folder, &jobs, &error)) {
        printer.err() << "t6420-logo: " << options.file << ": " << error << std::endl;
        return kExitUsage;
    }
    struct Row {
        const BatchJob* job;
        JobReport outcome;
    };
    std::vector<Row> rows;
    int result = kExitOk;
    for (const BatchJob& job : jobs) {
        if (!options.quiet && !options.json && bar != nullptr) {
            *bar << "[" << rows.size() + 1 << "/" << jobs.size() << "] "
                 << Printer::Where(job.target) << std::endl;
        }
        JobReport outcome = RunDownload(job.target, job.logo, job.displayOn, bar);
        printer.Report("download", job.target, outcome, job.logo, job.displayOn);
        if (outcome.code != kExitOk && result == kExitOk) {
            result = outcome.code;
        }
        rows.push_back({&job, outcome});
        if (outcome.code != kExitOk && options.stopOnError) {
            break;
        }
    }
    if (!options.json) {
        std::ostream& out = printer.out();
        int ok = 0;
        out << "\n  # line port         bus         address result\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            char head[80];
            std::snprintf(head, sizeof head, "%3zu %4d %-12s %-11s %7d ", i + 1, row.job->line,
                          row.job->target.port.c_str(), bus::FactsOf(row.job->target.bus).title,
                          row.job->target.address);
            out << head;
            if (row.outcome.code == kExitOk) {
                ++ok;
                out << "ok\n";
            } else {
                out << "failed (exit " << row.outcome.code << "): " << row.outcome.message;
                if (!row.outcome.reason.empty()) {
                    out << " (" << row.outcome.reason << ")";
                }
                out << "\n";
            }
        }
        const std::size_t skipped = jobs.size() - rows.size();
        out << ok << " succeeded, " << rows.size() - static_cast<std::size_t>(ok) << " failed";
        if (skipped > 0) {
            out << ", " << skipped << " not run (--stop-on-error)";
        }
        out << std::endl;
    }
    return result;
}

}  // namespace t6420::cli
