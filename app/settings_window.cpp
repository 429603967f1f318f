/*
 * Runs the settings window and brings what it saved into force. OpenSettingsWindow shows the
 * dialog, whose test button leads to TestTypedSettings, and after OK hands over to
 * ApplySavedSettings. That resolves the settings afresh and retries on a timer until the window's
 * state accepts them. The request context is shared by the whole process: a test switches it to
 * the typed CA files and proxy, closing the window switches it back, and applied settings switch
 * it for good.
 */
#include "app/settings_window.h"

#include "app/run_settings.h"
#include "app/system_keychain.h"
#include "app/window/brindlemark_dlg.h"
#include "check/connection_test.h"
#include "core/api_key_source.h"
#include "net/http_request.h"
#include "protocol/service_envelope.h"
#include "protocol/service_protocol.h"
#include "service/preparation.h"
#include "service/service_client.h"

#include <QPointer>
#include <QTimer>
#include <tuple>

namespace tarnwick {
namespace {

constexpr int kApplyPollMs = 100;

// Opens the process's request context with the CA files and proxy of `settings`.
void TrustCaFilesOf(const Settings& settings) {
    OpenDefaultInternetHandle(InternetOptionsFor(settings));
}

// What the preparation makes its lookup set-up from.
auto PreparedFrom(const Settings& settings) {
    // A tuple, so that ApplySavedSettings can compare old and new settings field by field with one
    // !=.
    return std::make_tuple(EffectiveLookupSource(settings), settings.serviceHost,
                           settings.serviceCaFile, settings.safeBrowsingHost, settings.caFile,
                           settings.apiKey, settings.api, settings.threads);
}

} // namespace

bool NeedsFirstStartSettings(const Settings& settings) {
    return settings.serviceHost.empty() && settings.apiKeyFile.empty() && settings.apiKey.empty();
}

ConnectionTestResult TestTypedSettings(const SettingsOrigin& origin, const SettingValues& typed) {
    // As a run would have them: the fields over the build's settings, and the command
    // line's options over both.
    Settings settings = origin.base;
    for (const SettingValues* values : {&typed, &origin.overrides.values}) {
        for (const auto& [name, value] : *values) {
            if (value.empty()) {
                continue;
            }
            if (std::string problem = ApplySetting(settings, name, value); !problem.empty()) {
                return {false, problem};
            }
        }
    }
    // The CA files as typed; those in force are put back when the window closes.
    TrustCaFilesOf(settings);
    if (EffectiveLookupSource(settings) == LookupSource::Maker) {
        std::string failure;
        const std::string answer = CallService(settings, kActionGetRequestFormat, &failure);
        // An answer alone is not enough: success needs a lookup key in it. Without a key and
        // without a failure text, the message says that none was sent.
        if (!FieldValue(answer, kKeyField).empty()) {
            return {true, "OK: the maker's service at " + settings.serviceHost +
                              " answered and handed out the lookup set-up."};
        }
        return {false, "The maker's service at " + settings.serviceHost + " could not be used: " +
                           (failure.empty() ? "it sent no lookup key" : failure) + "."};
    }
    // With no key source, settings.apiKey stays as the layers above left it.
    if (const std::unique_ptr<ApiKeySource> source = KeySourceFor(settings.apiKeyFile)) {
        std::string error;
        settings.apiKey = source->Read(error);
        if (settings.apiKey.empty()) {
            return {false, "The key file cannot be used: " + error + "."};
        }
    }
    const ConnectionReport report = TestLookupConnection(settings);
    return {report.ok, report.text};
}

bool OpenSettingsWindow(CBrindlemarkDlg& dlg, const SettingsOrigin& origin, const QString& intro) {
    SettingsStore store(SettingsPathFor(origin.overrides));
    if (!store.Load()) {
        // A damaged file is not overwritten from the window: the user mends it first.
        dlg.ShowMessage(store.Error() + "\n\nMend or remove the file, then open Settings again.");
        return false;
    }
    // Copied before the window opens, to restore the request context afterwards.
    const Settings inForce = dlg.GetSettings();
    SettingsDialog window(
        std::move(store), origin.base,
        [origin](const SettingValues& typed) { return TestTypedSettings(origin, typed); }, intro,
        &dlg);
    const bool saved = window.exec() == QDialog::Accepted;
    TrustCaFilesOf(inForce); // a test may have trusted the CA files as typed
    if (!saved) {
        return false;
    }
    std::string error;
    // The context is already back on the old settings here, so they stay in use if the saved ones
    // are refused or have to wait. The result is true either way, because the file was written.
    if (!ApplySavedSettings(dlg, origin, error)) {
        dlg.ShowMessage("The settings were saved, but cannot be used yet: " + error);
    }
    return true;
}

bool OfferFirstStartSettings(CBrindlemarkDlg& dlg, const SettingsOrigin& origin) {
    if (!NeedsFirstStartSettings(dlg.GetSettings())) {
        return false;
    }
    OpenSettingsWindow(dlg, origin, QString::fromUtf8(kFirstStartIntro));
    return true;
}

bool ApplySavedSettings(CBrindlemarkDlg& dlg, const SettingsOrigin& origin, std::string& error) {
    // Starts from the base, not from the settings in force, so a value taken out of the file falls
    // back to the base's.
    Settings next = origin.base;
    SystemKeychain keychain;
    if (!ResolveRunSettings(next, origin.overrides, &keychain, error)) {
        return false;
    }
    // Replaced by the next call: the latest saved settings are the ones that count.
    static QPointer<QTimer> pending;
    // Deleting the timer also drops the connection to its tryApply, so older settings still
    // waiting cannot be applied after newer ones. The QPointer is null when none waits, and
    // deleting null does nothing.
    delete pending.data();
    pending = new QTimer(&dlg);
    QTimer* timer = pending;
    // Holds its own copy of next because it can run long after this call returned. dlg is the
    // timer's parent, so the timer does not outlive it.
    const auto tryApply = [&dlg, timer, next] {
        AppState& state = dlg.State();
        // Worked out before the calls below, which can change the state it reads.
        const bool prepare = !state.IsButtonEnabled(Button::Start) || state.IsPreparing() ||
                             PreparedFrom(next) != PreparedFrom(state.GetSettings());
        if (state.IsPreparing()) {
            state.CancelPreparation();
        }
        // When refused, the request context is left alone and the next tick tries again.
        if (!state.ReplaceSettings(next)) {
            return false;
        }
        TrustCaFilesOf(next);
        if (prepare && !state.IsRunActive()) {
            state.EnableButton(Button::Start, false);
            StartPreparationThread(state);
        }
        if (pending == timer) {
            pending = nullptr;
        }
        // Not deleted directly, since this may be running inside the timer's own timeout signal.
        timer->deleteLater();
        return true;
    };
    // The first try is immediate; the timer starts only if that is refused. True therefore means
    // accepted, not yet in force.
    if (!tryApply()) {
        QObject::connect(timer, &QTimer::timeout, timer, tryApply);
        timer->start(kApplyPollMs);
    }
    return true;
}

} // namespace tarnwick
