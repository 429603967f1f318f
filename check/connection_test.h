// "Test connection" in the settings window: one real, tiny lookup with the settings
// as typed (for v4 one threatMatches:find of one harmless URL, for v5 one
// urls:search, for v5-local one hashLists:batchGet of one list), and what came of
// it in words a user can act on. Blocking: callers run it off the UI thread.
#pragma once

#include "core/settings.h"
#include "net/http_request.h"

#include <string>

namespace tarnwick {

// What a connection test found, for the window to show.
struct ConnectionReport {
    bool ok = false;
    std::string text; // one or two plain sentences; never the key
};

// The words for the outcome of one test lookup at `host`. `answerReadable` says
// whether a 200 answer was one the lookup understands. Pure, for a table test.
ConnectionReport DescribeConnectionOutcome(const std::string& host, const RequestOutcome& outcome,
                                           bool answerReadable);

// Makes the test lookup that `settings` (its api, lookup host and key) call for,
// through the process's request context, and describes the outcome. The key must
// already be in settings.apiKey; without one nothing is sent.
ConnectionReport TestLookupConnection(const Settings& settings);

} // namespace tarnwick
