// Judging a batch from the Safe Browsing answer: each row gets "good", the
// reported threat types, "Unknown Threat" or "check failed".
#pragma once

#include "check/result_files.h"
#include "core/row_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

class AppState;

inline constexpr char kVerdictGood[] = "good";
inline constexpr char kVerdictUnknownThreat[] = "Unknown Threat";
inline constexpr char kVerdictCheckFailed[] = "check failed";
inline constexpr char kVerdictChecking[] = "checking...";
// A row whose text reads as no URL with a host ("not a url.", "mailto:x@y.z"): it is
// never sent, is neither good nor red nor failed, and has its own result file.
inline constexpr char kVerdictNotAUrl[] = "not a URL";
inline constexpr char kInvalidAnswer[] = "not a valid lookup answer";
// Followed by the entry's URL, cut to kMaxNamedUrlBytes.
inline constexpr char kUnaskedUrl[] = "answer lists a URL that was not asked: ";
inline constexpr std::size_t kMaxNamedUrlBytes = 200;

// The entries of a well-formed lookup answer, in the order the answer gives them.
class LookupMatches {
public:
    struct Entry {
        std::string url;                // as the answer spells it
        std::vector<std::string> types; // each once, never empty
    };

    // A v4 threatMatches:find answer: a JSON object whose only member is an optional
    // "matches", an array of objects each with an object "threat" holding a string "url".
    // No object may name a member twice. Anything else (not JSON, cut short, an error
    // object, another top-level member such as "data", a v5 shape) gives nullopt: such an
    // answer judges nothing.
    static std::optional<LookupMatches> Parse(const std::string& answer);

    // A v5 urls:search answer: a JSON object whose only members are an optional
    // "threats" (an array of objects, each with a string "url" and an optional array
    // "threatTypes") and an optional "cacheDuration". Anything else gives nullopt.
    static std::optional<LookupMatches> ParseV5(const std::string& answer);

    const std::vector<Entry>& Entries() const { return m_entries; }

private:
    LookupMatches() = default;
    void Add(std::string url, std::vector<std::string> types);
    std::vector<Entry> m_entries;
};

// The status a row shows for one reported threat type: the type trimmed of blanks, or
// "Unknown Threat" when it is empty or reads like one of the program's own statuses
// ("good", "check failed", "checking...", "not a URL", in any case), which would hide
// the threat.
std::string ThreatStatus(std::string_view type);

// The verdicts of a batch's URLs, in order, and how many were threats. A URL with
// several threat types has one status that names them all (joined by ", "), and a
// result line in each type's file. `failure` is set, and nothing else, when the answer
// names a URL that no row of the batch was asked as: then the batch judges nothing.
// A mode that judges rows one by one may also fail a single row (status "check
// failed", its reason in `notes`), hold one back (status ""), or add a note to a
// verdict (shown beside it).
struct BatchVerdicts {
    std::vector<std::string> statuses;
    // The verdicts whose files get the URL; an empty list puts it in its status's own
    // file (the common "good" row, which so costs no allocation).
    std::vector<std::vector<std::string>> files;
    std::vector<std::string> notes; // per row when not empty
    int red = 0;
    std::string failure;
};

// Gives each sent URL the types of every entry that names it: as sent, without regard
// to ASCII letter case, or by its canonical form or one of its expressions (with or
// without a scheme; there the host's case is ignored, the path's is not), since an
// answer may list an expression of a URL in its place. An entry that names none of
// them fails the batch. `hosts`, when given, holds each URL's canonical host.
// The canonical hosts of a batch's URLs, in the batch's order, packed in one buffer:
// read once as the rows are taken, so that judging the answer need not read every URL
// again to see which ones its entries could name.
class UrlHosts {
public:
    void Add(std::string_view host);
    std::size_t size() const { return m_ends.size(); }
    std::string_view operator[](std::size_t i) const;

private:
    std::string m_text;
    std::vector<std::size_t> m_ends;
};

BatchVerdicts JudgeUrls(const LookupMatches& matches, const std::vector<std::string>& urls,
                        const UrlHosts* hosts = nullptr);

// Takes the rows whose URL reads as no URL with a host (IsUrlWithHost) out of `batch`
// and returns them as a batch of their own (of the same generation; empty when every
// URL is one), with `verdicts` giving each "not a URL" and its result file. Such a row
// is never sent: whatever the lookup said of it would be a verdict on junk.
// `hosts`, when given, receives the canonical host of each URL left in `batch`.
RowStore::Batch TakeRowsNamingNoUrl(RowStore::Batch& batch, BatchVerdicts& verdicts,
                                    UrlHosts* hosts = nullptr);

// Judges the batch from its verdicts, or marks it "check failed" with `failure` when
// there are none. The rows get their statuses only if the list is still the one the
// batch was taken from; then each judged URL (as sent) goes to its verdict's result
// files, and a row whose result line could not be written reads "check failed" with
// the reason "result not written: <why>", so that checking failed rows again writes
// it. Rows held back keep their status. Returns the counts, or nullopt, changing
// nothing, when the list was replaced in the meantime. Called under m_csCounters,
// which a new list's loader also takes, so that a batch is judged either wholly before
// the list is replaced or not at all.
struct AppliedVerdicts {
    int judged = 0; // rows that got a verdict now, "check failed" included
    int red = 0;
    int failed = 0;
    int notAUrl = 0;     // rows that read "not a URL", counted in `judged`
    std::string failure; // the reason of the last failed row
    // The rows that got a status now, in groups that share a reason ("" for none).
    struct Group {
        std::string reason;
        std::vector<int> rows;
        std::vector<std::string> statuses;
    };
    std::vector<Group> committed;
    // The result files written to, by name, with their lengths after this batch's lines.
    std::vector<std::pair<std::string, std::int64_t>> resultFileSizes;
};
// The result lines of a batch's judged rows, built by PrepareResults before the run's
// locks are taken, so that a worker holds them only to write the text and commit.
struct PreparedResults {
    ResultText text;
    std::vector<std::size_t> lineRow; // the batch index of each line
};
PreparedResults PrepareResults(const RowStore::Batch& batch, const BatchVerdicts& verdicts);

// `prepared`: what PrepareResults gave for this batch and these verdicts; built here
// when null.
std::optional<AppliedVerdicts> ApplyVerdicts(AppState& state, const RowStore::Batch& batch,
                                             const std::optional<BatchVerdicts>& verdicts,
                                             const std::string& failure,
                                             const PreparedResults* prepared = nullptr);

} // namespace tarnwick
