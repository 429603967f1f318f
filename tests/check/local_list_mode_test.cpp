// The local list mode end to end against a loopback HTTPS server that plays Google's
// v5 list service: it hands out Rice-coded lists of the prefixes of its listed
// expressions and confirms full hashes, and the tests change what it says (a bad
// checksum, a failing search, an update between runs, protobuf answers). One file past
// 500 lines, since every case shares the one list service and fixture above them.
#include "check/local_lists.h"
#include "check/lookup_mode.h"
#include "check/run_control.h"
#include "codec/base64_coder.h"
#include "core/app_state.h"
#include "hashlist/list_store_file.h"
#include "hashlist/rice_decoder.h"
#include "hashlist/safebrowsing_v5.pb.h"
#include "hashlist/sha256.h"
#include "https_test_server.h"
#include "net/http_request.h"
#include "server/lookup_standin/lookup_standin.h"
#include "test_files.h"
#include "test_pki.h"

#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sched.h>
#include <set>

namespace tarnwick {
namespace {

std::string Base64(const std::string& bytes) {
    CBase64Coder coder;
    return coder.Encode(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

std::string FullHash(const std::string& expression) {
    hashlist::Sha256 sha;
    sha.Update(expression);
    return sha.Finish();
}

std::uint32_t PrefixOf(const std::string& expression) {
    return hashlist::PrefixFromBytes(FullHash(expression));
}

struct Listed {
    std::string expression;
    std::string type; // also picks the list
    bool canary = false;
    bool confirmed = true;    // false: its prefix is listed, its full hash is not (a decoy)
    std::string details = ""; // the JSON answer's fullHashDetails in place of the type's
};

// Google's list service for the five lists, on loopback.
class ListService {
public:
    explicit ListService(std::vector<Listed> listed) : m_listed(std::move(listed)) {
        m_https.Server().Get("/v5/hashLists:batchGet", [this](const auto& request, auto& reply) {
            BatchGet(request, reply);
        });
        m_https.Server().Get("/v5/hashes:search",
                             [this](const auto& request, auto& reply) { Search(request, reply); });
        m_https.Start();
    }
    std::string HostPort() const { return m_https.HostPort(); }

    void SetListed(std::vector<Listed> listed) {
        std::lock_guard lock(m_mutex);
        m_listed = std::move(listed);
        ++m_generation;
    }
    void BreakChecksumOnce() { BreakChecksums(1); }
    void BreakChecksums(int times) {
        std::lock_guard lock(m_mutex);
        m_badChecksums = times;
    }
    // The next `count` list answers carry no checksum for any list.
    void DropChecksums(int count) {
        std::lock_guard lock(m_mutex);
        m_noChecksums = count;
    }
    void FailSearches(bool fail) {
        std::lock_guard lock(m_mutex);
        m_failSearch = fail;
    }
    void FailListFetches(bool fail) {
        std::lock_guard lock(m_mutex);
        m_failLists = fail;
    }
    void AnswerProtobuf(bool proto) {
        std::lock_guard lock(m_mutex);
        m_proto = proto;
    }
    void SetMinimumWait(std::string wait) {
        std::lock_guard lock(m_mutex);
        m_wait = wait;
    }

    std::vector<std::string> Requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::vector<std::vector<std::string>> SearchedPrefixes() const {
        std::lock_guard lock(m_mutex);
        return m_searched;
    }

private:
    // The sorted prefixes of one list in the current listing.
    std::vector<std::uint32_t> PrefixesOf(const std::string& name) const {
        std::set<std::uint32_t> prefixes;
        for (const Listed& entry : m_listed) {
            const auto* list =
                std::find_if(hashlist::kThreatLists.begin(), hashlist::kThreatLists.end(),
                             [&entry](const auto& l) { return l.threatType == entry.type; });
            if (list != hashlist::kThreatLists.end() && list->name == name) {
                prefixes.insert(PrefixOf(entry.expression));
            }
        }
        return {prefixes.begin(), prefixes.end()};
    }
    static std::string Version(int generation) { return "v" + std::to_string(generation); }

    void BatchGet(const httplib::Request& request, httplib::Response& reply) {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request.target);
        if (m_failLists) {
            reply.status = 503;
            return;
        }
        std::set<std::string> versions;
        for (std::size_t i = 0; i < request.get_param_value_count("version"); ++i) {
            versions.insert(*DecodeBase64Strict(request.get_param_value("version", i)));
        }
        hashlist::wire::BatchGetHashListsResponse proto;
        std::string json = R"({"hashLists":[)";
        for (std::size_t i = 0; i < request.get_param_value_count("names"); ++i) {
            const std::string name = request.get_param_value("names", i);
            const std::vector<std::uint32_t> now = PrefixesOf(name);
            hashlist::HashListUpdate update;
            update.version = Version(m_generation) + name;
            const std::string previous = Version(m_generation - 1) + name;
            if (versions.count(previous) != 0) {
                // A partial update from the previous listing: removals and additions.
                update.partial = true;
                const std::vector<std::uint32_t> before = m_previous.at(name);
                for (std::size_t at = 0; at < before.size(); ++at) {
                    if (!std::binary_search(now.begin(), now.end(), before[at])) {
                        update.removalIndices.push_back(static_cast<std::uint32_t>(at));
                    }
                }
                for (const std::uint32_t prefix : now) {
                    if (!std::binary_search(before.begin(), before.end(), prefix)) {
                        update.additions.push_back(prefix);
                    }
                }
            } else if (versions.count(update.version) != 0) {
                update.partial = true; // unchanged
            } else {
                update.additions = now;
            }
            std::string checksum = hashlist::PrefixSet::FromSorted(now)->Checksum();
            if (m_badChecksums > 0 && name == "mw-4b") {
                --m_badChecksums;
                checksum[0] = static_cast<char>(checksum[0] ^ 1);
            }
            AddList(json, proto, name, update, checksum);
        }
        json += "]}";
        if (m_noChecksums > 0) {
            --m_noChecksums;
            for (std::size_t at; (at = json.find(R"("sha256Checksum":")")) != std::string::npos;) {
                json.erase(at, json.find(',', at) + 1 - at);
            }
            for (auto& list : *proto.mutable_hash_lists()) {
                list.clear_sha256_checksum();
            }
        }
        for (const auto& list : hashlist::kThreatLists) {
            m_previous[std::string(list.name)] = PrefixesOf(std::string(list.name));
        }
        Send(reply, json, proto.SerializeAsString());
    }

    void AddList(std::string& json, hashlist::wire::BatchGetHashListsResponse& proto,
                 const std::string& name, const hashlist::HashListUpdate& update,
                 const std::string& checksum) {
        hashlist::wire::HashList* list = proto.add_hash_lists();
        list->set_name(name);
        list->set_version(update.version);
        list->set_partial_update(update.partial);
        list->set_sha256_checksum(checksum);
        list->mutable_minimum_wait_duration()->set_seconds(0);
        json += std::string(json.back() == '[' ? "" : ",") + R"({"name":")" + name +
                R"(","version":")" + Base64(update.version) + R"(","sha256Checksum":")" +
                Base64(checksum) + R"(","minimumWaitDuration":")" + m_wait + "\"";
        if (update.partial) {
            json += R"(,"partialUpdate":true)";
        }
        const auto rice = [](const std::vector<std::uint32_t>& values, const char* member,
                             hashlist::wire::RiceDeltaEncoded32Bit* wire) {
            const auto encoded = hashlist::EncodeRiceValues(values, 8);
            wire->set_first_value(encoded->firstValue);
            wire->set_rice_parameter(encoded->riceParameter);
            wire->set_entries_count(static_cast<std::int32_t>(encoded->entriesCount));
            wire->set_encoded_data(encoded->encodedData);
            return std::string(R"(,")") + member + R"(":{"firstValue":)" +
                   std::to_string(encoded->firstValue) + R"(,"riceParameter":8,"entriesCount":)" +
                   std::to_string(encoded->entriesCount) + R"(,"encodedData":")" +
                   Base64(encoded->encodedData) + "\"}";
        };
        if (!update.additions.empty()) {
            json +=
                rice(update.additions, "additionsFourBytes", list->mutable_additions_four_bytes());
        }
        if (!update.removalIndices.empty()) {
            json += rice(update.removalIndices, "compressedRemovals",
                         list->mutable_compressed_removals());
        }
        json += "}";
        // A whole-second wait for protobuf; the JSON one may be a fraction.
        list->mutable_minimum_wait_duration()->set_nanos(50'000'000);
    }

    void Search(const httplib::Request& request, httplib::Response& reply) {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request.target);
        std::vector<std::string> asked;
        std::set<std::uint32_t> prefixes;
        for (std::size_t i = 0; i < request.get_param_value_count("hashPrefixes"); ++i) {
            const std::string bytes =
                *DecodeBase64Strict(request.get_param_value("hashPrefixes", i));
            asked.push_back(bytes);
            prefixes.insert(hashlist::PrefixFromBytes(bytes));
        }
        m_searched.push_back(asked);
        if (m_failSearch) {
            reply.status = 503;
            return;
        }
        hashlist::wire::SearchHashesResponse proto;
        proto.mutable_cache_duration()->set_seconds(300);
        std::string json = R"({"fullHashes":[)";
        for (const Listed& entry : m_listed) {
            const std::string hash = FullHash(entry.expression);
            if (!entry.confirmed || prefixes.count(hashlist::PrefixFromBytes(hash)) == 0) {
                continue;
            }
            json += std::string(json.back() == '[' ? "" : ",") + R"({"fullHash":")" + Base64(hash) +
                    R"(","fullHashDetails":)" +
                    (!entry.details.empty()
                         ? entry.details
                         : R"([{"threatType":")" + entry.type + "\"" +
                               (entry.canary ? R"(,"attributes":["CANARY"])" : "") + "}]") +
                    "}";
            auto* full = proto.add_full_hashes();
            full->set_full_hash(hash);
            auto* detail = full->add_full_hash_details();
            hashlist::wire::ThreatType type;
            hashlist::wire::ThreatType_Parse(entry.type, &type);
            detail->set_threat_type(type);
            if (entry.canary) {
                detail->add_attributes(hashlist::wire::CANARY);
            }
        }
        json += R"(],"cacheDuration":"300s"})";
        Send(reply, json, proto.SerializeAsString());
    }

    void Send(httplib::Response& reply, const std::string& json, const std::string& proto) {
        if (m_proto) {
            reply.set_content(proto, "application/x-protobuf");
        } else {
            reply.set_content(json, "application/json; charset=UTF-8");
        }
    }

    mutable std::mutex m_mutex;
    std::vector<Listed> m_listed;
    int m_generation = 1;
    std::map<std::string, std::vector<std::uint32_t>> m_previous;
    int m_badChecksums = 0;
    int m_noChecksums = 0;
    bool m_failSearch = false;
    bool m_failLists = false;
    bool m_proto = false;
    std::string m_wait = "1800s";
    std::vector<std::string> m_requests;
    std::vector<std::vector<std::string>> m_searched;
    // Last, so it stops (and its handlers end) before what they use goes away.
    test::HttpsTestServer m_https;
};

const std::vector<Listed> kListed = {
    {"evil.example/", "MALWARE"},         {"phish.example/login/", "SOCIAL_ENGINEERING"},
    {"both.example/", "MALWARE"},         {"both.example/", "SOCIAL_ENGINEERING"},
    {"canary.example/", "MALWARE", true}, {"decoy.example/", "MALWARE", false, false},
};

class LocalListMode : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InternetOptions options;
        options.extraCaFile = test::GetTestPki().caFile;
        OpenDefaultInternetHandle(options);
    }
    // A state whose lists are stored in `cache` (m_cache by default).
    std::unique_ptr<AppState> NewState(const QTemporaryDir& results,
                                       const QTemporaryDir* cache = nullptr) {
        Settings settings;
        settings.safeBrowsingHost = m_service.HostPort();
        settings.resultBaseFolder = results.path().toStdString() + "/";
        settings.listCacheFolder = (cache != nullptr ? *cache : m_cache).path().toStdString();
        settings.check.firstRetryDelay = std::chrono::milliseconds(10);
        settings.check.maxRetryDelay = std::chrono::milliseconds(40);
        auto state = std::make_unique<AppState>(settings);
        LookupSetup setup;
        setup.m_strLookupKey = "k";
        setup.m_eLookupApi = SafeBrowsingApi::V5Local;
        setup.m_nCheckThreads = 2;
        state->SetLookupSetup(setup);
        return state;
    }
    // Loads the rows and runs Start to its end.
    void Run(AppState& state, const std::vector<std::string>& urls) {
        state.ClearRows();
        for (std::size_t i = 0; i < urls.size(); ++i) {
            state.AddRow(static_cast<int>(i), urls[i]);
        }
        ASSERT_EQ(OnStart(state), "");
        ASSERT_TRUE(state.WaitForThreads(std::chrono::seconds(60)));
    }
    std::vector<std::string> Statuses(const AppState& state) const {
        std::vector<std::string> statuses;
        for (int row = 0; row < state.GetRowCount(); ++row) {
            statuses.push_back(state.GetRowStatus(row));
        }
        return statuses;
    }
    int CountRequests(const std::string& path) const {
        const auto requests = m_service.Requests();
        return static_cast<int>(
            std::count_if(requests.begin(), requests.end(),
                          [&path](const auto& r) { return r.starts_with(path); }));
    }

    QTemporaryDir m_results;
    QTemporaryDir m_cache;
    ListService m_service{kListed};
};

// Canonical forms and expressions catch a listed site's variants; a prefix whose full
// hash is not confirmed is good, a canary never makes a row red; nothing but 4-byte
// prefixes of hits goes out, in one search for the whole run.
TEST_F(LocalListMode, JudgesVariantsLocallyAndConfirmsOnlyHits) {
    for (const bool proto : {false, true}) {
        SCOPED_TRACE(proto ? "protobuf answers" : "JSON answers");
        m_service.AnswerProtobuf(proto);
        QTemporaryDir results;
        auto state = NewState(results);
        const std::vector<std::string> urls = {
            "HTTP://EVIL.example:8080/a/../x.html#top", // red by the host expression
            "http://deep.sub.evil.example/p?q=1",       // red by a parent domain
            "http://phish.example/login/form.php",      // red by a path prefix
            "http://phish.example/other",               // same host, path not listed: good
            "http://both.example/",                     // two types
            "http://canary.example/",                   // a canary only
            "http://decoy.example/",                    // prefix listed, hash not confirmed
            "http://clean.example/",                    // no prefix hit at all
            "http://",                                  // not a URL
            "mailto:someone@evil.example",              // not a web URL, though it reads as one
        };
        Run(*state, urls);
        EXPECT_EQ(Statuses(*state),
                  (std::vector<std::string>{"MALWARE", "MALWARE", "SOCIAL_ENGINEERING", "good",
                                            "MALWARE, SOCIAL_ENGINEERING", "good", "good", "good",
                                            "not a URL", "not a URL"}));
        EXPECT_EQ(state->GetRowFailure(8), "");
        EXPECT_NE(state->GetRowFailure(5).find("canary"), std::string::npos);
        EXPECT_EQ(state->StatusText(Pane::State), "Finished");
        EXPECT_EQ(state->StatusText(Pane::Summary), "total:10  checked:10  red:4  not a URL:2");
        // A row that names no URL has its verdict: nothing is left to check again.
        EXPECT_EQ(OnCheckFailedAgain(*state), "No row shows \"check failed\".");
        // The lists' state is pane 0's tooltip: five lists, their prefixes, their age.
        EXPECT_EQ(state->TakeUiChanges().listsState,
                  "lists: 5 \u00b7 6 prefixes \u00b7 updated just now");
        const auto files = test::ReadFolderFiles(state->ResultFolder());
        EXPECT_EQ(files.at("SOCIAL_ENGINEERING.txt"),
                  "http://phish.example/login/form.php\r\nhttp://both.example/\r\n");
        EXPECT_EQ(files.at("not a URL.txt"), "http://\r\nmailto:someone@evil.example\r\n");
        // Every request holds list names or 4-byte prefixes, never a URL or a host.
        for (const std::string& request : m_service.Requests()) {
            EXPECT_EQ(request.find("example"), std::string::npos) << request;
        }
        const auto searched = m_service.SearchedPrefixes();
        ASSERT_FALSE(searched.empty());
        for (const std::string& prefix : searched.back()) {
            EXPECT_EQ(prefix.size(), 4u);
        }
        // The second pass asks nothing: its prefixes are cached in this state.
        const std::size_t searches = searched.size();
        Run(*state, urls);
        EXPECT_EQ(m_service.SearchedPrefixes().size(), searches);
        EXPECT_EQ(Statuses(*state)[0], "MALWARE");
    }
}

// Hosts are hashed in the form the lists hold them: an IPv4-mapped or NAT64 IPv6
// literal as its IPv4 address, a name with symbols in punycode. A literal with a
// zone is no URL, never good.
TEST_F(LocalListMode, AlternativeHostFormsMatchTheirListedForm) {
    m_service.SetListed({{"1.2.3.4/", "MALWARE"}, {"xn--n3h.net/", "SOCIAL_ENGINEERING"}});
    auto state = NewState(m_results);
    Run(*state, {"http://[::ffff:1.2.3.4]/", "http://[64:FF9B::102:304]/x", "http://\u2603.net/",
                 "http://www.\u2603\u3002net/", "http://[fe80::1%25eth0]/", "http://[::1]/"});
    EXPECT_EQ(Statuses(*state),
              (std::vector<std::string>{"MALWARE", "MALWARE", "SOCIAL_ENGINEERING",
                                        "SOCIAL_ENGINEERING", "not a URL", "good"}));
}

// A list whose checksum does not hold is dropped with its version and fetched whole at
// once; the run judges with the good copy.
TEST_F(LocalListMode, ABadChecksumFetchesTheListWhole) {
    m_service.BreakChecksumOnce();
    auto state = NewState(m_results);
    Run(*state, {"http://evil.example/", "http://clean.example/"});
    EXPECT_EQ(Statuses(*state), (std::vector<std::string>{"MALWARE", "good"}));
    const auto requests = m_service.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(CountRequests("/v5/hashLists:batchGet?names=mw-4b&key="), 1);
}

// A list whose whole fetch does not verify either is not used, and the rows say why.
TEST_F(LocalListMode, AListThatNeverVerifiesFailsTheRowsWithItsCause) {
    m_service.BreakChecksums(2);
    auto state = NewState(m_results);
    Run(*state, {"http://clean.example/"});
    EXPECT_EQ(Statuses(*state)[0], "check failed");
    EXPECT_EQ(state->GetRowFailure(0), "threat lists not usable: checksum mismatch");
}

// Lists without a checksum are refused as a wrong checksum is: fetched whole at once,
// and when that copy lacks one too, no row is judged by them.
TEST_F(LocalListMode, ListsWithoutAChecksumAreFetchedWholeAndNeverJudge) {
    struct Case {
        const char* name;
        int answersWithout;
        std::vector<std::string> statuses;
        std::string failure;
    } cases[] = {
        {"first answer only", 1, {"MALWARE", "good"}, ""},
        {"every answer",
         100,
         {"check failed", "check failed"},
         "threat lists not usable: no checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir cache;
        m_service.DropChecksums(c.answersWithout);
        const int before = CountRequests("/v5/hashLists:batchGet");
        QTemporaryDir results;
        auto state = NewState(results, &cache);
        Run(*state, {"http://evil.example/", "http://clean.example/"});
        EXPECT_EQ(Statuses(*state), c.statuses);
        EXPECT_EQ(state->GetRowFailure(0), c.failure);
        // The first fetch and the whole one.
        EXPECT_EQ(CountRequests("/v5/hashLists:batchGet") - before, 2);
        m_service.DropChecksums(0);
    }
}

// A full hash that equals an expression's hash is a match whatever its details say: the
// ones the program cannot read in full name an unknown threat, never good.
TEST_F(LocalListMode, AMatchingHashIsNeverGoodWhateverItsDetails) {
    struct Case {
        const char* host;
        const char* details;
        const char* status;
    } cases[] = {
        {"frame.example", R"([{"threatType":"MALWARE","attributes":["FRAME_ONLY"]}])", "MALWARE"},
        {"new-type.example", R"([{"threatType":"NEW_THREAT"}])", "Unknown Threat"},
        {"number.example", R"([{"threatType":42}])", "Unknown Threat"},
        {"unspecified.example", R"([{"threatType":"THREAT_TYPE_UNSPECIFIED"}])", "Unknown Threat"},
        {"no-details.example", "[]", "Unknown Threat"},
        {"new-attribute.example", R"([{"threatType":"MALWARE","attributes":["NEW"]}])",
         "Unknown Threat"},
        {"canary-and-more.example", R"([{"threatType":"MALWARE","attributes":["CANARY","NEW"]}])",
         "Unknown Threat"},
        {"canary-frame.example",
         R"([{"threatType":"MALWARE","attributes":["CANARY","FRAME_ONLY"]}])", "MALWARE"},
        {"canary-new-type.example", R"([{"threatType":"NEW_THREAT","attributes":["CANARY"]}])",
         "Unknown Threat"},
        {"mixed.example", R"([{"threatType":"SOCIAL_ENGINEERING"},{"threatType":0}])",
         "SOCIAL_ENGINEERING, Unknown Threat"},
        {"canary.example", R"([{"threatType":"MALWARE","attributes":["CANARY"]}])", "good"},
    };
    std::vector<Listed> listed;
    std::vector<std::string> urls;
    std::vector<std::string> expected;
    std::string unknownFile;
    for (const Case& c : cases) {
        listed.push_back({std::string(c.host) + "/", "MALWARE", false, true, c.details});
        urls.push_back("http://" + std::string(c.host) + "/");
        expected.push_back(c.status);
        if (std::string_view(c.status).find("Unknown Threat") != std::string_view::npos) {
            unknownFile += urls.back() + "\r\n";
        }
    }
    m_service.SetListed(listed);
    auto state = NewState(m_results);
    Run(*state, urls);
    EXPECT_EQ(Statuses(*state), expected);
    EXPECT_EQ(test::ReadFolderFiles(state->ResultFolder()).at("Unknown Threat.txt"), unknownFile);
}

// Hits that cannot be confirmed are never good: those rows fail (and Check Failed Again
// takes them); rows without a hit are judged locally all the same.
TEST_F(LocalListMode, AFailingSearchFailsOnlyTheRowsWithHits) {
    m_service.FailSearches(true);
    auto state = NewState(m_results);
    Run(*state, {"http://evil.example/", "http://clean.example/", "http://decoy.example/"});
    EXPECT_EQ(Statuses(*state), (std::vector<std::string>{"check failed", "good", "check failed"}));
    EXPECT_EQ(state->GetRowFailure(0), "HTTP 503");
    m_service.FailSearches(false);
    ASSERT_EQ(OnCheckFailedAgain(*state), "");
    ASSERT_TRUE(state->WaitForThreads(std::chrono::seconds(60)));
    EXPECT_EQ(Statuses(*state), (std::vector<std::string>{"MALWARE", "good", "good"}));
}

// Between runs the service's listing changes: the next Start fetches a partial update
// (removals by index, additions, checksum) and judges by the new lists.
TEST_F(LocalListMode, APartialUpdateBetweenRunsChangesTheVerdicts) {
    m_service.SetMinimumWait("0.05s");
    auto state = NewState(m_results);
    const std::vector<std::string> urls = {"http://evil.example/", "http://newly.example/"};
    Run(*state, urls);
    EXPECT_EQ(Statuses(*state), (std::vector<std::string>{"MALWARE", "good"}));

    std::vector<Listed> changed = kListed;
    changed.erase(changed.begin()); // evil.example/ is no longer listed
    changed.push_back({"newly.example/", "MALWARE"});
    m_service.SetListed(changed);
    m_service.SetMinimumWait("1800s");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Run(*state, urls);
    EXPECT_EQ(Statuses(*state), (std::vector<std::string>{"good", "MALWARE"}));
    // The second fetch sent the versions it had.
    const auto requests = m_service.Requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const std::string& r) {
        return r.starts_with("/v5/hashLists:batchGet") && r.find("version=") != std::string::npos;
    }));
}

// The lists outlive the program in the cache folder: a new start with the service down
// still judges; a damaged file means a whole fetch; lists older than a day that cannot
// be updated are not used.
TEST_F(LocalListMode, StoredListsAreUsedCheckedAndAged) {
    {
        auto state = NewState(m_results);
        Run(*state, {"http://evil.example/"});
        ASSERT_EQ(Statuses(*state)[0], "MALWARE");
    }
    m_service.FailListFetches(true);
    {
        auto state = NewState(m_results); // a new start: its lists come from the cache folder
        Run(*state, {"http://evil.example/", "http://clean.example/"});
        EXPECT_EQ(Statuses(*state), (std::vector<std::string>{"MALWARE", "good"}));
    }
    const std::string folder = m_cache.path().toStdString();
    {
        // Damaged: the stored list is not used, and with the service down no list is.
        std::fstream file(hashlist::ListFilePath(folder, "mw-4b"),
                          std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(-1, std::ios::end);
        file.put('\x5a');
    }
    {
        auto state = NewState(m_results);
        Run(*state, {"http://evil.example/", "mailto:someone@evil.example"});
        // A row that names no URL says so whether or not the lists could be had.
        EXPECT_EQ(Statuses(*state), (std::vector<std::string>{"check failed", "not a URL"}));
        // The cause goes with the failed row: the service's answer to the update.
        EXPECT_EQ(state->GetRowFailure(0), "threat lists not fetched: HTTP 503");
        EXPECT_EQ(state->GetRowFailure(1), "");
    }
    m_service.FailListFetches(false);
    {
        auto state = NewState(m_results);
        Run(*state, {"http://evil.example/"});
        EXPECT_EQ(Statuses(*state)[0], "MALWARE");
    }
    // A day and more old, and no update possible: out of date, never good.
    for (const auto& list : hashlist::kThreatLists) {
        auto stored = hashlist::LoadList(folder, list.name);
        ASSERT_TRUE(stored);
        stored->lastUpdate = std::chrono::system_clock::now() - std::chrono::hours(25);
        ASSERT_TRUE(hashlist::SaveList(folder, *stored));
    }
    m_service.FailListFetches(true);
    auto state = NewState(m_results);
    Run(*state, {"http://clean.example/"});
    EXPECT_EQ(Statuses(*state)[0], "check failed");
    EXPECT_EQ(state->GetRowFailure(0), "threat lists out of date: HTTP 503");
}

// An update that changes nothing keeps the stored list: its file is written again only
// once the update time it holds is an hour old, and a checksum that no longer matches
// the kept list still fetches it whole.
TEST_F(LocalListMode, AnUnchangedListIsKeptAndItsFileRewrittenOnlyWhenOld) {
    {
        auto state = NewState(m_results);
        Run(*state, {"http://evil.example/"});
        ASSERT_EQ(Statuses(*state)[0], "MALWARE");
    }
    const std::string folder = m_cache.path().toStdString();
    const auto now = std::chrono::system_clock::now();
    const auto ageAll = [&folder](std::chrono::system_clock::time_point when) {
        for (const auto& list : hashlist::kThreatLists) {
            auto stored = hashlist::LoadList(folder, list.name);
            ASSERT_TRUE(stored);
            stored->lastUpdate = when;
            ASSERT_TRUE(hashlist::SaveList(folder, *stored));
        }
    };
    const auto savedUpdate = [&folder] { return hashlist::LoadList(folder, "mw-4b")->lastUpdate; };
    const struct {
        std::chrono::minutes age;
        bool rewritten;
    } cases[] = {{std::chrono::minutes(30), false}, {std::chrono::minutes(120), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age.count());
        ageAll(now - c.age);
        const auto before = savedUpdate();
        auto state = NewState(m_results); // loads the aged files, then asks for an update
        Run(*state, {"http://evil.example/", "http://clean.example/"});
        EXPECT_EQ(Statuses(*state), (std::vector<std::string>{"MALWARE", "good"}));
        EXPECT_EQ(savedUpdate() != before, c.rewritten);
        if (c.rewritten) {
            EXPECT_GE(savedUpdate(), now - std::chrono::seconds(1));
        }
    }
    // The unchanged answer's checksum is wrong: the kept list is not trusted, the list
    // is fetched whole and judges again.
    ageAll(now - std::chrono::minutes(30));
    m_service.BreakChecksumOnce();
    const int before = CountRequests("/v5/hashLists:batchGet");
    auto state = NewState(m_results);
    Run(*state, {"http://evil.example/"});
    EXPECT_EQ(Statuses(*state)[0], "MALWARE");
    EXPECT_EQ(CountRequests("/v5/hashLists:batchGet"), before + 2);
}

// A full search's worth of hit prefixes is confirmed while the run goes on, not all at
// its end: with one worker, the first search comes while rows are still to be taken.
// The searches stay as few as the hits allow, and every row is judged. (The lookup
// stand-in serves this one: a search of 1,000 prefixes is a 22 KB request line.)
TEST_F(LocalListMode, FullSearchesGoOutDuringTheRun) {
    StandinOptions options;
    options.certFile = test::GetTestPki().certFile;
    options.keyFile = test::GetTestPki().keyFile;
    options.apiKey = "k";
    std::vector<std::string> urls;
    for (int i = 0; i < 1500; ++i) {
        options.threats.push_back({"MALWARE", "site" + std::to_string(i) + ".example/"});
        urls.push_back("http://site" + std::to_string(i) + ".example/");
    }
    for (int i = 0; i < 20000; ++i) {
        urls.push_back("http://clean" + std::to_string(i) +
                       ".example/a/b/c.html?q=" + std::to_string(i));
    }
    LookupStandin standin(options);
    ASSERT_TRUE(standin.Start()) << standin.StartError();
    Settings settings;
    settings.safeBrowsingHost = "127.0.0.1:" + std::to_string(standin.Port());
    settings.resultBaseFolder = m_results.path().toStdString() + "/";
    settings.listCacheFolder = m_cache.path().toStdString();
    AppState state(settings);
    LookupSetup setup;
    setup.m_strLookupKey = "k";
    setup.m_eLookupApi = SafeBrowsingApi::V5Local;
    state.SetLookupSetup(setup);
    for (std::size_t i = 0; i < urls.size(); ++i) {
        state.AddRow(static_cast<int>(i), urls[i]);
    }
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0); // the one worker starts with it
    ASSERT_EQ(OnStart(state), "");
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    // The rows not yet taken when the first search (the run's second request, after the
    // list update) is seen; the single worker waits for its answer meanwhile.
    int untaken = -1;
    while (state.IsRunActive() && untaken < 0) {
        if (standin.RequestCount() >= 2) {
            untaken = state.CountRowsWithStatus("");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_TRUE(state.WaitForThreads(std::chrono::seconds(60)));
    EXPECT_GT(untaken, 0);
    EXPECT_EQ(standin.RequestCount(), 3); // the update and two searches
    const std::vector<std::string> statuses = Statuses(state);
    EXPECT_EQ(std::count(statuses.begin(), statuses.begin() + 1500, "MALWARE"), 1500);
    EXPECT_EQ(std::count(statuses.begin() + 1500, statuses.end(), "good"), 20000);
}

// Hashing is bound by the CPUs this process may use, not by the machine's count, which
// ignores taskset: pinned to one CPU, the mode runs one worker whatever the service asks.
TEST(LocalListWorkers, FollowTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    AppState state;
    LookupSetup setup;
    setup.m_eLookupApi = SafeBrowsingApi::V5Local;
    const int workers = MakeLookupMode(state, setup, "127.0.0.1:1")->WorkerCount(4);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(workers, 1);
}

} // namespace
} // namespace tarnwick
