// The system seam on the system it is built for: these run on Linux and, as .exe
// files under Wine, on Windows, where renames, line ends and narrow paths behave
// differently.
#include "platform/durable_file.h"
#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/local_time.h"
#include "platform/native_text.h"
#include "platform/process.h"
#include "platform/program_folder.h"
#include "platform/stop_signal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder whose name is not ASCII, so that every path below goes through
// the UTF-8 to wide conversion on Windows; removed at the end.
class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string pid = std::to_string(ProcessId());
        const std::u8string name =
            u8"tarnwick-platform-Zoë-" + std::u8string(pid.begin(), pid.end());
        m_root = fs::temp_directory_path() / fs::path(name);
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        const std::u8string utf8 = m_root.u8string();
        m_folder.assign(utf8.begin(), utf8.end());
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string Path(const std::string& name) const { return m_folder + "/" + name; }

    std::string Contents(const std::string& path) const {
        File file = File::Open(path, OpenMode::Read);
        EXPECT_TRUE(file.IsOpen()) << path;
        return ReadRest(file).value_or("<unreadable>");
    }

    fs::path m_root;
    std::string m_folder;
};

TEST_F(PlatformFiles, DurableWriteReplacesAnExistingFileByteForByteAndLeavesNoTemporary) {
    const std::string target = Path(reinterpret_cast<const char*>(u8"résultats ü.txt"));
    // Line ends, a NUL and a lone CR must come back as written (no text mode).
    const std::string first("one\r\ntwo\n\0three\r", 17);
    ASSERT_EQ(WriteFileDurably(target, first), "");
    EXPECT_EQ(Contents(target), first);
    ASSERT_EQ(WriteFileDurably(target, "second\r\n", true), "");
    EXPECT_EQ(Contents(target), "second\r\n");

    const auto names = FolderEntries(m_folder);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, std::vector<std::string>{reinterpret_cast<const char*>(u8"résultats ü.txt")});
}

TEST_F(PlatformFiles, DurableWriteIntoAMissingFolderFailsAndSaysWhy) {
    EXPECT_NE(WriteFileDurably(Path("no-such-folder/list.txt"), "x"), "");
}

TEST_F(PlatformFiles, ReplaceTakesTheNewFilesIdentityAndATemporaryIsUnique) {
    std::string first;
    std::string second;
    File a = CreateTemporaryFile(Path("list."), first);
    File b = CreateTemporaryFile(Path("list."), second);
    ASSERT_TRUE(a.IsOpen() && b.IsOpen());
    EXPECT_NE(first, second);
    ASSERT_TRUE(a.WriteAll("old") && a.FlushToDisk() && a.Close());
    ASSERT_TRUE(b.WriteAll("new") && b.Close());

    const std::string target = Path("list");
    ASSERT_TRUE(ReplaceFile(first, target));
    const auto before = StatusOf(target);
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(ReplaceFile(second, target));
    const auto after = StatusOf(target);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(Contents(target), "new");
    EXPECT_NE(after->fileNumber, before->fileNumber);
    EXPECT_EQ(after->device, before->device);
    EXPECT_FALSE(StatusOf(second).has_value());
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformFiles, AppendTruncateAndStatusAgree) {
    const std::string path = Path("verdict.txt");
    {
        File file = File::Open(path, OpenMode::Append);
        ASSERT_TRUE(file.WriteAll("a\r\n"));
    }
    File file = File::Open(path, OpenMode::Append);
    ASSERT_TRUE(file.WriteAll("bb\r\n"));
    auto status = file.Status();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->kind, FileKind::Regular);
    EXPECT_EQ(status->size, 7);
    EXPECT_TRUE(status->ownedByUser);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) * 1'000'000'000;
    EXPECT_LT(std::llabs(status->modifiedNs - now), 600LL * 1'000'000'000);

    ASSERT_TRUE(file.Truncate(3));
    ASSERT_TRUE(file.WriteAll("c\r\n")); // appends at the new end
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(Contents(path), "a\r\nc\r\n");
    ASSERT_TRUE(TruncateFile(path, 1));
    EXPECT_EQ(Contents(path), "a");
}

TEST_F(PlatformFiles, RefusalsCarryTheRightReason) {
    const std::string path = Path("taken");
    ASSERT_TRUE(File::Open(path, OpenMode::CreateNew).IsOpen());
    EXPECT_FALSE(File::Open(path, OpenMode::CreateNew).IsOpen());
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(File::Open(Path("missing"), OpenMode::Read).IsOpen());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(MakeDirectory(m_folder));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(RemoveFile(Path("missing")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(CanRead(Path("missing")));
    EXPECT_FALSE(CanWriteInFolder(Path("missing")));
    EXPECT_FALSE(CanWriteInFolder(path)); // a file, not a folder

    ASSERT_TRUE(MakeDirectory(Path("sub"), true));
    EXPECT_TRUE(CanWriteInFolder(Path("sub")));
    EXPECT_EQ(StatusOf(Path("sub"))->kind, FileKind::Directory);
    // A folder either does not open as a file or says it is one.
    File folder = File::Open(Path("sub"), OpenMode::ReadNonBlocking);
    if (folder.IsOpen()) {
        EXPECT_EQ(folder.Status()->kind, FileKind::Directory);
    } else {
        EXPECT_EQ(errno, EISDIR);
    }
    // The probe file of the write check is gone again.
    EXPECT_EQ(FolderEntries(Path("sub"))->size(), 0u);
}

// The program's UTF-8 paths and texts reach std::filesystem and Qt as the same
// characters (on Windows the narrow forms of both are the ANSI code page, where
// "Zoë" and "…" would become other characters), and come back as the same bytes.
TEST_F(PlatformFiles, Utf8PathsAndTextsKeepTheirCharacters) {
    const std::string name = "list-Zo\xc3\xab-\xe2\x80\xa6.txt";
    const std::string path = Path(name);
    const fs::path native = FsPath(path);
    EXPECT_EQ(native, m_root / fs::path(u8"list-Zoë-….txt"));
    EXPECT_EQ(PathOfFs(native), path);
    // The file the platform writes is the one std::filesystem finds.
    ASSERT_EQ(WriteFileDurably(path, "x"), "");
    EXPECT_TRUE(fs::exists(native));
    EXPECT_TRUE(StatusOf(path).has_value());

    const QString shown = QStringOfPath(path);
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8(u8"list-Zoë-….txt"))) << shown.toStdString();
    EXPECT_EQ(PathOfQString(shown), path);
    EXPECT_EQ(QStringOfText("\xe2\x80\xa6"), QString(QChar(0x2026)));
    EXPECT_EQ(TextOfQString(QString(QChar(0x2026))), "\xe2\x80\xa6");
}

TEST(PlatformTime, BrokenDownTimes) {
    struct Case {
        std::time_t when;
        int year, month, day, hour, minute;
    };
    for (const Case& c : {Case{0, 70, 0, 1, 0, 0}, Case{951782400, 100, 1, 29, 0, 0},
                          Case{4102444799, 199, 11, 31, 23, 59}}) {
        std::tm utc{};
        ASSERT_TRUE(UtcTime(c.when, utc)) << c.when;
        EXPECT_EQ(utc.tm_year, c.year) << c.when;
        EXPECT_EQ(utc.tm_mon, c.month) << c.when;
        EXPECT_EQ(utc.tm_mday, c.day) << c.when;
        EXPECT_EQ(utc.tm_hour, c.hour) << c.when;
        EXPECT_EQ(utc.tm_min, c.minute) << c.when;
    }
    std::tm local{};
    ASSERT_TRUE(LocalTime(std::time(nullptr), local));
    EXPECT_GE(local.tm_year, 120);
}

TEST(PlatformProcess, ProgramFileIsThisTest) {
    const std::string path = ProgramFilePath();
    const std::string name = fs::path(path).filename().string();
    EXPECT_TRUE(name == "platform_test" || name == "platform_test.exe") << path;
    EXPECT_TRUE(StatusOf(path).has_value()) << path;
}

TEST(PlatformStop, APendingStopIsSeenByWaitAndByAFileWait) {
    StopSignal stop;
    ASSERT_NE(stop.Handle(), kNoWaitHandle);
    EXPECT_EQ(stop.Wait(std::chrono::milliseconds(0)), 0);
#ifdef _WIN32
    GTEST_SKIP() << "console control events need a console of their own";
#else
    ASSERT_EQ(std::raise(SIGTERM), 0); // blocked, so it stays pending
    File input = File::Open("/dev/null", OpenMode::Read);
    EXPECT_FALSE(input.WaitReadable(stop.Handle()));
    EXPECT_EQ(stop.Wait(std::chrono::milliseconds(1000)), SIGTERM);
    EXPECT_EQ(stop.Wait(std::chrono::milliseconds(0)), 0);
    EXPECT_TRUE(input.WaitReadable(stop.Handle()));
#endif
}

} // namespace
} // namespace tarnwick::platform
