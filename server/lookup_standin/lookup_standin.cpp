/*
 * Serves Safe Browsing style v4 and v5 lookups, and Web Risk style v1 lookups, over HTTPS from a
 * local threat list. The server core hands each request to Dispatch, which picks the API from the
 * path and passes it to Lookup; Lookup chooses a fault rule, gets the body from Answer and sets
 * the delay, cut or drip of the response. The lists live in one immutable ServedThreats behind a
 * shared pointer: a reload builds a whole new object and swaps the pointer, so a request keeps the
 * state it began with. The served state, the reload bookkeeping and the log callback each have
 * their own mutex.
 */
#include "server/lookup_standin/lookup_standin.h"

#include "server/common/bounded_file.h"
#include "server/common/log_sink.h"
#include "server/lookup_standin/list_versions.h"
#include "server/lookup_standin/listed_hashes.h"
#include "server/lookup_standin/local_list_answer.h"
#include "server/lookup_standin/web_risk_answer.h"
#include "server/lookup_standin/web_risk_lists_answer.h"

#include <random>
#include <string_view>
#include <sys/stat.h>

namespace tarnwick {

// One consistent state of the threat list, shared by the requests that began under it.
struct ServedThreats {
    // Built from the same threats as the hashes below, so URL lookups and hash lookups under one
    // state agree.
    ThreatIndex index;
    ListedHashes hashes;
    ListVersions versions;
    ListVersions webRiskVersions; // of the Web Risk lists (WebRiskPrefixes)
};

namespace {

constexpr const char* kFindPath = "/v4/threatMatches:find";
constexpr const char* kSearchPath = "/v5/urls:search";
constexpr const char* kBatchGetPath = "/v5/hashLists:batchGet";
// A prefix, not a whole path: what follows the final slash is the list name.
// "/v5/hashLists:batchGet" does not start with it, because an "s" stands where the slash would be.
constexpr std::string_view kHashListPath = "/v5/hashList/";
constexpr const char* kHashSearchPath = "/v5/hashes:search";
constexpr const char* kUriSearchPath = "/v1/uris:search";
constexpr const char* kComputeDiffPath = "/v1/threatLists:computeDiff";
constexpr const char* kWebRiskHashSearchPath = "/v1/hashes:search";
constexpr const char* kJsonType = kJsonContentType;

// The test pages go in first and are there even when the given list is empty. Both the constructor
// and the reload come through here, so a reload cannot drop them.
std::vector<Threat> WithTestPages(const std::vector<Threat>& threats) {
    std::vector<Threat> all = GoogleTestPages();
    all.insert(all.end(), threats.begin(), threats.end());
    return all;
}

// The file's modification time and size as one comparable text; "" when it cannot be seen.
std::string FileStamp(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return {};
    }
    // Only ever compared for equality, so the unpadded nanoseconds do no harm. They tell apart two
    // writes within one second that leave the size the same.
    return std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " " +
           std::to_string(info.st_size);
}

// The API a request goes to, or nothing for paths the stand-in does not serve.
std::optional<LookupApi> ApiOf(const std::string& path) {
    if (path == kFindPath) {
        return LookupApi::V4;
    }
    if (path == kSearchPath) {
        return LookupApi::V5;
    }
    // Both hash list forms share one API value; Answer looks at the path again to tell them apart.
    if (path == kBatchGetPath || path.starts_with(kHashListPath)) {
        return LookupApi::HashList;
    }
    if (path == kHashSearchPath) {
        return LookupApi::HashSearch;
    }
    if (path == kUriSearchPath) {
        return LookupApi::UriSearch;
    }
    if (path == kComputeDiffPath) {
        return LookupApi::ComputeDiff;
    }
    if (path == kWebRiskHashSearchPath) {
        return LookupApi::WebRiskHashSearch;
    }
    return std::nullopt;
}

// A request path as it may appear in the log, so that a hostile path cannot forge or flood
// log lines.
std::string LoggablePath(const std::string& path) {
    return PrintableForLog(path, 200);
}

// Wall clock time, for the answers that take the current time; intervals in this class use the
// steady clock instead.
long long NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ServerResponse Json(int status, std::string body) {
    ServerResponse response;
    response.status = status;
    response.contentType = kJsonType;
    response.body = std::move(body);
    return response;
}

// 404 and 413 have their own wording, and 413 names the configured limit; other statuses get the
// general text.
std::string ErrorBodyFor(int status, size_t maxBodyBytes) {
    switch (status) {
    case 404:
        return GoogleErrorBody(404, "Requested entity was not found.", "NOT_FOUND");
    case 413:
        return GoogleErrorBody(
            413,
            "Request payload size exceeds the limit: " + std::to_string(maxBodyBytes) + " bytes.",
            "INVALID_ARGUMENT");
    default:
        return GoogleErrorBodyForStatus(status);
    }
}

} // namespace

LookupStandin::LookupStandin(StandinOptions options) : m_options(std::move(options)) {
    const std::vector<Threat> all = WithTestPages(m_options.threats);
    ListedHashes hashes = BuildListedHashes(all);
    // Both version sets read the hashes, so they must be made before the hashes are moved into
    // ServedThreats below.
    ListVersions versions(hashes.prefixes, std::random_device{}());
    ListVersions webRiskVersions(WebRiskPrefixes(hashes), std::random_device{}());
    m_served = std::make_shared<const ServedThreats>(ServedThreats{
        ThreatIndex(all), std::move(hashes), std::move(versions), std::move(webRiskVersions)});
    // The file may have changed since it was read; the first check reads it again, and
    // only lists whose prefixes differ get a new version.
}

// The lock covers only the copying of the pointer. The caller's copy keeps that state alive even
// if a reload replaces it midway through the request.
std::shared_ptr<const ServedThreats> LookupStandin::Served() const {
    std::lock_guard<std::mutex> lock(m_servedMutex);
    return m_served;
}

void LookupStandin::ReloadThreatsIfChanged() {
    if (m_options.threatsFile.empty()) {
        return;
    }
    // One thread reloads at a time; the others do not wait but answer from the current lists. This
    // lock also guards m_lastCheck and m_fileStamp.
    std::unique_lock<std::mutex> lock(m_reloadMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // m_lastCheck is empty at first, so the first request checks at once. With a recheck of 5 s
    // and a check at 100 s, requests before 105 s return here.
    if (m_lastCheck && now - *m_lastCheck < m_options.threatsRecheck) {
        return;
    }
    // Set before the outcome is known, so a missing or unreadable file is also tried no more than
    // once per interval.
    m_lastCheck = now;
    // Taken before the read: if the file changes in between, the stored stamp is the older one and
    // the next check reads the file again.
    const std::string stamp = FileStamp(m_options.threatsFile);
    if (stamp.empty() || stamp == m_fileStamp) {
        return;
    }
    LoadedText text = ReadBoundedFile(m_options.threatsFile, kMaxThreatsFileBytes, "");
    if (!text.error.empty()) {
        Log("threats file: cannot read it again; the lists stay as they were");
        return;
    }
    // Stored only after a successful read, so a failed read is tried again at a later check
    // although the file has not changed.
    m_fileStamp = stamp;
    const ThreatListParse parsed = ParseThreatList(text.value);
    const std::vector<Threat> all = WithTestPages(parsed.threats);
    ListedHashes hashes = BuildListedHashes(all);
    const std::shared_ptr<const ServedThreats> old = Served();
    // The new versions continue from those being served, and need the hashes before they are moved
    // away below.
    ListVersions versions = old->versions.Next(hashes.prefixes);
    ListVersions webRiskVersions = old->webRiskVersions.Next(WebRiskPrefixes(hashes));
    std::string changed;
    for (size_t i = 0; i < hashlist::kThreatLists.size(); ++i) {
        if (versions.Current(i).version != old->versions.Current(i).version) {
            changed += " " + std::string(hashlist::kThreatLists[i].name);
        }
    }
    auto next = std::make_shared<const ServedThreats>(ServedThreats{
        ThreatIndex(all), std::move(hashes), std::move(versions), std::move(webRiskVersions)});
    {
        // Everything was built before this lock, so requests wait only for a pointer assignment.
        // The local `old` still holds the previous state, so it is not destroyed under the lock.
        std::lock_guard<std::mutex> swap(m_servedMutex);
        m_served = std::move(next);
    }
    Log("threats file read: " + std::to_string(parsed.threats.size()) + " entries, " +
        std::to_string(parsed.errors.size()) +
        " bad lines; new versions:" + (changed.empty() ? " none" : changed));
}

// The server's handlers capture this object, so the server is stopped before the members go away.
LookupStandin::~LookupStandin() {
    Stop();
}

bool LookupStandin::Start() {
    if (m_server) {
        m_startError = "already started";
        return false;
    }
    if (m_options.apiKey.empty()) {
        m_startError = "no API key given";
        return false;
    }
    HttpsServerOptions server;
    server.certFile = m_options.certFile;
    server.keyFile = m_options.keyFile;
    server.limits = m_options.limits;
    // Must follow the copy of the limits, as it overrides their body size. Refuse quotes this same
    // value in the 413 message.
    server.limits.maxBodyBytes = m_options.maxBodyBytes;
    server.threads = m_options.threads;
    server.keepAlive = m_options.keepAlive;
    server.log = [this](const std::string& line) { Log(line); };
    ServerHandlers handlers;
    handlers.answer = [this](const ServerRequest& req) { return Dispatch(req); };
    handlers.refuse = [this](const ServerRequest& head, int status) {
        return Refuse(head, status);
    };
    // The server core also sets the process to ignore SIGPIPE.
    m_server = std::make_unique<HttpsServer>(std::move(server), std::move(handlers));
    if (!m_server->IsValid()) {
        m_startError = "cannot load the certificate \"" + m_options.certFile +
                       "\" or its private key \"" + m_options.keyFile + "\"";
        return false;
    }
    // The port the server reports is kept, as Lookup needs it to build a URL. Zero or less means
    // failure, and m_port is then put back to 0.
    m_port = m_server->Start(m_options.host, m_options.port);
    if (m_port.load() <= 0) {
        m_startError =
            "cannot listen on " + m_options.host + " port " + std::to_string(m_options.port);
        m_port = 0;
        return false;
    }
    return true;
}

void LookupStandin::Stop() {
    if (m_server) {
        m_server->Stop();
    }
}

// The lock lets one thread at a time into the callback. The callback must not log through this
// object again, since the mutex is not recursive.
void LookupStandin::Log(const std::string& line) {
    if (m_options.accessLog) {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_options.accessLog(line);
    }
}

// Refused requests take no request number, so their log lines have no "#" prefix and they do not
// shift which requests the fault rules hit.
ServerResponse LookupStandin::Refuse(const ServerRequest& head, int status) {
    // Refusals that the server core makes itself (413, 431) in Google's error shape.
    Log(head.method + " " + LoggablePath(head.path) + " " + std::to_string(status));
    return Json(status, ErrorBodyFor(status, m_options.maxBodyBytes));
}

ServerResponse LookupStandin::Dispatch(const ServerRequest& req) {
    const std::optional<LookupApi> api = ApiOf(req.path);
    // For an unknown path this yields "GET", but the value is then unused because the answer is
    // 404.
    const std::string allowed = api == LookupApi::V4 ? "POST" : "GET";
    if (api && req.method == allowed) {
        return Lookup(req, *api);
    }
    ServerResponse res;
    if (api) {
        res = Json(405, GoogleErrorBody(
                            405, "Method " + req.method + " is not allowed; use " + allowed + ".",
                            "INVALID_ARGUMENT"));
        res.headers.emplace_back("Allow", allowed);
    } else {
        res = Json(404, ErrorBodyFor(404, m_options.maxBodyBytes));
    }
    Log(req.method + " " + LoggablePath(req.path) + " " + std::to_string(res.status));
    return res;
}

LookupAnswer LookupStandin::Answer(const ServerRequest& req, LookupApi api) {
    // Comes before Served, so the request that triggers a reload is already answered from the new
    // lists.
    ReloadThreatsIfChanged();
    const std::shared_ptr<const ServedThreats> served = Served();
    if (api == LookupApi::V4) {
        return AnswerFindRequest(req.Query("key"), req.body, m_options.apiKey, served->index);
    }
    // The raw query: the v5 API reads '+' as itself, not as a space.
    const size_t mark = req.target.find('?');
    // "/v5/urls:search?urls=a+b" gives "urls=a+b"; a target without '?' gives an empty query.
    const std::string query = mark == std::string::npos ? "" : req.target.substr(mark + 1);
    const LocalLists lists{served->hashes, served->versions, m_options.listWait};
    switch (api) {
    // V4 has already returned above; its label is here only so that the switch names it.
    case LookupApi::V4:
    case LookupApi::V5:
        return AnswerUrlsSearch(query, m_options.apiKey, served->index, m_options.urlMatching);
    case LookupApi::HashList:
        if (req.path == kBatchGetPath) {
            return AnswerBatchGet(query, m_options.apiKey, lists);
        }
        // With "/v5/hashList/abc" the 13 characters of the prefix are dropped and "abc" is passed
        // as the name.
        return AnswerHashList(std::string_view(req.path).substr(kHashListPath.size()), query,
                              m_options.apiKey, lists);
    case LookupApi::HashSearch:
        return AnswerHashesSearch(query, m_options.apiKey, served->hashes);
    case LookupApi::UriSearch:
        return AnswerUrisSearch(query, m_options.apiKey, served->index, NowSeconds());
    case LookupApi::ComputeDiff:
        return AnswerComputeDiff(query, m_options.apiKey, served->webRiskVersions,
                                 m_options.listWait, NowSeconds());
    case LookupApi::WebRiskHashSearch:
        return AnswerWebRiskHashesSearch(query, m_options.apiKey, served->hashes, NowSeconds());
    }
    return {};
}

ServerResponse LookupStandin::Lookup(const ServerRequest& req, LookupApi api) {
    const int number = ++m_requestCount;
    const std::string head =
        "#" + std::to_string(number) + " " + req.method + " " + LoggablePath(req.path) + " ";

    const FaultRule* fault = nullptr;
    // The first rule that applies wins, so the order of the rules matters. The pointer refers into
    // m_options.faults, which must not change while requests are served.
    for (size_t i = 0; i < m_options.faults.size() && fault == nullptr; ++i) {
        if (FaultApplies(m_options.faults[i], i, number, m_options.faultSeed)) {
            fault = &m_options.faults[i];
        }
    }
    std::string faultNote =
        fault != nullptr ? " fault=" + std::string(FaultKindName(fault->kind)) : "";
    if (m_options.logTimes) {
        faultNote += " at=" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - m_made)
                                                 .count());
    }

    // Decided before Answer runs, so a stalled request gets no key check and triggers no reload;
    // its log line has "-" in place of a status.
    if (fault != nullptr && fault->kind == FaultKind::Stall) {
        Log(head + "-" + faultNote);
        // After the latency and the stall the connection closes without any answer; Stop
        // ends both at once.
        ServerResponse res;
        res.noAnswer = true;
        res.delay = m_options.latency + m_options.stallLimit;
        return res;
    }

    LookupAnswer answer = Answer(req, api);
    StandinReply reply{answer.status, answer.contentType, {}, std::move(answer.body)};
    if (fault != nullptr) {
        reply = ApplyFault(*fault, std::move(reply), api,
                           PlainHttpUrl(m_options.host, m_port.load(), req.target));
    }
    // The status is the one after the fault, while the counts come from the answer before it. A
    // plain line reads "#7 GET /v5/urls:search 200 entries=2 matches=1".
    Log(head + std::to_string(reply.status) + " entries=" + std::to_string(answer.entries) +
        " matches=" + std::to_string(answer.matches) + faultNote);

    ServerResponse res;
    res.status = reply.status;
    res.contentType = reply.contentType;
    res.headers = std::move(reply.headers);
    res.body = std::move(reply.body);
    res.delay = m_options.latency;
    // The size is taken after ApplyFault and rounds down: a body of 101 bytes is cut after 50.
    if (fault != nullptr && fault->kind == FaultKind::Cut) {
        // Announce the whole answer, send its first half, then close.
        res.cutAfter = res.body.size() / 2;
    }
    if (fault != nullptr && fault->kind == FaultKind::SlowDrip) {
        // The head goes out at once, then one body byte per interval; Stop ends the drip
        // and closes the connection.
        res.dripInterval = fault->dripInterval;
    }
    return res;
}

} // namespace tarnwick
