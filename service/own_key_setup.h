// The lookup set-up without the maker's service: the user's own key and the
// standard Safe Browsing request, built here, in the same LookupSetup the maker's
// service hands out, so that the check engine runs the same way with either.
#pragma once

#include <string>

namespace tarnwick {

class AppState;
struct LookupSetup;
struct Settings;

// Parallel requests with the user's own key when the settings name none.
inline constexpr int kOwnKeyDefaultThreads = 4;

// The v4 threatMatches:find body template, the same one the maker's service serves:
// every threat type the program reports, any platform, the URLs at #url_list#.
std::string StandardRequestFormat();

// The set-up for the user's key in `settings` (apiKey), API and parallel requests.
LookupSetup OwnKeySetup(const Settings& settings);

// Prepares the lookup set-up from the source the settings name: the maker's service
// (FetchRequestFormat, with the api and threads settings, when set, in place of the
// service's), or the user's own key. Stores it in the state; false with `failure`
// (when given) when there is none. Blocks while the maker's service answers.
bool PrepareLookupSetup(AppState& state, std::string* failure = nullptr);

} // namespace tarnwick
