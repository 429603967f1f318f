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

struct LookupSetup;

// Reads one call's answer; false when it is not a well-formed answer (the call is then
// sent again, like any other failure).
using AnswerReader = std::function<bool(const std::string& answer)>;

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
    std::optional<BatchVerdicts> verdicts; // unset: every row of the batch failed
    std::string failure;
    RequestOutcome outcome; // of the last call, for the engine's stop rules
};

class LookupMode {
public:
    virtual ~LookupMode() = default;

    // Which rows one batch takes.
    virtual RowStore::BatchLimits BatchLimits() const = 0;

    // Judges the batch's URLs, making its calls through `send`. Safe to call from
    // several workers at once.
    virtual BatchOutcome LookUp(const std::vector<std::string>& urls,
                                const CallSender& send) const = 0;
};

// The mode of the API in `setup`, asking the lookup service at `host`.
std::unique_ptr<LookupMode> MakeLookupMode(const LookupSetup& setup, const std::string& host);

// The v4 and v5 lookup modes on their own (MakeLookupMode chooses between them).
std::unique_ptr<LookupMode> MakeThreatMatchesMode(const LookupSetup& setup,
                                                  const std::string& host);
std::unique_ptr<LookupMode> MakeUrlSearchMode(const LookupSetup& setup, const std::string& host);

// The common shape of a mode that sends one call a batch: the call, then the answer read
// into matches and judged.
BatchOutcome LookUpInOneCall(const LookupCall& call, const std::vector<std::string>& urls,
                             std::optional<LookupMatches> (*parse)(const std::string&),
                             const CallSender& send);

} // namespace tarnwick
