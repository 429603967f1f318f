// The local-list requests of the stand-in served over HTTPS in-process, read back with the
// program's own answer parsers and list update, in JSON and in protobuf.
// Longer than most files: each endpoint and each answer-changing fault is read back here
// through the same in-process fixture.
#include "codec/base64_coder.h"
#include "hashlist/hash_list_answer.h"
#include "hashlist/list_update.h"
#include "hashlist/sha256.h"
#include "server/lookup_standin/lookup_standin.h"
#include "test_files.h"
#include "test_pki.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <set>

namespace tarnwick {
namespace {

using hashlist::HashListUpdate;
using hashlist::PrefixSet;

constexpr const char* kKey = "test-key-4711";
// Also the order in which the lists are asked for; BatchGet expects the answer to keep it.
const std::vector<std::string> kAllLists = {"se-4b", "mw-4b", "uws-4b", "uwsa-4b", "pha-4b"};

// What came back over HTTP. The status stays 0 when no answer arrived at all, so a check for 200
// or 400 fails instead of going on with an empty body.
struct Reply {
    int status = 0;
    std::string contentType;
    std::string body;
};

Reply Get(int port, const std::string& target) {
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(tarnwick::test::GetTestPki().caFile.c_str());
    client.enable_server_certificate_verification(true);
    // The target goes out as given, because callers have percent-encoded it already and the
    // refusal cases depend on the exact characters.
    client.set_url_encode(false);
    client.set_read_timeout(30, 0);
    const httplib::Result result = client.Get(target);
    if (!result) {
        return {};
    }
    return {result->status, result->get_header_value("Content-Type"), result->body};
}

// Standard Base64, percent-encoded for a query.
std::string QueryBase64(const std::string& bytes) {
    CBase64Coder coder;
    std::string out;
    // Only the three characters of standard Base64 that a query could misread are replaced; a bare
    // + may be taken for a blank there. Four bytes become six characters and two =, so an encoded
    // prefix ends in %3D%3D.
    for (const char* c = coder.Encode(bytes.data(), static_cast<std::int32_t>(bytes.size())); *c;
         ++c) {
        out += *c == '+' ? "%2B" : *c == '/' ? "%2F" : *c == '=' ? "%3D" : std::string(1, *c);
    }
    return out;
}

// The SHA-256 as 32 raw bytes, not hex, so its first four bytes are directly the prefix that lists
// and searches use.
std::string Digest(std::string_view bytes) {
    hashlist::Sha256 digest;
    digest.Update(bytes);
    return digest.Finish();
}

// The number a list holds for an expression, made from the front of its hash. Expressions must
// come in canonical form, such as a.b.example/x.html?q=1, since nothing here lowercases or strips
// them.
std::uint32_t PrefixOf(std::string_view expression) {
    return hashlist::PrefixFromBytes(Digest(expression));
}

// Sorted by numeric value to match the order in which a stored list gives its prefixes. Duplicates
// are kept, so the expressions passed in must be distinct.
std::vector<std::uint32_t> SortedPrefixes(const std::vector<std::string>& expressions) {
    std::vector<std::uint32_t> prefixes;
    for (const std::string& e : expressions) {
        prefixes.push_back(PrefixOf(e));
    }
    std::sort(prefixes.begin(), prefixes.end());
    return prefixes;
}

// The digest covers the prefix bytes joined in the given order, so the caller must sort first: the
// same prefixes in another order give another checksum.
std::string Checksum(const std::vector<std::uint32_t>& sorted) {
    std::string bytes;
    hashlist::AppendPrefixBytes(sorted, bytes);
    return Digest(bytes);
}

// Fetches lists with hashLists:batchGet and reads the answer with the program's parser for
// the encoding asked; a failure to parse fails the test.
std::map<std::string, HashListUpdate> BatchGet(int port, const std::vector<std::string>& names,
                                               const std::vector<std::string>& versions,
                                               bool proto) {
    std::string target = "/v5/hashLists:batchGet?key=" + std::string(kKey);
    for (const std::string& name : names) {
        target += "&names=" + name;
    }
    for (const std::string& version : versions) {
        target += "&version=" + QueryBase64(version);
    }
    if (proto) {
        target += "&alt=proto";
    }
    const Reply reply = Get(port, target);
    // These are EXPECT checks because an ASSERT can only return from a void function. After a
    // failure the map may lack a list, and the caller's at() then throws, which fails the test as
    // well.
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.contentType,
              proto ? "application/x-protobuf" : "application/json; charset=UTF-8");
    const hashlist::HashListsParse parsed =
        proto ? hashlist::ParseBatchGetProto(reply.body) : hashlist::ParseBatchGetJson(reply.body);
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    std::map<std::string, HashListUpdate> lists;
    // The map sorts by name, so the order of the answer is kept apart in a vector. Comparing that
    // with the names asked also catches a list that is missing, extra or sent twice.
    std::vector<std::string> order;
    for (const hashlist::HashListAnswer& list : parsed.lists) {
        order.push_back(list.name);
        lists[list.name] = list.update;
    }
    EXPECT_EQ(order, names);
    return lists;
}

// A list after the update, which must apply cleanly (checksum included).
PrefixSet Applied(const PrefixSet& stored, const HashListUpdate& update) {
    // For a full list, stored is an empty PrefixSet. For a partial one it must be the list at the
    // version that was sent, since removals are positions in that list.
    const hashlist::UpdateResult result = hashlist::ApplyUpdate(stored, update);
    EXPECT_TRUE(result.ok()) << hashlist::DescribeUpdateError(result.error);
    return result.list;
}

// Copied into a vector so that two lists can be compared and printed by the test library.
std::vector<std::uint32_t> Values(const PrefixSet& set) {
    return {set.prefixes().begin(), set.prefixes().end()};
}

// evil.example/ appears under two types and so lands in two lists. The third entry is written with
// scheme, capitals, port and fragment, and must be listed as a.b.example/x.html?q=1. The true on
// canary.example/ marks it as a canary.
const std::vector<Threat> kThreats = {
    {"MALWARE", "evil.example/"},
    {"SOCIAL_ENGINEERING", "evil.example/"},
    {"MALWARE", "http://A.B.Example:8080/x.html?q=1#frag"},
    {"UNWANTED_SOFTWARE", "uws.example/dl/"},
    {"MALWARE", "canary.example/", true},
    {"POTENTIALLY_HARMFUL_APPLICATION", "mailto:nobody"}, // not a URL: in no list
};

// The expressions each list must hold for kThreats, Google's test pages included.
std::map<std::string, std::vector<std::string>> ExpectedExpressions() {
    const std::string pages = "testsafebrowsing.appspot.com/s/";
    // mw-4b gets four expressions: its test page, evil.example/, the canonical form of the third
    // entry and the canary. The one UNWANTED_SOFTWARE entry goes to both uws-4b and uwsa-4b, and
    // pha-4b is left with its test page alone.
    return {
        {"se-4b", {pages + "phishing.html", "evil.example/"}},
        {"mw-4b",
         {pages + "malware.html", "evil.example/", "a.b.example/x.html?q=1", "canary.example/"}},
        {"uws-4b", {pages + "unwanted.html", "uws.example/dl/"}},
        {"uwsa-4b", {pages + "unwanted.html", "uws.example/dl/"}},
        {"pha-4b", {pages + "harmful.html"}},
    };
}

class LocalListsTest : public ::testing::Test {
protected:
    static StandinOptions Options() {
        const auto& pki = tarnwick::test::GetTestPki();
        StandinOptions o;
        o.certFile = pki.certFile;
        o.keyFile = pki.keyFile;
        o.apiKey = kKey;
        o.threats = kThreats;
        return o;
    }
    void Start(StandinOptions options) {
        m_standin = std::make_unique<LookupStandin>(std::move(options));
        ASSERT_TRUE(m_standin->Start()) << m_standin->StartError();
        m_port = m_standin->Port();
    }
    std::unique_ptr<LookupStandin> m_standin;
    int m_port = 0;
};

// For each encoding, fetches all lists in full, stores them, and asks again with the versions just
// received. Then one list is asked alone with four kinds of version.
TEST_F(LocalListsTest, FullFetchHoldsTheListedPrefixesAndTheSameVersionChangesNothing) {
    StandinOptions options = Options();
    // Must come back as the minimumWait of each list below.
    options.listWait = std::chrono::seconds(90);
    Start(options);
    const auto expected = ExpectedExpressions();
    for (const bool proto : {false, true}) {
        SCOPED_TRACE(proto ? "alt=proto" : "alt=json");
        const auto full = BatchGet(m_port, kAllLists, {}, proto);
        std::vector<std::string> versions;
        std::map<std::string, PrefixSet> stored;
        for (const std::string& name : kAllLists) {
            SCOPED_TRACE(name);
            const HashListUpdate& update = full.at(name);
            EXPECT_FALSE(update.partial);
            EXPECT_EQ(update.minimumWait, std::chrono::seconds(90));
            // The checksum is optional in an update, and comparing it with a plain string fails
            // when it is absent as well as when it differs. The expected value is computed from
            // the expressions, not from the additions received, so a wrong list cannot confirm
            // itself.
            EXPECT_EQ(update.sha256Checksum, Checksum(SortedPrefixes(expected.at(name))));
            stored[name] = Applied(PrefixSet(), update);
            EXPECT_EQ(Values(stored[name]), SortedPrefixes(expected.at(name)));
            // uws-4b and uwsa-4b hold the same prefixes and still need different versions, so a
            // version cannot be derived from the prefixes alone.
            versions.push_back(update.version);
        }
        // Every version is distinct, so a version names its list; given in reverse order.
        EXPECT_EQ(std::set<std::string>(versions.begin(), versions.end()).size(), versions.size());
        // Reversing five versions leaves only the middle one, for uws-4b, at the place of its own
        // list, so pairing versions with names by position would make the checks below fail.
        std::reverse(versions.begin(), versions.end());
        const auto again = BatchGet(m_port, kAllLists, versions, proto);
        for (const std::string& name : kAllLists) {
            SCOPED_TRACE(name);
            const HashListUpdate& update = again.at(name);
            // An unchanged list is answered by an empty partial update under the same version. A
            // full answer would replace the stored list, so the flag matters as much as the empty
            // additions.
            EXPECT_TRUE(update.partial);
            EXPECT_TRUE(update.additions.empty());
            EXPECT_TRUE(update.removalIndices.empty());
            EXPECT_EQ(update.version, full.at(name).version);
            EXPECT_EQ(Values(Applied(stored[name], update)), Values(stored[name]));
        }
    }

    // One list alone, with and without its version; another list's version is not its own.
    const auto mw = BatchGet(m_port, {"mw-4b", "se-4b"}, {}, false);
    // Only the list's own current version earns a partial update here. Another list's version or
    // an unknown one is no error; it is answered with the full list, as if no version had been
    // sent.
    const struct Case {
        const char* name;
        std::string version;
        bool partial;
    } cases[] = {
        {"no version", "", false},
        {"its version", mw.at("mw-4b").version, true},
        {"another list's version", mw.at("se-4b").version, false},
        {"unknown version", "12345678", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool proto : {false, true}) {
            std::string target = "/v5/hashList/mw-4b?key=" + std::string(kKey);
            // Without a version the parameter is left out altogether, not sent empty.
            target += c.version.empty() ? "" : "&version=" + QueryBase64(c.version);
            target += proto ? "&alt=proto" : "";
            const Reply reply = Get(m_port, target);
            ASSERT_EQ(reply.status, 200) << reply.body;
            const hashlist::HashListsParse parsed = proto ? hashlist::ParseHashListProto(reply.body)
                                                          : hashlist::ParseHashListJson(reply.body);
            ASSERT_TRUE(parsed.ok()) << parsed.error;
            ASSERT_EQ(parsed.lists.size(), 1u);
            EXPECT_EQ(parsed.lists[0].name, "mw-4b");
            EXPECT_EQ(parsed.lists[0].update.partial, c.partial);
            // A full mw-4b adds all four of its prefixes, while an unchanged one adds none.
            EXPECT_EQ(parsed.lists[0].update.additions.size(),
                      c.partial ? 0u : expected.at("mw-4b").size());
        }
    }
}

// Takes the lists through three states and checks that a client at the first or the second reaches
// the third by a partial update. Beside its test page, mw-4b holds evil and gone, then new, then
// gone and zzz.
TEST_F(LocalListsTest, AChangedThreatFileGivesPartialUpdatesFromRememberedVersions) {
    const test::TempFolder folder;
    const std::string path = folder.Write("threats.txt", "MALWARE evil.example/\n"
                                                         "MALWARE gone.example/\n"
                                                         "SOCIAL_ENGINEERING phish.example/\n");
    StandinOptions options = Options();
    // The same three entries as in the file, so the lists agree with it before the first rewrite.
    options.threats = {{"MALWARE", "evil.example/"},
                       {"MALWARE", "gone.example/"},
                       {"SOCIAL_ENGINEERING", "phish.example/"}};
    options.threatsFile = path;
    // With no wait between looks at the file, the request right after a rewrite has to see the new
    // text.
    options.threatsRecheck = std::chrono::milliseconds(0);
    Start(options);
    // Each call needs a larger step than the one before. The offset is added to the time of the
    // fresh write, so step 1 lies 10 seconds ahead of its write and step 2 lies 20, which keeps
    // the two times apart even when both writes fall in the same clock tick.
    const auto rewrite = [&](const std::string& text, int step) {
        folder.Write("threats.txt", text);
        // A modification time of its own, however fast the test runs.
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) +
                                                   std::chrono::seconds(10 * step));
    };

    // Each state is fetched before the next rewrite, because its versions and full lists serve
    // later as starting points.
    const auto first = BatchGet(m_port, kAllLists, {}, false);
    // Removals at the start and at the end of the sorted lists, additions between.
    rewrite("MALWARE new.example/a.html\n"
            "SOCIAL_ENGINEERING phish.example/\n",
            1);
    const auto second = BatchGet(m_port, kAllLists, {}, false);
    // gone.example/ returns after being absent in the second state. From the first state mw-4b
    // thus loses evil.example/ and gains zzz.example/; from the second it loses new.example/a.html
    // and gains both gone.example/ and zzz.example/.
    rewrite("MALWARE gone.example/\n"
            "MALWARE:CANARY zzz.example/\n"
            "SOCIAL_ENGINEERING phish.example/\n"
            "POTENTIALLY_HARMFUL_APPLICATION app.example/x.apk\n",
            2);
    const auto third = BatchGet(m_port, kAllLists, {}, false);

    const std::string page = "testsafebrowsing.appspot.com/s/";
    const std::vector<std::string> mwNow = {page + "malware.html", "gone.example/", "zzz.example/"};
    for (const auto* from : {&first, &second}) {
        std::vector<std::string> held;
        for (const std::string& name : kAllLists) {
            held.push_back(from->at(name).version);
        }
        const auto update = BatchGet(m_port, kAllLists, held, false);
        for (const std::string& name : kAllLists) {
            SCOPED_TRACE(name + (from == &first ? " from the first" : " from the second"));
            const HashListUpdate& u = update.at(name);
            EXPECT_TRUE(u.partial);
            EXPECT_EQ(u.version, third.at(name).version);
            // The old list is rebuilt from its full answer, and bringing it forward with the
            // partial update must give the same prefixes as the third list fetched whole.
            const PrefixSet old = Applied(PrefixSet(), from->at(name));
            EXPECT_EQ(Values(Applied(old, u)), Values(Applied(PrefixSet(), third.at(name))));
            // Lists whose prefixes never changed keep their version and get nothing.
            const bool unchanged = name == "se-4b" || name.starts_with("uws");
            // The comparison runs against the first state in both passes. It holds for the second
            // pass too, since neither rewrite touches these three lists: phish.example/ stands in
            // all three texts, and none of them names unwanted software.
            EXPECT_EQ(third.at(name).version == first.at(name).version, unchanged);
            if (unchanged) {
                EXPECT_TRUE(u.additions.empty() && u.removalIndices.empty());
            }
        }
    }
    // The test pages stay listed although the file never names them.
    EXPECT_EQ(Values(Applied(PrefixSet(), third.at("mw-4b"))), SortedPrefixes(mwNow));
    EXPECT_EQ(Values(Applied(PrefixSet(), third.at("pha-4b"))),
              SortedPrefixes({page + "harmful.html", "app.example/x.apk"}));

    // The canary entry is listed with its attribute; the removed one no longer is.
    const Reply found =
        Get(m_port, "/v5/hashes:search?key=" + std::string(kKey) +
                        "&hashPrefixes=" + QueryBase64(Digest("zzz.example/").substr(0, 4)) +
                        "&hashPrefixes=" + QueryBase64(Digest("evil.example/").substr(0, 4)));
    const hashlist::SearchParse search = hashlist::ParseSearchJson(found.body);
    ASSERT_TRUE(search.ok()) << search.error << found.body;
    // Two prefixes were asked for, but evil.example/ left with the first rewrite, so only
    // zzz.example/ may answer, even though updates from older versions are still possible.
    ASSERT_EQ(search.answer.fullHashes.size(), 1u);
    EXPECT_EQ(search.answer.fullHashes[0].fullHash, Digest("zzz.example/"));
    ASSERT_EQ(search.answer.fullHashes[0].details.size(), 1u);
    EXPECT_TRUE(search.answer.fullHashes[0].details[0].canary);
}

// The full hashes of an answer as "hex-free" pairs of hash and "TYPE[:CANARY]" lists.
std::map<std::string, std::vector<std::string>> Found(const hashlist::SearchAnswer& answer) {
    std::map<std::string, std::vector<std::string>> found;
    // A key is made only once a detail is seen, so a hash without details does not appear. Details
    // keep their order, and a hash sent twice would collect its details twice, which the
    // comparison with the expected hits then shows.
    for (const hashlist::FullHashEntry& entry : answer.fullHashes) {
        for (const hashlist::FullHashDetail& d : entry.details) {
            found[entry.fullHash].push_back(d.threatType + (d.canary ? ":CANARY" : ""));
        }
    }
    return found;
}

// Sends each query once per encoding; both answers must reduce to the same hits.
TEST_F(LocalListsTest, HashesSearchAnswersTheListedFullHashesOfTheAskedPrefixes) {
    Start(Options());
    const auto prefix = [](std::string_view expression) {
        return "&hashPrefixes=" + QueryBase64(Digest(expression).substr(0, 4));
    };
    using Hits = std::map<std::string, std::vector<std::string>>;
    // Hits are keyed by the raw full hash. uws.example/dl/ sits in two lists but yields a single
    // detail, whereas evil.example/ yields one for each of its two types. A prefix sent twice must
    // not double its answer.
    const struct Case {
        const char* name;
        std::string prefixes;
        Hits hits;
    } cases[] = {
        {"one type",
         prefix("a.b.example/x.html?q=1"),
         {{Digest("a.b.example/x.html?q=1"), {"MALWARE"}}}},
        {"listed under two types",
         prefix("evil.example/"),
         {{Digest("evil.example/"), {"MALWARE", "SOCIAL_ENGINEERING"}}}},
        {"in two lists, one type",
         prefix("uws.example/dl/"),
         {{Digest("uws.example/dl/"), {"UNWANTED_SOFTWARE"}}}},
        {"canary", prefix("canary.example/"), {{Digest("canary.example/"), {"MALWARE:CANARY"}}}},
        {"decoy", "&hashPrefixes=AAAAAA%3D%3D", {}},
        {"asked twice among a decoy",
         prefix("canary.example/") + "&hashPrefixes=AAAAAA%3D%3D" + prefix("canary.example/"),
         {{Digest("canary.example/"), {"MALWARE:CANARY"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = "/v5/hashes:search?key=" + std::string(kKey) + c.prefixes;
        const Reply json = Get(m_port, target);
        const Reply proto = Get(m_port, target + "&alt=proto");
        ASSERT_EQ(json.status, 200) << json.body;
        ASSERT_EQ(proto.status, 200) << proto.body;
        // With no hit the JSON must leave the fullHashes member out instead of sending an empty
        // array, so the raw text is searched here.
        EXPECT_EQ(json.body.find("\"fullHashes\"") != std::string::npos, !c.hits.empty());
        const hashlist::SearchParse fromJson = hashlist::ParseSearchJson(json.body);
        const hashlist::SearchParse fromProto = hashlist::ParseSearchProto(proto.body);
        ASSERT_TRUE(fromJson.ok()) << fromJson.error;
        ASSERT_TRUE(fromProto.ok()) << fromProto.error;
        // Checked for the decoy as well: an answer without hits carries the cache time too.
        EXPECT_EQ(fromJson.answer.cacheDuration, std::chrono::seconds(300));
        EXPECT_EQ(Found(fromJson.answer), c.hits);
        EXPECT_EQ(Found(fromProto.answer), c.hits);
        EXPECT_EQ(fromProto.answer.cacheDuration, std::chrono::seconds(300));
    }
}

// Sends one target per case and expects the refusal both as an HTTP status and inside the error
// body. The first case is the accepted counterpart of the second, one prefix below the refusal.
TEST_F(LocalListsTest, MalformedRequestsAreRefusedInGoogleShape) {
    Start(Options());
    const std::string key = "key=" + std::string(kKey);
    std::string thousand;
    for (int i = 0; i < 1000; ++i) {
        thousand += "&hashPrefixes=" + QueryBase64(hashlist::PrefixBytes(i));
    }
    const auto mw = BatchGet(m_port, {"mw-4b"}, {}, false);
    const std::string mwVersion = QueryBase64(mw.at("mw-4b").version);
    // A missing key is refused with 403, a wrong one with 400 like the malformed requests.
    const struct Case {
        const char* name;
        std::string target;
        int status;
    } cases[] = {
        {"1000 prefixes", "/v5/hashes:search?" + key + thousand, 200},
        {"1001 prefixes", "/v5/hashes:search?" + key + thousand + "&hashPrefixes=AAAAAA%3D%3D",
         400},
        {"no prefix", "/v5/hashes:search?" + key, 400},
        {"3-byte prefix", "/v5/hashes:search?hashPrefixes=AAAA&" + key, 400},
        {"5-byte prefix", "/v5/hashes:search?hashPrefixes=AAAAAAA%3D&" + key, 400},
        {"prefix not Base64", "/v5/hashes:search?hashPrefixes=AA*AAA%3D%3D&" + key, 400},
        {"unknown parameter", "/v5/hashes:search?hashPrefix=AAAAAA%3D%3D&" + key, 400},
        {"alt=xml", "/v5/hashes:search?hashPrefixes=AAAAAA%3D%3D&alt=xml&" + key, 400},
        {"bad key", "/v5/hashes:search?hashPrefixes=AAAAAA%3D%3D&key=nope", 400},
        {"no key", "/v5/hashes:search?hashPrefixes=AAAAAA%3D%3D", 403},
        {"unknown list", "/v5/hashList/gc-32b?" + key, 400},
        {"unknown list in a batch", "/v5/hashLists:batchGet?names=mw-4b&names=xx-4b&" + key, 400},
        {"no names", "/v5/hashLists:batchGet?" + key, 400},
        {"a name twice", "/v5/hashLists:batchGet?names=mw-4b&names=mw-4b&" + key, 400},
        {"two versions of one list",
         "/v5/hashLists:batchGet?names=mw-4b&names=se-4b&version=" + mwVersion +
             "&version=" + mwVersion + "&" + key,
         400},
        {"more versions than names",
         "/v5/hashLists:batchGet?names=mw-4b&version=AAAA&version=AAAA&" + key, 400},
        {"version not Base64", "/v5/hashList/mw-4b?version=%21&" + key, 400},
        {"two versions for one list", "/v5/hashList/mw-4b?version=AAAA&version=AAAA&" + key, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = Get(m_port, c.target);
        ASSERT_EQ(reply.status, c.status) << reply.body;
        if (c.status != 200) {
            // The text is matched without a blank after the colon, so the error JSON has to stay
            // compact.
            EXPECT_NE(reply.body.find("\"code\":" + std::to_string(c.status)), std::string::npos)
                << reply.body;
        }
    }
}

// The faults are tied to request numbers, which makes the order of the Get calls part of the test.
TEST_F(LocalListsTest, BrokenAnswerFaultsAreRefusedByTheParsersInEitherEncoding) {
    StandinOptions options = Options();
    // Each inner pass sends a list request and then a search. In JSON, badjson covers requests 1
    // and 2 and matches-object 3 and 4; in protobuf they cover 5 and 6, then 7 and 8. An added or
    // moved request would shift the later ones onto the wrong rule.
    options.faults = {*ParseFaultRule("badjson@1,2,5,6").rule,
                      *ParseFaultRule("matches-object@3,4,7,8").rule};
    Start(options);
    const std::string search = "/v5/hashes:search?key=" + std::string(kKey) +
                               "&hashPrefixes=" + QueryBase64(Digest("evil.example/").substr(0, 4));
    const std::string lists =
        "/v5/hashLists:batchGet?names=mw-4b&names=se-4b&key=" + std::string(kKey);
    for (const std::string alt : {"", "&alt=proto"}) {
        for (int fault = 0; fault < 2; ++fault) {
            SCOPED_TRACE(alt + (fault == 0 ? " badjson" : " matches-object"));
            const Reply listReply = Get(m_port, lists + alt);
            const Reply searchReply = Get(m_port, search + alt);
            // These faults spoil only the body. The status stays 200, so it is left to the parser
            // to notice.
            EXPECT_EQ(listReply.status, 200);
            EXPECT_EQ(searchReply.status, 200);
            const bool proto = !alt.empty();
            EXPECT_FALSE((proto ? hashlist::ParseBatchGetProto(listReply.body)
                                : hashlist::ParseBatchGetJson(listReply.body))
                             .ok())
                << listReply.body;
            EXPECT_FALSE((proto ? hashlist::ParseSearchProto(searchReply.body)
                                : hashlist::ParseSearchJson(searchReply.body))
                             .ok())
                << searchReply.body;
        }
    }
    // The ninth request is past every rule and reads back.
    EXPECT_TRUE(hashlist::ParseSearchJson(Get(m_port, search).body).ok());
    // Two requests in each of the four passes, plus the last search.
    EXPECT_EQ(m_standin->RequestCount(), 9);
}

// The rewrites keep the answer well formed in either encoding and change only what the
// rule says: evil.example/ has two details (MALWARE, SOCIAL_ENGINEERING), and each is
// described as the program's parser reads it.
TEST_F(LocalListsTest, RewriteFaultsChangeOnlyWhatTheyNameInEitherEncoding) {
    struct Case {
        // With rate=1 a rule applies to every request, so the order of requests does not matter
        // here.
        const char* spec;
        std::string searched; // the details of the one full hash, or "refused"
        bool checksums;       // the lists still carry theirs
    } cases[] = {
        {"detail-type=NEW_THREAT@rate=1", "?,?", true},
        {"detail-type=THREAT_TYPE_UNSPECIFIED@rate=1", "?,?", true},
        {"detail-type=99@rate=1", "?,?", true},
        {"detail-type=UNWANTED_SOFTWARE@rate=1", "UNWANTED_SOFTWARE,UNWANTED_SOFTWARE", true},
        {"detail-attribute=CANARY@rate=1", "MALWARE:CANARY,SOCIAL_ENGINEERING:CANARY", true},
        {"detail-attribute=NEW_ATTRIBUTE@rate=1", "?MALWARE,?SOCIAL_ENGINEERING", true},
        {"detail-attribute=2@rate=1", "MALWARE,SOCIAL_ENGINEERING", true},
        {"no-details@rate=1", "", true},
        {"short-hash@rate=1", "refused", true},
        {"no-checksum@rate=1", "MALWARE,SOCIAL_ENGINEERING", false},
    };
    const std::string search = "/v5/hashes:search?key=" + std::string(kKey) +
                               "&hashPrefixes=" + QueryBase64(Digest("evil.example/").substr(0, 4));
    const std::string batch =
        "/v5/hashLists:batchGet?names=mw-4b&names=se-4b&key=" + std::string(kKey);
    const std::string single = "/v5/hashList/mw-4b?key=" + std::string(kKey);
    for (const Case& c : cases) {
        StandinOptions options = Options();
        options.faults = {*ParseFaultRule(c.spec).rule};
        Start(options);
        for (const bool proto : {false, true}) {
            SCOPED_TRACE(std::string(c.spec) + (proto ? " protobuf" : " JSON"));
            const std::string alt = proto ? "&alt=proto" : "";
            const Reply searched = Get(m_port, search + alt);
            ASSERT_EQ(searched.status, 200);
            const hashlist::SearchParse parse = proto ? hashlist::ParseSearchProto(searched.body)
                                                      : hashlist::ParseSearchJson(searched.body);
            // Stays like this when the parser rejects the answer, as for short-hash. A hash
            // without details ends as an empty string instead, which keeps no-details apart from a
            // refusal.
            std::string described = "refused";
            if (parse.ok()) {
                ASSERT_EQ(parse.answer.fullHashes.size(), 1u);
                EXPECT_EQ(parse.answer.fullHashes[0].fullHash, Digest("evil.example/"));
                described.clear();
                for (const hashlist::FullHashDetail& d : parse.answer.fullHashes[0].details) {
                    // A question mark stands for a detail the parser does not understand. An
                    // unknown type is read as empty text, so two such details add "?" and then
                    // ",?", giving "?,?". An unknown attribute leaves the type readable, giving
                    // "?MALWARE".
                    described +=
                        (described.empty() ? "" : ",") + (d.CanaryOnly() ? d.threatType + ":CANARY"
                                                          : d.Understood() ? d.threatType
                                                                           : "?" + d.threatType);
                }
            }
            EXPECT_EQ(described, c.searched);

            const Reply lists = Get(m_port, batch + alt);
            const Reply one = Get(m_port, single + alt);
            const hashlist::HashListsParse batchParse =
                proto ? hashlist::ParseBatchGetProto(lists.body)
                      : hashlist::ParseBatchGetJson(lists.body);
            const hashlist::HashListsParse singleParse =
                proto ? hashlist::ParseHashListProto(one.body)
                      : hashlist::ParseHashListJson(one.body);
            // Both list answers must parse under every rule, no-checksum included: a lost checksum
            // is reported only when the update is applied.
            ASSERT_TRUE(batchParse.ok()) << batchParse.error;
            ASSERT_TRUE(singleParse.ok()) << singleParse.error;
            ASSERT_EQ(batchParse.lists.size(), 2u);
            ASSERT_EQ(singleParse.lists.size(), 1u);
            for (const auto* parsed : {&batchParse, &singleParse}) {
                for (const hashlist::HashListAnswer& list : parsed->lists) {
                    SCOPED_TRACE(list.name);
                    EXPECT_EQ(list.update.sha256Checksum.has_value(), c.checksums);
                    // An empty list is the right starting point because these requests carry no
                    // version and so bring full lists.
                    EXPECT_EQ(hashlist::ApplyUpdate(PrefixSet(), list.update).error,
                              c.checksums ? hashlist::UpdateError::None
                                          : hashlist::UpdateError::MissingChecksum);
                }
            }
        }
    }
}

// Asks for the same four URLs under both matching modes and compares the raw bodies, so member
// order and spacing count too.
TEST_F(LocalListsTest, ExpressionEntriesNameTheListedExpressionThatMatched) {
    // The ? of the first URL is escaped to keep it within the urls value. That URL reaches its
    // entry by dropping the x. label and lowercasing, a.evil.example/x.html by dropping both its
    // first label and its path, and clean.example/ has no entry.
    const std::string query = "/v5/urls:search?key=" + std::string(kKey) +
                              "&urls=http://x.A.B.example/x.html%3Fq=1&urls=http://a.evil.example/"
                              "x.html&urls=http://clean.example/&urls=http://testsafebrowsing."
                              "appspot.com/s/malware.html";
    for (const UrlMatching matching : {UrlMatching::Exact, UrlMatching::Expressions}) {
        StandinOptions options = Options();
        options.urlMatching = matching;
        Start(options);
        const Reply reply = Get(m_port, query);
        ASSERT_EQ(reply.status, 200) << reply.body;
        // Exact matching does not try shorter hosts or paths, so the first two URLs find nothing.
        // The hit is named by the URL as it was asked, scheme included.
        if (matching == UrlMatching::Exact) {
            EXPECT_EQ(reply.body, R"({"threats":[{"url":"http://testsafebrowsing.appspot.com/s/)"
                                  R"(malware.html","threatTypes":["MALWARE"]}],)"
                                  R"("cacheDuration":"300s"})");
            continue;
        }
        // Here a hit is named by the listed expression, without a scheme, and the entries come in
        // the order of the URLs asked. The two types of evil.example/ stand in the same order as
        // in kThreats.
        EXPECT_EQ(reply.body,
                  R"({"threats":[{"url":"a.b.example/x.html?q=1","threatTypes":["MALWARE"]},)"
                  R"({"url":"evil.example/","threatTypes":["MALWARE","SOCIAL_ENGINEERING"]},)"
                  R"({"url":"testsafebrowsing.appspot.com/s/malware.html",)"
                  R"("threatTypes":["MALWARE"]}],"cacheDuration":"300s"})");
    }
}

} // namespace
} // namespace tarnwick
