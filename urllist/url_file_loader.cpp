#include "urllist/url_file_loader.h"

#include "app/window/brindlemark_dlg.h"
#include "res/resource_ids.h"

#include <QFile>
#include <QFileDialog>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace tarnwick {
namespace {

std::string LoadedText(int count) {
    return std::to_string(count) + " urls loaded.";
}

} // namespace

std::string PickUrlFile(QWidget* owner) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Text File(*.txt)"));
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    // Qt's own dialog: the same on every desktop, and drivable in tests.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

std::string_view TrimLine(std::string_view line) {
    constexpr std::string_view kWhitespace = " \t\n\v\f\r";
    const size_t first = line.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = line.find_last_not_of(kWhitespace);
    return line.substr(first, last - first + 1);
}

int ForEachUrlInFile(const std::string& path,
                     const std::function<void(std::string_view url, int index)>& onUrl) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    int count = 0;
    auto take = [&](std::string_view line) {
        const std::string_view url = TrimLine(line);
        if (url.find('.') != std::string_view::npos) {
            onUrl(url, count);
            ++count;
        }
    };
    std::vector<char> buffer(1 << 16);
    std::string pending; // a line that runs past the end of the buffer
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        std::string_view chunk(buffer.data(), static_cast<size_t>(n));
        for (size_t lf = chunk.find('\n'); lf != std::string_view::npos; lf = chunk.find('\n')) {
            if (pending.empty()) {
                take(chunk.substr(0, lf));
            } else {
                pending.append(chunk.substr(0, lf));
                take(pending);
                pending.clear();
            }
            chunk.remove_prefix(lf + 1);
        }
        pending.append(chunk);
    }
    if (!pending.empty()) {
        take(pending);
    }
    close(fd);
    return count;
}

void OnLoadUrlsFromFile(CBrindlemarkDlg& dlg) {
    if (dlg.m_bLoading.load()) {
        return;
    }
    StartLoadingUrlFile(dlg, PickUrlFile(&dlg));
}

void StartLoadingUrlFile(CBrindlemarkDlg& dlg, const std::string& path) {
    if (path.empty() || dlg.m_bLoading.exchange(true)) {
        return;
    }
    dlg.m_strUrlFile = path;
    dlg.StartThread([&dlg] { LoadUrlFile(dlg); });
}

int LoadUrlFile(CBrindlemarkDlg& dlg) {
    const std::string path = std::move(dlg.m_strUrlFile);
    dlg.m_strUrlFile.clear();
    if (path.empty()) {
        dlg.m_bLoading = false;
        return 0;
    }
    dlg.EnableButton(res::kButtonLoad, false);
    // A new list ends a run on the old one, as Stop would. Its verdicts cannot land on
    // the new rows in any case (a batch is judged only on the list it was taken from);
    // waiting for the run's end keeps its "Stopped" from showing over the new count.
    if (dlg.m_bRunActive.load()) {
        dlg.RequestStop();
        dlg.WaitForRunEnd(std::chrono::seconds(30));
    }
    {
        // Taken by a worker while it judges a batch: the batch lands wholly before.
        std::lock_guard lock(dlg.m_csCounters);
        dlg.ClearRows();
    }
    const int count = ForEachUrlInFile(path, [&dlg](std::string_view url, int row) {
        dlg.AddRow(row, std::string(url));
        if ((row + 1) % 1000 == 0) {
            dlg.SetStatusText(0, LoadedText(row + 1));
        }
    });
    dlg.SetStatusText(0, LoadedText(count));
    dlg.SetStatusText(2, "");
    dlg.SetStatusText(3, "");
    dlg.m_nTotal = count;
    dlg.EnableButton(res::kButtonLoad, true);
    dlg.m_bLoading = false;
    return 0;
}

} // namespace tarnwick
