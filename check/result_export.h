// Exporting the list's verdicts to one file a user can take away: CSV (RFC 4180)
// or JSON Lines, one record a row with its line or record number in the list file,
// URL, verdict, threat types, failure reason and the time of its verdict; or, for a
// CSV list, CSV that keeps the list's own columns and adds the verdict's. The record
// encoders are pure functions; ExportRows streams the rows from the store a chunk at
// a time into a temporary file and renames it over the chosen name only once it is
// whole. (A little over 500 lines: the writer and both layouts belong together.)
#pragma once

#include "core/row_store.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class ExportFormat { Csv, JsonLines };

// The format a file name asks for by its extension (".csv" or ".jsonl", any
// case); nullopt for any other name.
std::optional<ExportFormat> ExportFormatOfPath(std::string_view path);

// A row's verdict as the export names it.
inline constexpr char kExportGood[] = "good";
inline constexpr char kExportThreat[] = "threat";
inline constexpr char kExportCheckFailed[] = "check failed";
inline constexpr char kExportNotChecked[] = "not checked";
inline constexpr char kExportNotAUrl[] = "not a URL";

// What one exported record holds, read from a row's status.
struct ExportRecord {
    std::int32_t number = 0; // the row's line or record in its file; its list row without one
    std::string_view url;
    std::string_view verdict;                  // one of the kExport* names
    std::vector<std::string_view> threatTypes; // as the row's result files name them
    // Why the check failed, or a threat's note (a canary match, extended coverage);
    // empty otherwise.
    std::string_view reason;
    std::int64_t checkedAt = 0; // Unix seconds; 0: no verdict yet
};

// Reads a copied row: "good", "check failed" (with its reason), "not a URL", no status
// or "checking..." (not checked), and anything else a threat whose types the status
// joins with ", ". The record points into `row`.
ExportRecord RecordOfRow(const RowStore::RowCopy& row);

// The kExport* name of a row's status, as RecordOfRow reads it.
std::string_view ExportVerdictOf(std::string_view status);

// "2024-05-01T12:34:56Z"; "" for 0.
std::string Iso8601Utc(std::int64_t unixSeconds);

// The first line of a CSV export, with its CRLF.
std::string CsvHeader();

// The columns an export that keeps the list's own adds after them.
inline constexpr char kKeptColumnsTail[] = "verdict,threat_types,reason,checked_at";

// The first line of an export that keeps the list's `width` columns: their names
// (`column_N` for a column the list names not), then kKeptColumnsTail, with its CRLF.
std::string KeptColumnsHeader(const std::vector<std::string>& names, int width);

// One record of such an export with its CRLF: the row's fields as the list held them
// (padded with empty fields to `width`, quoted where RFC 4180 needs it, with no
// formula guard, as they are the list's own text), then the verdict's columns as
// AppendCsvRecord writes them.
void AppendKeptColumnsRecord(const ExportRecord& record,
                             const std::vector<std::string_view>& fields, int width,
                             std::string& out);

// One CSV record with its CRLF, in UTF-8: a field is quoted when it holds a comma,
// a quote, CR or LF (quotes doubled), threat types are joined with ";", and a URL
// that a spreadsheet would read as a formula (it starts with "=", "+", "-", "@",
// a tab or a CR) gets a leading "'". Bytes that are not valid UTF-8 become U+FFFD.
void AppendCsvRecord(const ExportRecord& record, std::string& out);

// One JSON object with its LF: "row" a number, "threat_types" an array of strings,
// "reason" and "checked_at" null when the row has none. Strings are valid UTF-8
// (invalid bytes become U+FFFD) with control characters escaped.
void AppendJsonLine(const ExportRecord& record, std::string& out);

// `text` with every byte sequence that is not valid UTF-8 replaced by U+FFFD, one
// for each byte that cannot start or continue a character.
void AppendValidUtf8(std::string_view text, std::string& out);

// Called, when set, after an export's temporary file is whole and flushed and before
// it is renamed over the target, with the temporary's path. For tests that need the
// process to be at that moment; nothing sets it in the program.
using ExportCommitHook = void (*)(const std::string& temporary);
void SetExportCommitHook(ExportCommitHook hook);

struct ExportRequest {
    std::string path; // the file to write (replaced whole if it exists)
    ExportFormat format = ExportFormat::Csv;
    // The list rows to write, in this order; nullopt writes every row in list order.
    std::optional<std::vector<int>> rows;
    // CSV only: every column of a CSV list, in its order, then the verdict's columns.
    // Refused for a list that has no columns of its own.
    bool keepColumns = false;
};

// Why `request` cannot keep the list's columns ("" when it can, or does not ask to).
std::string KeepColumnsProblem(const RowStore& store, const ExportRequest& request);

struct ExportOutcome {
    bool written = false;
    int rows = 0;      // rows written
    std::string error; // why nothing was written: "<path>: <reason>"
};

// Writes the rows to a temporary file beside the target of `request.path` (see
// ResolveExportTarget), flushes it to disk and renames it over that target. On any failure (the
// folder, the disk, the list replaced during the export, `cancel` set) the temporary file is
// removed and nothing is left under the chosen name that was not there before. Any thread; the
// store's lock is taken once per chunk of rows.
ExportOutcome ExportRows(const RowStore& store, const ExportRequest& request,
                         const std::atomic<bool>* cancel = nullptr);

} // namespace tarnwick
