// The stand-in's pure parts: threat files, fault rules, the command line, and the checks
// a request body goes through before it is matched.
#include "server/lookup_standin/command_line.h"
#include "server/lookup_standin/fault_rules.h"
#include "server/lookup_standin/lookup_answer.h"
#include "server/lookup_standin/threat_list.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

namespace tarnwick {
namespace {

// Feeds one text with fourteen lines to the parser and checks both results: the threats it kept
// and the errors it reported. A bad line adds an error but doesn't stop the parse, so the good
// lines after it are still read.
TEST(ThreatList, ReadsTypesAndUrlsAndReportsBadLinesByNumber) {
    const std::string text = "# threats for the demo\n"
                             "MALWARE http://a.example/\n"
                             "\n"
                             "   \t\r\n"
                             "  # an indented comment\n"
                             "SOCIAL_ENGINEERING\thttp://b.example/#fragment\r\n"
                             "malware http://c.example/\n"
                             "UNWANTED_SOFTWARE\n"
                             "MALWARE http://d.example/ extra\n"
                             "POTENTIALLY_HARMFUL_APPLICATION   http://e.example/app.apk   \n"
                             "THREAT_TYPE_UNSPECIFIED http://f.example/\n"
                             "MALWARE:CANARY canary.example/\n"
                             "MALWARE:canary http://g.example/\n"
                             "MALWARE http://no-final-newline.example/";
    const ThreatListParse parsed = ParseThreatList(text);

    // The loop below is bounded by the parsed size but also indexes the five expected entries, so
    // a wrong size has to end the test here, before it reads past that array.
    ASSERT_EQ(parsed.threats.size(), 5u);
    // In file order. The fragment stays in the second URL because a # starts a comment only at the
    // beginning of a line, after optional blanks. The tab, the run of spaces, the trailing blanks
    // and the carriage return are separators and must not end up in a URL. MALWARE:CANARY is
    // stored as plain MALWARE with the canary flag set.
    const Threat expected[] = {
        {"MALWARE", "http://a.example/"},
        {"SOCIAL_ENGINEERING", "http://b.example/#fragment"},
        {"POTENTIALLY_HARMFUL_APPLICATION", "http://e.example/app.apk"},
        {"MALWARE", "canary.example/", true},
        {"MALWARE", "http://no-final-newline.example/"},
    };
    for (size_t i = 0; i < parsed.threats.size(); ++i) {
        EXPECT_EQ(parsed.threats[i].type, expected[i].type);
        EXPECT_EQ(parsed.threats[i].url, expected[i].url);
        EXPECT_EQ(parsed.threats[i].canary, expected[i].canary) << expected[i].url;
    }

    // Stops the test on a wrong count, since the checks below index errors 0 to 4 directly.
    ASSERT_EQ(parsed.errors.size(), 5u);
    EXPECT_TRUE(parsed.errors[0].starts_with("line 7: unknown threat type \"malware\""))
        << parsed.errors[0];
    EXPECT_EQ(parsed.errors[1], "line 8: no URL after the threat type");
    // Only the line number is fixed for the line with a third word; the wording after it is free
    // to change.
    EXPECT_TRUE(parsed.errors[2].starts_with("line 9: ")) << parsed.errors[2];
    EXPECT_TRUE(parsed.errors[3].starts_with("line 11: unknown threat type")) << parsed.errors[3];
    // The suffix is case-sensitive, like the type itself, and the message quotes the whole word,
    // not just the part before the colon.
    EXPECT_TRUE(parsed.errors[4].starts_with("line 13: unknown threat type \"MALWARE:canary\""))
        << parsed.errors[4];
}

// Each spec is a fault, optionally with a value, then an @ and the requests it applies to: either
// a list of numbers or rate= with a fraction. One good spec per row, with the fields the parsed
// rule must hold.
TEST(FaultRule, ParsesKindsAndWhen) {
    using std::chrono::milliseconds;
    struct Case {
        const char* spec;
        FaultKind kind;
        // Compared only for rows of kind Status. The 503 in the other rows is filler for the
        // aggregate and is not checked.
        int status;
        // Optional so that an explicit 0 differs from no value at all: retry-after=0@2 must give
        // 0, while status=503@2 must give nothing. A bare retry-after also makes the rule a Status
        // fault with 429.
        std::optional<int> retryAfter;
        // 200 ms is expected wherever the spec sets no interval, even for kinds other than
        // SlowDrip; only slow-drip=15@1 changes it, to 15 ms.
        milliseconds drip;
        // Filled from the list form only. A spec with rate= leaves it empty, and a spec with a
        // list leaves the rate at 0, so cut@2,4 gives {2, 4} and 0.0.
        std::vector<int> requests;
        double rate;
    } cases[] = {
        {"status=503@2", FaultKind::Status, 503, {}, milliseconds(200), {2}, 0.0},
        {"status=429@rate=1", FaultKind::Status, 429, {}, milliseconds(200), {}, 1.0},
        {"status=503,retry-after=30@1,3",
         FaultKind::Status,
         503,
         30,
         milliseconds(200),
         {1, 3},
         0.0},
        {"retry-after=0@2", FaultKind::Status, 429, 0, milliseconds(200), {2}, 0.0},
        {"retry-after=86400@rate=0.5", FaultKind::Status, 429, 86400, milliseconds(200), {}, 0.5},
        {"stall@rate=0.1", FaultKind::Stall, 503, {}, milliseconds(200), {}, 0.1},
        {"cut@2,4", FaultKind::Cut, 503, {}, milliseconds(200), {2, 4}, 0.0},
        {"badjson@3", FaultKind::BadJson, 503, {}, milliseconds(200), {3}, 0.0},
        {"badjson@rate=0", FaultKind::BadJson, 503, {}, milliseconds(200), {}, 0.0},
        {"html@1", FaultKind::Html, 503, {}, milliseconds(200), {1}, 0.0},
        {"error-object@2", FaultKind::ErrorObject, 503, {}, milliseconds(200), {2}, 0.0},
        {"matches-object@2", FaultKind::MatchesObject, 503, {}, milliseconds(200), {2}, 0.0},
        {"downgrade-redirect@rate=1",
         FaultKind::DowngradeRedirect,
         503,
         {},
         milliseconds(200),
         {},
         1.0},
        {"slow-drip@1", FaultKind::SlowDrip, 503, {}, milliseconds(200), {1}, 0.0},
        {"slow-drip=15@1", FaultKind::SlowDrip, 503, {}, milliseconds(15), {1}, 0.0},
        {"no-details@2", FaultKind::NoDetails, 503, {}, milliseconds(200), {2}, 0.0},
        {"short-hash@rate=1", FaultKind::ShortHash, 503, {}, milliseconds(200), {}, 1.0},
        {"no-checksum@1", FaultKind::NoChecksum, 503, {}, milliseconds(200), {1}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        const FaultRuleParse parsed = ParseFaultRule(c.spec);
        // Must stop the test on failure: the lines below dereference the optional rule.
        ASSERT_TRUE(parsed.rule.has_value()) << parsed.error;
        EXPECT_EQ(parsed.rule->kind, c.kind);
        if (c.kind == FaultKind::Status) {
            EXPECT_EQ(parsed.rule->status, c.status);
        }
        EXPECT_EQ(parsed.rule->retryAfterSeconds, c.retryAfter);
        EXPECT_EQ(parsed.rule->dripInterval, c.drip);
        EXPECT_EQ(parsed.rule->requests, c.requests);
        EXPECT_DOUBLE_EQ(parsed.rule->rate, c.rate);
    }
}

// The replacement text is kept as a string, so 42 arrives as "42" and not as a number. The
// malformed specs in the next test show its limits: empty, with a blank, with quotes, or the ten
// digits 1234567890 are refused.
TEST(FaultRule, DetailRewritesKeepTheirValue) {
    struct Case {
        const char* spec;
        FaultKind kind;
        const char* value;
    } cases[] = {
        {"detail-type=THREAT_TYPE_UNSPECIFIED@1", FaultKind::DetailType, "THREAT_TYPE_UNSPECIFIED"},
        {"detail-type=42@rate=1", FaultKind::DetailType, "42"},
        {"detail-attribute=NEW_ATTRIBUTE@2", FaultKind::DetailAttribute, "NEW_ATTRIBUTE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        const FaultRuleParse parsed = ParseFaultRule(c.spec);
        ASSERT_TRUE(parsed.rule.has_value()) << parsed.error;
        EXPECT_EQ(parsed.rule->kind, c.kind);
        EXPECT_EQ(parsed.rule->value, c.value);
    }
}

// Several rows sit just outside a limit: retry-after takes 86400 in the table above but not 86401
// here, and request numbers start at 1, so cut@0 fails. The nan row matters because comparisons
// with NaN are false, so a check that only asks "below 0 or above 1" would accept it. Leftover
// characters, empty list items and a value on a fault that takes none are refused too.
TEST(FaultRule, RejectsMalformedSpecs) {
    for (const char* spec : {"",
                             "stall",
                             "stall@",
                             "@2",
                             "status@2",
                             "status=200@2",
                             "status=600@2",
                             "status=5x@2",
                             "drop@2",
                             "cut@0",
                             "cut@-1",
                             "cut@2,",
                             "cut@,2",
                             "cut@2;4",
                             "cut@rate=1.5",
                             "cut@rate=-0.1",
                             "cut@rate=",
                             "cut@rate=x",
                             "cut@rate=nan",
                             "cut@99999999999",
                             "status=503,@2",
                             "status=503,retry-after=@2",
                             "status=503,retry-after=-1@2",
                             "status=503,retry-after=86401@2",
                             "status=503,latency=5@2",
                             "retry-after@2",
                             "retry-after=soon@2",
                             "html=1@2",
                             "error_object@2",
                             "slow-drip=@1",
                             "slow-drip=0@1",
                             "slow-drip=60001@1",
                             "slow-dripping@1",
                             "detail-type@1",
                             "detail-type=@1",
                             "detail-type=A B@1",
                             "detail-type=\"MALWARE\"@1",
                             "detail-type=1234567890@1",
                             "detail-attribute=@1",
                             "no-checksum=1@1"}) {
        SCOPED_TRACE(spec);
        const FaultRuleParse parsed = ParseFaultRule(spec);
        EXPECT_FALSE(parsed.rule.has_value());
        // A refusal needs both an empty rule and a message, because the callers have nothing else
        // to show the user.
        EXPECT_FALSE(parsed.error.empty());
    }
}

// The path and query are carried over unchanged, including the colon in urls:search. An IPv6 host
// needs square brackets, since in ::1:8443 the port could not be told from the address.
TEST(FaultRule, DowngradeUrlKeepsTheTargetAndBracketsIpv6) {
    EXPECT_EQ(PlainHttpUrl("127.0.0.1", 8443, "/v5/urls:search?urls=a&key=k"),
              "http://127.0.0.1:8443/v5/urls:search?urls=a&key=k");
    EXPECT_EQ(PlainHttpUrl("::1", 8443, "/v4/threatMatches:find?key=k"),
              "http://[::1]:8443/v4/threatMatches:find?key=k");
}

// The decision depends on its arguments alone: the same rule, request number and seed give the
// same answer on a second call, so a failing run can be replayed by its seed.
TEST(FaultRule, RateDecisionsAreRepeatableAndNearTheRate) {
    FaultRule rule;
    rule.rate = 0.3;
    std::vector<bool> first, again, otherSeed;
    for (int n = 1; n <= 2000; ++n) {
        first.push_back(FaultApplies(rule, 0, n, 42));
        again.push_back(FaultApplies(rule, 0, n, 42));
        otherSeed.push_back(FaultApplies(rule, 0, n, 43));
    }
    EXPECT_EQ(first, again);
    EXPECT_NE(first, otherSeed);
    const auto hits = std::count(first.begin(), first.end(), true);
    // At a rate of 0.3, 2000 requests should give about 600 hits. The standard deviation is about
    // 20, so the bounds of 150 either way leave wide room, and with a fixed seed the count is the
    // same on each run.
    EXPECT_GT(hits, 450);
    EXPECT_LT(hits, 750);

    // The first rule keeps its defaults, with no list and no rate given, and must not apply to any
    // of the 200 requests. The second must apply to all of them, so a rate of 1 may not miss even
    // one.
    FaultRule never, always, listed;
    always.rate = 1.0;
    listed.requests = {2, 5};
    listed.rate = 1.0; // ignored: the list decides
    for (int n = 1; n <= 200; ++n) {
        EXPECT_FALSE(FaultApplies(never, 0, n, 7));
        EXPECT_TRUE(FaultApplies(always, 0, n, 7));
        EXPECT_EQ(FaultApplies(listed, 0, n, 7), n == 2 || n == 5);
    }
}

// Checks of the request body that the HTTP tests do not repeat: every malformed request is
// a 400 in Google's error shape, with a message that names what is wrong.
TEST(AnswerThreatMatches, RejectsMalformedRequests) {
    // The message must contain messagePart, not equal it. Paths in the messages use snake_case
    // names and indexes from 0 even when the body is in camelCase, so a bad second entry under
    // threatEntries is reported at threat_info.threat_entries[1].url. The deep nesting row sends
    // 100000 open brackets: it must get the same answer as a plain [] and not exhaust the stack
    // through recursion.
    struct Case {
        const char* name;
        std::string body;
        const char* messagePart;
    } cases[] = {
        {"empty body", "", "Invalid JSON payload received."},
        {"trailing data", "{} {}", "Invalid JSON payload received."},
        {"root array", "[]", "Root element must be a message"},
        {"unknown root field", R"({"threatInfos":{}})", "Unknown name \"threatInfos\""},
        {"unknown entry field", R"({"threatInfo":{"threatEntries":[{"uri":"x"}]}})",
         "Unknown name \"uri\" at 'threat_info.threat_entries[0]'"},
        {"threat info not an object", R"({"threatInfo":[]})", "'threat_info'"},
        {"unknown threat type", R"({"threatInfo":{"threatTypes":["MALWARE","VIRUS"]}})",
         "'threat_info.threat_types[1]' (type.googleapis.com/google.safebrowsing.v4.ThreatType), "
         "\"VIRUS\""},
        {"unknown platform", R"({"threatInfo":{"platformTypes":["AMIGA"]}})",
         "'threat_info.platform_types[0]'"},
        {"entry types not a list", R"({"threatInfo":{"threatEntryTypes":"URL"}})",
         "'threat_info.threat_entry_types'"},
        {"url not a string", R"({"threatInfo":{"threatEntries":[{"url":"a"},{"url":5}]}})",
         "'threat_info.threat_entries[1].url' (TYPE_STRING), 5"},
        {"entry not an object", R"({"threatInfo":{"threatEntries":["http://a/"]}})",
         "'threat_info.threat_entries[0]'"},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'),
         "Root element must be a message"},
    };
    // The index is empty, as the bodies have to be refused for their shape before any URL is
    // looked up.
    const ThreatIndex index(std::vector<Threat>{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LookupAnswer answer = AnswerThreatMatches(c.body, index);
        EXPECT_EQ(answer.status, 400);
        rapidjson::Document doc;
        doc.Parse(answer.body.c_str());
        // The lines below index into the document, which RapidJSON permits only on an object, so
        // an unparsable answer has to end the test first.
        ASSERT_FALSE(doc.HasParseError()) << answer.body;
        EXPECT_EQ(doc["error"]["code"].GetInt(), 400);
        EXPECT_STREQ(doc["error"]["status"].GetString(), "INVALID_ARGUMENT");
        EXPECT_NE(std::string(doc["error"]["message"].GetString()).find(c.messagePart),
                  std::string::npos)
            << doc["error"]["message"].GetString();
    }
}

// The counterpart of the refusals above: a null client or platform list is treated as if the field
// were absent, and snake_case names work as well as camelCase ones. The entry that has only a hash
// is accepted but cannot match by URL.
TEST(AnswerThreatMatches, AcceptsSnakeCaseNullsAndEntriesWithoutUrl) {
    const ThreatIndex index(std::vector<Threat>{{"MALWARE", "http://a.example/"}});
    const std::string body = R"({"client":null,"threat_info":{"threat_types":["MALWARE"],)"
                             R"("platform_types":null,"threat_entries":[{"hash":"AAAA"},)"
                             R"({"url":"http://a.example/"}]}})";
    const LookupAnswer answer = AnswerThreatMatches(body, index);
    EXPECT_EQ(answer.status, 200);
    // Both entries are counted, including the one without a URL, so entries is 2 while matches is
    // 1.
    EXPECT_EQ(answer.entries, 2u);
    EXPECT_EQ(answer.matches, 1u);
    // Compared as text, so member order and the lack of spaces count as well. The platform is
    // ANY_PLATFORM although the request gave null.
    EXPECT_EQ(answer.body, R"({"matches":[{"threatType":"MALWARE","platformType":"ANY_PLATFORM",)"
                           R"("threatEntryType":"URL","threat":{"url":"http://a.example/"},)"
                           R"("cacheDuration":"300s"}]})");
}

// Owns a new folder under /tmp for the length of one test and deletes it, with its contents, at
// the end of the scope.
class TempFolder {
public:
    TempFolder() {
        // A writable array and not a pointer to a literal, because mkdtemp replaces the six X
        // characters in place. The path is set only if the folder was made.
        char pattern[] = "/tmp/tarnwick-standin-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
        }
    }
    ~TempFolder() {
        // Passing an error code selects the overload that reports failures there instead of
        // throwing, which matters in a destructor: an exception leaving it would end the whole
        // test program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string Write(const std::string& name, const std::string& contents) const {
        const std::string file = path + "/" + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is returned. Binary mode keeps the \r\n in the
        // contents as given.
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }
    std::string path;
};

// Mixes the two ways to pass a value, as the next argument or after an equals sign. In
// --fault=cut@rate=0.5 only the first equals sign separates flag from value; the second belongs to
// the rule.
TEST(StandinCommandLine, ReadsEveryFlag) {
    const StandinCommandLine cl = ParseStandinCommandLine({"--host",
                                                           "::1",
                                                           "--port=8443",
                                                           "--cert",
                                                           "c.pem",
                                                           "--key",
                                                           "k.pem",
                                                           "--api-key-file",
                                                           "key.txt",
                                                           "--threats",
                                                           "t.txt",
                                                           "--latency-ms",
                                                           "200",
                                                           "--fault",
                                                           "status=503@2",
                                                           "--fault=cut@rate=0.5",
                                                           "--seed",
                                                           "99",
                                                           "--stall-limit-ms",
                                                           "1500",
                                                           "--threads",
                                                           "4",
                                                           "--list-wait=60",
                                                           "--v5-expression-entries",
                                                           "--keep-alive"});
    ASSERT_EQ(cl.error, "");
    EXPECT_FALSE(cl.help);
    EXPECT_EQ(cl.options.host, "::1");
    EXPECT_EQ(cl.options.port, 8443);
    EXPECT_EQ(cl.options.certFile, "c.pem");
    EXPECT_EQ(cl.options.keyFile, "k.pem");
    EXPECT_EQ(cl.apiKeyFile, "key.txt");
    EXPECT_EQ(cl.threatsFile, "t.txt");
    EXPECT_EQ(cl.options.latency, std::chrono::milliseconds(200));
    // --fault may be repeated, and the rules keep the order of the command line.
    ASSERT_EQ(cl.options.faults.size(), 2u);
    EXPECT_EQ(cl.options.faults[0].kind, FaultKind::Status);
    EXPECT_EQ(cl.options.faults[1].kind, FaultKind::Cut);
    EXPECT_EQ(cl.options.faultSeed, 99u);
    EXPECT_EQ(cl.options.stallLimit, std::chrono::milliseconds(1500));
    EXPECT_EQ(cl.options.threads, 4);
    EXPECT_EQ(cl.options.threatsFile, "t.txt");
    EXPECT_EQ(cl.options.listWait, std::chrono::seconds(60));
    EXPECT_TRUE(cl.options.keepAlive);
    EXPECT_EQ(cl.options.urlMatching, UrlMatching::Expressions);
    // An empty command line is an error because required flags are absent, yet its options still
    // hold the defaults, which is what these two lines read. They ignore the error on purpose.
    EXPECT_EQ(ParseStandinCommandLine({}).options.urlMatching, UrlMatching::Exact);
    EXPECT_EQ(ParseStandinCommandLine({}).options.listWait, std::chrono::seconds(1800));
}

TEST(StandinCommandLine, RejectsBadArguments) {
    // Put in front of the extra arguments so that the extra part is the only reason for an error.
    // The first row leaves them out and has no extra, which tests the required flags themselves.
    const std::vector<std::string> required = {"--cert", "c", "--key", "k", "--api-key-file", "f"};
    struct Case {
        std::vector<std::string> extra;
        bool withRequired;
    } cases[] = {
        {{}, false},
        {{"--port", "65536"}, true},
        {{"--port", "-1"}, true},
        {{"--latency-ms", "soon"}, true},
        {{"--fault", "drop@2"}, true},
        {{"--threads", "0"}, true},
        {{"--list-wait", "86401"}, true},
        {{"--list-wait", "-1"}, true},
        {{"--verbose"}, true},
        {{"--threats"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.withRequired ? required : std::vector<std::string>{};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_NE(ParseStandinCommandLine(args).error, "");
    }
    // Help has to work by itself, so it is not an error that the required flags are absent.
    EXPECT_TRUE(ParseStandinCommandLine({"--help"}).help);
    EXPECT_EQ(ParseStandinCommandLine({"--help"}).error, "");
}

TEST(StandinCommandLine, LoadsTheKeyAndReportsThreatFileLinesWithoutShowingTheKey) {
    const TempFolder dir;
    StandinCommandLine cl;
    // Only the first line is the key, with the blanks around it and the carriage return removed;
    // the second line must not become part of it.
    cl.apiKeyFile = dir.Write("key.txt", "  sekrit-123 \r\nsecond line\n");
    cl.threatsFile = dir.Write("threats.txt", "MALWARE http://a.example/\n");
    // An empty string means success; otherwise the returned text holds the problems.
    EXPECT_EQ(LoadStandinFiles(cl), "");
    EXPECT_EQ(cl.options.apiKey, "sekrit-123");
    ASSERT_EQ(cl.options.threats.size(), 1u);

    cl.threatsFile = dir.Write("bad.txt", "MALWARE http://a.example/\nEVIL http://b.example/\n");
    const std::string problems = LoadStandinFiles(cl);
    EXPECT_NE(problems.find(cl.threatsFile + ": line 2: unknown threat type"), std::string::npos)
        << problems;
    // The key file was read in the same call, so this checks that none of its text slips into the
    // message about the other file.
    EXPECT_EQ(problems.find("sekrit"), std::string::npos);

    cl.apiKeyFile = dir.Write("empty-key.txt", "\n");
    EXPECT_NE(LoadStandinFiles(cl), "");
    cl.apiKeyFile = dir.path + "/missing.txt";
    EXPECT_NE(LoadStandinFiles(cl), "");
}

} // namespace
} // namespace tarnwick
