/*
 * Sends one action to the service and cuts its answer out of the reply. CallService makes the body
 * text, PostToService has it encoded and signed by BuildServicePayload and posts it, and
 * ActionAnswer takes what lies between the action's markers. An empty string means failure at each
 * step.
 */
#include "service/service_client.h"

#include "core/settings.h"
#include "net/http_request.h"
#include "protocol/service_envelope.h"

namespace tarnwick {

std::string ServiceUrl(const std::string& serviceHost) {
    return "https://" + serviceHost + kServicePath;
}

std::string PostToService(const std::string& bodyText, const std::string& serviceHost,
                          const std::array<int, 10>& positions, RequestOutcome* outcome) {
    const std::string payload = BuildServicePayload(bodyText, positions);
    // Without a payload nothing is sent, and `outcome` stays as the caller set it.
    if (payload.empty()) {
        return {};
    }
    // No extra headers: the request carries the form content type, though the
    // payload is the raw envelope, not a form.
    CookieList cookies;
    return HttpRequest(ServiceUrl(serviceHost), cookies, "POST", payload.data(),
                       static_cast<std::uint32_t>(payload.size()), nullptr, "", 0, nullptr, nullptr,
                       outcome);
}

std::string CallService(const Settings& settings, const std::string& action, std::string* failure) {
    const std::string bodyText = ServiceBodyText(settings.userIdentity, action);
    if (bodyText.empty()) {
        if (failure != nullptr) {
            *failure = "no request could be made for \"" + action + "\"";
        }
        return {};
    }
    RequestOutcome outcome;
    const std::string reply =
        PostToService(bodyText, settings.serviceHost, settings.signaturePositions, &outcome);
    std::string answer = ActionAnswer(reply, action);
    // The transport's own reason comes first; a reply without the markers, or with nothing between
    // them, gets the general text.
    if (failure != nullptr && answer.empty()) {
        *failure = !outcome.failure.empty() ? outcome.failure
                                            : "the service gave no answer to \"" + action + "\"";
    }
    return answer;
}

} // namespace tarnwick
