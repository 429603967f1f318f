/*
 * Exercises `RowStore`, a list of rows with status, time, failure text and source fields that
 * several threads may use at once. A generation number ties calls to one list: `TakeBatch` hands
 * out rows and marks them, `CommitStatuses` stores verdicts, and `ReturnBatch` unmarks rows that
 * were not judged. After `ClearRows` the old number no longer reaches the rows. Changes gather
 * until `TakeChanges` collects them, and the callback reports only the first one after each
 * collection.
 */
#include "core/row_store.h"

#include <atomic>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

TEST(RowStore, RowsHoldNumberUrlAndStatus) {
    RowStore store;
    store.AddRow(0, "a.example");
    // The length of 10 is given because the literal holds a zero byte, which would otherwise end
    // it after `b`.
    store.AddRow(1, std::string("b\0.example", 10));
    EXPECT_EQ(store.GetRowCount(), 2);
    EXPECT_EQ(store.CellText(0, 0), "1");
    EXPECT_EQ(store.CellText(1, 0), "2");
    EXPECT_EQ(store.GetRowUrl(1), std::string("b\0.example", 10)); // bytes, as given
    EXPECT_EQ(store.CellText(0, 2), "");
    store.SetRowStatus(0, "good");
    EXPECT_EQ(store.CellText(0, 2), "good");
}

TEST(RowStore, StatusIsReplacedAndMovesWithItsRow) {
    RowStore store;
    store.AddRow(0, "a.example");
    store.AddRow(1, "b.example");
    store.SetRowStatus(0, "checking...");
    store.SetRowStatus(0, "MALWARE");
    store.AddRow(0, "c.example");
    EXPECT_EQ(store.GetRowStatus(0), "");
    EXPECT_EQ(store.GetRowStatus(1), "MALWARE");
    EXPECT_EQ(store.CellText(1, 2), "MALWARE");
    EXPECT_EQ(store.GetRowStatus(2), "");
    store.SetRowStatus(1, "");
    EXPECT_EQ(store.GetRowStatus(1), "");
}

TEST(RowStore, MissingRowsReadEmptyAndIgnoreWrites) {
    RowStore store;
    store.AddRow(0, "a.example");
    EXPECT_EQ(store.GetRowUrl(1), "");
    EXPECT_EQ(store.GetRowUrl(-1), "");
    store.SetRowStatus(5, "good");
    store.SetRowStatus(-1, "good");
    EXPECT_EQ(store.GetRowCount(), 1);
    EXPECT_EQ(store.GetRowStatus(0), "");
}

TEST(RowStore, ChangesCoalesceIntoRangesAndResets) {
    RowStore store;
    int notifications = 0;
    store.SetChangeCallback([&] { ++notifications; });
    for (int i = 0; i < 5; ++i) {
        store.AddRow(i, "u" + std::to_string(i) + ".example");
    }
    EXPECT_EQ(notifications, 1); // one per refresh cycle, not one per row
    RowStore::Changes changes = store.TakeChanges();
    EXPECT_FALSE(changes.reset);
    EXPECT_EQ(changes.rowCount, 5);
    // -1 means that no existing row changed; added rows show in `rowCount` alone.
    EXPECT_EQ(changes.firstChanged, -1);

    store.SetRowStatus(3, "good");
    store.SetRowStatus(1, "good");
    changes = store.TakeChanges();
    EXPECT_EQ(notifications, 2);
    // One range covers both writes, so row 2 is reported too though it did not change.
    EXPECT_EQ(changes.firstChanged, 1);
    EXPECT_EQ(changes.lastChanged, 3);

    store.ClearRows();
    store.AddRow(0, "x.example");
    changes = store.TakeChanges();
    EXPECT_TRUE(changes.reset);
    EXPECT_EQ(changes.rowCount, 1);
}

// Every operation from several threads at once: no row is lost or torn, and
// the counts add up.
TEST(RowStore, SurvivesEveryOperationFromManyThreads) {
    RowStore store;
    // The callback may run on several threads at once, hence the atomic.
    std::atomic<int> notified{0};
    store.SetChangeCallback([&] { notified.fetch_add(1); });
    constexpr int kWriters = 4;
    constexpr int kRowsEach = 2000;
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&store, w] {
            for (int i = 0; i < kRowsEach; ++i) {
                // Another writer can add a row between the count and the insertion, so a row may
                // land before the end; that changes the order but must lose nothing.
                store.AddRow(store.GetRowCount(),
                             "w" + std::to_string(w) + "-" + std::to_string(i));
            }
        });
    }
    threads.emplace_back([&] {
        while (writing.load()) {
            // Rows are only added while the threads run, so an index below this count stays valid
            // and `front` has a character to read.
            const int n = store.GetRowCount();
            for (int row = 0; row < n; row += 7) {
                store.SetRowStatus(row, "checking...");
                const std::string url = store.GetRowUrl(row);
                EXPECT_EQ(url.front(), 'w');
            }
        }
    });
    threads.emplace_back([&] {
        while (writing.load()) {
            store.TakeChanges();
            store.CellText(0, 1);
        }
    });
    // Writers end by themselves and are joined first; the other two loop until `writing` is
    // cleared, so joining them before that would never return.
    for (int w = 0; w < kWriters; ++w) {
        threads[w].join();
    }
    writing.store(false);
    threads[kWriters].join();
    threads[kWriters + 1].join();

    ASSERT_EQ(store.GetRowCount(), kWriters * kRowsEach);
    std::set<std::string> urls;
    for (int row = 0; row < store.GetRowCount(); ++row) {
        urls.insert(store.GetRowUrl(row));
    }
    // 8000 distinct texts: a lost or overwritten row would leave fewer.
    EXPECT_EQ(urls.size(), static_cast<size_t>(kWriters * kRowsEach));
    EXPECT_TRUE(urls.count("w3-1999"));
    // How many notices arrive depends on how the threads interleave, so just the first is certain.
    EXPECT_GE(notified.load(), 1);

    store.ClearRows();
    EXPECT_EQ(store.GetRowCount(), 0);
}

TEST(RowStore, CommittedVerdictsCarryTheirTimeAndCopiesReadThemInRanges) {
    RowStore store;
    for (int i = 0; i < 4; ++i) {
        store.AddRow(i, "u" + std::to_string(i) + ".example");
    }
    store.SetRowStatus(3, "checking..."); // marked, not judged: no time
    const std::int64_t before = std::time(nullptr);
    ASSERT_TRUE(store.CommitStatuses(store.Generation(), {0}, {"good"}, nullptr));
    // The shared text becomes the failure of the rows in this commit; the null above leaves it
    // empty.
    ASSERT_TRUE(store.CommitStatuses(store.Generation(), {1}, {"check failed"},
                                     std::make_shared<const std::string>("timed out")));
    const std::int64_t after = std::time(nullptr);

    std::vector<RowStore::RowCopy> copies(7); // longer than needed: cut to what was copied
    ASSERT_TRUE(store.CopyRows(store.Generation(), 1, 10, copies));
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0].number, 2);
    EXPECT_EQ(copies[0].url, "u1.example");
    EXPECT_EQ(copies[0].status, "check failed");
    EXPECT_EQ(copies[0].failure, "timed out");
    EXPECT_GE(copies[0].checkedAt, before);
    EXPECT_LE(copies[0].checkedAt, after);
    EXPECT_EQ(copies[1].status, "");
    EXPECT_EQ(copies[1].checkedAt, 0);
    EXPECT_EQ(copies[2].status, "checking...");
    EXPECT_EQ(copies[2].checkedAt, 0);

    // Chosen rows, in the order given; rows past the end are left out.
    const int chosen[] = {3, 9, 0, -1};
    // 9 and -1 name no row and are skipped, so rows 3 and 0 end up at places 0 and 1.
    ASSERT_TRUE(store.CopyRows(store.Generation(), chosen, 4, copies));
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].url, "u3.example");
    EXPECT_EQ(copies[1].url, "u0.example");
    EXPECT_EQ(copies[1].status, "good");
    EXPECT_EQ(copies[1].failure, "");
    EXPECT_GE(copies[1].checkedAt, before);

    // Clearing the statuses clears their times; a replaced list copies nothing.
    store.ClearStatuses();
    ASSERT_TRUE(store.CopyRows(store.Generation(), 0, 1, copies));
    EXPECT_EQ(copies[0].checkedAt, 0);
    const std::uint64_t old = store.Generation();
    store.ClearRows();
    store.AddRow(0, "new.example");
    EXPECT_FALSE(store.CopyRows(old, 0, 1, copies));
    EXPECT_TRUE(copies.empty());
    EXPECT_FALSE(store.CopyRows(old, chosen, 4, copies));
}

// The counts the store keeps agree with the rows' statuses after every kind of change:
// set, taken, committed (with a repeated row following), given back, inserted, cleared
// and replaced; a count asked for a replaced list gives nothing.
TEST(RowStore, KeptStatusCountsMatchTheRowsAfterEveryChange) {
    RowStore store;
    // Recounts from the rows themselves, the slow way, as the measure for the kept counts. Rows
    // without a status count under the empty text.
    const auto countedOneByOne = [&store] {
        std::map<std::string, int, std::less<>> counts;
        for (int row = 0; row < store.GetRowCount(); ++row) {
            ++counts[store.GetRowStatus(row)];
        }
        return counts;
    };
    const auto expectAgreement = [&](const char* step) {
        SCOPED_TRACE(step);
        const auto expected = countedOneByOne();
        std::map<std::string, int, std::less<>> kept;
        ASSERT_TRUE(store.CountStatuses(store.Generation(), kept));
        // Comparing whole maps also catches a status left behind with a count of zero.
        EXPECT_EQ(kept, expected);
        for (const char* status : {"", "good", "checking...", "MALWARE", "check failed"}) {
            const auto found = expected.find(status);
            EXPECT_EQ(store.CountStatus(status), found == expected.end() ? 0 : found->second)
                << status;
        }
    };
    for (int i = 0; i < 7; ++i) {
        // The remainder gives row 6 the same text as row 0, the pair declared as repeated below.
        store.AddRow(i, "u" + std::to_string(i % 6) + ".example");
    }
    store.SetRepeatedRows({{6, 0}});
    expectAgreement("added");
    store.SetRowStatus(3, "MALWARE");
    store.SetRowStatus(4, "MALWARE");
    store.SetRowStatus(4, "");
    expectAgreement("set and unset");
    int next = 0;
    RowStore::BatchLimits limits;
    // Three rows are taken, so the commit below judges two of them and leaves row 2 for
    // `ReturnBatch` to unmark.
    limits.maxRows = 3;
    const RowStore::Batch batch = store.TakeBatch(store.Generation(), next, limits, "checking...");
    expectAgreement("taken");
    ASSERT_TRUE(
        store.CommitStatuses(store.Generation(), {0, 1}, {"good", "check failed"}, nullptr));
    expectAgreement("committed, row 6 following row 0");
    store.ReturnBatch(batch.generation, batch.rows, "checking...");
    expectAgreement("given back");
    // Rows from 1 on move down, so the repeated row 6 now sits at 7; the counts must gain one
    // empty status and otherwise stay as they are.
    store.AddRow(1, "inserted.example");
    expectAgreement("inserted");
    store.ClearStatuses();
    expectAgreement("statuses cleared");
    store.SetRowStatus(2, "good");
    const std::uint64_t old = store.Generation();
    store.ClearRows();
    std::map<std::string, int, std::less<>> kept{{"left", 1}};
    EXPECT_FALSE(store.CountStatuses(old, kept));
    EXPECT_EQ(kept.size(), 1u); // left alone
    store.AddRow(0, "new.example");
    store.SetRowStatus(0, "good");
    expectAgreement("replaced");
}

// Rows given back after being taken show no status again, but only those still marked:
// a row judged in the meantime keeps its verdict, and a replaced list is left alone.
TEST(RowStore, GivenBackRowsShowNoStatusUnlessJudgedSince) {
    RowStore store;
    for (int i = 0; i < 4; ++i) {
        store.AddRow(i, "u" + std::to_string(i) + ".example");
    }
    // Carried from one `TakeBatch` to the next as the place to go on from.
    int next = 0;
    RowStore::BatchLimits limits;
    limits.maxRows = 3;
    const RowStore::Batch batch = store.TakeBatch(store.Generation(), next, limits, "checking...");
    ASSERT_EQ(batch.rows, (std::vector<int>{0, 1, 2}));
    ASSERT_TRUE(store.CommitStatuses(store.Generation(), {1}, {"good"}, nullptr));
    // All three rows are handed back, yet row 1 no longer shows the mark passed here and is
    // skipped.
    store.ReturnBatch(batch.generation, batch.rows, "checking...");
    EXPECT_EQ(store.GetRowStatus(0), "");
    EXPECT_EQ(store.GetRowStatus(1), "good");
    EXPECT_EQ(store.GetRowStatus(2), "");
    EXPECT_EQ(store.CountStatus(""), 3);

    // Goes on after row 2, so rows 0 and 2 are not taken again though they have no status.
    const RowStore::Batch again = store.TakeBatch(store.Generation(), next, limits, "checking...");
    ASSERT_EQ(again.rows, (std::vector<int>{3}));
    const std::uint64_t old = store.Generation();
    store.ClearRows();
    store.AddRow(0, "new.example");
    // The new row carries the very mark that `ReturnBatch` removes, so only the old generation
    // keeps it from being cleared.
    store.SetRowStatus(0, "checking...");
    store.ReturnBatch(old, {0}, "checking...");
    EXPECT_EQ(store.GetRowStatus(0), "checking...");
}

// A row keeps where it came from: its record number always, and a CSV row its fields
// exactly (empty ones, one long enough to need a two-byte length, one as big as a chunk),
// copied only when asked for; a new list forgets the old one's columns.
TEST(RowStore, KeepsEachRowsOriginAndFields) {
    RowStore store;
    const std::string longField(300, 'x');
    const std::string hugeField((1u << 20) + 5, 'y');
    // The views point into `longField` and `hugeField`, which must outlive their use here. The
    // last record has no fields at all.
    const std::vector<std::vector<std::string_view>> records = {
        {"a", "", "http://a.example/"}, {longField, "http://b.example/"}, {hugeField}, {}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Adding 7 keeps the record number apart from the row number: row 0 shows as 1 but comes
        // from record 7.
        store.AddRow(static_cast<int>(i), "u.example",
                     {static_cast<std::int32_t>(i + 7), &records[i]});
    }
    // A position of -1 puts the row at the end, after the four records.
    store.AddRow(-1, "plain.example"); // from no file
    store.SetSourceColumns({"name", "url"});
    // The width is that of the widest record, the first with 3 fields, not the number of column
    // names, which is 2.
    EXPECT_EQ(store.SourceWidth(), 3);
    EXPECT_EQ(store.SourceColumns(), (std::vector<std::string>{"name", "url"}));

    std::vector<RowStore::RowCopy> copies;
    ASSERT_TRUE(store.CopyRows(store.Generation(), 0, 5, copies, true));
    ASSERT_EQ(copies.size(), 5u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(copies[i].record, static_cast<std::int32_t>(i + 7));
        std::vector<std::string_view> fields;
        RowStore::UnpackFields(copies[i].fields, fields);
        EXPECT_EQ(fields, records[i]);
    }
    EXPECT_EQ(copies[4].record, 0);
    EXPECT_EQ(copies[4].fields, "");
    // Without the last argument the fields stay empty, though row 0 has three.
    ASSERT_TRUE(store.CopyRows(store.Generation(), 0, 1, copies));
    EXPECT_EQ(copies[0].fields, "");

    store.ClearRows();
    EXPECT_EQ(store.SourceWidth(), 0);
    EXPECT_TRUE(store.SourceColumns().empty());
}

} // namespace
} // namespace tarnwick
