// The URL rows of the main list: a thread-safe store that every thread writes
// through the window operations, and that the list model reads on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick {

class RowStore {
public:
    // What changed since the last TakeChanges, for the model to catch up in one step.
    struct Changes {
        bool reset = false;    // rows were removed or inserted in the middle
        int rowCount = 0;      // rows in the store now
        int firstChanged = -1; // status range changed among the rows already shown
        int lastChanged = -1;
    };

    // Where a row came from in its list file: the number of its record there (from 1:
    // the line of a text list, the record of a CSV list, blank ones counted, as an editor
    // or a spreadsheet numbers them) and, for a CSV list only, the record's fields.
    struct RowOrigin {
        std::int32_t record = 0; // 0: the row came from no file
        const std::vector<std::string_view>* fields = nullptr;
    };

    // One row as a reader outside the store sees it (copied under the lock).
    struct RowCopy {
        std::int32_t number = 0; // what column 0 reads
        std::string url;
        std::string status;
        std::string failure;
        std::int64_t checkedAt = 0; // when its verdict was committed (Unix seconds); 0: never
        std::int32_t record = 0;    // RowOrigin::record
        std::string fields;         // the CSV record's fields, packed (UnpackFields); "" for none
        // The row repeats an earlier row's URL and takes that row's verdict.
        bool repeated = false;
    };

    // Rows taken for one lookup, with their URLs as they were when taken.
    struct Batch {
        std::uint64_t generation = 0; // of the list the rows belong to
        std::vector<int> rows;
        std::vector<std::string> urls;
    };

    // What one batch may hold.
    struct BatchLimits {
        int maxRows = 500;
        // The most that the URLs may cost together (0: no limit), each URL costing
        // cost(url), or its length without `cost`. A first URL over the limit is
        // taken alone.
        std::size_t maxCost = 0;
        std::size_t (*cost)(const std::string& url) = nullptr;
        // Rows that repeat an earlier row's URL are never taken: they follow it.
        // Only rows that show this status, or none yet, are taken ("" takes every row):
        // checking failed rows again also checks the rows a stopped run never reached.
        std::string onlyStatus;
    };

    // Called (outside the lock) whenever the store turns from unchanged to changed.
    void SetChangeCallback(std::function<void()> callback);

    int GetRowCount() const;
    void ClearRows();
    // Inserts at `row` (appends when row is past the end or negative); column 0
    // reads row + 1 as given, as the list keeps its number as text.
    void AddRow(int row, std::string url);
    void AddRow(int row, std::string url, const RowOrigin& origin);

    // The column names of a CSV list (its header record; none when it had no header).
    // Cleared with the rows.
    void SetSourceColumns(std::vector<std::string> names);
    std::vector<std::string> SourceColumns() const;
    // The most fields a CSV row or the header holds: the columns an export that keeps
    // them writes; 0 for a list whose rows carry no fields (a text list).
    int SourceWidth() const;
    std::string GetRowUrl(int row) const;
    void SetRowStatus(int row, std::string status);
    std::string GetRowStatus(int row) const;

    // Cell text for the view: 0 the number, 1 the URL, 2 the status; "" past the end.
    // At most its first `maxBytes` bytes are copied, so that the view never copies a
    // giant URL whole under the lock only to show its start.
    std::string CellText(int row, int column, std::size_t maxBytes = std::string::npos) const;

    Changes TakeChanges();

    // The list's generation: it changes whenever the rows are replaced (cleared, or a
    // row inserted before others), so that a verdict for rows taken earlier can tell
    // that its rows are gone.
    std::uint64_t Generation() const;

    // Takes rows from `nextRow` on within `limits`, advances `nextRow` past what it looked
    // at and marks each row taken `markStatus`, in one step. Takes nothing when the list
    // is no longer of `generation`. With `onlyStatus`, one call looks at a bounded number
    // of rows so the lock is never held for long: an empty batch then means "none here",
    // and the caller goes on while `nextRow` is short of the row count.
    Batch TakeBatch(std::uint64_t generation, int& nextRow, const BatchLimits& limits,
                    const std::string& markStatus);

    // Gives back rows taken but never looked up: those of `rows` that still show
    // `markStatus` show no status again, as rows no run has reached. Nothing once the
    // list is no longer of `generation`.
    void ReturnBatch(std::uint64_t generation, const std::vector<int>& rows,
                     const std::string& markStatus);

    // Rows whose status is `status` ("" counts the rows that show none): one lookup, as
    // the store keeps its counts while statuses change, so that the end of a run over a
    // million rows does not read them all again.
    int CountStatus(const std::string& status) const;
    // Sets `counts` to how many rows show each status ("" for none; statuses no row shows
    // are left out), copying no row. False, leaving `counts` alone, once the list is no
    // longer of `generation`.
    bool CountStatuses(std::uint64_t generation,
                       std::map<std::string, int, std::less<>>& counts) const;
    // Clears every row's status and failure reason.
    void ClearStatuses();

    // Sets the statuses of a batch's rows (statuses[i] for rows[i]) in one step, with the
    // reason why they failed when `failure` is set; false, changing nothing, when the list
    // is no longer of `generation`.
    // Rows that repeat a committed row's URL get its status too; `repeats`, if given,
    // receives how many for each row.
    bool CommitStatuses(std::uint64_t generation, const std::vector<int>& rows,
                        const std::vector<std::string>& statuses,
                        const std::shared_ptr<const std::string>& failure,
                        std::vector<int>* repeats = nullptr);

    // Marks rows that repeat an earlier row's URL (pairs of a row and the first row
    // with its URL): a run takes only the first, and the others follow its verdict, so
    // a URL is looked up and written to a result file once however often it is listed.
    void SetRepeatedRows(const std::vector<std::pair<int, int>>& rowAndFirst);

    // Why the row's check failed; "" when it did not fail.
    std::string GetRowFailure(int row) const;

    // Copies rows [first, first + count) (cut at the end) into `out`, reusing its
    // strings' room, in one short lock: a reader of a million rows takes them a chunk
    // at a time and never holds the lock for long. The rows of `indexes` instead of a
    // range in the second form (indexes past the end are left out). False, copying
    // nothing, once the list is no longer of `generation`.
    // The CSV fields are copied only `withFields`.
    bool CopyRows(std::uint64_t generation, int first, int count, std::vector<RowCopy>& out,
                  bool withFields = false) const;
    bool CopyRows(std::uint64_t generation, const int* indexes, std::size_t count,
                  std::vector<RowCopy>& out, bool withFields = false) const;

    // The fields of a RowCopy, appended to `out` as views into `packed`.
    static void UnpackFields(std::string_view packed, std::vector<std::string_view>& out);

private:
    // A freshly loaded list has no statuses, so the status lives on the heap
    // only once it is set: 48 bytes a row instead of 96, which a million-row
    // load feels in both time and memory. Failure reasons are shared by every
    // row of a failed batch, and only failed rows hold one.
    struct Verdict {
        std::string status;
        std::shared_ptr<const std::string> failure;
        std::int64_t checkedAt = 0; // set by CommitStatuses only
    };
    struct Row {
        std::string url;
        std::unique_ptr<Verdict> verdict; // null reads as ""
        std::int32_t number;
        std::int32_t leader = -1; // the first row with the same URL, or -1 for this one
        std::int32_t record = 0;
        std::int32_t fieldSlot = -1; // into m_fieldSlots; -1: no fields
    };
    // A row's packed fields: bytes of one chunk of m_fieldChunks.
    struct FieldSlot {
        std::uint32_t chunk = 0;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    std::int32_t StoreFieldsLocked(const std::vector<std::string_view>& fields);
    void SetStatusLocked(int row, std::string status, std::shared_ptr<const std::string> failure,
                         std::int64_t checkedAt = 0);
    void CopyRowLocked(const Row& row, RowCopy& out, bool withFields) const;
    // Moves one row's count from status `from` to `to` ("" is not counted: it is the rest).
    void RecountLocked(std::string_view from, std::string_view to);
    void MarkChangedLocked(bool& notify);
    void Notify(bool notify);

    mutable std::mutex m_mutex; // held only while copying in or out; never across a callback
    // A deque, so that appending never moves the rows already stored: with a
    // vector, growing a million-row list moved half a million rows under the
    // lock, and the UI thread waited for that.
    std::deque<Row> m_rows;
    std::uint64_t m_generation = 0;
    // How many rows show each status but "" (entries stay at 0 once used, so that the
    // iterators below stay valid until the counts are cleared), the sum of them, and the
    // entries the last change moved a row from and to: a batch moves every row between
    // the same two statuses, so most changes cost two string compares, not two lookups.
    using StatusCounts = std::map<std::string, int, std::less<>>;
    StatusCounts m_statusCounts;
    int m_rowsWithStatus = 0;
    StatusCounts::iterator m_lastFrom = m_statusCounts.end();
    StatusCounts::iterator m_lastTo = m_statusCounts.end();
    bool m_changed = false;
    bool m_reset = false;
    // Rows that repeat an earlier row's URL, by that earlier row: they are never taken,
    // and take its verdict with it.
    std::unordered_map<int, std::vector<int>> m_followers;
    // The CSV rows' fields, packed as a length (LEB128) and the bytes of each, in chunks
    // of about a MiB so that a growing list never moves the bytes already stored: a text
    // list keeps none of this, and a CSV list about its text once.
    std::vector<std::string> m_fieldChunks;
    std::deque<FieldSlot> m_fieldSlots;
    std::vector<std::string> m_sourceColumns;
    int m_sourceWidth = 0;
    int m_shownCount = 0; // rows the model knows of after the last TakeChanges
    int m_firstChanged = -1;
    int m_lastChanged = -1;
    std::function<void()> m_onChange;
};

} // namespace tarnwick
