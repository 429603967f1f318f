// The saved progress of an unfinished run: its file read back as written, every damaged
// or foreign file refused, a changed list file noticed, and the result files cut back to
// what the saved verdicts wrote.
#include "check/run_journal.h"
#include "check/run_progress.h"
#include "check/saved_runs.h"
#include "check/verdicts.h"
#include "core/app_state.h"
#include "hashlist/sha256.h"
#include "test_files.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 0x0F];
    }
    return hex;
}

// A body with a correct digest line, as a damaged writer could have produced it.
std::string Signed(const std::string& body) {
    hashlist::Sha256 digest;
    digest.Update(body);
    return body + "sha256 " + Hex(digest.Finish()) + "\n";
}

UnfinishedRun SampleRun() {
    UnfinishedRun run;
    run.list = {"/home/me/lists/odd name\nwith a line break.txt", 1234, 1700000000123456789,
                std::string(64, 'a')};
    run.resultFolder = "/home/me/Result_2026-12-16/";
    run.resultFiles = {{"good.txt", 26500}, {"MALWARE.txt", 0}};
    run.verdicts.texts = {"", "good", "MALWARE", "check failed", "HTTP 503: try: again"};
    run.verdicts.rows = {{1, 0}, {1, 0}, {2, 0}, {3, 4}, {0, 0}, {0, 0}, {1, 0}};
    return run;
}

TEST(UnfinishedRunFile, ReadsBackWhatWasWritten) {
    const UnfinishedRun run = SampleRun();
    std::string refusal;
    const std::optional<UnfinishedRun> back =
        DecodeUnfinishedRun(EncodeUnfinishedRun(run), refusal);
    ASSERT_TRUE(back) << refusal;
    EXPECT_EQ(back->list, run.list);
    EXPECT_EQ(back->resultFolder, run.resultFolder);
    EXPECT_EQ(back->resultFiles, run.resultFiles);
    EXPECT_EQ(back->verdicts.texts, run.verdicts.texts);
    EXPECT_EQ(back->verdicts.rows, run.verdicts.rows);
    EXPECT_EQ(RowsKeptOnResume(back->verdicts),
              4); // "check failed" and no verdict are checked again

    // Equal neighbours are stored as one run of rows, so a million good rows stay small.
    UnfinishedRun big;
    big.list.path = "/l";
    big.resultFolder = "/r/";
    big.verdicts.texts = {"", "good"};
    big.verdicts.rows.assign(1'000'000, {1, 0});
    EXPECT_LT(EncodeUnfinishedRun(big).size(), 400u);
}

TEST(UnfinishedRunFile, RefusesEveryFileItDidNotWriteWhole) {
    const std::string good = EncodeUnfinishedRun(SampleRun());
    const std::string header = "tarnwick unfinished run 1\nlist 2:/l\nlist-size 1\n"
                               "list-modified 2\nlist-sha256 " +
                               std::string(64, 'b') + "\nresults 3:/r/\nrows 2\n";
    std::string flipped = good;
    flipped[good.find("run 1 2 0")] = 'R';
    struct Case {
        const char* name;
        std::string bytes;
        std::string refusal;
    } cases[] = {
        {"empty", "", "not a saved run of this program"},
        {"foreign", "[General]\ngeometry=1\n", "not a saved run of this program"},
        {"another version", "tarnwick unfinished run 2\n", "another version"},
        {"torn tail", good.substr(0, good.size() - 20), "damaged or cut short"},
        {"torn in the rows", good.substr(0, good.find("run 2 0 0")), "damaged or cut short"},
        {"no line end", good.substr(0, good.size() - 1), "damaged or cut short"},
        {"a changed byte", flipped, "damaged or cut short"},
        // Signed correctly, yet not a sound record: still refused.
        {"rows short of the count", Signed(header + "run 1 0 0\n"), "damaged"},
        {"rows past the count", Signed(header + "run 3 0 0\n"), "damaged"},
        {"status past the texts", Signed(header + "run 2 1 0\n"), "damaged"},
        {"a zero-row run", Signed(header + "run 0 0 0\nrun 2 0 0\n"), "damaged"},
        {"file named twice", Signed(header + "file 1:a 3\nfile 1:a 4\nrun 2 0 0\n"), "damaged"},
        {"negative length", Signed(header + "file 1:a -3\nrun 2 0 0\n"), "damaged"},
        {"blob past the end", Signed(header + "text 99:x\nrun 2 0 0\n"), "damaged"},
        {"unknown line", Signed(header + "run 2 0 0\nextra\n"), "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string refusal;
        EXPECT_FALSE(DecodeUnfinishedRun(c.bytes, refusal));
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
    std::string refusal;
    EXPECT_TRUE(DecodeUnfinishedRun(Signed(header + "run 2 0 0\n"), refusal)) << refusal;
}

TEST(UnfinishedRunFile, WrittenWholeAndReadBackFromDisk) {
    const test::TempFolder folder;
    const std::string path = folder.Path("data/Tarnwick/unfinished-run");
    UnfinishedRun run;
    std::string refusal;
    EXPECT_EQ(ReadUnfinishedRun(path, run, refusal), SavedRunState::None);
    ASSERT_EQ(WriteFileAtomically(path, EncodeUnfinishedRun(SampleRun())), "");
    ASSERT_EQ(ReadUnfinishedRun(path, run, refusal), SavedRunState::Found) << refusal;
    EXPECT_EQ(run.verdicts.rows, SampleRun().verdicts.rows);
    folder.Write("data/Tarnwick/unfinished-run", "garbage");
    EXPECT_EQ(ReadUnfinishedRun(path, run, refusal), SavedRunState::Refused);
    EXPECT_EQ(refusal, "it is not a saved run of this program");
}

TEST(UnfinishedRunFile, NoticesAChangedListFile) {
    const test::TempFolder folder;
    const std::string list = folder.Write("urls.txt", "http://a.example/\nhttp://b.example/\n");
    std::string error;
    const std::optional<ListFileIdentity> saved = IdentifyListFile(list, error);
    ASSERT_TRUE(saved) << error;
    EXPECT_EQ(saved->sha256.size(), 64u);
    EXPECT_EQ(ListFileChange(*saved), "");

    struct Case {
        const char* name;
        std::string bytes; // "" removes the file
        bool keepTime;     // the modification time put back after the change
        std::string change;
    } cases[] = {
        {"a line added", "http://a.example/\nhttp://b.example/\nhttp://c.example/\n", false,
         "the list file has changed since"},
        {"same size, same time, other bytes", "http://a.example/\nhttp://x.example/\n", true,
         "the list file has changed since"},
        {"missing", "", false, "the list file is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes.empty()) {
            ::unlink(list.c_str());
        } else {
            folder.Write("urls.txt", c.bytes);
        }
        if (c.keepTime) {
            const timespec times[2] = {
                {0, UTIME_OMIT},
                {saved->modifiedNs / 1'000'000'000, saved->modifiedNs % 1'000'000'000}};
            ASSERT_EQ(::utimensat(AT_FDCWD, list.c_str(), times, 0), 0);
        }
        EXPECT_EQ(ListFileChange(*saved), c.change);
    }
}

// The engine's hooks over a list loaded from a file, and the resume's cut of the
// result files, without a network: batches are applied as a worker applies them.
class RunProgressOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", m_folder.Path("data").c_str(), 1);
        m_list = m_folder.Write("urls.txt", "http://a.example/\nhttp://b.example/\n"
                                            "http://c.example/\nhttp://d.example/\n");
        std::filesystem::create_directories(m_folder.Path("results"));
        m_results = m_folder.Path("results/");
    }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    // Where the run over the fixture's list is saved.
    std::string Saved() const {
        std::string error;
        const auto identity = IdentifyListFile(m_list, error);
        EXPECT_TRUE(identity) << error;
        return identity ? UnfinishedRunPath(*identity) : std::string();
    }

    // Applies verdicts to `rows` under the counters lock, as the worker does.
    void Judge(AppState& state, const std::vector<int>& rows, const std::string& verdict) {
        RowStore::Batch batch;
        batch.generation = state.GetListGeneration();
        BatchVerdicts verdicts;
        for (const int row : rows) {
            batch.rows.push_back(row);
            batch.urls.push_back(state.GetRowUrl(row));
            verdicts.statuses.push_back(verdict);
            verdicts.files.push_back({verdict});
        }
        state.WithCounters([&](RunCounters&) {
            const auto applied = ApplyVerdicts(state, batch, verdicts, "");
            ASSERT_TRUE(applied);
            RecordBatch(state, *applied);
        });
    }

    test::TempFolder m_folder;
    std::string m_list;
    std::string m_results;
};

TEST_F(RunProgressOnDisk, SavedVerdictsAndResultLengthsLeadTheResume) {
    AppState state;
    for (const char* url :
         {"http://a.example/", "http://b.example/", "http://c.example/", "http://d.example/"}) {
        state.AddRow(-1, url);
    }
    std::string error;
    const auto source = StatListFile(m_list, error);
    ASSERT_TRUE(source) << error;
    state.SetListSource({m_list, source->size, source->modifiedNs});
    state.SetResultFolder(m_results);
    // An earlier run of the day left a line in good.txt: it stays.
    m_folder.Write("results/good.txt", "http://earlier.example/\r\n");

    ASSERT_EQ(BeginRunProgress(state, false), "");
    Judge(state, {0}, "good");
    Judge(state, {2}, "MALWARE");
    EndRunProgress(state, false); // a stop: saved
    // Then a batch writes its lines and the program is killed before the next save.
    Judge(state, {1}, "good");
    Judge(state, {3}, "SOCIAL_ENGINEERING");

    UnfinishedRun run;
    std::string refusal;
    ASSERT_EQ(ReadUnfinishedRun(Saved(), run, refusal), SavedRunState::Found) << refusal;
    EXPECT_EQ(run.list.path, m_list);
    EXPECT_EQ(run.resultFolder, m_results);
    EXPECT_EQ(RowsKeptOnResume(run.verdicts), 2);
    EXPECT_EQ(ResumeProblem(run), "");

    AppState resumed;
    for (const char* url :
         {"http://a.example/", "http://b.example/", "http://c.example/", "http://d.example/"}) {
        resumed.AddRow(-1, url);
    }
    ASSERT_TRUE(ApplySavedVerdicts(resumed, run));
    EXPECT_EQ(resumed.GetRowStatus(0), "good");
    EXPECT_EQ(resumed.GetRowStatus(1), "");
    EXPECT_EQ(resumed.GetRowStatus(2), "MALWARE");
    ASSERT_EQ(CutResultFiles(run), "");
    EXPECT_EQ(test::ReadFolderFiles(m_results),
              (std::map<std::string, std::string>{
                  {"good.txt", "http://earlier.example/\r\nhttp://a.example/\r\n"},
                  {"MALWARE.txt", "http://c.example/\r\n"},
                  {"SOCIAL_ENGINEERING.txt", ""}}));

    // A result file shorter than saved lost lines a resume cannot write again.
    m_folder.Write("results/MALWARE.txt", "");
    EXPECT_NE(ResumeProblem(run).find("MALWARE.txt is shorter"), std::string::npos);
    EXPECT_NE(CutResultFiles(run).find("MALWARE.txt is shorter"), std::string::npos);

    // A run that finishes removes its saved progress; rows count must match to resume.
    EndRunProgress(state, true);
    EXPECT_EQ(ReadUnfinishedRun(Saved(), run, refusal), SavedRunState::None);
    AppState shorter;
    shorter.AddRow(-1, "http://a.example/");
    EXPECT_FALSE(ApplySavedVerdicts(shorter, run));
}

TEST_F(RunProgressOnDisk, RowsFromNoFileSaveNothingAndANewListDiscards) {
    AppState state;
    state.AddRow(-1, "http://a.example/");
    state.SetResultFolder(m_results);
    ASSERT_EQ(BeginRunProgress(state, false), ""); // no list source: nothing to resume over
    UnfinishedRun run;
    std::string refusal;
    EXPECT_EQ(ReadUnfinishedRun(Saved(), run, refusal), SavedRunState::None);

    std::string error;
    const auto source = StatListFile(m_list, error);
    ASSERT_TRUE(source) << error;
    state.SetListSource({m_list, source->size, source->modifiedNs});
    ASSERT_EQ(BeginRunProgress(state, false), "");
    EXPECT_EQ(ReadUnfinishedRun(Saved(), run, refusal), SavedRunState::Found);
    state.DiscardRunProgress();
    EXPECT_EQ(ReadUnfinishedRun(Saved(), run, refusal), SavedRunState::None);
    SaveRunProgressIfDue(state); // nothing left to save
    EXPECT_EQ(ReadUnfinishedRun(Saved(), run, refusal), SavedRunState::None);
}

// Rows of `path` in a state whose list source is that file, as a load leaves them.
void LoadRows(AppState& state, const std::string& path, int rows) {
    for (int i = 0; i < rows; ++i) {
        state.AddRow(-1, "http://r" + std::to_string(i) + ".example/");
    }
    std::string error;
    const auto source = StatListFile(path, error);
    ASSERT_TRUE(source) << error;
    state.SetListSource({path, source->size, source->modifiedNs});
}

TEST_F(RunProgressOnDisk, EachListKeepsItsOwnRunAndAnActiveRunHoldsItsList) {
    const std::string other = m_folder.Write("other.txt", "http://x.example/\n");
    AppState first;
    LoadRows(first, m_list, 4);
    first.SetResultFolder(m_results);
    ASSERT_EQ(BeginRunProgress(first, false), "");
    AppState second;
    LoadRows(second, other, 1);
    second.SetResultFolder(m_results);
    ASSERT_EQ(BeginRunProgress(second, false), "");
    EndRunProgress(second, false);

    // The run over one list does not replace the other's; each is found by its list.
    EXPECT_EQ(SavedRunPaths().size(), 2u);
    UnfinishedRun run;
    std::string at;
    ASSERT_TRUE(FindUnfinishedRun(m_list, run, at));
    EXPECT_EQ(run.list.path, m_list);
    EXPECT_EQ(at, Saved());
    ASSERT_TRUE(FindUnfinishedRun(other, run, at));
    EXPECT_EQ(run.verdicts.rows.size(), 1u);
    EXPECT_FALSE(FindUnfinishedRun(m_folder.Path("none.txt"), run, at));

    // A second run over the list whose run is active is refused and changes nothing;
    // once that run ends, the list is free.
    AppState again;
    LoadRows(again, m_list, 4);
    again.SetResultFolder(m_results);
    const std::string refusal = BeginRunProgress(again, false);
    EXPECT_NE(refusal.find("another run of Tarnwick (process " + std::to_string(::getpid()) +
                           ") is checking this list now"),
              std::string::npos)
        << refusal;
    EXPECT_TRUE(std::filesystem::exists(Saved()));
    EndRunProgress(first, false);
    EXPECT_EQ(BeginRunProgress(again, false), "");
    EndRunProgress(again, false);

    // Once the list file changes, a run over it replaces the run saved over its old
    // contents, which could never be resumed.
    const std::string old = Saved();
    m_folder.Write("urls.txt", "http://a.example/\n");
    AppState changed;
    LoadRows(changed, m_list, 1);
    changed.SetResultFolder(m_results);
    ASSERT_EQ(BeginRunProgress(changed, false), "");
    EndRunProgress(changed, false);
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(Saved()));
    EXPECT_EQ(SavedRunPaths().size(), 2u);
}

TEST_F(RunProgressOnDisk, TheOneRunEarlierVersionsSavedIsTakenOver) {
    std::string error;
    const auto identity = IdentifyListFile(m_list, error);
    ASSERT_TRUE(identity) << error;
    UnfinishedRun saved;
    saved.list = *identity;
    saved.resultFolder = m_results;
    saved.verdicts.texts = {"", "good"};
    saved.verdicts.rows = {{1, 0}, {0, 0}, {0, 0}, {0, 0}};
    ASSERT_EQ(WriteFileAtomically(LegacyUnfinishedRunPath(), EncodeUnfinishedRun(saved)), "");

    UnfinishedRun run;
    std::string at;
    ASSERT_TRUE(FindUnfinishedRun(m_list, run, at));
    EXPECT_EQ(at, Saved());
    EXPECT_EQ(RowsKeptOnResume(run.verdicts), 1);
    EXPECT_FALSE(std::filesystem::exists(LegacyUnfinishedRunPath()));

    // A damaged one is kept under a name of its own, so that it can still be discarded.
    m_folder.Write("data/Tarnwick/unfinished-run", "tarnwick unfinished run 1\ncut");
    const std::vector<std::string> paths = SavedRunPaths();
    EXPECT_EQ(paths.size(), 2u);
    EXPECT_NE(
        std::find(paths.begin(), paths.end(), UnfinishedRunsFolder() + "earlier-unfinished-run"),
        paths.end());
    EXPECT_FALSE(std::filesystem::exists(LegacyUnfinishedRunPath()));
}

} // namespace
} // namespace tarnwick
