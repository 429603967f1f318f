#include "check/result_files.h"
#include "check/run_header.h"
#include "core/app_state.h"
#include "test_files.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

class ResultFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        m_state.SetResultFolder(m_folder.path().toStdString() + "/");
    }
    std::string Path(const std::string& name) const { return m_state.ResultFolder() + name; }

    QTemporaryDir m_folder;
    AppState m_state;
};

TEST_F(ResultFiles, LinesAreAppendedWithCrLfAcrossRuns) {
    for (int run = 0; run < 2; ++run) {
        AppendResult(m_state, "good", "http://a.example/");
        AppendResult(m_state, "good", "http://b.example/");
    }
    EXPECT_EQ(
        test::ReadFileBytes(Path("good.txt")),
        "http://a.example/\r\nhttp://b.example/\r\nhttp://a.example/\r\nhttp://b.example/\r\n");
}

TEST_F(ResultFiles, EmptyUrlOrVerdictWritesNothing) {
    AppendResult(m_state, "good", "");
    AppendResult(m_state, "", "http://a.example/");
    EXPECT_TRUE(std::filesystem::is_empty(m_state.ResultFolder()));
}

TEST_F(ResultFiles, HostileVerdictsStayDirectlyInTheFolder) {
    struct Case {
        std::string verdict;
        std::string file;
    } const cases[] = {
        {"../x", ".._x.txt"},
        {"a/b", "a_b.txt"},
        {"C:", "C_.txt"},
        {"a\\b", "a_b.txt"},
        {std::string("t\x01\n\x7Fz", 5), "t___z.txt"},
        {"..", "...txt"},
        {"Unknown Threat", "Unknown Threat.txt"},
        {"SOCIAL_ENGINEERING", "SOCIAL_ENGINEERING.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict);
        EXPECT_EQ(ResultFileName(c.verdict), c.file);
        AppendResult(m_state, c.verdict, "u");
        EXPECT_TRUE(std::filesystem::is_regular_file(Path(c.file)));
    }
    // Nothing escaped the folder.
    EXPECT_FALSE(std::filesystem::exists(m_folder.path().toStdString() + "/../x.txt"));
    EXPECT_EQ(test::ReadFileBytes(Path("a_b.txt")), "u\r\nu\r\n");

    // A verdict too long for a file name is shortened, not lost.
    const std::string longVerdict(5000, 'M');
    AppendResult(m_state, longVerdict, "u");
    EXPECT_EQ(test::ReadFileBytes(Path(ResultFileName(longVerdict))), "u\r\n");
}

TEST(ResultFolder, IsNamedAfterTheDayAndMadeUnderTheProgramFolder) {
    std::tm date{};
    date.tm_year = 2026 - 1900;
    date.tm_mon = 0;
    date.tm_mday = 5;
    EXPECT_EQ(ResultFolderName(date), "Result_2026-01-05/");

    QTemporaryDir base;
    const std::string folder = PrepareResultFolder(base.path().toStdString() + "/");
    EXPECT_EQ(folder.rfind(base.path().toStdString() + "/Result_", 0), 0u);
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(PrepareResultFolder(base.path().toStdString() + "/"),
              folder); // same day, same folder
}

// The per-user results folder is one for every test process, and each case below makes
// and removes today's folder in it: as tests of their own they ran in parallel, and one
// removing the folder could fail the other (one such failure under Wine). So they are
// steps of one test, ResultFolder.GoesToThePerUserFolderWhenTheProgramFolderIsNoPlaceForResults.
void ExpectFallbackWhenTheProgramFolderIsNotWritable() {
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir base;
    const std::string missing = base.path().toStdString() + "/not-there/";
    std::string moved;
    const std::string folder = PrepareResultFolder(missing, &moved);
    EXPECT_NE(folder.rfind(missing, 0), 0u);
    // The move is said, with both folders, for the user to see as the run starts.
    EXPECT_EQ(moved, "The results folder \"" + missing +
                         "\" cannot be written: the results go to \"" + folder + "\" instead.");
    std::string notMoved;
    PrepareResultFolder(base.path().toStdString() + "/", &notMoved);
    EXPECT_EQ(notMoved, "");
    EXPECT_NE(folder.find("/Result_"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    std::filesystem::remove(folder);
}

#ifdef _WIN32
// Under Program Files (which Wine, an administrator or an elevated run may write to)
// the results go to Documents\Tarnwick, where a Windows user looks for them.
void ExpectASystemFolderKeepsNoResults() {
    const std::pair<const char*, bool> cases[] = {{"C:\\Program Files\\Tarnwick\\", true},
                                                  {"c:/program files/Tarnwick/", true},
                                                  {"C:\\Program Files", true},
                                                  {"C:\\Program Files (x86)\\T\\", true},
                                                  {"C:\\windows\\system32\\", true},
                                                  {"C:\\Program Files Extra\\", false},
                                                  {"C:\\Tools\\Tarnwick\\", false},
                                                  {"/usr/bin/", false},
                                                  {"", false}};
    for (const auto& [folder, system] : cases) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(IsSystemFolder(folder), system);
    }

    const std::string installed = "C:/Program Files/Tarnwick/";
    std::string moved;
    const std::string folder = PrepareResultFolder(installed, &moved);
    const std::string documents =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    ASSERT_FALSE(documents.empty());
    EXPECT_EQ(folder.rfind(documents + "/Tarnwick/Result_", 0), 0u) << folder;
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(std::filesystem::exists(installed + folder.substr(folder.find("Result_"))));
    EXPECT_NE(moved.find("is a system folder"), std::string::npos) << moved;
    std::filesystem::remove(folder);
}
#else
// A program under /usr keeps its results in the data folder.
void ExpectASystemFolderKeepsNoResults() {
    const std::pair<const char*, bool> cases[] = {{"/usr/bin/", true},
                                                  {"/usr/", true},
                                                  {"/usr/local/lib/tarnwick/", true},
                                                  {"/usr", true},
                                                  {"/usrlocal/", false},
                                                  {"/opt/tarnwick/", false},
                                                  {"/home/ann/tarnwick/", false},
                                                  {"", false}};
    for (const auto& [folder, system] : cases) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(IsSystemFolder(folder), system);
    }

    // Root may write to /usr here; results must still not go there.
    QStandardPaths::setTestModeEnabled(true);
    const std::string folder = PrepareResultFolder("/usr/");
    const std::string wrong = "/usr/" + folder.substr(folder.find("Result_"));
    const bool madeInUsr = std::filesystem::exists(wrong);
    if (madeInUsr) {
        std::filesystem::remove(wrong);
    }
    EXPECT_FALSE(madeInUsr);
    EXPECT_NE(folder.rfind("/usr/", 0), 0u) << folder;
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    std::filesystem::remove(folder);
}
#endif

TEST(ResultFolder, GoesToThePerUserFolderWhenTheProgramFolderIsNoPlaceForResults) {
    {
        SCOPED_TRACE("the program folder cannot be written");
        ExpectFallbackWhenTheProgramFolderIsNotWritable();
    }
    SCOPED_TRACE("the program folder is a system folder");
    ExpectASystemFolderKeepsNoResults();
}

// A run's header file is there from the run's start, saying it has not ended, so that
// a killed run still leaves one; a second run in the same second takes its own name;
// the end replaces it whole with the rows by verdict. How long a run took reads in
// the largest units that matter.
// A resume cuts every result file back to its saved length, so only a run's own header
// files may be left out of that: a verdict's file that looked like one would keep lines
// of rows that are checked again.
TEST(RunHeader, OnlyTheRunsOwnHeaderNamesAreLeftOutOfTheResultFiles) {
    const struct {
        const char* name;
        bool header;
    } cases[] = {
        {"run-160144.txt", true},   {"run-160144-2.txt", true},  {"run-160144-17.txt", true},
        {"good.txt", false},        {"run-1601.txt", false},     {"run-16014a.txt", false},
        {"run-160144-.txt", false}, {"run-160144-x.txt", false}, {"run-160144.csv", false},
        {"Run-160144.txt", false},  {"MALWARE.txt", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsRunHeaderFileName(c.name), c.header) << c.name;
    }
}

#ifndef _WIN32
// The offset is the zone's at that moment: half hours, west of UTC, summer time.
TEST(RunHeader, TimeOffsetFollowsTheZoneAtThatMoment) {
    const struct {
        const char* zone;
        std::time_t when;
        const char* text;
    } cases[] = {
        {"UTC", 0, "1970-01-01 00:00:00 +0000"},
        {"Asia/Kolkata", 1700000000, "2023-11-15 03:43:20 +0530"},
        {"America/St_Johns", 1700000000, "2023-11-14 18:43:20 -0330"},
        {"America/St_Johns", 1690000000, "2023-07-22 01:56:40 -0230"},
        {"Europe/Berlin", 1690000000, "2023-07-22 06:26:40 +0200"},
        {"Pacific/Kiritimati", 1700000000, "2023-11-15 12:13:20 +1400"},
    };
    const char* before = std::getenv("TZ");
    const std::string saved = before != nullptr ? before : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        EXPECT_EQ(LocalTimeWithOffset(c.when), c.text);
    }
    if (before != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}
#endif

TEST(RunHeader, WrittenAtTheStartAndReplacedWholeAtTheEnd) {
    test::TempFolder folder;
    AppState state;
    state.AddRow(0, "http://a.example/");
    state.AddRow(1, "http://b.example/");
    state.AddRow(2, "http://c.example/");
    state.AddRow(3, "http://d.example/");
    state.CommitRowStatuses(state.GetListGeneration(), {0, 1},
                            {"good", "MALWARE, SOCIAL_ENGINEERING"}, nullptr);
    state.Rows().SetRowStatus(3, "checking..."); // taken, never judged: not checked either
    const RunHeaderFacts facts{"/lists/urls.txt", "v5", std::time(nullptr), 0, 4, 0};
    RunHeaderFile first(folder.Path("") + "/", facts);
    RunHeaderFile second(folder.Path("") + "/", facts);
    ASSERT_TRUE(first.WriteStart());
    ASSERT_TRUE(second.WriteStart());
    EXPECT_NE(first.Path(), second.Path());
    EXPECT_TRUE(second.Path().ends_with("-2.txt")) << second.Path();
    const std::string started = LocalTimeWithOffset(facts.started);
    EXPECT_EQ(test::ReadFileBytes(first.Path()),
              "list: /lists/urls.txt\nstarted: " + started +
                  "\nended: not yet (running, or stopped before its end)\nrows: 4\napi: v5\n");
    ASSERT_TRUE(first.WriteEnd(state, 2, facts.started + 5));
    EXPECT_EQ(test::ReadFileBytes(first.Path()),
              "list: /lists/urls.txt\nstarted: " + started +
                  "\nended: " + LocalTimeWithOffset(facts.started + 5) +
                  "\nrows: 4\napi: v5\nchecked in this run: 2\n"
                  "rows MALWARE, SOCIAL_ENGINEERING: 1\nrows good: 1\nrows not checked: 2\n");
    EXPECT_FALSE(std::filesystem::exists(first.Path() + ".part"));

    const std::pair<int, const char*> elapsed[] = {
        {0, "0 s"}, {59, "59 s"}, {60, "1 min 00 s"}, {3599, "59 min 59 s"}, {7500, "2 h 05 min"}};
    for (const auto& [seconds, text] : elapsed) {
        EXPECT_EQ(ElapsedText(std::chrono::seconds(seconds)), text);
    }
    EXPECT_TRUE(std::regex_match(LocalTimeWithOffset(0),
                                 std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} [+-][0-9]{4}")));
}

// Every worker of a run asks for the start header as it starts; one header file results,
// whichever worker gets there first, the end's write replaces it, and a start asked for
// after that leaves the end's header as it is.
TEST(RunHeader, StartAskedByEveryWorkerWritesOneHeader) {
    test::TempFolder folder;
    AppState state;
    state.AddRow(0, "http://a.example/");
    const RunHeaderFacts facts{"/lists/urls.txt", "v4", std::time(nullptr), 0, 1, 0};
    RunHeaderFile header(folder.Path("") + "/", facts);
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&header] { header.WriteStartOnce(); });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    ASSERT_TRUE(header.WriteEnd(state, 0, facts.started + 1));
    header.WriteStartOnce();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path(""))) {
        names.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(IsRunHeaderFileName(names[0])) << names[0];
    EXPECT_NE(test::ReadFileBytes(header.Path()).find("rows not checked: 1\n"), std::string::npos);
}

#ifndef _WIN32
// The offset is reckoned by hand (strftime's %z names the zone on Windows); on Linux,
// where %z is right, both must agree, half hours and days across the date line too.
TEST(RunHeader, TheOffsetIsTheZonesAsStrftimeGivesIt) {
    const char* const before = std::getenv("TZ");
    const std::string saved = before != nullptr ? before : "";
    for (const char* zone : {"UTC0", "IST-5:30", "NST3:30", "<+14>-14", "<-11>11"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        // 1970, a day in 2023, and the last minute of a year in UTC.
        for (const std::time_t when :
             {std::time_t{0}, std::time_t{1700000000}, std::time_t{1704067140}}) {
            std::tm local{};
            ASSERT_NE(::localtime_r(&when, &local), nullptr);
            char expected[64];
            const std::size_t n =
                std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S %z", &local);
            EXPECT_EQ(LocalTimeWithOffset(when), std::string(expected, n)) << zone << " " << when;
        }
    }
    if (before != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}
#endif

} // namespace
} // namespace tarnwick
