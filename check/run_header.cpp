/*
 * Builds the text header of one run and keeps its file up to date. WriteStart claims a file name
 * and writes the first version; WriteEnd fills in the end time and counts and writes it again.
 * Both go through WriteLocked, which renders m_facts with RunHeaderText and replaces the whole
 * file. The claimed name in m_path links the two: while it is empty, WriteEnd updates the facts
 * but writes nothing and returns false.
 */
#include "check/run_header.h"

#include "check/result_export.h"
#include "check/result_files.h"
#include "core/app_state.h"
#include "platform/durable_file.h"
#include "platform/file.h"
#include "platform/local_time.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>

namespace tarnwick {

// The offset is reckoned from the local and the UTC broken-down times of the same
// instant, not with strftime's %z, which on Windows gives the zone's name ("Greenwich
// Standard Time") instead of "+0000".
std::string LocalTimeWithOffset(std::time_t when) {
    std::tm local{};
    std::tm utc{};
    if (!platform::LocalTime(when, local) || !platform::UtcTime(when, utc)) {
        return {};
    }
    // The two dates are at most a day apart, across a year's end at worst.
    const int days = local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1)
                                                  : local.tm_yday - utc.tm_yday;
    // Local 01:00 on 1 January against 23:00 UTC on 31 December gives days = 1 and (24 + 1 - 23) *
    // 60 = 120, printed as +0200. The year decides the sign there, because tm_yday drops back to
    // 0.
    const int minutes = (days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min;
    // The sign is printed on its own, so -210 minutes becomes "-0330"; dividing the signed value
    // would put a minus on both parts.
    const int magnitude = minutes < 0 ? -minutes : minutes;
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    const int more = std::snprintf(text + n, sizeof text - n, " %c%02d%02d",
                                   minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return more > 0 ? std::string(text, n + static_cast<std::size_t>(more)) : std::string();
}

bool IsRunHeaderFileName(std::string_view name) {
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!name.starts_with("run-") || !name.ends_with(".txt")) {
        return false;
    }
    // The prefix and suffix cannot overlap, so the name has at least 8 characters here and the
    // subtraction cannot wrap. "run-140307-2.txt" leaves "140307-2".
    const std::string_view stem = name.substr(4, name.size() - 8);
    const std::size_t dash = stem.find('-');
    const std::string_view time = stem.substr(0, dash);
    return time.size() == 6 && digits(time) &&
           (dash == std::string_view::npos || digits(stem.substr(dash + 1)));
}

std::string ElapsedText(std::chrono::seconds elapsed) {
    const long long total = std::max<long long>(0, elapsed.count());
    char text[64];
    if (total < 60) {
        std::snprintf(text, sizeof text, "%lld s", total);
    } else if (total < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", total / 60, total % 60);
    } else {
        // Whole minutes only, the seconds are dropped: 7530 s gives 2 h and 330 / 60 = 5, so "2 h
        // 05 min".
        std::snprintf(text, sizeof text, "%lld h %02lld min", total / 3600, total % 3600 / 60);
    }
    return text;
}

std::string RunHeaderText(const RunHeaderFacts& facts,
                          const std::vector<std::pair<std::string, int>>& verdictCounts) {
    std::string text = "list: " + (facts.listPath.empty() ? "standard input" : facts.listPath) +
                       "\nstarted: " + LocalTimeWithOffset(facts.started) + "\nended: " +
                       (facts.ended == 0 ? "not yet (running, or stopped before its end)"
                                         : LocalTimeWithOffset(facts.ended)) +
                       "\nrows: " + std::to_string(facts.rows) + "\napi: " + facts.api + "\n";
    // The count is set only by WriteEnd, so a header of a run still going leaves the line out
    // rather than show 0.
    if (facts.ended != 0) {
        text += "checked in this run: " + std::to_string(facts.checked) + "\n";
    }
    for (const auto& [verdict, count] : verdictCounts) {
        text += "rows " + verdict + ": " + std::to_string(count) + "\n";
    }
    return text;
}

// m_started is a separate constant copy, so Started() needs no lock while m_facts changes under
// m_mutex.
RunHeaderFile::RunHeaderFile(std::string folder, RunHeaderFacts facts)
    : m_started(facts.started), m_folder(std::move(folder)), m_facts(std::move(facts)) {}

std::string RunHeaderFile::Path() const {
    std::lock_guard lock(m_mutex);
    return m_path;
}

bool RunHeaderFile::WriteStart() {
    std::lock_guard lock(m_mutex);
    if (m_folder.empty()) {
        return false;
    }
    std::tm local{};
    const std::time_t started = m_facts.started;
    if (!platform::LocalTime(started, local)) {
        return false;
    }
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H%M%S", &local);
    // A second run in the same second takes the next free name.
    for (int n = 1; n < 100 && m_path.empty(); ++n) {
        const std::string path =
            m_folder + "run-" + stamp + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".txt";
        // Creating the file claims the name on disk, so two processes starting in the same second
        // cannot both take it. The file stays empty until WriteLocked replaces it.
        if (platform::File::Open(path, platform::OpenMode::CreateNew).IsOpen()) {
            m_path = path;
        } else if (errno != EEXIST) {
            // Only a name already in use is worth another number; any other error ends the search.
            return false;
        }
    }
    return !m_path.empty() && WriteLocked({});
}

void RunHeaderFile::WriteStartOnce() {
    // exchange returns the old value, so one caller alone sees false. A failed write is not tried
    // again.
    if (!m_startClaimed.exchange(true)) {
        WriteStart();
    }
}

bool RunHeaderFile::WriteEnd(AppState& state, int checked, std::time_t ended) {
    // A threat counts under its status, every other row under its verdict's name, as the
    // export reads it.
    std::map<std::string, int, std::less<>> statuses;
    RowStore& rows = state.Rows();
    rows.CountStatuses(rows.Generation(), statuses);
    int total = 0; // the rows counted, in the same step as their counts
    std::map<std::string, int> counts;
    for (const auto& [status, count] : statuses) {
        total += count;
        const std::string_view verdict = ExportVerdictOf(status);
        // Several statuses can share one verdict, hence the addition; threats keep their own
        // status as the key.
        counts[std::string(verdict == kExportThreat ? std::string_view(status) : verdict)] += count;
    }
    // Taken only after the rows are counted, so Path() does not wait for the count.
    std::lock_guard lock(m_mutex);
    m_facts.ended = ended;
    m_facts.rows = total;
    m_facts.checked = checked;
    return !m_path.empty() && WriteLocked({counts.begin(), counts.end()});
}

// The caller holds m_mutex, since both m_path and m_facts are read here.
bool RunHeaderFile::WriteLocked(const std::vector<std::pair<std::string, int>>& counts) {
    const std::string text = RunHeaderText(m_facts, counts);
    // Whole or not at all: written to a temporary beside it, flushed and renamed.
    return platform::WriteFileDurably(m_path, text).empty();
}

} // namespace tarnwick
