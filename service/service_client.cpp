#include "service/service_client.h"

#include "app/window/brindlemark_dlg.h"
#include "net/http_request.h"
#include "service/service_envelope.h"

namespace tarnwick {

std::string ServiceUrl(const std::string& serviceHost) {
    return "https://" + serviceHost + "/Tarnwick/main.php";
}

std::string PostToService(const std::string& bodyText, const std::string& serviceHost,
                          const std::array<int, 10>& positions) {
    const std::string payload = BuildServicePayload(bodyText, positions);
    if (payload.empty()) {
        return {};
    }
    // No extra headers: the request carries the form content type, though the
    // payload is the raw envelope, not a form.
    CookieList cookies;
    return HttpRequest(ServiceUrl(serviceHost), cookies, "POST", payload.data(),
                       static_cast<std::uint32_t>(payload.size()), nullptr, "", 0, nullptr);
}

std::string CallService(CBrindlemarkDlg& dlg, const std::string& action) {
    const std::string bodyText = ServiceBodyText(dlg.m_strUserIdentity, action);
    if (bodyText.empty()) {
        return {};
    }
    const Settings& settings = dlg.GetSettings();
    return ActionAnswer(PostToService(bodyText, settings.serviceHost, settings.signaturePositions),
                        action);
}

} // namespace tarnwick
