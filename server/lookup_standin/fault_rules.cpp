#include "fault_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarnwick {
namespace {

bool ParseInt(std::string_view text, int& value) {
    if (text.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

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
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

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
    }
    return "unknown";
}

FaultRuleParse ParseFaultRule(std::string_view spec) {
    FaultRuleParse result;
    const auto fail = [&](std::string why) {
        result.error = "bad fault \"" + std::string(spec) + "\": " + why;
        return result;
    };

    const size_t at = spec.find('@');
    if (at == std::string_view::npos) {
        return fail("expected KIND@WHEN, e.g. status=503@2 or stall@rate=0.1");
    }
    std::string_view kind = spec.substr(0, at);
    const std::string_view when = spec.substr(at + 1);

    FaultRule rule;
    if (kind.starts_with("status=")) {
        rule.kind = FaultKind::Status;
        if (!ParseInt(kind.substr(7), rule.status) || rule.status < 400 || rule.status > 599) {
            return fail("the status must be a number from 400 to 599");
        }
    } else if (kind == "stall") {
        rule.kind = FaultKind::Stall;
    } else if (kind == "cut") {
        rule.kind = FaultKind::Cut;
    } else if (kind == "badjson") {
        rule.kind = FaultKind::BadJson;
    } else {
        return fail("the kind must be status=CODE, stall, cut or badjson");
    }

    if (when.starts_with("rate=")) {
        if (!ParseRate(when.substr(5), rule.rate)) {
            return fail("the rate must be a decimal number from 0 to 1");
        }
    } else {
        size_t pos = 0;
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
    result.rule = std::move(rule);
    return result;
}

bool FaultApplies(const FaultRule& rule, size_t ruleIndex, int requestNumber, uint64_t seed) {
    if (!rule.requests.empty()) {
        return std::find(rule.requests.begin(), rule.requests.end(), requestNumber) !=
               rule.requests.end();
    }
    const uint64_t draw = Mix(Mix(Mix(seed) ^ static_cast<uint64_t>(ruleIndex)) ^
                              static_cast<uint64_t>(requestNumber));
    // The top 53 bits as a double in [0, 1): a rate of 1 always applies, 0 never.
    const double u = static_cast<double>(draw >> 11) * 0x1.0p-53;
    return u < rule.rate;
}

} // namespace tarnwick
