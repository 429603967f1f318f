/*
 * Writes the rows of a checked list to a CSV or JSON Lines file that appears under its chosen name
 * only once it is complete. ExportRows copies rows from the store in chunks, RecordWriter turns
 * each into text through RecordOfRow and the append functions, and the text is gathered in a
 * buffer and written to a temporary file beside the target. Commit then renames that file into
 * place, while an early return leaves it to the destructor to remove. The store's generation, read
 * before the first copy, ties all chunks to one list.
 */
#include "check/result_export.h"

#include "check/export_target.h"
#include "check/result_files.h"
#include "check/verdicts.h"
#include "codec/text_util.h"
#include "platform/durable_file.h"
#include "platform/local_time.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

namespace tarnwick {
namespace {

// Rows copied under one store lock, and bytes gathered before one write.
constexpr int kRowsPerChunk = 4096;
// A threshold, not a limit: the buffer is tested after a whole chunk was added, so a write can be
// larger than this.
constexpr std::size_t kWriteBytes = 1u << 20;

// U+FFFD in UTF-8, put in place of each byte that starts no valid character.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Called by Commit after the flush and before the rename; atomic, so it can be set while an export
// runs on another thread.
std::atomic<ExportCommitHook> g_commitHook{nullptr};

bool IsContinuation(unsigned char c) {
    // Continuation bytes have the form 10xxxxxx, that is 0x80 to 0xBF.
    return (c & 0xC0) == 0x80;
}

// The length of the valid UTF-8 character at text[i], or 0 when none starts there.
std::size_t Utf8CharLength(std::string_view text, std::size_t i) {
    // Plain char may be signed, and a negative value would fail the range comparisons below, so
    // bytes are read as unsigned.
    const auto at = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    const std::size_t left = text.size() - i;
    if (c < 0x80) {
        return 1;
    }
    // C0 and C1 are left out because they could only start an overlong form of an ASCII character.
    // The length is tested before the next byte is read, here and in the longer forms, so a
    // character cut off at the end of the text is never read past.
    if (c >= 0xC2 && c <= 0xDF) {
        return left >= 2 && IsContinuation(at(i + 1)) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !IsContinuation(at(i + 1)) || !IsContinuation(at(i + 2))) {
            return 0;
        }
        // No overlong form, no surrogate.
        if ((c == 0xE0 && at(i + 1) < 0xA0) || (c == 0xED && at(i + 1) > 0x9F)) {
            return 0;
        }
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !IsContinuation(at(i + 1)) || !IsContinuation(at(i + 2)) ||
            !IsContinuation(at(i + 3))) {
            return 0;
        }
        // No overlong form, nothing past U+10FFFF.
        if ((c == 0xF0 && at(i + 1) < 0x90) || (c == 0xF4 && at(i + 1) > 0x8F)) {
            return 0;
        }
        return 4;
    }
    // Reached by a continuation byte on its own, by C0 and C1, and by F5 to FF.
    return 0;
}

bool NeedsCsvQuotes(std::string_view field) {
    return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

// A field that a spreadsheet would take for a formula.
bool StartsLikeFormula(std::string_view field) {
    return !field.empty() && std::strchr("=+-@\t\r", field.front()) != nullptr;
}

// One CSV field: a leading "'" where it would start a formula, valid UTF-8, and
// quotes where RFC 4180 needs them.
void AppendCsvField(std::string_view field, std::string& out, bool guardFormula) {
    // Neither the "'" nor U+FFFD adds a character that needs quotes.
    const bool quoted = NeedsCsvQuotes(field);
    // The opening quote comes before the "'" so that the guard is part of the field's value: =1,2
    // becomes "'=1,2" with the quotes around it.
    if (quoted) {
        out += '"';
    }
    if (guardFormula && StartsLikeFormula(field)) {
        out += '\'';
    }
    // Quotes inside the field are doubled on a repaired copy; a field without them is appended
    // straight to the output, which saves the copy.
    if (quoted && field.find('"') != std::string_view::npos) {
        std::string valid;
        AppendValidUtf8(field, valid);
        out += ReplaceAll(valid, "\"", "\"\"");
    } else {
        AppendValidUtf8(field, out);
    }
    if (quoted) {
        out += '"';
    }
}

// True for text that can stand between JSON quotes unchanged: printable ASCII (and 0x7F) without a
// quote or backslash. Bytes from 0x80 up count as not plain, because they still have to be checked
// as UTF-8.
bool IsPlainJsonText(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

void AppendJsonString(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    if (IsPlainJsonText(text)) {
        out += text;
        out += '"';
        return;
    }
    // The repair comes before the escaping, so the loop sees valid UTF-8 and can copy bytes from
    // 0x80 up one at a time without splitting a character wrongly.
    std::string valid;
    AppendValidUtf8(text, valid);
    for (const char ch : valid) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// The separator is a semicolon, so joining several types does not by itself make the CSV field
// need quotes.
std::string JoinTypes(const std::vector<std::string_view>& types) {
    std::string joined;
    for (const std::string_view type : types) {
        if (!joined.empty()) {
            joined += ';';
        }
        joined += type;
    }
    return joined;
}

// Callers pass errno straight after the failed step, before another call can change it.
std::string SystemReason(int error) {
    return std::strerror(error);
}

// The temporary file an export is written to, beside the chosen name: removed
// by the destructor unless Commit renamed it.
class TemporaryExportFile {
public:
    TemporaryExportFile() = default;
    TemporaryExportFile(const TemporaryExportFile&) = delete;
    TemporaryExportFile& operator=(const TemporaryExportFile&) = delete;
    ~TemporaryExportFile() {
        // The file is closed before it is removed, since Windows may refuse to delete an open
        // file. The path is empty when Create failed or Commit succeeded, and then there is
        // nothing to remove.
        m_file.Close();
        if (!m_path.empty()) {
            platform::RemoveFile(m_path);
        }
    }

    // Creates a new file (never an existing one, with the user's usual permissions);
    // false with errno set when it cannot.
    bool Create(const std::string& target) {
        std::random_device random;
        // Only a name already taken is worth another random suffix; a different error, such as a
        // missing folder, would come back each time and ends the attempts at once. After 16 taken
        // names errno is still EEXIST for the caller to report.
        for (int attempt = 0; attempt < 16; ++attempt) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".%08x.part", random());
            const std::string path = target + suffix;
            m_file = platform::File::Open(path, platform::OpenMode::CreateNew);
            if (m_file.IsOpen()) {
                m_path = path;
                return true;
            }
            if (errno != EEXIST) {
                return false;
            }
        }
        return false;
    }

    bool Write(std::string_view bytes) { return m_file.WriteAll(bytes); }

    // Flushes the file to disk, closes it and puts it in place of `target`; false with
    // errno set when any step fails (the destructor then removes it).
    bool Commit(const std::string& target) {
        // The data must be on disk before the rename; otherwise a crash could leave the target's
        // name on a file whose contents were not yet stored.
        if (!m_file.FlushToDisk()) {
            return false;
        }
        if (const ExportCommitHook hook = g_commitHook.load()) {
            hook(m_path);
        }
        // The close comes first because its own failure must stop the replacement, and the target
        // stays untouched until ReplaceFile.
        if (!m_file.Close() || !platform::ReplaceFile(m_path, target)) {
            return false;
        }
        // An empty path tells the destructor that the temporary file no longer exists under its
        // old name.
        m_path.clear();
        return true;
    }

private:
    platform::File m_file;
    std::string m_path;
};

// The verdict's columns of a record, from its verdict on.
void AppendVerdictColumns(const ExportRecord& record, const std::string& time, std::string& out) {
    // The verdict is written without quoting, as RecordOfRow takes it from the fixed words of
    // ExportVerdictOf; the time holds just digits, letters and punctuation that CSV leaves alone.
    out += record.verdict;
    out += ',';
    AppendCsvField(JoinTypes(record.threatTypes), out, true);
    out += ',';
    AppendCsvField(record.reason, out, true);
    out += ',';
    out += time;
    out += "\r\n";
}

void AppendKeptColumnsAt(const ExportRecord& record, const std::vector<std::string_view>& fields,
                         int width, const std::string& time, std::string& out) {
    // A short row is padded so that its verdict columns line up with the header: fields a and b at
    // width 4 give "a,b,,," before the verdict. A row longer than the width keeps all its fields.
    const std::size_t columns = std::max(fields.size(), static_cast<std::size_t>(width));
    for (std::size_t i = 0; i < columns; ++i) {
        if (i < fields.size()) {
            // No formula guard here: the list's own values keep their text, apart from quoting and
            // UTF-8 repair.
            AppendCsvField(fields[i], out, false);
        }
        out += ',';
    }
    AppendVerdictColumns(record, time, out);
}

void AppendCsvRecordAt(const ExportRecord& record, const std::string& time, std::string& out) {
    out += std::to_string(record.number);
    out += ',';
    AppendCsvField(record.url, out, true);
    out += ',';
    AppendVerdictColumns(record, time, out);
}

// Appends one object and its line end. An empty reason or time becomes null, while a row without
// threat types still gets an empty array, so the keys are the same on each line.
void AppendJsonLineAt(const ExportRecord& record, const std::string& time, std::string& out) {
    out += "{\"row\":";
    out += std::to_string(record.number);
    out += ",\"url\":";
    AppendJsonString(record.url, out);
    out += ",\"verdict\":";
    AppendJsonString(record.verdict, out);
    out += ",\"threat_types\":[";
    for (std::size_t i = 0; i < record.threatTypes.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        AppendJsonString(record.threatTypes[i], out);
    }
    out += "],\"reason\":";
    if (record.reason.empty()) {
        out += "null";
    } else {
        AppendJsonString(record.reason, out);
    }
    out += ",\"checked_at\":";
    if (time.empty()) {
        out += "null";
    } else {
        out += '"';
        out += time;
        out += '"';
    }
    out += "}\n";
}

// Turns copied rows into text, remembering the last time it formatted: rows
// judged in one batch share their second.
class RecordWriter {
public:
    // `keptWidth` > 0 writes the list's own columns, that many.
    RecordWriter(ExportFormat format, int keptWidth) : m_format(format), m_keptWidth(keptWidth) {}

    void Append(const RowStore::RowCopy& row, std::string& out) {
        const ExportRecord record = RecordOfRow(row);
        // The starting values agree with Iso8601Utc, which gives "" for 0, so unchecked rows at
        // the start need no formatting either.
        if (record.checkedAt != m_lastSeconds) {
            m_lastSeconds = record.checkedAt;
            m_lastText = Iso8601Utc(record.checkedAt);
        }
        // Kept columns win over the format; ExportRows has already refused them for anything but
        // CSV through KeepColumnsProblem.
        if (m_keptWidth > 0) {
            m_fields.clear();
            RowStore::UnpackFields(row.fields, m_fields);
            AppendKeptColumnsAt(record, m_fields, m_keptWidth, m_lastText, out);
        } else if (m_format == ExportFormat::Csv) {
            AppendCsvRecordAt(record, m_lastText, out);
        } else {
            AppendJsonLineAt(record, m_lastText, out);
        }
    }

private:
    ExportFormat m_format;
    int m_keptWidth = 0;
    std::vector<std::string_view> m_fields;
    std::int64_t m_lastSeconds = 0;
    std::string m_lastText;
};

} // namespace

// Goes by the file name's ending in either case, so "Out.CSV" is CSV. The size tests require
// something before the dot: "lists/.csv" gives nullopt.
std::optional<ExportFormat> ExportFormatOfPath(std::string_view path) {
    const std::string lower = ToLowerAscii(path);
    const std::string_view name = lower;
    const std::size_t slash = name.find_last_of('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (base.size() > 4 && base.ends_with(".csv")) {
        return ExportFormat::Csv;
    }
    if (base.size() > 6 && base.ends_with(".jsonl")) {
        return ExportFormat::JsonLines;
    }
    return std::nullopt;
}

// A status not named here counts as a threat, because threat rows carry their type names as
// status. A new status that is not a threat therefore needs its own test before the last return.
std::string_view ExportVerdictOf(std::string_view status) {
    if (status.empty() || status == kVerdictChecking) {
        return kExportNotChecked;
    }
    if (status == kVerdictGood) {
        return kExportGood;
    }
    if (status == kVerdictNotAUrl) {
        return kExportNotAUrl;
    }
    if (status == kVerdictCheckFailed) {
        return kExportCheckFailed;
    }
    return kExportThreat;
}

// The threat types are views into the row's status rather than copies, so the row must outlive the
// record.
ExportRecord RecordOfRow(const RowStore::RowCopy& row) {
    ExportRecord record;
    // The record number is preferred when the row has one; 0 or less falls back to the row's own
    // number.
    record.number = row.record > 0 ? row.record : row.number;
    record.url = row.url;
    record.checkedAt = row.checkedAt;
    const std::string_view status = row.status;
    record.verdict = ExportVerdictOf(status);
    if (record.verdict == kExportNotChecked) {
        // A row still waiting or being checked has no time to report, and 0 is what Iso8601Utc
        // turns into an empty text.
        record.checkedAt = 0;
    } else if (record.verdict == kExportCheckFailed) {
        record.reason = row.failure;
    } else if (record.verdict == kExportThreat) {
        record.reason = row.failure;
        // The status names every type, joined as the verdicts join them.
        std::size_t start = 0;
        // For "A, B" the first pass takes "A" and moves start to 3; the second finds no comma and
        // takes "B". In that last pass the count is huge, and substr cuts it to the end of the
        // text.
        for (;;) {
            const std::size_t comma = status.find(", ", start);
            record.threatTypes.push_back(status.substr(start, comma - start));
            if (comma == std::string_view::npos) {
                break;
            }
            start = comma + 2;
        }
    }
    return record;
}

// Gives "" for 0, which stands for no check, and for a time that cannot be converted; the writers
// show it as an empty column or null.
std::string Iso8601Utc(std::int64_t unixSeconds) {
    if (unixSeconds == 0) {
        return {};
    }
    const auto seconds = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    if (!platform::UtcTime(seconds, utc)) {
        return {};
    }
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

std::string CsvHeader() {
    return "row,url,verdict,threat_types,reason,checked_at\r\n";
}

// Columns without a name are numbered from 1: the name "id" at width 3 gives
// "id,column_2,column_3," before the verdict's columns. The width should be the one the records
// are written with, or header and rows part ways.
std::string KeptColumnsHeader(const std::vector<std::string>& names, int width) {
    std::string out;
    const int columns = std::max(width, static_cast<int>(names.size()));
    for (int i = 0; i < columns; ++i) {
        if (i < static_cast<int>(names.size())) {
            AppendCsvField(names[static_cast<std::size_t>(i)], out, false);
        } else {
            out += "column_" + std::to_string(i + 1);
        }
        out += ',';
    }
    out += kKeptColumnsTail;
    out += "\r\n";
    return out;
}

void AppendKeptColumnsRecord(const ExportRecord& record,
                             const std::vector<std::string_view>& fields, int width,
                             std::string& out) {
    AppendKeptColumnsAt(record, fields, width, Iso8601Utc(record.checkedAt), out);
}

// Returns "" when the request can go ahead. ExportRows asks this before it creates a file, so a
// refused request leaves nothing on disk.
std::string KeepColumnsProblem(const RowStore& store, const ExportRequest& request) {
    if (!request.keepColumns) {
        return {};
    }
    if (request.format != ExportFormat::Csv) {
        return "the list's own columns are kept only in a CSV export";
    }
    if (store.SourceWidth() == 0) {
        return "the list has no columns of its own to keep (it is not a CSV list)";
    }
    return {};
}

// For a single record; it formats the time on each call, where RecordWriter reuses the last one.
void AppendCsvRecord(const ExportRecord& record, std::string& out) {
    AppendCsvRecordAt(record, Iso8601Utc(record.checkedAt), out);
}

void AppendJsonLine(const ExportRecord& record, std::string& out) {
    AppendJsonLineAt(record, Iso8601Utc(record.checkedAt), out);
}

// Appends to the output without clearing it. A bad byte is replaced and skipped on its own, so a
// three-byte character cut to two bytes gives two U+FFFD, and "a", 0xFF, "b" gives a, U+FFFD, b.
void AppendValidUtf8(std::string_view text, std::string& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of valid text are copied in one step.
        std::size_t end = i;
        while (end < text.size()) {
            const std::size_t length = Utf8CharLength(text, end);
            if (length == 0) {
                break;
            }
            end += length;
        }
        out.append(text.data() + i, end - i);
        if (end < text.size()) {
            out += kReplacement;
            ++end;
        }
        i = end;
    }
}

void SetExportCommitHook(ExportCommitHook hook) {
    g_commitHook.store(hook);
}

ExportOutcome ExportRows(const RowStore& store, const ExportRequest& request,
                         const std::atomic<bool>* cancel) {
    ExportOutcome outcome;
    const auto fail = [&outcome, &request](const std::string& reason) {
        // Rows already counted went to a file that will be removed, so a failed export reports
        // none.
        outcome.rows = 0;
        outcome.error = request.path + ": " + reason;
        return outcome;
    };
    if (const std::string problem = KeepColumnsProblem(store, request); !problem.empty()) {
        return fail(problem);
    }
    const ExportTarget target = ResolveExportTarget(request.path);
    if (!target.problem.empty()) {
        return fail(target.problem);
    }
    // Declared before the first step that can fail after creation, so each return below removes
    // the unfinished file.
    TemporaryExportFile file;
    // The file is created beside the resolved path, not the requested one, so the later
    // replacement stays within one folder; messages still name the path the user gave.
    if (!file.Create(target.path)) {
        return fail(SystemReason(errno));
    }
    // Taken once: rows of a list loaded during the export must not mix with these.
    const std::uint64_t generation = store.Generation();
    // With a row selection only the chosen rows are exported, in the selection's order. A total of
    // 0 skips the loop and still writes a file, holding the header for CSV and nothing for JSON
    // Lines.
    const int total = request.rows ? static_cast<int>(request.rows->size()) : store.GetRowCount();
    // Read once with the generation: a list loaded later fails the first copy.
    const int keptWidth = request.keepColumns ? store.SourceWidth() : 0;
    RecordWriter writer(request.format, keptWidth);
    std::vector<RowStore::RowCopy> chunk;
    std::string text;
    // Room for 1,310,720 bytes, a quarter above the threshold, so the chunk that crosses it seldom
    // makes the buffer grow.
    text.reserve(kWriteBytes + (kWriteBytes >> 2));
    if (keptWidth > 0) {
        text = KeptColumnsHeader(store.SourceColumns(), keptWidth);
    } else if (request.format == ExportFormat::Csv) {
        text = CsvHeader();
    }
    // 10,000 rows go in chunks of 4096, 4096 and 1808. Cancel is looked at before each chunk, so
    // once the last one has begun the export runs to its end.
    for (int first = 0; first < total; first += kRowsPerChunk) {
        if (cancel != nullptr && cancel->load()) {
            return fail("the export was cancelled");
        }
        const int count = std::min(kRowsPerChunk, total - first);
        const bool withFields = keptWidth > 0;
        const bool copied = request.rows
                                ? store.CopyRows(generation, request.rows->data() + first,
                                                 static_cast<std::size_t>(count), chunk, withFields)
                                : store.CopyRows(generation, first, count, chunk, withFields);
        if (!copied) {
            return fail("the list was replaced during the export");
        }
        for (const RowStore::RowCopy& row : chunk) {
            writer.Append(row, text);
        }
        outcome.rows += static_cast<int>(chunk.size());
        if (text.size() >= kWriteBytes) {
            if (!file.Write(text)) {
                return fail(SystemReason(errno));
            }
            text.clear();
        }
    }
    // Writes what stayed below the threshold, then commits. The reason is built from errno before
    // the temporary file's destructor runs, whose own calls could change it.
    if (!file.Write(text) || !file.Commit(target.path)) {
        return fail(SystemReason(errno));
    }
    outcome.written = true;
    return outcome;
}

} // namespace tarnwick
