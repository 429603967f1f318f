// Hash-list benchmark: five Rice-coded lists of 1,000,000 random 4-byte prefixes (less
// the few repeats), the size of Google's threat lists, taken through what a first
// update does with each: reading the JSON answer (Base64 and Rice decoding), applying
// it as a full list with its checksum verified, and storing it in a cache folder
// (written, flushed and renamed). Prints the median of 5 runs with min and max for
// each step and for all five lists together (target: at most 2 s), the memory per
// prefix, and the load average, since the machine may be shared.
#include "codec/base64_coder.h"
#include "hashlist/hash_list_answer.h"
#include "hashlist/list_store_file.h"
#include "hashlist/list_update.h"
#include "hashlist/rice_decoder.h"
#include "hashlist/threat_lists.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarnwick::hashlist {
namespace {

using Clock = std::chrono::steady_clock;

// Draws per list, not the final length: among 1,000,000 random 32-bit values about 1e12 / (2 *
// 2^32), or 116, are expected to be repeats, and Run drops them.
constexpr std::size_t kPrefixes = 1'000'000;
constexpr int kRuns = 5;
constexpr double kTargetSeconds = 2.0;
// About log2(2^32 / one million): the parameter that keeps the unary parts short.
constexpr int kRiceParameter = 12;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Spread {
    double median, min, max;
};

// Takes its own copy because it sorts, which leaves the caller's run order alone. The values must
// not be empty. With five runs the median is index 5 / 2 = 2; an even count would give the upper
// of the two middle values.
Spread Summary(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string Base64(const std::string& bytes) {
    CBase64Coder coder;
    // The size has to fit a signed 32-bit integer. A list stays far below that: 13 bits or more a
    // value, plus unary bits that total at most 2^32 / 2^12 = 1,048,576, come to under 2 MB.
    return coder.Encode(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

// The batchGet answer that delivers `prefixes` as a full list.
std::string FullListAnswer(std::string_view name, const std::vector<std::uint32_t>& prefixes) {
    const RiceEncoded rice = *EncodeRiceValues(prefixes, kRiceParameter);
    // Taken from the same prefixes that were encoded, so the check in the apply step compares the
    // decoded list with its source. Both this and the encoding are dereferenced unchecked and rely
    // on Run passing sorted, distinct values.
    const std::string checksum = PrefixSet::FromSorted(prefixes)->Checksum();
    // The JSON is joined by hand and the name goes in unescaped, so it must not hold quotes or
    // backslashes.
    return R"({"hashLists":[{"name":")" + std::string(name) + R"(","version":"AQ==",)" +
           R"("additionsFourBytes":{"firstValue":)" + std::to_string(rice.firstValue) +
           R"(,"riceParameter":)" + std::to_string(rice.riceParameter) + R"(,"entriesCount":)" +
           std::to_string(rice.entriesCount) + R"(,"encodedData":")" + Base64(rice.encodedData) +
           R"("},"minimumWaitDuration":"1800s","sha256Checksum":")" + Base64(checksum) + R"("}]})";
}

int Run() {
    // The fixed seed gives the same lists on every start, which keeps figures comparable. One
    // generator serves all lists, so their contents differ.
    std::mt19937 random(5);
    std::vector<std::string> answers;
    std::size_t encodedBytes = 0;
    for (const ThreatList& list : kThreatLists) {
        std::vector<std::uint32_t> prefixes(kPrefixes);
        for (std::uint32_t& prefix : prefixes) {
            prefix = static_cast<std::uint32_t>(random());
        }
        std::sort(prefixes.begin(), prefixes.end());
        // std::unique removes only neighbouring repeats, so the sort has to come first.
        prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
        answers.push_back(FullListAnswer(list.name, prefixes));
        encodedBytes += answers.back().size();
    }

    // A writable array, because mkdtemp replaces the X characters in place.
    char folderTemplate[] = "/tmp/tarnwick-hashlist-bench-XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = folderTemplate;

    std::printf("hashlist bench: %zu lists of %zu prefixes, Rice parameter %d, %zu bytes of "
                "JSON answers\nload average before: %s\n\n",
                kThreatLists.size(), kPrefixes, kRiceParameter, encodedBytes,
                LoadAverage().c_str());

    std::vector<double> parse, apply, store, total;
    double bytesPerPrefix = 0;
    for (int run = 0; run < kRuns; ++run) {
        // Summed over the lists and reset for each run, so one run adds one figure per step.
        Clock::duration parseTime{}, applyTime{}, storeTime{};
        for (const std::string& answer : answers) {
            const Clock::time_point start = Clock::now();
            HashListsParse parsed = ParseBatchGetJson(answer);
            const Clock::time_point parsedAt = Clock::now();
            // Exactly one list is expected, since lists[0] is used below without another check.
            if (!parsed.ok() || parsed.lists.size() != 1) {
                std::fprintf(stderr, "answer refused: %s\n", parsed.error.c_str());
                return 1;
            }
            // Starting from an empty set makes each run a first update, whatever earlier runs
            // stored.
            UpdateResult updated = ApplyUpdate(PrefixSet(), parsed.lists[0].update);
            const Clock::time_point appliedAt = Clock::now();
            if (!updated.ok()) {
                std::fprintf(stderr, "update refused: %s\n",
                             std::string(DescribeUpdateError(updated.error)).c_str());
                return 1;
            }
            // The list is moved, not copied, so from here on its size and memory must be read from
            // `stored`.
            StoredList stored{parsed.lists[0].name, parsed.lists[0].update.version,
                              std::move(updated.list), std::chrono::system_clock::now()};
            if (!SaveList(folder, stored)) {
                std::fprintf(stderr, "saving %s failed\n", stored.name.c_str());
                return 1;
            }
            const Clock::time_point storedAt = Clock::now();
            parseTime += parsedAt - start;
            applyTime += appliedAt - parsedAt;
            storeTime += storedAt - appliedAt;
            // Overwritten each time, so the printed figure is that of the last list in the last
            // run.
            bytesPerPrefix = static_cast<double>(stored.prefixes.MemoryBytes()) /
                             static_cast<double>(stored.prefixes.size());
        }
        parse.push_back(Seconds(parseTime));
        apply.push_back(Seconds(applyTime));
        store.push_back(Seconds(storeTime));
        // Added up within the run, so the median total need not equal the sum of the three step
        // medians.
        total.push_back(Seconds(parseTime + applyTime + storeTime));
    }
    for (const ThreatList& list : kThreatLists) {
        // The files go first because rmdir removes only an empty folder.
        std::remove(ListFilePath(folder, list.name).c_str());
    }
    ::rmdir(folder.c_str());

    auto line = [](const char* what, const std::vector<double>& values) {
        const Spread s = Summary(values);
        std::printf("%-44s %7.3f s (%.3f-%.3f)\n", what, s.median, s.min, s.max);
    };
    std::printf("all five lists, median (min-max) of %d runs:\n", kRuns);
    line("read answer (JSON, Base64, Rice decode)", parse);
    line("apply full list and verify checksum", apply);
    line("store to file (write, fsync, rename)", store);
    line("total", total);
    std::printf("memory: %.2f bytes a prefix in the prefix set\n", bytesPerPrefix);
    std::printf("load average after: %s\n", LoadAverage().c_str());
    const double median = Summary(total).median;
    // A missed target changes only this word; the exit status stays 0, and 1 is kept for a step
    // that failed.
    std::printf("total <= %.1f s: %s\n", kTargetSeconds,
                median <= kTargetSeconds ? "met" : "MISSED");
    return 0;
}

} // namespace
} // namespace tarnwick::hashlist

int main() {
    return tarnwick::hashlist::Run();
}
