// Takes the README's screenshot: the window at 1100 x 700 part-way through a
// run over a list of 20,000 URLs, with threats among them.
//
//   xvfb-run -a tarnwick-screenshot docs/screenshot.png
//
// Worker threads play the check run through the window's own operations, as
// the run's workers do (take a batch, wait as long as a lookup, commit its
// verdicts, publish the counts), so the list, the panes and the progress bar
// show what they show in a real run. Known test pages of the Safe Browsing
// service are the threats.
#include "app/window/brindlemark_dlg.h"
#include "res/resource_ids.h"

#include <QApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::bench {
namespace {

constexpr int kRows = 20000;
constexpr int kWorkers = 4;
constexpr int kBatchRows = 100;
constexpr std::chrono::milliseconds kLookup{300};
// In 4000 ms a worker gets through at most 13 lookups of 300 ms, so four workers with batches of
// 100 have judged at most 5,200 of the 20,000 rows when the shot is prepared. Changing one of
// these constants moves that point.
constexpr int kShotAfterMs = 4000;

struct Threat {
    const char* url;
    const char* type;
};
// Serves both as the source of the listed rows and as the lookup table for verdicts, so a URL
// added here gets its threat type without further changes.
constexpr Threat kThreats[] = {
    {"http://testsafebrowsing.appspot.com/s/malware.html", "MALWARE"},
    {"http://testsafebrowsing.appspot.com/s/phishing.html", "SOCIAL_ENGINEERING"},
    {"http://testsafebrowsing.appspot.com/s/unwanted.html", "UNWANTED_SOFTWARE"},
    {"http://testsafebrowsing.appspot.com/s/harmful.html", "POTENTIALLY_HARMFUL_APPLICATION"},
};

// Every ninth row, starting at row 4, is a threat, taken in turn: rows 4, 13, 22 and 31 give the
// four entries, and row 40 starts again at the first. Those rows draw no random numbers.
std::string RowUrl(int row, std::mt19937& random) {
    static const char* const hosts[] = {
        "www.debian.org", "www.wikipedia.org", "example.com",   "www.kernel.org",
        "www.gnu.org",    "www.qt.io",         "curl.se",       "www.openssl.org",
        "news.example",   "shop.example",      "docs.example",  "cdn.example.net",
        "mail.example",   "blog.example.org",  "forum.example", "static.example.com"};
    static const char* const paths[] = {"",          "about/",      "news/2026/12/",
                                        "download/", "search?q=",   "docs/index.html",
                                        "products/", "contact.html"};
    if (row % 9 == 4) {
        return kThreats[(row / 9) % std::size(kThreats)].url;
    }
    std::string url = random() % 4 == 0 ? "http://" : "https://";
    url += hosts[random() % std::size(hosts)];
    url += "/";
    url += paths[random() % std::size(paths)];
    // Only the search path ends in an equals sign, and it gets a number below 100000 as its query.
    // An empty path leaves the slash last, so back() always has a character to read.
    if (url.back() == '=') {
        url += std::to_string(random() % 100000);
    }
    return url;
}

// Matches the whole URL exactly; anything not in kThreats is "good", the word the workers compare
// against when they count threats.
std::string VerdictOf(const std::string& url) {
    for (const Threat& threat : kThreats) {
        if (url == threat.url) {
            return threat.type;
        }
    }
    return "good";
}

// Returns 2 for wrong arguments, 1 when the image could not be saved and 0 on success.
int Run(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwick-screenshot OUTPUT.png\n");
        return 2;
    }
    // Qt needs the application object before any widget; declared first, it also outlives the
    // dialog.
    QApplication app(argc, argv);
    Settings settings;
    settings.website = "http://www.tarnwick.example/";
    CBrindlemarkDlg dlg(settings);
    dlg.OnInitDialog();
    dlg.resize(1100, 700);
    dlg.show();

    // The fixed seed, used with plain remainders instead of a library distribution, gives the same
    // list on every run.
    std::mt19937 random(2026);
    for (int row = 0; row < kRows; ++row) {
        dlg.State().AddRow(row, RowUrl(row, random));
    }
    dlg.State().SetStatusText(Pane::State, std::to_string(kRows) + " urls loaded.");
    dlg.Refresh();

    // The run's start, as the Start button makes it.
    dlg.State().SetTotal(kRows);
    dlg.State().SetStatusText(Pane::Summary, "total:" + std::to_string(kRows));
    dlg.State().SetStatusText(Pane::State, "Running...");
    dlg.State().SetStatusText(Pane::Threads, std::to_string(kWorkers) + " thread(s)");
    dlg.State().EnableButton(Button::Start, false);
    dlg.State().EnableButton(Button::Stop, true);
    dlg.State().BeginRun();

    // Read once the rows are in, then passed with every take and commit, so all workers name the
    // same list.
    const std::uint64_t generation = dlg.State().GetListGeneration();
    std::mutex nextRowLock;
    int nextRow = 0;
    std::mutex countsLock;
    int checked = 0, red = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> hold{false}; // keeps answered batches in "checking..." for the shot
    std::vector<std::thread> workers;
    for (int k = 0; k < kWorkers; ++k) {
        workers.emplace_back([&] {
            while (!stop.load()) {
                RowStore::Batch batch;
                {
                    // Held for the take alone, so no two workers use nextRow at once while their
                    // lookups still overlap.
                    std::lock_guard lock(nextRowLock);
                    RowStore::BatchLimits limits;
                    limits.maxRows = kBatchRows;
                    batch = dlg.State().TakeRows(generation, nextRow, limits, "checking...");
                }
                if (batch.rows.empty()) {
                    return;
                }
                std::this_thread::sleep_for(kLookup);
                // Parks the batch before its commit, in 1000 steps of 10 ms, so about 10 seconds
                // at most; setting stop ends the wait early.
                for (int waited = 0; hold.load() && !stop.load() && waited < 1000; ++waited) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                std::vector<std::string> verdicts;
                int threats = 0;
                for (const std::string& url : batch.urls) {
                    verdicts.push_back(VerdictOf(url));
                    threats += verdicts.back() == "good" ? 0 : 1;
                }
                // Covers the commit, both counts and the summary text, so a slower worker can't
                // overwrite the pane with older totals.
                std::lock_guard lock(countsLock);
                dlg.State().CommitRowStatuses(generation, batch.rows, verdicts, nullptr);
                checked += static_cast<int>(batch.rows.size());
                red += threats;
                dlg.State().SetStatusText(Pane::Summary,
                                          "total:" + std::to_string(kRows) +
                                              "  checked:" + std::to_string(checked) +
                                              "  red:" + std::to_string(red));
            }
        });
    }

    // Waiting in an event loop, not a sleep, keeps the window painting while the workers run.
    QEventLoop loop;
    QTimer::singleShot(kShotAfterMs, &loop, &QEventLoop::quit);
    loop.exec();
    // Shows the edge of the run: judged rows above, rows in their lookups below.
    hold = true;
    QEventLoop held;
    // One lookup plus 200 ms is long enough for each worker to finish its sleep and park with its
    // rows still marked.
    QTimer::singleShot(kLookup.count() + 200, &held, &QEventLoop::quit);
    held.exec();
    int firstChecking = 0;
    while (firstChecking < kRows && dlg.State().GetRowStatus(firstChecking) != "checking...") {
        ++firstChecking;
    }
    // Leaves 22 rows above the edge: with the first checking row at 5200, the view starts at 5178
    // and row 5182 is selected. Near the list's start it stays at 0.
    const int top = std::max(0, firstChecking - 22);
    dlg.Refresh();
    QTableView* view = dlg.ListView();
    view->scrollTo(view->model()->index(top, 0), QAbstractItemView::PositionAtTop);
    view->selectRow(top + 4);
    // Lets the scroll and the selection be drawn before the grab, while the batches are still
    // parked.
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    const bool saved = dlg.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");

    // Set before hold is cleared, so a released worker commits its current batch and leaves
    // instead of taking another.
    stop = true;
    hold = false;
    // The workers use this function's locals and the dialog by reference, so they must end before
    // EndRun and before those go out of scope.
    for (std::thread& worker : workers) {
        worker.join();
    }
    dlg.State().EndRun();
    std::printf("%s %s\n", saved ? "saved" : "could not save", argv[1]);
    return saved ? 0 : 1;
}

} // namespace
} // namespace tarnwick::bench

int main(int argc, char** argv) {
    return tarnwick::bench::Run(argc, argv);
}
