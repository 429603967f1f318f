// Talking to the maker's service: one signed POST per action, the answer taken
// from between the action's markers.
#pragma once

#include <array>
#include <string>

namespace tarnwick {

struct Settings;
struct RequestOutcome;

// "https://" + host + the service's path.
std::string ServiceUrl(const std::string& serviceHost);

// POSTs the signed envelope of `bodyText` and returns the body of a 2xx reply,
// unchanged; "" for an empty body text or on any failure. `outcome`, when given,
// says how the exchange went.
std::string PostToService(const std::string& bodyText, const std::string& serviceHost,
                          const std::array<int, 10>& positions, RequestOutcome* outcome = nullptr);

// The service's answer to `action`, from the service and with the signature and user
// identity of `settings` (a user line only when the identity is not empty); "" on any
// failure, with `failure` (when given) saying why. Blocks for the whole exchange.
std::string CallService(const Settings& settings, const std::string& action,
                        std::string* failure = nullptr);

} // namespace tarnwick
