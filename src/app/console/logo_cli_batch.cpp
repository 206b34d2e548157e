// Batch files: one download job a line, as spreadsheets save CSV. They are run in
// logo_cli_batch_run.cpp.

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "app/console/logo_cli_internal.h"
#include "bus/facts.h"
#include "logo/logo_file.h"

namespace t6420::cli {

namespace {

// Batch files are short lists; a larger "file" is a mistake, such as a device.
constexpr std::size_t kMaxBatchBytes = 1 << 20;
constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

// One line of a batch file, its fields as written, without quotes.
struct Record {
    int line = 0;
    std::vector<std::string> fields;
};

bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// The separator of a batch file: ',' or, as spreadsheets in many European locales write it,
// ';': whichever its first line uses more, outside quotes.
char SeparatorOf(const std::string& text, std::size_t at) {
    int commas = 0;
    int semicolons = 0;
    bool quoted = false;
    bool started = false;  // past blank and comment lines
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (!started) {
            if (c == '#') {
                at = text.find_first_of("\r\n", at);
                if (at == std::string::npos) {
                    break;
                }
            } else if (c != ' ' && c != '\t' && !IsLineEnd(c)) {
                started = true;
            }
        }
        if (!started) {
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && IsLineEnd(c)) {
            break;
        } else if (!quoted) {
            commas += c == ',' ? 1 : 0;
            semicolons += c == ';' ? 1 : 0;
        }
    }
    return semicolons > commas ? ';' : ',';
}

// Splits CSV text as spreadsheets write it (RFC 4180): a UTF-8 byte-order mark is skipped, lines
// end with CR, LF or CR LF, a field in double quotes may hold the separator, a line end and ""
// for a quote. Unquoted fields lose the blanks around them. Blank lines, lines of empty fields
// and lines starting with '#' are left out.
bool SplitRecords(const std::string& text, std::vector<Record>* records, std::string* error) {
    std::size_t at = text.starts_with(kUtf8Bom) ? std::strlen(kUtf8Bom) : 0;
    const char separator = SeparatorOf(text, at);
    int line = 1;
    const auto skipBlanks = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
            ++at;
        }
    };
    // Past the line end at `at`: CR LF counts once.
    const auto endLine = [&] {
        if (at < text.size() && text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            ++at;
        }
        ++at;
        ++line;
    };
    while (at < text.size()) {
        Record record;
        record.line = line;
        skipBlanks();
        if (at < text.size() && text[at] == '#') {
            at = std::min(text.find_first_of("\r\n", at), text.size());
        }
        while (at < text.size() && !IsLineEnd(text[at])) {
            std::string field;
            skipBlanks();
            if (at < text.size() && text[at] == '"') {
                for (++at;; ++at) {
                    if (at >= text.size()) {
                        return Fail(error, "line " + std::to_string(record.line) +
                                               ": a quote is not closed");
                    }
                    if (text[at] == '"' && at + 1 < text.size() && text[at + 1] == '"') {
                        field += text[++at];
                        continue;
                    }
                    if (text[at] == '"') {
                        ++at;
                        break;
                    }
                    const bool crlf =
                        text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
                    line += IsLineEnd(text[at]) && !crlf ? 1 : 0;
                    field += text[at];
                }
                skipBlanks();
                if (at < text.size() && text[at] != separator && !IsLineEnd(text[at])) {
                    return Fail(error, "line " + std::to_string(line) +
                                           ": text after the closing quote of a field");
                }
            } else {
                while (at < text.size() && text[at] != separator && !IsLineEnd(text[at])) {
                    field += text[at++];
                }
                field.erase(field.find_last_not_of(" \t") + 1);
            }
            record.fields.push_back(std::move(field));
            if (at < text.size() && text[at] == separator) {
                ++at;
                if (at >= text.size() || IsLineEnd(text[at])) {
                    record.fields.emplace_back();  // a separator last: one more, empty field
                }
            }
        }
        if (at < text.size()) {
            endLine();
        }
        const bool empty = std::all_of(record.fields.begin(), record.fields.end(),
                                       [](const std::string& field) { return field.empty(); });
        if (!empty) {
            records->push_back(std::move(record));
        }
    }
    return true;
}

// The text of the batch file at `path`, or of `in` for "-": a regular file or standard input
// of at most kMaxBatchBytes. Anything else (a device, a pipe, a folder) is refused before it is
// opened, so that it can neither block nor pour in without end.
bool ReadBatchText(const std::string& path, std::istream& in, std::string* text,
                   std::string* error) {
    if (path == "-") {
        std::string bytes(kMaxBatchBytes + 1, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (in.bad()) {
            return Fail(error, "standard input cannot be read");
        }
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > kMaxBatchBytes) {
            return Fail(error, "standard input holds more than " + std::to_string(kMaxBatchBytes) +
                                   " bytes");
        }
        *text = std::move(bytes);
        return true;
    }
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (ReadWholeFile(path, kMaxBatchBytes, bytes, &why) != LogoFileRead::Ok) {
        return Fail(error, "the batch file " + why);
    }
    text->assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace

bool ParseBatch(const std::string& text, const std::string& folder, std::vector<BatchJob>* jobs,
                std::string* error) {
    std::vector<Record> records;
    if (!SplitRecords(text, &records, error)) {
        return false;
    }
    std::vector<BatchJob> parsed;
    int number = 0;
    auto fail = [&](const std::string& why) {
        return Fail(error, "line " + std::to_string(number) + ": " + why);
    };
    for (const Record& record : records) {
        number = record.line;
        const std::vector<std::string>& fields = record.fields;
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

bool LoadBatch(const std::string& path, std::istream& in, std::vector<BatchJob>* jobs,
               std::string* error) {
    std::string text;
    const std::string folder =
        path == "-" ? std::string{} : std::filesystem::path(path).parent_path().string();
    return ReadBatchText(path, in, &text, error) && ParseBatch(text, folder, jobs, error);
}

}  // namespace t6420::cli
