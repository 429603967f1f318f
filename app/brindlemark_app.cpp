#include "app/brindlemark_app.h"

#include "app/command_line.h"
#include "app/command_line_check.h"
#include "app/resume_offer.h"
#include "app/run_settings.h"
#include "app/secret_commands.h"
#include "app/settings_window.h"
#include "app/system_keychain.h"
#include "app/window/brindlemark_dlg.h"
#include "app/window/cost_prompt.h"
#include "app/window/list_menu.h"
#include "app/window/url_file_dialog.h"
#include "app/window/window_geometry.h"
#include "app/window_export.h"
#include "check/run_control.h"
#include "net/http_request.h"
#include "platform/file.h"
#include "platform/native_text.h"
#include "res/resource_ids.h"
#include "service/preparation.h"
#include "urllist/url_file_loader.h"

#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QSettings>
#include <QTableView>
#include <QTimer>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>
#include <tarnwick/build_settings.h>
#include <vector>

namespace tarnwick {
namespace {

// How long closing the window waits for an export being written (a million rows take
// well under a second), and then again for a cancelled one to clean up.
constexpr std::chrono::seconds kExportPatience{10};

// Why `path` cannot be read as a URL file, in the system's words; "" when it
// can. Non-blocking, so that a FIFO named on the command line does not hold up
// the UI thread here (the loader thread then waits for its writer).
std::string UnreadableReason(const std::string& path) {
    platform::File file = platform::File::Open(path, platform::OpenMode::ReadNonBlocking);
    if (!file.IsOpen()) {
        return std::generic_category().message(errno);
    }
    const std::optional<platform::FileStatus> info = file.Status();
    const bool isDirectory = info && info->kind == platform::FileKind::Directory;
    return isDirectory ? std::generic_category().message(EISDIR) : std::string();
}

// Takes the row limit from TARNWICK_MAX_ROWS when it is set; false, with `error`,
// when it is not a whole number above 0.
bool TakeRowLimitFromEnvironment(Settings& settings, std::string& error) {
    const char* value = std::getenv("TARNWICK_MAX_ROWS");
    if (value == nullptr) {
        return true;
    }
    const std::string_view text = value;
    std::size_t limit = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (text.empty() || problem != std::errc() || end != text.data() + text.size() || limit == 0) {
        error =
            "TARNWICK_MAX_ROWS must be a whole number above 0, got \"" + std::string(text) + "\"";
        return false;
    }
    settings.listRead.maxLines = limit;
    return true;
}

} // namespace

void InitMainWindow(CBrindlemarkDlg& dlg) {
    InitMainWindow(dlg, SettingsOrigin{dlg.GetSettings(), {}});
}

void InitMainWindow(CBrindlemarkDlg& dlg, const SettingsOrigin& origin) {
    OpenDefaultInternetHandle(InternetOptionsFor(dlg.GetSettings()));

    dlg.OnInitDialog();
    QObject::connect(&dlg, &CBrindlemarkDlg::loadClicked, &dlg,
                     [&dlg] { OnLoadUrlsFromFile(dlg); });
    // The run's refusals ("Please load a URL list first.") are shown here, on the UI thread.
    const auto showRefusal = [&dlg](const std::string& refusal) {
        if (!refusal.empty()) {
            dlg.ShowMessage(refusal);
        }
    };
    // A run that bills its project says what it costs at most and asks first.
    QObject::connect(&dlg, &CBrindlemarkDlg::startClicked, &dlg, [&dlg, showRefusal] {
        if (ConfirmRunCost(&dlg, dlg.State(), false)) {
            showRefusal(OnStart(dlg.State()));
        }
    });
    QObject::connect(&dlg, &CBrindlemarkDlg::stopClicked, &dlg, [&dlg] { OnStop(dlg.State()); });
    QObject::connect(&dlg, &CBrindlemarkDlg::checkFailedAgainClicked, &dlg, [&dlg, showRefusal] {
        if (ConfirmRunCost(&dlg, dlg.State(), true)) {
            showRefusal(OnCheckFailedAgain(dlg.State()));
        }
    });
    QObject::connect(&dlg, &CBrindlemarkDlg::exportClicked, &dlg, [&dlg] { OnExportResults(dlg); });
    QObject::connect(&dlg, &CBrindlemarkDlg::settingsClicked, &dlg,
                     [&dlg, origin] { OpenSettingsWindow(dlg, origin); });
    QObject::connect(&dlg, &CBrindlemarkDlg::preparationRetryClicked, &dlg,
                     [&dlg] { RetryPreparationNow(dlg.State()); });
    QObject::connect(&dlg, &CBrindlemarkDlg::listRightClicked, &dlg,
                     [&dlg](int row) { OnListRightClick(dlg, row); });
    QObject::connect(&dlg, &CBrindlemarkDlg::urlFileDropped, &dlg, [&dlg](const QByteArray& path) {
        LoadDroppedUrlFile(dlg, path.toStdString());
    });
    StartPreparationThread(dlg.State());
}

void LoadUrlFileAtStart(CBrindlemarkDlg& dlg, const std::string& path) {
    const std::string reason = UnreadableReason(path);
    if (!reason.empty()) {
        dlg.ShowMessage("Cannot load the URL file \"" + path + "\": " + reason + ".");
        return;
    }
    dlg.LoadUrlFile(path);
}

void LoadDroppedUrlFile(CBrindlemarkDlg& dlg, const std::string& path) {
    // The same rule as the Load button, which is disabled while a list loads.
    if (dlg.State().IsLoading() || !dlg.State().IsButtonEnabled(Button::Load)) {
        dlg.ShowMessage("A list is still loading, so \"" + path +
                        "\" was not loaded. Drop it again once the list has loaded.");
        return;
    }
    LoadUrlFileAtStart(dlg, path);
}

void EndProgram(CBrindlemarkDlg& dlg) {
    EndRunningExport(dlg, kExportPatience);
    // Held from a result file's open to its close and never across a call to
    // the UI thread, so taking it here cannot wait for long.
    dlg.State().ResultFileLock().lock();
    std::fflush(nullptr);
    _exit(0);
}

int RunTarnwick(int argc, char** argv) {
    return RunTarnwick(argc, argv, Settings{});
}

int RunTarnwick(int argc, char** argv, Settings settings) {
    // Read before Qt starts, so that --help, --version and usage errors work
    // without a display (over ssh, in scripts).
    const CommandLine commandLine = ParseCommandLine(platform::ProgramArguments(argc, argv));
    // The keychain's jobs need an event loop, and so a QCoreApplication; --check makes
    // its own, after blocking its stop signals, and the window its QApplication.
    const auto keychainApplication = [argv]() {
        static int qtArgc = 1;
        return std::make_unique<QCoreApplication>(qtArgc, argv);
    };
    if (commandLine.action == CommandLine::Action::StoreSecret ||
        commandLine.action == CommandLine::Action::ForgetSecret) {
        const auto app = keychainApplication();
        SystemKeychain keychain;
        return RunSecretCommand(commandLine.action, commandLine.secret, keychain, stdin, stdout,
                                stderr);
    }
    if (commandLine.action == CommandLine::Action::PrintSettings) {
        std::string error;
        if (!ApplyStoredAndOverrides(settings, commandLine.overrides, error)) {
            std::fprintf(stderr, "tarnwick: %s\n", error.c_str());
            return 2;
        }
        const auto app = keychainApplication();
        SystemKeychain keychain;
        std::fputs(SettingsText(settings, commandLine.overrides, &keychain).c_str(), stdout);
        return 0;
    }
    // The settings window makes the session's settings again from these when it saves.
    const SettingsOrigin origin{settings, commandLine.overrides};
    if (commandLine.action == CommandLine::Action::Check ||
        commandLine.action == CommandLine::Action::Run) {
        // A damaged settings file stops the program with the reason; it is never
        // quietly replaced by the defaults. The row limit matters only for a list to
        // read: help, the version and a usage error need none. The secrets are read
        // once Qt runs (ResolveRunSecrets).
        std::string error;
        if (!ApplyStoredAndOverrides(settings, commandLine.overrides, error) ||
            !TakeRowLimitFromEnvironment(settings, error)) {
            std::fprintf(stderr, "tarnwick: %s\n", error.c_str());
            return 2;
        }
    }
    if (commandLine.action == CommandLine::Action::Check) {
        // No QApplication: a check from the command line needs no display.
        return RunCommandLineCheck(commandLine.check, commandLine.overrides, std::move(settings),
                                   argc > 0 ? argv[0] : "tarnwick");
    }
    if (commandLine.action != CommandLine::Action::Run) {
        const bool isError = commandLine.action == CommandLine::Action::UsageError;
        std::fputs(commandLine.text.c_str(), isError ? stderr : stdout);
        return commandLine.exitCode;
    }

    // Qt gets only the program's path: a FILE that looks like one of Qt's own
    // options (-style, -platform, ...) is ours, not Qt's.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationVersion(QString::fromLatin1(built_in::kVersion));
    {
        // On the UI thread before the window exists: the keychain's answer (or an unlock
        // prompt it shows) is waited for in a local event loop, and no other thread waits.
        SystemKeychain keychain;
        std::string error;
        if (!ResolveRunSecrets(settings, commandLine.overrides, &keychain, error)) {
            std::fprintf(stderr, "tarnwick: %s\n", error.c_str());
            return 2;
        }
    }
    if (!InitNetworkLayer()) {
        const QString caption = QString::fromLatin1(res::kMessageCaption);
        QMessageBox::warning(nullptr, caption, QString::fromLatin1(res::kSocketsFailedText));
        return 1;
    }
    auto* dlg = new CBrindlemarkDlg(
        std::move(settings)); // never destroyed: the process ends under live workers
    // The window's size, place and column widths as the last session left them.
    QSettings windowSettings(QStringLiteral("Tarnwick"), QStringLiteral("Tarnwick"));
    RestoreWindowGeometry(windowSettings, *dlg, *dlg->ListView()->horizontalHeader());
    InitMainWindow(*dlg, origin);
    // Runs inside exec(), once the window is shown. A build with no maker's service
    // and no key has nothing to look up with, so the settings window comes first. A
    // resumed run loads its own list, so the FILE named on the command line is then
    // not loaded.
    QTimer::singleShot(0, dlg, [dlg, origin, path = commandLine.urlFile] {
        OfferFirstStartSettings(*dlg, origin);
        if (!OfferToResumeUnfinishedRun(*dlg) && !path.empty()) {
            LoadUrlFileAtStart(*dlg, path);
        }
    });
    dlg->exec();
    SaveWindowGeometry(windowSettings, *dlg, *dlg->ListView()->horizontalHeader());
    EndProgram(*dlg);
}

} // namespace tarnwick
