// The status bar's and filter row's texts, composed without a window.
#include "app/window/pane_texts.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Progress goes between the failure count and its bracketed reason, while an end note follows the
// whole detail after two spaces. No row sets both, so their order is not pinned here.
TEST(PaneTexts, DetailPaneAddsTheProgressOrTheEndNote) {
    struct Case {
        const char* name;
        const char* detail;
        const char* endNote;
        const char* progress;
        const char* want;
    } cases[] = {
        {"nothing", "", "", "", ""},
        {"progress alone", "", "", "40% · 9 URLs/s", "40% · 9 URLs/s"},
        {"failures keep the reason last", "failed: 3 (timed out)", "", "40%",
         "failed: 3 · 40% · (timed out)"},
        {"failures without a reason", "failed: 3", "", "40%", "failed: 3 · 40%"},
        {"other detail", "stopping", "", "40%", "stopping · 40%"},
        {"end note after the detail", "failed: 3 (timed out)", "took 2 s", "",
         "failed: 3 (timed out)  took 2 s"},
        {"end note alone", "", "took 2 s", "", "took 2 s"},
    };
    for (const Case& c : cases) {
        // A failed EXPECT does not end the loop, so the trace tells which row it came from.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DetailPaneText(QString::fromUtf8(c.detail), QString::fromUtf8(c.endNote),
                                 QString::fromUtf8(c.progress)),
                  QString::fromUtf8(c.want));
    }
}

TEST(PaneTexts, ToolTipJoinsTextAndADifferentTip) {
    EXPECT_EQ(PaneToolTip("a", "Results: /r"), "a\nResults: /r");
    // A tip equal to the text is shown once, not repeated on a second line.
    EXPECT_EQ(PaneToolTip("a", "a"), "a");
    EXPECT_EQ(PaneToolTip("", "Results: /r"), "Results: /r");
    EXPECT_EQ(PaneToolTip("", ""), "");
}

TEST(PaneTexts, StatePaneTipOffersARetryOnlyForAFailedPreparation) {
    EXPECT_EQ(StatePaneTip("failed: no answer", "lists: 3"), "Click to try again now");
    // Containing "failed:" is not enough: this state starts with "Ready.", so the second argument
    // comes back unchanged.
    EXPECT_EQ(StatePaneTip("Ready. failed: no", "lists: 3"), "lists: 3");
    EXPECT_EQ(ResultsTip(""), "");
    EXPECT_EQ(ResultsTip("/r"), "Results: /r");
}

TEST(PaneTexts, ShownRowsCountsOnlyUnderAFilter) {
    // Without a filter the counts are ignored, even when they differ.
    EXPECT_EQ(ShownRowsText(false, 2, 5), "");
    EXPECT_EQ(ShownRowsText(true, 0, 5), "No row matches");
    // Both counts are 1, so this does not settle which one selects the singular "row".
    EXPECT_EQ(ShownRowsText(true, 1, 1), "1 of 1 row shown");
    EXPECT_EQ(ShownRowsText(true, 2, 5), "2 of 5 rows shown");
}

} // namespace
} // namespace tarnwick
