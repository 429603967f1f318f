#include "check/verdicts.h"

#include "check/result_files.h"
#include "codec/text_util.h"
#include "core/app_state.h"
#include "urlexpr/canonical_url.h"
#include "urlexpr/url_expressions.h"
#include "urlexpr/url_with_host.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <rapidjson/document.h>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tarnwick {
namespace {

// True when `suffix` is all of `host` or its end after a ".": "b.example" ends
// "a.b.example" and "b.example", not "ab.example".
bool HostEndsWithLabels(std::string_view host, std::string_view suffix) {
    return host.ends_with(suffix) &&
           (host.size() == suffix.size() || host[host.size() - suffix.size() - 1] == '.');
}

std::string_view Text(const rapidjson::Value& value) {
    return {value.GetString(), value.GetStringLength()};
}

// True when the object names no member twice and every member is one of `allowed`
// (an empty list allows any name). A repeated member would let a parser that keeps the
// first and one that keeps the last read different answers from the same bytes.
bool MembersAreSound(const rapidjson::Value& object,
                     std::initializer_list<std::string_view> allowed) {
    std::unordered_set<std::string_view> seen;
    for (const auto& member : object.GetObject()) {
        const std::string_view name = Text(member.name);
        if (!seen.insert(name).second) {
            return false;
        }
        if (allowed.size() > 0 &&
            std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            return false;
        }
    }
    return true;
}

const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// The object of a whole answer, whose members are only those allowed; false for anything
// else, a text with zero bytes (which RapidJSON would take for the end) included.
bool ParseAnswerObject(const std::string& answer, rapidjson::Document& document,
                       std::initializer_list<std::string_view> allowed) {
    if (answer.find('\0') != std::string::npos) {
        return false;
    }
    // Iterative parsing: a deeply nested answer must not exhaust the stack. Anything but
    // white space after the object is an error.
    document.Parse<rapidjson::kParseIterativeFlag>(answer.c_str(), answer.size());
    return !document.HasParseError() && document.IsObject() && MembersAreSound(document, allowed);
}

// The array under `name` of a valid answer object: a null pointer when absent (nothing
// matched), nothing at all when it is not an array.
std::optional<const rapidjson::Value*> AnswerList(const rapidjson::Document& document,
                                                  const char* name) {
    const rapidjson::Value* list = Member(document, name);
    if (list != nullptr && !list->IsArray()) {
        return std::nullopt;
    }
    return list;
}

std::string StatusOf(const rapidjson::Value* type) {
    if (type == nullptr || !type->IsString()) {
        return kVerdictUnknownThreat;
    }
    return ThreatStatus(Text(*type));
}

void AddOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) {
        list.push_back(item);
    }
}

std::string JoinTypes(const std::vector<std::string>& types) {
    std::string joined;
    for (const std::string& type : types) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += type;
    }
    return joined;
}

} // namespace

std::string ThreatStatus(std::string_view type) {
    const std::string_view trimmed = TrimAscii(type);
    if (trimmed.empty()) {
        return kVerdictUnknownThreat;
    }
    for (const char* own : {kVerdictGood, kVerdictCheckFailed, kVerdictChecking, kVerdictNotAUrl}) {
        if (EqualsNoCase(trimmed, own)) {
            return kVerdictUnknownThreat;
        }
    }
    return std::string(trimmed);
}

void LookupMatches::Add(std::string url, std::vector<std::string> types) {
    m_entries.push_back({std::move(url), std::move(types)});
}

std::optional<LookupMatches> LookupMatches::Parse(const std::string& answer) {
    rapidjson::Document document;
    if (!ParseAnswerObject(answer, document, {"matches"})) {
        return std::nullopt;
    }
    const auto matches = AnswerList(document, "matches");
    if (!matches) {
        return std::nullopt;
    }
    LookupMatches parsed;
    if (*matches == nullptr) {
        return parsed;
    }
    parsed.m_entries.reserve((*matches)->Size());
    for (const rapidjson::Value& element : (*matches)->GetArray()) {
        if (!element.IsObject() || !MembersAreSound(element, {})) {
            return std::nullopt;
        }
        const rapidjson::Value* threat = Member(element, "threat");
        if (threat == nullptr || !threat->IsObject() || !MembersAreSound(*threat, {})) {
            return std::nullopt;
        }
        const rapidjson::Value* url = Member(*threat, "url");
        if (url == nullptr || !url->IsString()) {
            return std::nullopt;
        }
        parsed.Add(std::string(Text(*url)), {StatusOf(Member(element, "threatType"))});
    }
    return parsed;
}

std::optional<LookupMatches> LookupMatches::ParseV5(const std::string& answer) {
    rapidjson::Document document;
    if (!ParseAnswerObject(answer, document, {"threats", "cacheDuration"})) {
        return std::nullopt;
    }
    const auto threats = AnswerList(document, "threats");
    if (!threats) {
        return std::nullopt;
    }
    LookupMatches parsed;
    if (*threats == nullptr) {
        return parsed;
    }
    parsed.m_entries.reserve((*threats)->Size());
    for (const rapidjson::Value& element : (*threats)->GetArray()) {
        if (!element.IsObject() || !MembersAreSound(element, {})) {
            return std::nullopt;
        }
        const rapidjson::Value* url = Member(element, "url");
        const rapidjson::Value* types = Member(element, "threatTypes");
        if (url == nullptr || !url->IsString() || (types != nullptr && !types->IsArray())) {
            return std::nullopt;
        }
        std::vector<std::string> statuses;
        if (types != nullptr) {
            for (const rapidjson::Value& type : types->GetArray()) {
                AddOnce(statuses, StatusOf(&type));
            }
        }
        if (statuses.empty()) {
            statuses.push_back(kVerdictUnknownThreat);
        }
        parsed.Add(std::string(Text(*url)), std::move(statuses));
    }
    return parsed;
}

void UrlHosts::Add(std::string_view host) {
    m_text.append(host);
    m_ends.push_back(m_text.size());
}

std::string_view UrlHosts::operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : m_ends[i - 1];
    return std::string_view(m_text).substr(begin, m_ends[i] - begin);
}

BatchVerdicts JudgeUrls(const LookupMatches& matches, const std::vector<std::string>& urls,
                        const UrlHosts* hosts) {
    if (hosts != nullptr && hosts->size() != urls.size()) {
        hosts = nullptr; // not this batch's: read every URL
    }
    BatchVerdicts verdicts;
    std::vector<std::vector<std::string>> types(urls.size());
    const std::vector<LookupMatches::Entry>& entries = matches.Entries();
    if (!entries.empty()) {
        // Every way an entry may name a sent URL: the URL as sent, in any letter case
        // (A-Z equal a-z, every other byte as it is), and the expressions of its
        // canonical form (the first of which is the canonical form itself), whose path
        // keeps its case. An answer names few URLs, so the entries' names are sorted
        // and each sent URL is read once, into buffers reused from URL to URL, and
        // looked up in them.
        using Name = std::pair<std::string, std::size_t>; // a name and its entry
        std::vector<Name> bySentNoCase;
        std::vector<Name> byExpression;
        // The hosts of the entries' expressions. Every expression of a URL is one of
        // the suffixes of its canonical host that start at a label, then a path, so a
        // URL whose host has none of these as such a suffix has no expression that an
        // entry names, and its expressions need not be made.
        std::vector<std::string> expressionHosts;
        // A name as sent, in any letter case, has the sent URL's length: a URL of no
        // such length is not looked up by it.
        std::vector<std::size_t> sentLengths;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            bySentNoCase.emplace_back(ToLowerAscii(entries[e].url), e);
            sentLengths.push_back(entries[e].url.size());
            if (const auto canonical = CanonicalizeUrl(entries[e].url)) {
                byExpression.emplace_back(canonical->Expression(), e);
                expressionHosts.push_back(canonical->host);
            }
        }
        std::sort(bySentNoCase.begin(), bySentNoCase.end());
        std::sort(byExpression.begin(), byExpression.end());
        std::sort(sentLengths.begin(), sentLengths.end());
        std::sort(expressionHosts.begin(), expressionHosts.end());
        expressionHosts.erase(std::unique(expressionHosts.begin(), expressionHosts.end()),
                              expressionHosts.end());
        const auto mayBeNamed = [&expressionHosts](std::string_view host) {
            return std::any_of(
                expressionHosts.begin(), expressionHosts.end(),
                [host](std::string_view suffix) { return HostEndsWithLabels(host, suffix); });
        };
        // (entry, row) for every entry naming a row, however many ways it does.
        std::vector<std::pair<std::size_t, std::size_t>> named;
        const auto note = [&named](const std::vector<Name>& names, std::string_view name,
                                   std::size_t row) {
            auto at = std::lower_bound(
                names.begin(), names.end(), name,
                [](const Name& item, std::string_view key) { return item.first < key; });
            for (; at != names.end() && at->first == name; ++at) {
                named.emplace_back(at->second, row);
            }
        };
        std::string lower;
        CanonicalUrl canonical;
        UrlExpressionList expressions;
        for (std::size_t i = 0; i < urls.size(); ++i) {
            if (std::binary_search(sentLengths.begin(), sentLengths.end(), urls[i].size())) {
                lower.assign(urls[i]);
                for (char& c : lower) {
                    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                }
                note(bySentNoCase, lower, i);
            }
            if (!byExpression.empty() && (hosts == nullptr || mayBeNamed((*hosts)[i])) &&
                CanonicalizeUrlInto(urls[i], canonical) && mayBeNamed(canonical.host)) {
                expressions.Assign(canonical);
                for (std::size_t x = 0; x < expressions.size(); ++x) {
                    note(byExpression, expressions[x], i);
                }
            }
        }
        // Entry by entry, as the answer lists them, so that a row's types keep the
        // answer's order; the first entry that names no row fails the batch.
        std::sort(named.begin(), named.end());
        auto next = named.begin();
        for (std::size_t e = 0; e < entries.size(); ++e) {
            if (next == named.end() || next->first != e) {
                verdicts.failure = kUnaskedUrl + entries[e].url.substr(0, kMaxNamedUrlBytes);
                return verdicts;
            }
            for (; next != named.end() && next->first == e; ++next) {
                for (const std::string& type : entries[e].types) {
                    AddOnce(types[next->second], type);
                }
            }
        }
    }
    verdicts.statuses.reserve(urls.size());
    verdicts.files.reserve(urls.size());
    for (std::vector<std::string>& rowTypes : types) {
        if (rowTypes.empty()) {
            verdicts.statuses.emplace_back(kVerdictGood);
            verdicts.files.emplace_back();
            continue;
        }
        ++verdicts.red;
        verdicts.statuses.push_back(JoinTypes(rowTypes));
        verdicts.files.push_back(std::move(rowTypes));
    }
    return verdicts;
}

RowStore::Batch TakeRowsNamingNoUrl(RowStore::Batch& batch, BatchVerdicts& verdicts,
                                    UrlHosts* hosts) {
    RowStore::Batch taken;
    taken.generation = batch.generation;
    verdicts = BatchVerdicts{};
    std::size_t kept = 0;
    std::string host;
    for (std::size_t i = 0; i < batch.rows.size(); ++i) {
        if (IsUrlWithHost(batch.urls[i], host)) {
            if (hosts != nullptr) {
                hosts->Add(host);
            }
            if (kept != i) {
                batch.rows[kept] = batch.rows[i];
                batch.urls[kept] = std::move(batch.urls[i]);
            }
            ++kept;
            continue;
        }
        taken.rows.push_back(batch.rows[i]);
        taken.urls.push_back(std::move(batch.urls[i]));
        verdicts.statuses.emplace_back(kVerdictNotAUrl);
        verdicts.files.emplace_back();
    }
    batch.rows.resize(kept);
    batch.urls.resize(kept);
    return taken;
}

PreparedResults PrepareResults(const RowStore::Batch& batch, const BatchVerdicts& verdicts) {
    PreparedResults prepared;
    std::vector<ResultLine> lines;
    lines.reserve(batch.urls.size());
    prepared.lineRow.reserve(batch.urls.size());
    for (std::size_t i = 0; i < batch.urls.size(); ++i) {
        const std::string& status = verdicts.statuses[i];
        if (status.empty() || status == kVerdictCheckFailed) {
            continue;
        }
        if (i >= verdicts.files.size() || verdicts.files[i].empty()) {
            lines.push_back({status, batch.urls[i]});
            prepared.lineRow.push_back(i);
            continue;
        }
        for (const std::string& file : verdicts.files[i]) {
            lines.push_back({file, batch.urls[i]});
            prepared.lineRow.push_back(i);
        }
    }
    prepared.text = PrepareResultText(lines);
    return prepared;
}

std::optional<AppliedVerdicts> ApplyVerdicts(AppState& state, const RowStore::Batch& batch,
                                             const std::optional<BatchVerdicts>& verdicts,
                                             const std::string& failure,
                                             const PreparedResults* prepared) {
    AppliedVerdicts applied;
    if (!verdicts || !verdicts->failure.empty()) {
        const std::vector<std::string> statuses(batch.rows.size(), kVerdictCheckFailed);
        applied.failure = verdicts ? verdicts->failure : failure;
        std::vector<int> repeats;
        if (!state.CommitRowStatuses(batch.generation, batch.rows, statuses,
                                     std::make_shared<const std::string>(applied.failure),
                                     &repeats)) {
            return std::nullopt;
        }
        applied.judged = static_cast<int>(batch.rows.size());
        for (const int more : repeats) {
            applied.judged += more;
        }
        applied.failed = applied.judged;
        applied.committed.push_back({applied.failure, batch.rows, statuses});
        return applied;
    }
    // Nothing goes to the result files for a list that is gone.
    if (batch.generation != state.GetListGeneration()) {
        return std::nullopt;
    }
    const auto noteOf = [&verdicts](std::size_t i) -> const std::string& {
        static const std::string kNone;
        return i < verdicts->notes.size() ? verdicts->notes[i] : kNone;
    };
    PreparedResults preparedHere;
    if (prepared == nullptr) {
        preparedHere = PrepareResults(batch, *verdicts);
        prepared = &preparedHere;
    }
    const std::vector<std::size_t>& lineRow = prepared->lineRow;
    const WriteFailures unwritten =
        WriteResultText(state.ResultFolder(), state.ResultFileLock(), prepared->text);
    std::vector<bool> rowUnwritten(batch.rows.size(), false);
    for (const std::size_t line : unwritten.lineIndexes) {
        rowUnwritten[lineRow[line]] = true;
    }

    // Rows are committed in groups that share a reason: most have none. A row counts
    // with the rows that repeat its URL, which take its verdict.
    struct Group {
        std::vector<int> rows;
        std::vector<std::string> statuses;
    };
    std::map<std::string, Group> groups;
    for (std::size_t i = 0; i < batch.rows.size(); ++i) {
        const std::string& status = verdicts->statuses[i];
        if (status.empty()) {
            continue; // held back
        }
        std::string reason = noteOf(i);
        std::string shown = status;
        if (rowUnwritten[i]) {
            shown = kVerdictCheckFailed;
            reason = "result not written: " + unwritten.reason;
        }
        Group& group = groups[reason];
        group.rows.push_back(batch.rows[i]);
        group.statuses.push_back(std::move(shown));
    }
    for (auto& [reason, group] : groups) {
        std::vector<int> repeats;
        if (!state.CommitRowStatuses(
                batch.generation, group.rows, group.statuses,
                reason.empty() ? nullptr : std::make_shared<const std::string>(reason), &repeats)) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < group.rows.size(); ++i) {
            const int rows = 1 + repeats[i];
            applied.judged += rows;
            if (group.statuses[i] == kVerdictCheckFailed) {
                applied.failed += rows;
                applied.failure = reason;
            } else if (group.statuses[i] == kVerdictNotAUrl) {
                applied.notAUrl += rows;
            } else if (group.statuses[i] != kVerdictGood) {
                applied.red += rows;
            }
        }
        // The rows that repeat these URLs take the same verdicts when saved ones are
        // put back, so only these are recorded.
        applied.committed.push_back({reason, std::move(group.rows), std::move(group.statuses)});
    }
    applied.resultFileSizes = unwritten.sizes;
    if (unwritten.lines > 0) {
        state.Tally().AddUnwrittenLines(unwritten.lines, unwritten.reason);
    }
    return applied;
}

} // namespace tarnwick
