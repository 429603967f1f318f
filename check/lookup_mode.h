// One lookup mode: how a batch's rows become requests to the lookup service, how
// those requests go out, and how their answers become verdicts. The engine picks the
// mode once, from the API the maker's service named, and never branches on it again:
// a new API is one more implementation and one more SafeBrowsingApi value.
#pragma once

#include "check/lookup_request.h"
#include "check/verdicts.h"
#include "core/row_store.h"
#include "net/http_request.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

class AppState;
struct LookupSetup;

// Reads one call's answer; false when it is not a well-formed answer (the call is then
// sent again, like any other failure).
using AnswerReader = std::function<bool(const std::string& answer, const std::string& contentType)>;

// What became of one call after the engine's retries.
struct CallResult {
    bool answered = false;  // the reader took an answer
    std::string failure;    // why not, in words a user can act on
    RequestOutcome outcome; // of the last attempt
};

// Sends a call with the engine's retries, shared back-off and Stop.
using CallSender = std::function<CallResult(const LookupCall& call, const AnswerReader& read)>;

// The verdicts of a batch, or why it failed.
struct BatchOutcome {
    std::optional<BatchVerdicts> verdicts; // unset (and `matches` too): every row failed
    std::string failure;
    RequestOutcome outcome; // of the last call, for the engine's stop rules
    // An answer read whole whose entries are still to be matched to the batch's URLs
    // (JudgeVerdicts does it): the work is left to the thread that lands the batch.
    std::optional<LookupMatches> matches;
};

// Sets the verdicts of an outcome that holds an answer's matches, from the URLs of the
// batch it was asked for and their canonical hosts when known (and its failure, when
// the answer names a URL not asked); leaves any other outcome as it is.
void JudgeVerdicts(const std::vector<std::string>& urls, BatchOutcome& outcome,
                   const UrlHosts* hosts = nullptr);

// Rows whose verdict a mode held back until the run's end, now judged or failed.
struct DeferredBatch {
    RowStore::Batch batch;
    BatchOutcome outcome;
};

class LookupMode {
public:
    virtual ~LookupMode() = default;

    // Which rows one batch takes.
    virtual RowStore::BatchLimits BatchLimits() const = 0;

    // How many workers a run starts when the maker's service asks for `serviceThreads`
    // parallel requests.
    virtual int WorkerCount(int serviceThreads) const { return serviceThreads; }

    // True when a batch's lookup mostly waits for the network: each worker then lands a
    // batch's verdicts on a second thread while it sends its next batch. A mode whose
    // lookup is the CPU's own work (hashing) runs a worker a CPU and lands its batches
    // itself, since a second thread would only take turns with the others.
    virtual bool WaitsOnNetwork() const { return true; }

    // True when LookUp reads every URL of a batch itself and gives kVerdictNotAUrl to each
    // row whose text names none (as IsUrlWithHost tells): the engine then sends it every
    // row taken, instead of reading each URL once more first to set those rows aside.
    virtual bool NamesRowsWithoutUrl() const { return false; }

    // Judges the batch's URLs, making its calls through `send`. A row whose status is
    // left empty is held back: TakeDeferred gives its verdict at the end of the run.
    // Safe to call from several workers at once.
    virtual BatchOutcome LookUp(const RowStore::Batch& batch, const CallSender& send) = 0;

    // The one call LookUp makes for `batch`, for a mode that makes exactly one, built from
    // the batch alone (none by default): the engine builds it ahead, on the worker's
    // second thread while the call before is out, and hands it to LookUpWith. Safe to call
    // from several threads at once.
    virtual std::optional<LookupCall> CallFor(const RowStore::Batch& /*batch*/) const {
        return std::nullopt;
    }
    // LookUp, with the call that CallFor built for `batch`.
    virtual BatchOutcome LookUpWith(const RowStore::Batch& batch, const LookupCall& /*call*/,
                                    const CallSender& send) {
        return LookUp(batch, send);
    }

    // Called by the run's last worker once no batch is left, until it gives nothing: the
    // rows held back, judged (or failed, with "stopped" when `running` is false).
    virtual std::optional<DeferredBatch> TakeDeferred(const CallSender& /*send*/,
                                                      bool /*running*/) {
        return std::nullopt;
    }
};

// Asked once a run, before a mode makes calls that are billed by the call (Web Risk's
// hashes:search), with the number of calls it is about to make: true lets them go, false
// fails the rows that needed them. Called on a worker thread. An empty gate lets every
// run go.
using CallGate = std::function<bool(std::size_t calls)>;

// The mode of the API in `setup`, asking the lookup service at `host`.
// The local modes keep their lists in `state`'s lookup resources, from run to run.
std::unique_ptr<LookupMode> MakeLookupMode(AppState& state, const LookupSetup& setup,
                                           const std::string& host, CallGate gate = {});

// The lookup modes on their own (MakeLookupMode chooses between them).
std::unique_ptr<LookupMode> MakeThreatMatchesMode(const LookupSetup& setup,
                                                  const std::string& host);
std::unique_ptr<LookupMode> MakeUrlSearchMode(const LookupSetup& setup, const std::string& host);
std::unique_ptr<LookupMode> MakeLocalListMode(AppState& state, const LookupSetup& setup,
                                              const std::string& host);
// Web Risk's uris.search, one URI a call within the set-up's calls a minute.
std::unique_ptr<LookupMode> MakeUriSearchMode(AppState& state, const LookupSetup& setup,
                                              const std::string& host);

// Web Risk's local lists (computeDiff), hits confirmed with hashes:search after `gate`.
std::unique_ptr<LookupMode> MakeWebRiskLocalMode(AppState& state, const LookupSetup& setup,
                                                 const std::string& host, CallGate gate = {});

// The common shape of a mode that sends one call a batch: the call, then the answer read
// into matches, to be judged by JudgeVerdicts.
BatchOutcome LookUpInOneCall(const LookupCall& call,
                             std::optional<LookupMatches> (*parse)(const std::string&),
                             const CallSender& send);

} // namespace tarnwick
