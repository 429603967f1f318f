/*
 * Holds the URL rows, their verdicts and their packed source fields behind one mutex. Workers take
 * rows with TakeBatch and hand them back through CommitStatuses or ReturnBatch; the generation
 * they carry makes the store refuse them once rows have moved or been replaced. The view is told
 * once through the callback, calls TakeChanges to learn what to redraw, and copies the rows it
 * needs with CopyRows. Functions ending in Locked expect the mutex to be held, while Notify takes
 * it itself and so runs after it is released.
 */
#include "core/row_store.h"

#include <algorithm>
#include <ctime>

namespace tarnwick {

// A Notify under way on another thread may still run the old callback after this returns, since it
// works on a copy. An owner that clears the callback before going away must first end the threads
// that change rows.
void RowStore::SetChangeCallback(std::function<void()> callback) {
    std::lock_guard lock(m_mutex);
    m_onChange = std::move(callback);
}

int RowStore::GetRowCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_rows.size());
}

void RowStore::ClearRows() {
    bool notify = false;
    {
        std::lock_guard lock(m_mutex);
        // Swapping with an empty container gives the memory back, which clear() need not do.
        std::deque<Row>().swap(m_rows);
        m_followers.clear();
        m_statusCounts.clear();
        m_rowsWithStatus = 0;
        // The remembered iterators pointed into the map just cleared and must not be used again.
        m_lastFrom = m_lastTo = m_statusCounts.end();
        std::vector<std::string>().swap(m_fieldChunks);
        std::deque<FieldSlot>().swap(m_fieldSlots);
        m_sourceColumns.clear();
        m_sourceWidth = 0;
        // From here on, batches and row copies asked for under the old list are refused.
        ++m_generation;
        m_reset = true;
        MarkChangedLocked(notify);
    }
    Notify(notify);
}

void RowStore::AddRow(int row, std::string url) {
    AddRow(row, std::move(url), RowOrigin{});
}

// An index outside the list, such as -1 or the row count, appends; an index inside it inserts.
// Appending keeps the generation, because no row moves and batches already taken stay valid. The
// number comes from `row` as passed and is not adjusted when later inserts move the row.
void RowStore::AddRow(int row, std::string url, const RowOrigin& origin) {
    bool notify = false;
    {
        std::lock_guard lock(m_mutex);
        const int count = static_cast<int>(m_rows.size());
        Row entry{std::move(url), nullptr, row + 1};
        entry.record = origin.record;
        if (origin.fields != nullptr) {
            entry.fieldSlot = StoreFieldsLocked(*origin.fields);
        }
        if (row < 0 || row >= count) {
            m_rows.push_back(std::move(entry));
        } else {
            m_rows.insert(m_rows.begin() + row, std::move(entry));
            ++m_generation; // rows after it moved: their batches must not be judged
            // and the repeats no longer point at their first rows: each row stands alone.
            if (!m_followers.empty()) {
                m_followers.clear();
                for (Row& r : m_rows) {
                    r.leader = -1;
                }
            }
            // The view already holds rows from this place on and they have all shifted, so a range
            // of changed rows could not describe it. An insert past the shown part needs only the
            // new row count.
            if (row < m_shownCount) {
                m_reset = true;
            }
        }
        MarkChangedLocked(notify);
    }
    Notify(notify);
}

// Packs the fields into one string, each after its length in groups of 7 bits, lowest first, with
// the high bit set while more follow. A length of 300 is 2 * 128 + 44, so it becomes the bytes
// 0xAC 0x02. The result is the slot index that the row keeps instead of a vector of strings.
std::int32_t RowStore::StoreFieldsLocked(const std::vector<std::string_view>& fields) {
    constexpr std::size_t kChunkBytes = 1u << 20;
    std::string packed;
    for (const std::string_view field : fields) {
        std::size_t length = field.size();
        // A do loop, so that an empty field still writes its one zero byte and keeps its place
        // among the columns.
        do {
            const auto low = static_cast<unsigned char>(length & 0x7F);
            length >>= 7;
            packed += static_cast<char>(length != 0 ? (low | 0x80) : low);
        } while (length != 0);
        packed += field;
    }
    // A chunk is filled only up to its reserved capacity, so appending never reallocates and
    // copies it. A row that packs to more than 1 MiB gets a chunk of its own size.
    if (m_fieldChunks.empty() ||
        m_fieldChunks.back().size() + packed.size() > m_fieldChunks.back().capacity()) {
        m_fieldChunks.emplace_back().reserve(std::max(kChunkBytes, packed.size()));
    }
    std::string& chunk = m_fieldChunks.back();
    // The slot takes the chunk's size as its offset, so it must be recorded before the append
    // below.
    m_fieldSlots.push_back({static_cast<std::uint32_t>(m_fieldChunks.size() - 1),
                            static_cast<std::uint32_t>(chunk.size()),
                            static_cast<std::uint32_t>(packed.size())});
    chunk += packed;
    m_sourceWidth = std::max(m_sourceWidth, static_cast<int>(fields.size()));
    return static_cast<std::int32_t>(m_fieldSlots.size() - 1);
}

// Reverses StoreFieldsLocked: 0xAC 0x02 gives 44 + (2 << 7) = 300. The views point into `packed`,
// which must outlive them, and are added to whatever `out` already holds.
void RowStore::UnpackFields(std::string_view packed, std::vector<std::string_view>& out) {
    std::size_t pos = 0;
    while (pos < packed.size()) {
        std::size_t length = 0;
        for (int shift = 0; pos < packed.size(); shift += 7) {
            const auto byte = static_cast<unsigned char>(packed[pos++]);
            length |= static_cast<std::size_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                break;
            }
        }
        // A length that runs past the end is cut to what is left, so substr stays in range.
        length = std::min(length, packed.size() - pos);
        out.push_back(packed.substr(pos, length));
        pos += length;
    }
}

void RowStore::SetSourceColumns(std::vector<std::string> names) {
    std::lock_guard lock(m_mutex);
    // The width is the larger of the header and the widest row, so a row with more fields than
    // there are names still has all its columns counted.
    m_sourceWidth = std::max(m_sourceWidth, static_cast<int>(names.size()));
    m_sourceColumns = std::move(names);
}

std::vector<std::string> RowStore::SourceColumns() const {
    std::lock_guard lock(m_mutex);
    return m_sourceColumns;
}

int RowStore::SourceWidth() const {
    std::lock_guard lock(m_mutex);
    return m_sourceWidth;
}

std::string RowStore::GetRowUrl(int row) const {
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return {};
    }
    return m_rows[row].url;
}

std::string RowStore::GetRowStatus(int row) const {
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return {};
    }
    const Row& r = m_rows[row];
    return r.verdict ? r.verdict->status : std::string();
}

std::string RowStore::GetRowFailure(int row) const {
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return {};
    }
    const Row& r = m_rows[row];
    return r.verdict && r.verdict->failure ? *r.verdict->failure : std::string();
}

void RowStore::SetRowStatus(int row, std::string status) {
    bool notify = false;
    {
        std::lock_guard lock(m_mutex);
        if (row < 0 || row >= static_cast<int>(m_rows.size())) {
            return;
        }
        SetStatusLocked(row, std::move(status), nullptr);
        MarkChangedLocked(notify);
    }
    Notify(notify);
}

// Every status change goes through here or ClearStatuses, which keeps the counts true. The caller
// has checked `row`.
void RowStore::SetStatusLocked(int row, std::string status,
                               std::shared_ptr<const std::string> failure, std::int64_t checkedAt) {
    Row& r = m_rows[row];
    // Must come before the assignment: it reads the old status in place, and the new one before it
    // is moved away.
    RecountLocked(r.verdict ? std::string_view(r.verdict->status) : std::string_view(), status);
    if (r.verdict) {
        r.verdict->status = std::move(status);
        r.verdict->failure = std::move(failure);
        r.verdict->checkedAt = checkedAt;
    } else {
        r.verdict =
            std::make_unique<Verdict>(Verdict{std::move(status), std::move(failure), checkedAt});
    }
    // Rows the view has not seen yet reach it through the row count. For shown rows one range is
    // widened: changes to rows 7 and 3 give 3 to 7, with the rows between redrawn too.
    if (row < m_shownCount) {
        m_firstChanged = m_firstChanged < 0 ? row : std::min(m_firstChanged, row);
        m_lastChanged = std::max(m_lastChanged, row);
    }
}

// Moves one row from one status count to another. A batch mostly repeats the same pair, so the
// last entry found on each side is remembered and the lookup skipped. An entry that falls to zero
// stays in the map, which keeps those iterators valid. Rows without a status have no entry; their
// number is the row count less m_rowsWithStatus.
void RowStore::RecountLocked(std::string_view from, std::string_view to) {
    if (from == to) {
        return;
    }
    if (!from.empty()) {
        if (m_lastFrom == m_statusCounts.end() || m_lastFrom->first != from) {
            m_lastFrom = m_statusCounts.find(from);
        }
        // Every status a row shows was counted when the row took it.
        if (m_lastFrom != m_statusCounts.end()) {
            --m_lastFrom->second;
            --m_rowsWithStatus;
        }
    }
    if (!to.empty()) {
        if (m_lastTo == m_statusCounts.end() || m_lastTo->first != to) {
            m_lastTo = m_statusCounts.try_emplace(std::string(to), 0).first;
        }
        ++m_lastTo->second;
        ++m_rowsWithStatus;
    }
}

std::uint64_t RowStore::Generation() const {
    std::lock_guard lock(m_mutex);
    return m_generation;
}

// Takes rows from `nextRow` on, marks them and moves `nextRow` past all it looked at, the skipped
// ones included. A stale generation gives an empty batch and leaves `nextRow` alone. With
// onlyStatus set, an empty batch need not mean the end: of 40,000 rows one call looks at 16,384 at
// most, so the caller must go on until `nextRow` reaches the row count.
RowStore::Batch RowStore::TakeBatch(std::uint64_t generation, int& nextRow,
                                    const BatchLimits& limits, const std::string& markStatus) {
    // Rows looked at in one call when only some rows are taken.
    constexpr int kScanLimit = 16384;
    Batch batch;
    batch.generation = generation;
    bool notify = false;
    {
        std::lock_guard lock(m_mutex);
        const int count = static_cast<int>(m_rows.size());
        if (generation != m_generation || nextRow < 0 || limits.maxRows <= 0) {
            return batch;
        }
        const int scanEnd =
            limits.onlyStatus.empty() ? count : std::min(count, nextRow + kScanLimit);
        // Room for the whole batch at once: no vector grows while the lock is held.
        const auto room =
            static_cast<std::size_t>(std::max(0, std::min(limits.maxRows, scanEnd - nextRow)));
        batch.rows.reserve(room);
        batch.urls.reserve(room);
        std::size_t spent = 0;
        int row = nextRow;
        for (; row < scanEnd && static_cast<int>(batch.rows.size()) < limits.maxRows; ++row) {
            const Row& r = m_rows[row];
            // A repeated row is never handed out; CommitStatuses gives it the verdict of its first
            // row.
            if (r.leader >= 0) {
                continue;
            }
            // Rows with no status pass this test as well, so a recheck also takes those that were
            // never judged.
            if (!limits.onlyStatus.empty() && r.verdict && !r.verdict->status.empty() &&
                r.verdict->status != limits.onlyStatus) {
                continue;
            }
            if (limits.maxCost > 0) {
                // limits.cost is called with the mutex held and must not call back into the store.
                const std::size_t cost = limits.cost ? limits.cost(r.url) : r.url.size();
                // The first row is taken whatever it costs, or a single dear row would block the
                // run for good. With maxCost 100 and costs 60, 30 and 20, the third would make
                // 110, so it is left to open the next batch.
                if (!batch.rows.empty() && spent + cost > limits.maxCost) {
                    break;
                }
                spent += cost;
            }
            batch.rows.push_back(row);
            batch.urls.push_back(r.url);
            SetStatusLocked(row, markStatus, nullptr);
        }
        nextRow = row;
        if (!batch.rows.empty()) {
            MarkChangedLocked(notify);
        }
    }
    Notify(notify);
    return batch;
}

// Empties only rows that still show the mark, so a verdict that arrived in the meantime survives.
// The caller's cursor is not moved back; a later pass finds these rows by their empty status.
void RowStore::ReturnBatch(std::uint64_t generation, const std::vector<int>& rows,
                           const std::string& markStatus) {
    bool notify = false;
    {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation) {
            return;
        }
        const int count = static_cast<int>(m_rows.size());
        for (const int row : rows) {
            if (row >= 0 && row < count && m_rows[row].verdict &&
                m_rows[row].verdict->status == markStatus) {
                SetStatusLocked(row, std::string(), nullptr);
            }
        }
        MarkChangedLocked(notify);
    }
    Notify(notify);
}

int RowStore::CountStatus(const std::string& status) const {
    std::lock_guard lock(m_mutex);
    if (status.empty()) {
        // With 10 rows of which 7 show a status, the answer is 3.
        return static_cast<int>(m_rows.size()) - m_rowsWithStatus;
    }
    const auto found = m_statusCounts.find(status);
    return found != m_statusCounts.end() ? found->second : 0;
}

bool RowStore::CountStatuses(std::uint64_t generation,
                             std::map<std::string, int, std::less<>>& counts) const {
    std::lock_guard lock(m_mutex);
    if (generation != m_generation) {
        return false;
    }
    counts.clear();
    for (const auto& [status, count] : m_statusCounts) {
        // Skips the zero entries that RecountLocked leaves behind.
        if (count > 0) {
            counts.emplace(status, count);
        }
    }
    if (const int none = static_cast<int>(m_rows.size()) - m_rowsWithStatus; none > 0) {
        counts.emplace("", none);
    }
    return true;
}

void RowStore::ClearStatuses() {
    bool notify = false;
    {
        std::lock_guard lock(m_mutex);
        // A verdict's room is kept (its status emptied), so that the next run's workers
        // do not allocate one a row again while they hold the lock.
        for (Row& r : m_rows) {
            if (r.verdict) {
                r.verdict->status.clear();
                r.verdict->failure.reset();
                r.verdict->checkedAt = 0;
            }
        }
        m_statusCounts.clear();
        m_rowsWithStatus = 0;
        m_lastFrom = m_lastTo = m_statusCounts.end();
        // The rows themselves stay, so the shown part is reported as changed and not as a new
        // list; the generation stays too.
        if (m_shownCount > 0) {
            m_firstChanged = 0;
            m_lastChanged = m_shownCount - 1;
        }
        MarkChangedLocked(notify);
    }
    Notify(notify);
}

// Writes the whole batch or, under a stale generation, nothing and returns false. All its rows
// share one check time and one failure text. If row 4 has the repeats 9 and 12, all three get the
// verdict and the entry for row 4 in `repeats` is 2, so the caller can count the rows it never
// took.
bool RowStore::CommitStatuses(std::uint64_t generation, const std::vector<int>& rows,
                              const std::vector<std::string>& statuses,
                              const std::shared_ptr<const std::string>& failure,
                              std::vector<int>* repeats) {
    bool notify = false;
    {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation) {
            return false;
        }
        if (repeats != nullptr) {
            repeats->assign(rows.size(), 0);
        }
        const int count = static_cast<int>(m_rows.size());
        const std::int64_t now = std::time(nullptr);
        for (size_t i = 0; i < rows.size() && i < statuses.size(); ++i) {
            if (rows[i] >= 0 && rows[i] < count) {
                SetStatusLocked(rows[i], statuses[i], failure, now);
                if (const auto found = m_followers.find(rows[i]); found != m_followers.end()) {
                    for (const int follower : found->second) {
                        SetStatusLocked(follower, statuses[i], failure, now);
                    }
                    if (repeats != nullptr) {
                        (*repeats)[i] = static_cast<int>(found->second.size());
                    }
                }
            }
        }
        MarkChangedLocked(notify);
    }
    Notify(notify);
    return true;
}

void RowStore::SetRepeatedRows(const std::vector<std::pair<int, int>>& rowAndFirst) {
    std::lock_guard lock(m_mutex);
    const int count = static_cast<int>(m_rows.size());
    for (const auto& [row, first] : rowAndFirst) {
        // A first row must come earlier in the list and not be a repeat itself, because
        // CommitStatuses follows only one step. After the pair (5, 2), the pair (7, 5) is ignored
        // and row 7 is checked by itself.
        if (row > first && first >= 0 && row < count && m_rows[first].leader < 0) {
            m_rows[row].leader = first;
            m_followers[first].push_back(row);
        }
    }
}

// `out` may still hold another row from an earlier call, so each member is set or cleared.
// Assigning into its strings lets them reuse their room. The fields stay packed; UnpackFields
// splits them.
void RowStore::CopyRowLocked(const Row& row, RowCopy& out, bool withFields) const {
    out.number = row.number;
    out.record = row.record;
    out.url.assign(row.url);
    out.repeated = row.leader >= 0;
    if (withFields && row.fieldSlot >= 0) {
        const FieldSlot& slot = m_fieldSlots[static_cast<std::size_t>(row.fieldSlot)];
        out.fields.assign(m_fieldChunks[slot.chunk], slot.offset, slot.length);
    } else {
        out.fields.clear();
    }
    if (row.verdict) {
        out.status.assign(row.verdict->status);
        if (row.verdict->failure) {
            out.failure.assign(*row.verdict->failure);
        } else {
            out.failure.clear();
        }
        out.checkedAt = row.verdict->checkedAt;
    } else {
        out.status.clear();
        out.failure.clear();
        out.checkedAt = 0;
    }
}

namespace {

// Rows asked for by a view of a list that has since been replaced are not copied:
// `out` is emptied, so that no row of the new list shows under the old one's numbers.
bool StaleList(std::uint64_t asked, std::uint64_t current, std::vector<RowStore::RowCopy>& out) {
    if (asked != current) {
        out.clear();
        return true;
    }
    return false;
}

} // namespace

bool RowStore::CopyRows(std::uint64_t generation, int first, int count, std::vector<RowCopy>& out,
                        bool withFields) const {
    std::lock_guard lock(m_mutex);
    if (StaleList(generation, m_generation, out)) {
        return false;
    }
    const int size = static_cast<int>(m_rows.size());
    const int begin = std::clamp(first, 0, size);
    // Compares `count` with the rows left, so a huge count cannot overflow a sum: with 10 rows,
    // first 8 and count 5, min(2, 5) + 8 = 10 gives two rows.
    const int end = count > 0 ? std::min(size - begin, count) + begin : begin;
    out.resize(static_cast<std::size_t>(end - begin));
    for (int row = begin; row < end; ++row) {
        CopyRowLocked(m_rows[row], out[static_cast<std::size_t>(row - begin)], withFields);
    }
    return true;
}

bool RowStore::CopyRows(std::uint64_t generation, const int* indexes, std::size_t count,
                        std::vector<RowCopy>& out, bool withFields) const {
    std::lock_guard lock(m_mutex);
    if (StaleList(generation, m_generation, out)) {
        return false;
    }
    const int size = static_cast<int>(m_rows.size());
    // Sized for all indexes first and trimmed at the end. Indexes outside the list are dropped, so
    // a result's place in `out` need not match its place in `indexes`.
    out.resize(count);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (indexes[i] >= 0 && indexes[i] < size) {
            CopyRowLocked(m_rows[indexes[i]], out[copied++], withFields);
        }
    }
    out.resize(copied);
    return true;
}

std::string RowStore::CellText(int row, int column, std::size_t maxBytes) const {
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return {};
    }
    const Row& r = m_rows[row];
    switch (column) {
    case 0:
        return std::to_string(r.number);
    case 1:
        return r.url.substr(0, maxBytes);
    case 2:
        return r.verdict ? r.verdict->status.substr(0, maxBytes) : std::string();
    default:
        return {};
    }
}

// Hands over what has changed and starts afresh: the rows counted now become the shown part, and
// the next change will notify again. If 100 rows were shown, rows 20 and 35 changed and 50 were
// appended, it returns a count of 150 and the range 20 to 35.
RowStore::Changes RowStore::TakeChanges() {
    std::lock_guard lock(m_mutex);
    Changes changes;
    changes.reset = m_reset;
    changes.rowCount = static_cast<int>(m_rows.size());
    if (!m_reset) {
        changes.firstChanged = m_firstChanged;
        changes.lastChanged = std::min(m_lastChanged, changes.rowCount - 1);
    }
    m_shownCount = changes.rowCount;
    m_reset = false;
    m_changed = false;
    m_firstChanged = m_lastChanged = -1;
    return changes;
}

void RowStore::MarkChangedLocked(bool& notify) {
    // True just for the first change since TakeChanges, so a thousand commits between two
    // refreshes cause one callback.
    notify = !m_changed;
    m_changed = true;
}

// Copies the callback under the mutex and calls it after release, so it may use the store and may
// be replaced while it runs.
void RowStore::Notify(bool notify) {
    if (!notify) {
        return;
    }
    std::function<void()> callback;
    {
        std::lock_guard lock(m_mutex);
        callback = m_onChange;
    }
    if (callback) {
        callback();
    }
}

} // namespace tarnwick
