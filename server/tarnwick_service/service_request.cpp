/*
 * Answers one request body by opening the signed payload, splitting it into fields and comparing
 * the action; the lookup key is used only once all of these steps have succeeded.
 */
#include "server/tarnwick_service/service_request.h"

#include "protocol/service_envelope.h"

namespace tarnwick {
namespace {

ServiceReply Refuse(int status, std::string text, std::string actionForLog = "-") {
    return ServiceReply{status, std::move(text), std::move(actionForLog)};
}

} // namespace

ServiceReply AnswerServicePayload(const std::string& payload, const ServiceContent& content) {
    const OpenedPayload opened = OpenServicePayload(payload, content.positions);
    if (!opened.text) {
        // The status and the text come from OpenServicePayload; no action has been read yet, so
        // the log shows "-".
        return Refuse(opened.status, opened.refusal);
    }
    const auto fields = ParseServiceFields(*opened.text);
    if (!fields) {
        return Refuse(400, "malformed request lines");
    }
    const auto action = fields->find(kActionField);
    if (action == fields->end() || action->second.empty()) {
        return Refuse(400, "no action");
    }
    if (action->second != kActionGetRequestFormat) {
        // The client's own action name is not passed on, and the log gets "?" instead.
        return Refuse(400, "unknown action", "?");
    }
    ServiceReply reply;
    reply.status = 200;
    reply.actionForLog = kActionGetRequestFormat;
    reply.body = FormatAnswerText(content.lookupKey, content.checkThreads, content.lookupApi,
                                  content.requestFormat, content.webRisk);
    return reply;
}

} // namespace tarnwick
