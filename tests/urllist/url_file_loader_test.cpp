#include "app/window/brindlemark_dlg.h"
#include "qt_wait.h"
#include "res/resource_ids.h"
#include "urllist/url_file_loader.h"

#include <QFileDialog>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

namespace tarnwick {
namespace {

using test::WaitUntil;

class UrlFile : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = m_folder.path().toStdString() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::vector<std::string> Urls(const std::string& path) {
        std::vector<std::string> urls;
        const int count = ForEachUrlInFile(path, [&](std::string_view url, int index) {
            EXPECT_EQ(index, static_cast<int>(urls.size()));
            urls.emplace_back(url);
        });
        EXPECT_EQ(count, static_cast<int>(urls.size()));
        return urls;
    }
    QTemporaryDir m_folder;
};

TEST_F(UrlFile, LinesAreTrimmedAndKeptWhenTheyHoldADot) {
    using UrlVec = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string bytes;
        UrlVec urls;
    } const cases[] = {
        {"four lines", "a.example\n\n  b.example  \nword\n", {"a.example", "b.example"}},
        {"crlf", "a.example\r\nb.example\r\n", {"a.example", "b.example"}},
        {"lone cr does not end a line", "a.example\rb.example\n", {"a.example\rb.example"}},
        {"last line without lf", "a.example\nb.example", {"a.example", "b.example"}},
        {"duplicates stay", "a.example\na.example\n", {"a.example", "a.example"}},
        {"every whitespace trimmed", "\t\v\f a.example \r\n", {"a.example"}},
        {"byte-order mark stays",
         "\xEF\xBB\xBF"
         "a.example\n",
         {"\xEF\xBB\xBF"
          "a.example"}},
        {"nul bytes kept", std::string("a\0b.example\n", 12), {std::string("a\0b.example", 11)}},
        {"invalid utf-8 kept", "\xFF\xFE.example\n", {"\xFF\xFE.example"}},
        {"no dot anywhere", "alpha\nbeta\n\n", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Urls(Write("list.txt", c.bytes)), c.urls);
    }
}

TEST_F(UrlFile, OneFiftyMegabyteLineIsOneUrl) {
    std::string line = "http://a.example/" + std::string(50 * 1024 * 1024, 'x');
    const std::vector<std::string> urls = Urls(Write("big.txt", "  " + line + "\n"));
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], line);
}

TEST_F(UrlFile, MissingFileGivesNothing) {
    EXPECT_TRUE(Urls(m_folder.path().toStdString() + "/gone.txt").empty());
}

// The loader thread, driven directly: rows, panes, the Load button and the total.
class Loader : public UrlFile {
protected:
    Loader() {
        QObject::connect(
            &m_dlg, &CBrindlemarkDlg::statusTextSet, &m_dlg,
            [this](int pane, const QByteArray& text) {
                std::lock_guard lock(m_mutex);
                m_texts.emplace_back(pane, text.toStdString());
            },
            Qt::DirectConnection);
    }
    void Load(const std::string& path) {
        m_dlg.m_strUrlFile = path;
        m_dlg.m_bLoading = true;
        m_dlg.StartThread([this] { LoadUrlFile(m_dlg); });
        ASSERT_TRUE(m_dlg.WaitForThreads(std::chrono::seconds(60)));
    }
    std::vector<std::string> PaneTexts(int pane) {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> texts;
        for (const auto& [p, text] : m_texts) {
            if (p == pane) {
                texts.push_back(text);
            }
        }
        return texts;
    }

    CBrindlemarkDlg m_dlg;
    std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_texts;
};

TEST_F(Loader, ReportsProgressEveryThousandRows) {
    std::string bytes;
    for (int i = 0; i < 2500; ++i) {
        bytes += "http://h" + std::to_string(i) + ".example/\n";
    }
    m_dlg.EnableButton(res::kButtonStart, true);
    Load(Write("urls.txt", bytes));
    EXPECT_EQ(PaneTexts(0), (std::vector<std::string>{"1000 urls loaded.", "2000 urls loaded.",
                                                      "2500 urls loaded."}));
    EXPECT_EQ(m_dlg.GetRowCount(), 2500);
    EXPECT_EQ(m_dlg.m_nTotal.load(), 2500);
    EXPECT_TRUE(m_dlg.IsButtonEnabled(res::kButtonLoad));
    EXPECT_TRUE(m_dlg.IsButtonEnabled(res::kButtonStart)); // a load leaves Start alone
    EXPECT_FALSE(m_dlg.m_bLoading.load());
    EXPECT_TRUE(m_dlg.m_strUrlFile.empty());
}

TEST_F(Loader, SecondLoadReplacesRowsAndClearsTheSummary) {
    Load(Write("one.txt", "a.example\nb.example\nc.example\n"));
    m_dlg.SetStatusText(2, "total:3  checked:3  red:0");
    m_dlg.SetRowStatus(0, "good");
    Load(Write("two.txt", "d.example\n"));
    EXPECT_EQ(m_dlg.GetRowCount(), 1);
    EXPECT_EQ(m_dlg.GetRowUrl(0), "d.example");
    EXPECT_EQ(m_dlg.GetRowStatus(0), "");
    EXPECT_EQ(m_dlg.StatusText(2), "");
    EXPECT_EQ(m_dlg.StatusText(0), "1 urls loaded.");
}

TEST_F(Loader, FileGoneAfterItWasPickedGivesAnEmptyList) {
    Load(Write("one.txt", "a.example\n"));
    Load(m_folder.path().toStdString() + "/deleted.txt");
    EXPECT_EQ(m_dlg.GetRowCount(), 0);
    EXPECT_EQ(m_dlg.StatusText(0), "0 urls loaded.");
    EXPECT_EQ(m_dlg.m_nTotal.load(), 0);
    EXPECT_TRUE(m_dlg.IsButtonEnabled(res::kButtonLoad));
}

// Through the window's own button and file dialog.
TEST_F(Loader, LoadButtonAsksForATextFileAndLoadsIt) {
    const std::string path = Write("four.txt", "a.example\n\n  b.example  \nword\n");
    QObject::connect(&m_dlg, &CBrindlemarkDlg::loadClicked, &m_dlg,
                     [this] { OnLoadUrlsFromFile(m_dlg); });
    QString filter;
    QTimer picker;
    picker.setInterval(5);
    QObject::connect(&picker, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            filter = dialog->nameFilters().join(";");
            dialog->selectFile(QString::fromStdString(path));
            static_cast<QDialog*>(dialog)->accept(); // as the Open button does
        }
    });
    picker.start();
    QTest::mouseClick(m_dlg.Button(res::kButtonLoad), Qt::LeftButton);
    picker.stop();
    EXPECT_EQ(filter, "Text File(*.txt)");
    ASSERT_TRUE(m_dlg.WaitForThreads(std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntil([&] { return m_dlg.ListView()->model()->rowCount() == 2; }));
    const QAbstractItemModel* model = m_dlg.ListView()->model();
    EXPECT_EQ(model->index(0, 0).data().toString(), "1");
    EXPECT_EQ(model->index(1, 0).data().toString(), "2");
    EXPECT_EQ(model->index(1, 1).data().toString(), "b.example");
    EXPECT_EQ(m_dlg.StatusText(0), "2 urls loaded.");

    // Cancelling the dialog changes nothing.
    QTimer canceller;
    canceller.setInterval(5);
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
        }
    });
    canceller.start();
    QTest::mouseClick(m_dlg.Button(res::kButtonLoad), Qt::LeftButton);
    canceller.stop();
    ASSERT_TRUE(m_dlg.WaitForThreads(std::chrono::seconds(20)));
    EXPECT_EQ(m_dlg.GetRowCount(), 2);
}

} // namespace
} // namespace tarnwick
