/*
 * Reads fault rules from text, decides which requests they hit and builds the answers sent in
 * place of the real ones. ParseFaultRule fills a FaultRule, FaultApplies tests it against a
 * request number, and ApplyFault takes the real reply and returns the broken one. Kinds that
 * rework the content of a real answer go to RewriteAnswer before the switch over the other kinds.
 * The functions defined here keep no state between calls.
 */
#include "server/lookup_standin/fault_rules.h"

#include "server/lookup_standin/answer_faults.h"
#include "server/lookup_standin/lookup_answer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarnwick {
namespace {

// Succeeds only if the whole text is one decimal number: "12x" fails the end check, an overflowing
// value sets ec, and a leading "+" or blank is not read at all. "12x" has by then already written
// 12 to value, so the result must be checked before value is used.
bool ParseInt(std::string_view text, int& value) {
    if (text.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Accepts plain decimals such as "0.25". The fixed format stops at an exponent, so "1e-1" fails
// the end check, and the finite and range tests turn away "inf" and "nan", which from_chars does
// read.
bool ParseRate(std::string_view text, double& value) {
    if (text.empty()) {
        return false;
    }
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value) &&
           value >= 0.0 && value <= 1.0;
}

// SplitMix64: a small, well-mixed hash that turns (seed, rule, request) into a uniform draw.
uint64_t Mix(uint64_t x) {
    // Unsigned arithmetic wraps, as the hash needs. Without this addition an input of 0 would come
    // out as 0, since the shifts and multiplications below leave it unchanged.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

// Gives the kind's word without its parameters, so a rule written as "retry-after=30@1" is named
// "status". The views refer to string literals and stay valid for the whole run.
std::string_view FaultKindName(FaultKind kind) {
    switch (kind) {
    case FaultKind::Status:
        return "status";
    case FaultKind::Stall:
        return "stall";
    case FaultKind::Cut:
        return "cut";
    case FaultKind::BadJson:
        return "badjson";
    case FaultKind::Html:
        return "html";
    case FaultKind::ErrorObject:
        return "error-object";
    case FaultKind::MatchesObject:
        return "matches-object";
    case FaultKind::DowngradeRedirect:
        return "downgrade-redirect";
    case FaultKind::SlowDrip:
        return "slow-drip";
    case FaultKind::DetailType:
        return "detail-type";
    case FaultKind::DetailAttribute:
        return "detail-attribute";
    case FaultKind::NoDetails:
        return "no-details";
    case FaultKind::ShortHash:
        return "short-hash";
    case FaultKind::NoChecksum:
        return "no-checksum";
    case FaultKind::BadChecksum:
        return "bad-checksum";
    }
    return "unknown";
}

FaultRuleParse ParseFaultRule(std::string_view spec) {
    FaultRuleParse result;
    const auto fail = [&](std::string why) {
        result.error = "bad fault \"" + std::string(spec) + "\": " + why;
        return result;
    };

    // The first '@' divides the text; a second one lands in WHEN and is refused there, as it fits
    // neither a number nor a rate.
    const size_t at = spec.find('@');
    if (at == std::string_view::npos) {
        return fail("expected KIND@WHEN, e.g. status=503@2 or stall@rate=0.1");
    }
    std::string_view kind = spec.substr(0, at);
    const std::string_view when = spec.substr(at + 1);

    FaultRule rule;
    // Serves both spellings of the delay and stores it only once it is in range.
    const auto parseRetryAfter = [&](std::string_view text) {
        int seconds = 0;
        if (!ParseInt(text, seconds) || seconds < 0 || seconds > 86400) {
            return false;
        }
        rule.retryAfterSeconds = seconds;
        return true;
    };
    if (kind.starts_with("status=")) {
        rule.kind = FaultKind::Status;
        std::string_view code = kind.substr(7);
        std::string_view extra;
        // For "status=503,retry-after=30" code becomes "503" and extra "retry-after=30", whose
        // number starts after 12 characters. extra has to be taken before code is shortened,
        // because it is cut from the same view.
        if (const size_t comma = code.find(','); comma != std::string_view::npos) {
            extra = code.substr(comma + 1);
            code = code.substr(0, comma);
            if (!extra.starts_with("retry-after=") || !parseRetryAfter(extra.substr(12))) {
                return fail("after status=CODE only \",retry-after=N\" may follow, N from 0 "
                            "to 86400");
            }
        }
        if (!ParseInt(code, rule.status) || rule.status < 201 || rule.status > 599) {
            return fail("the status must be a number from 201 to 599");
        }
    } else if (kind.starts_with("retry-after=")) {
        rule.kind = FaultKind::Status;
        rule.status = 429;
        if (!parseRetryAfter(kind.substr(12))) {
            return fail("retry-after takes a number of seconds from 0 to 86400");
        }
    } else if (kind == "slow-drip" || kind.starts_with("slow-drip=")) {
        rule.kind = FaultKind::SlowDrip;
        // Nine characters are the bare word, which keeps the default interval. Anything longer
        // begins with "slow-drip=", so the number starts at index 10, and "slow-drip=" with
        // nothing after it fails on the empty number.
        if (kind.size() > 9) {
            int ms = 0;
            if (!ParseInt(kind.substr(10), ms) || ms < 1 || ms > 60000) {
                return fail("slow-drip=MS takes milliseconds from 1 to 60000");
            }
            rule.dripInterval = std::chrono::milliseconds(ms);
        }
    } else if (kind.starts_with("detail-type=") || kind.starts_with("detail-attribute=")) {
        const bool type = kind.starts_with("detail-type=");
        rule.kind = type ? FaultKind::DetailType : FaultKind::DetailAttribute;
        rule.value = std::string(kind.substr(kind.find('=') + 1));
        // The allowed characters need no escaping in JSON. An all-digit value counts as a number
        // and stops at 9 digits, at most 999999999, which fits a 32-bit int: "1234567890" is
        // refused while "A123456789" passes.
        if (rule.value.empty() || rule.value.size() > 64 ||
            rule.value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789_") != std::string::npos ||
            (rule.value.find_first_not_of("0123456789") == std::string::npos &&
             rule.value.size() > 9)) {
            return fail(std::string(type ? "detail-type" : "detail-attribute") +
                        " takes a name or a number of up to 9 digits: letters, digits and '_', "
                        "at most 64");
        }
    } else if (kind == "no-details") {
        rule.kind = FaultKind::NoDetails;
    } else if (kind == "short-hash") {
        rule.kind = FaultKind::ShortHash;
    } else if (kind == "no-checksum") {
        rule.kind = FaultKind::NoChecksum;
    } else if (kind == "bad-checksum") {
        rule.kind = FaultKind::BadChecksum;
    } else if (kind == "stall") {
        rule.kind = FaultKind::Stall;
    } else if (kind == "cut") {
        rule.kind = FaultKind::Cut;
    } else if (kind == "badjson") {
        rule.kind = FaultKind::BadJson;
    } else if (kind == "html") {
        rule.kind = FaultKind::Html;
    } else if (kind == "error-object") {
        rule.kind = FaultKind::ErrorObject;
    } else if (kind == "matches-object") {
        rule.kind = FaultKind::MatchesObject;
    } else if (kind == "downgrade-redirect") {
        rule.kind = FaultKind::DowngradeRedirect;
    } else {
        return fail("the kind must be status=CODE[,retry-after=N], retry-after=N, stall, cut, "
                    "badjson, html, error-object, matches-object, downgrade-redirect, "
                    "slow-drip[=MS], detail-type=T, detail-attribute=A, no-details, "
                    "short-hash, no-checksum or bad-checksum");
    }

    if (when.starts_with("rate=")) {
        if (!ParseRate(when.substr(5), rule.rate)) {
            return fail("the rate must be a decimal number from 0 to 1");
        }
    } else {
        size_t pos = 0;
        // The bound is <= so that an empty last item is still looked at: after "2," pos is 2,
        // equal to the size, and the empty text fails. For "2,4" pos goes 0, 2, 4 and the loop
        // ends past the size of 3. An empty WHEN fails the same way, so a list that parses has at
        // least one number.
        while (pos <= when.size()) {
            size_t comma = when.find(',', pos);
            if (comma == std::string_view::npos) {
                comma = when.size();
            }
            int number = 0;
            if (!ParseInt(when.substr(pos, comma - pos), number) || number < 1) {
                return fail("WHEN must be request numbers from 1 up (\"2\", \"2,4\") or "
                            "rate=R");
            }
            rule.requests.push_back(number);
            pos = comma + 1;
        }
    }
    // The rule is handed over only here, after both halves have parsed. On failure the half-filled
    // rule is dropped, so a result holds either a rule or an error.
    result.rule = std::move(rule);
    return result;
}

bool FaultApplies(const FaultRule& rule, size_t ruleIndex, int requestNumber, uint64_t seed) {
    // A list of numbers decides alone, without seed or rate. ParseFaultRule leaves the list empty
    // only for "rate=", which is what makes emptiness a usable sign for the draw below.
    if (!rule.requests.empty()) {
        return std::find(rule.requests.begin(), rule.requests.end(), requestNumber) !=
               rule.requests.end();
    }
    // Mixing between the steps keeps index and request number apart. With a plain XOR, rule 1 at
    // request 2 and rule 2 at request 1 would share a draw, as 1 ^ 2 equals 2 ^ 1.
    const uint64_t draw = Mix(Mix(Mix(seed) ^ static_cast<uint64_t>(ruleIndex)) ^
                              static_cast<uint64_t>(requestNumber));
    // The top 53 bits as a double in [0, 1): a rate of 1 always applies, 0 never.
    const double u = static_cast<double>(draw >> 11) * 0x1.0p-53;
    return u < rule.rate;
}

StandinReply ApplyFault(const FaultRule& rule, StandinReply real, LookupApi api,
                        const std::string& plainHttpUrl) {
    // This branch returns at once, so moving real away here does not affect the cases below that
    // still read it.
    if (IsAnswerRewrite(rule.kind)) {
        return RewriteAnswer(rule, std::move(real), api);
    }
    // Replies built from scratch start as status 200 with JSON and carry none of the real answer's
    // headers.
    StandinReply reply;
    reply.contentType = kJsonContentType;
    switch (rule.kind) {
    case FaultKind::Stall:
    case FaultKind::Cut:
    case FaultKind::SlowDrip:
        return real;
    case FaultKind::Status:
        reply.status = rule.status;
        if (rule.status < 400) {
            // Another success or a redirect with a body that would judge the batch "good"
            // if a client took it for an answer.
            reply.body = "{}";
            if (rule.status >= 300) {
                reply.headers.emplace_back("Location", "/elsewhere");
            }
            return reply;
        }
        reply.body = GoogleErrorBodyForStatus(rule.status);
        // Tests whether a delay was given, not its value, so "retry-after=0" still sends
        // "Retry-After: 0".
        if (rule.retryAfterSeconds) {
            reply.headers.emplace_back("Retry-After", std::to_string(*rule.retryAfterSeconds));
        }
        return reply;
    case FaultKind::BadJson:
        real.status = 200;
        // Halving alone could leave a valid protobuf message, when the cut falls between two
        // fields or the body is empty. The bad tag in front rules that out: 0x0f is 1 * 8 + 7,
        // field 1 with wire type 7.
        if (real.contentType == kProtobufContentType) {
            // Field 1 with wire type 7, which does not exist: no reader takes the message.
            real.body = "\x0f" + real.body.substr(0, real.body.size() / 2);
            return real;
        }
        // A proper prefix of a JSON object is never valid JSON.
        real.body.resize(real.body.size() / 2);
        return real;
    case FaultKind::Html:
        // What a captive portal or an intercepting proxy puts in place of the answer.
        reply.contentType = "text/html; charset=utf-8";
        reply.body = "<!DOCTYPE html>\n<html><head><title>Network sign-in</title></head>\n"
                     "<body><h1>Sign in to continue</h1>\n"
                     "<p>You must accept the terms of use before you can browse.</p>\n"
                     "<form method=\"post\" action=\"/login\"><button>Accept</button></form>"
                     "\n</body></html>\n";
        return reply;
    case FaultKind::ErrorObject:
        // Only the body speaks of a 500; the HTTP status stays 200, so a client that checks the
        // status alone sees success.
        reply.body = GoogleErrorBody(500, "Internal error encountered.", "INTERNAL");
        return reply;
    case FaultKind::MatchesObject:
        // The four bytes read as tag 0x0a (1 * 8 + 2, field 1 with a length), length 2, tag 0x08
        // (1 * 8 + 0, field 1 as a varint) and the value 1. The framing is sound; only the inner
        // wire type is wrong.
        if (real.contentType == kProtobufContentType) {
            // One element of the list (field 1) whose own first field (the list's name, the
            // full hash) comes as a number, not as bytes.
            reply.contentType = kProtobufContentType;
            reply.body = std::string("\x0a\x02\x08\x01", 4);
            return reply;
        }
        // Each body is valid JSON, so a client gets past parsing and meets the wrong shape when it
        // reads the member.
        switch (api) {
        case LookupApi::V4:
            reply.body = R"({"matches":{"threatType":"MALWARE"}})";
            break;
        case LookupApi::V5:
            reply.body = R"({"threats":{"threatTypes":["MALWARE"]}})";
            break;
        case LookupApi::HashList:
            reply.body = R"({"hashLists":{"name":"mw-4b"}})";
            break;
        case LookupApi::UriSearch:
            // The swap runs the other way here: threat is a single object in a Web Risk answer, so
            // it comes as an array.
            reply.body = R"({"threat":[{"threatTypes":["MALWARE"]}]})";
            break;
        case LookupApi::HashSearch:
            reply.body = R"({"fullHashes":{"fullHashDetails":[{"threatType":"MALWARE"}]},)"
                         R"("cacheDuration":"300s"})";
            break;
        case LookupApi::ComputeDiff:
            reply.body = R"({"responseType":"RESET","additions":[{"rawHashes":"AAAAAA=="}]})";
            break;
        case LookupApi::WebRiskHashSearch:
            reply.body = R"({"threats":{"threatTypes":["MALWARE"]}})";
            break;
        }
        return reply;
    case FaultKind::DetailType:
    case FaultKind::DetailAttribute:
    case FaultKind::NoDetails:
    case FaultKind::ShortHash:
    case FaultKind::NoChecksum:
    case FaultKind::BadChecksum:
        return real; // rewritten above
    case FaultKind::DowngradeRedirect:
        // 307 keeps the method and body, so a client that follows it would resend the
        // lookup, key and all, in the clear.
        reply.status = 307;
        reply.headers.emplace_back("Location", plainHttpUrl);
        reply.contentType = "text/html; charset=utf-8";
        reply.body = "<html><body>Moved temporarily.</body></html>\n";
        return reply;
    }
    // Each case above returns, so this is reached only by a value outside the enumerators.
    return real;
}

std::string PlainHttpUrl(const std::string& host, int port, const std::string& target) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + target;
}

} // namespace tarnwick
