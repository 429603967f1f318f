#include "hashlist/list_store_file.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarnwick::hashlist {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

StoredList Sample() {
    StoredList list;
    list.name = "uwsa-4b";
    list.version = std::string("v\0\xff", 3);
    list.prefixes = *PrefixSet::FromSorted({0, 0x1d32c508, 0x291bc542, 0xFFFFFFFF});
    list.lastUpdate = system_clock::time_point(seconds(1'765'000'000));
    return list;
}

void ExpectSame(const std::optional<StoredList>& loaded, const StoredList& saved) {
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->name, saved.name);
    EXPECT_EQ(loaded->version, saved.version);
    EXPECT_EQ(loaded->lastUpdate, saved.lastUpdate);
    EXPECT_EQ(loaded->prefixes.Checksum(), saved.prefixes.Checksum());
    EXPECT_EQ(loaded->prefixes.size(), saved.prefixes.size());
}

TEST(ListStoreFile, SavedListLoadsBackAndReplacesTheOldOne) {
    test::TempFolder temp;
    const std::string folder = temp.Path("cache/Tarnwick"); // created by the save
    StoredList list = Sample();
    ASSERT_TRUE(SaveList(folder, list));
    ExpectSame(LoadList(folder, list.name), list);

    list.version = "second";
    list.prefixes = PrefixSet();
    ASSERT_TRUE(SaveList(folder, list));
    ExpectSame(LoadList(folder, list.name), list);
    // Only the list's own file is left: the temporary one was renamed.
    EXPECT_EQ(test::ReadFolderFiles(folder).size(), 1u);
#ifndef _WIN32 // a folder's access on Windows is its ACL's, which it inherits
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif
}

TEST(ListStoreFile, RefusesNamesOutsideTheTableAndMissingFiles) {
    test::TempFolder temp;
    StoredList list = Sample();
    list.name = "../escape";
    EXPECT_FALSE(SaveList(temp.Path("c"), list));
    EXPECT_EQ(LoadList(temp.Path("c"), "se-4b"), std::nullopt);
    EXPECT_EQ(LoadList(temp.Path("c"), "../escape"), std::nullopt);
}

// Every cut and every changed byte of a stored file is caught, and so are files that
// are not ours or belong to another list.
TEST(ListStoreFile, DamagedTruncatedOrForeignFilesDoNotLoad) {
    const StoredList list = Sample();
    const std::string bytes = SerializeStoredList(list);
    ExpectSame(ParseStoredList(bytes, list.name), list);
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        EXPECT_EQ(ParseStoredList(bytes.substr(0, size), list.name), std::nullopt) << size;
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        EXPECT_EQ(ParseStoredList(damaged, list.name), std::nullopt) << at;
    }
    EXPECT_EQ(ParseStoredList(bytes + "x", list.name), std::nullopt);
    EXPECT_EQ(ParseStoredList(bytes, "uws-4b"), std::nullopt);
    EXPECT_EQ(ParseStoredList("not a list file at all, just some text", list.name), std::nullopt);

    test::TempFolder temp;
    temp.Write("uwsa-4b.hashlist", bytes.substr(0, bytes.size() - 1));
    EXPECT_EQ(LoadList(temp.Path(""), "uwsa-4b"), std::nullopt);
}

TEST(CacheFolder, FollowsTheXdgRule) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/x/cache", "/home/u", "/x/cache/Tarnwick"},
        {nullptr, "/home/u", "/home/u/.cache/Tarnwick"},
        {"", "/home/u", "/home/u/.cache/Tarnwick"},
        {"relative", "/home/u", "/home/u/.cache/Tarnwick"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        EXPECT_EQ(CacheFolderFor(c.xdg, c.home), c.expected);
    }
}

} // namespace
} // namespace tarnwick::hashlist
