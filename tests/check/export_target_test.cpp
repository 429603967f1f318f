#include "check/export_target.h"
#include "check/result_export.h"
#include "test_files.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<RowStore> OneRow() {
    auto store = std::make_unique<RowStore>();
    store->AddRow(0, "http://a.example/");
    return store;
}

// An export through a symbolic link replaces the file the link names and leaves the
// link a link: absolute, relative to the link's own folder, chained, or dangling.
TEST(ExportTarget, WritesThroughSymbolicLinksAndKeepsThem) {
    const test::TempFolder folder;
    fs::create_directory(folder.Path("real"));
    fs::create_directory(folder.Path("links"));
    const std::string target = folder.Write("real/out.csv", "old\n");
    struct Case {
        const char* name;
        std::string link;
        std::string linkTo; // as the link holds it
        std::string written;
    } cases[] = {
        {"absolute", folder.Path("links/abs.csv"), target, target},
        {"relative to the link's folder", folder.Path("links/rel.csv"), "../real/out.csv",
         folder.Path("links/../real/out.csv")},
        {"a chain of links", folder.Path("links/chain.csv"), "abs.csv", target},
        {"dangling: the named file is made", folder.Path("links/new.csv"), "../real/new.csv",
         folder.Path("links/../real/new.csv")},
    };
    const std::unique_ptr<RowStore> store = OneRow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_symlink(c.linkTo, c.link);
        EXPECT_EQ(ResolveExportTarget(c.link).path, c.written);
        const ExportOutcome outcome = ExportRows(*store, {c.link, ExportFormat::Csv, {}});
        ASSERT_TRUE(outcome.written) << outcome.error;
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(fs::read_symlink(c.link).string(), c.linkTo);
        EXPECT_TRUE(test::ReadFileBytes(c.written).starts_with("row,url,"));
    }
    // No temporary is left in either folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.Path("real"))) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"new.csv", "out.csv"}));
}

// Each place no file can be made is found before anything is written, naming why.
TEST(ExportTarget, PlacesThatCannotTakeTheFileAreNamed) {
    const test::TempFolder folder;
    fs::create_directory(folder.Path("dir.csv"));
    fs::create_directory_symlink(folder.Path("dir.csv"), folder.Path("to-dir.csv"));
    fs::create_symlink("loop-b.csv", folder.Path("loop-a.csv"));
    fs::create_symlink("loop-a.csv", folder.Path("loop-b.csv"));
    const std::string file = folder.Write("file", "");
    ASSERT_EQ(::mkfifo(folder.Path("fifo.csv").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        std::string problem;
    } cases[] = {
        {"a folder", folder.Path("dir.csv"), "it is a folder"},
        {"a link to a folder", folder.Path("to-dir.csv"),
         "it is a symbolic link to \"" + folder.Path("dir.csv") + "\", and it is a folder"},
        {"a loop of links", folder.Path("loop-a.csv"), "Too many levels of symbolic links"},
        {"not a regular file", folder.Path("fifo.csv"), "it is not a regular file"},
        {"a missing folder", folder.Path("none/out.csv"),
         "its folder \"" + folder.Path("none") + "\" cannot be used: No such file or directory"},
        {"a file as the folder", file + "/out.csv", "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(ResolveExportTarget(c.path).problem.find(c.problem), std::string::npos)
            << ResolveExportTarget(c.path).problem;
    }
    EXPECT_EQ(ResolveExportTarget(folder.Path("new.csv")).problem, "");
    if (::geteuid() != 0) { // root writes anywhere
        fs::create_directory(folder.Path("locked"));
        fs::permissions(folder.Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(ResolveExportTarget(folder.Path("locked/out.csv")).problem,
                  "its folder \"" + folder.Path("locked") +
                      "\" cannot be written: Permission denied");
        fs::permissions(folder.Path("locked"), fs::perms::owner_all);
    }
}

// Only the temporaries an export to this very name makes are removed; a user's
// look-alike files stay.
TEST(ExportTarget, RemovesOnlyOurStaleTemporaries) {
    const test::TempFolder folder;
    const std::vector<std::string> ours = {"out.csv.0123abcd.part", "out.csv.ffffffff.part"};
    const std::vector<std::string> kept = {
        "out.csv.part",           "out.csv.0123ABCD.part",   "out.csv.0123abc.part",
        "out.csv.0123abcde.part", "other.csv.0123abcd.part", "out.csv.0123abcd.part.old",
        "xout.csv.0123abcd.part"};
    for (const std::string& name : ours) {
        folder.Write(name, "torn");
    }
    for (const std::string& name : kept) {
        folder.Write(name, "mine");
    }
    fs::create_directory(folder.Path("out.csv.01234567.part"));
    // Through a link, beside the file it names.
    fs::create_symlink(folder.Path("out.csv"), folder.Path("link.csv"));
    EXPECT_EQ(RemoveStaleExportTemporaries(folder.Path("link.csv")), 2);
    for (const std::string& name : ours) {
        EXPECT_FALSE(fs::exists(folder.Path(name))) << name;
    }
    for (const std::string& name : kept) {
        EXPECT_TRUE(fs::exists(folder.Path(name))) << name;
    }
    EXPECT_TRUE(fs::is_directory(folder.Path("out.csv.01234567.part")));
}

} // namespace
} // namespace tarnwick
