// The settings window on the offscreen platform: checks as the user types, saving
// through the store, "Test connection" against the loopback stand-in for the lookup
// service, the new settings taking effect, Ctrl+, and the first start.
#include "app/settings_window.h"
#include "app/window/brindlemark_dlg.h"
#include "companion_process.h"
#include "net/http_request.h"
#include "qt_wait.h"
#include "test_files.h"
#include "test_pki.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace tarnwick {
namespace {

using test::WaitUntil;

// The key that `SetUp` writes to own.key with a newline after it. Tests search widget texts and
// the saved file for this string, so it has to be one that cannot turn up there by chance.
const char kKey[] = "settings-Key_4Rt8recognisable";

// gtest builds a new fixture for each test, so a test may loosen the key file's mode or rewrite
// the settings file without touching the next one.
class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Being static, this runs the initialisation once per process; later tests only check the
        // remembered result. The default internet handle below is opened again for each test.
        static const bool networkReady = InitNetworkLayer();
        ASSERT_TRUE(networkReady);
        InternetOptions options;
        options.extraCaFile = test::GetTestPki().caFile;
        OpenDefaultInternetHandle(options);
        m_keyFile = m_folder.Write("own.key", std::string(kKey) + "\n");
        // Needed for the window to accept the file: with 0644 the field is refused and OK stays
        // disabled.
        ASSERT_EQ(::chmod(m_keyFile.c_str(), 0600), 0);
        // Only the folder is made. Without a file in it a test begins as on a first start, and
        // `Open` expects `Load` to succeed then too.
        std::filesystem::create_directories(m_folder.Path("config"));
        m_settingsFile = m_folder.Path("config/tarnwick.conf");
        m_base.serviceHost.clear(); // a build that names no maker's service
        m_base.caFile = test::GetTestPki().caFile;
        m_base.preparationRetryDelays.clear();
    }
    std::unique_ptr<SettingsDialog> Open() {
        SettingsStore store(m_settingsFile);
        EXPECT_TRUE(store.Load()) << store.Error();
        // The store moves into the window, so a test that wants to see what was saved has to load
        // the file again. The callback owns a copy of `m_base` taken here; changing `m_base` after
        // `Open` does not reach it.
        auto window = std::make_unique<SettingsDialog>(
            std::move(store), m_base,
            [origin = SettingsOrigin{m_base, {m_settingsFile, {}}}](const SettingValues& typed) {
                return TestTypedSettings(origin, typed);
            });
        window->show();
        return window;
    }
    // Types as a user would, so the checks also run on every half-typed value; callers look only
    // at the state after the last key. An empty `text` just clears the field. A failed ASSERT
    // leaves this helper, not the test that called it.
    static void Type(SettingsDialog& window, const std::string& name, const std::string& text) {
        auto* edit = qobject_cast<QLineEdit*>(window.Field(name));
        ASSERT_NE(edit, nullptr) << name;
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(text));
    }
    static void Choose(SettingsDialog& window, const std::string& name, const std::string& value) {
        auto* combo = qobject_cast<QComboBox*>(window.Field(name));
        ASSERT_NE(combo, nullptr) << name;
        // Items are found by their data, which is the value that gets saved, not by the text
        // shown. `findData` gives -1 for an unknown value, and selecting -1 would silently empty
        // the box.
        const int index = combo->findData(QString::fromStdString(value));
        ASSERT_GE(index, 0) << value;
        combo->setCurrentIndex(index);
    }
    // The click has to return with the test still running, hence the check of `IsTesting` straight
    // after it. The wait then lets the event loop deliver the result. After a timeout the text is
    // still returned, so the caller's own message shows what stood there.
    std::string TestConnection(SettingsDialog& window) {
        window.TestButton()->click();
        EXPECT_TRUE(window.IsTesting());
        EXPECT_TRUE(WaitUntil([&] { return !window.IsTesting(); }, std::chrono::seconds(30)));
        return window.TestText().toStdString();
    }
    std::unique_ptr<test::CompanionProcess> StartStandin() {
        const test::TestPki& pki = test::GetTestPki();
        auto standin = std::make_unique<test::CompanionProcess>(
            TARNWICK_STANDIN_PROGRAM,
            std::vector<std::string>{"--port", "0", "--cert", pki.certFile, "--key", pki.keyFile,
                                     "--api-key-file", m_keyFile});
        EXPECT_GT(standin->Port(), 0) << standin->Output();
        return standin;
    }
    // Returns the raw text, for what `SettingsStore::Values` does not show: comments, unknown keys
    // and other sections. A file that cannot be opened gives an empty string, so a check that
    // something is absent means little without one that something is present.
    std::string FileText() const {
        std::ifstream in(m_settingsFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    test::TempFolder m_folder;
    std::string m_keyFile;
    std::string m_settingsFile;
    // The settings that lie beneath the file's: a `SettingsOrigin` pairs them with the file's
    // path, and main windows are built from them directly.
    Settings m_base;
};

// Each case spoils one field of a form that is otherwise accepted and clears it again at the end,
// so a disabled OK can only come from the field under test.
TEST_F(SettingsWindow, RefusedValuesDisableOkWithTheStoresReason) {
    struct Case {
        const char* field;
        const char* typed;
        const char* words;
    };
    const Case cases[] = {
        {"lookupUrl", "http://sb.example", "must be an https:// address"},
        {"serviceUrl", "https://svc.example/path", "with nothing after it"},
        {"threads", "17", "from 1 to 16"},
        {"caFile", "/no/such/ca.pem", "is not a file"},
    };
    const std::unique_ptr<SettingsDialog> window = Open();
    Type(*window, "apiKeyFile", m_keyFile);
    ASSERT_TRUE(window->OkButton()->isEnabled()) << window->Message("apiKeyFile").toStdString();
    for (const Case& c : cases) {
        // The verdict follows each key: typing "17" passes through "1", which is in range, and is
        // refused only at the 7.
        Type(*window, c.field, c.typed);
        EXPECT_FALSE(window->OkButton()->isEnabled()) << c.field;
        EXPECT_TRUE(window->Message(c.field).contains(QString::fromUtf8(c.words)))
            << c.field << ": " << window->Message(c.field).toStdString();
        // Enter does not save while a field is refused.
        QTest::keyClick(window->Field(c.field), Qt::Key_Return);
        // Accepting a dialog hides it, so a window still visible means that Enter was not taken as
        // OK.
        EXPECT_TRUE(window->isVisible());
        qobject_cast<QLineEdit*>(window->Field(c.field))->clear();
        EXPECT_TRUE(window->OkButton()->isEnabled()) << c.field;
        EXPECT_TRUE(window->Message(c.field).isEmpty()) << c.field;
    }
    // Neither loading the missing file nor the refused attempts to save may have created it.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(m_settingsFile)));
}

TEST_F(SettingsWindow, KeyFileOthersCanReadIsRefusedAndTheKeyIsNeverShown) {
    const std::unique_ptr<SettingsDialog> window = Open();
    Type(*window, "apiKeyFile", m_keyFile);
    ASSERT_TRUE(window->OkButton()->isEnabled());
    ASSERT_EQ(::chmod(m_keyFile.c_str(), 0644), 0);
    // The chmod changes nothing in the window. Typing the same path again is what makes the field
    // look at the file's mode anew.
    Type(*window, "apiKeyFile", m_keyFile);
    EXPECT_FALSE(window->OkButton()->isEnabled());
    EXPECT_TRUE(window->Message("apiKeyFile").contains(QStringLiteral("chmod 600")))
        << window->Message("apiKeyFile").toStdString();
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        const auto* label = qobject_cast<const QLabel*>(widget);
        const auto* edit = qobject_cast<const QLineEdit*>(widget);
        // Widgets other than labels and line edits give an empty string, which cannot contain the
        // key. The refusal message is itself a label and so is searched as well.
        const QString text = label ? label->text() : edit ? edit->text() : QString();
        EXPECT_FALSE(text.contains(QString::fromLatin1(kKey))) << text.toStdString();
    }
}

// Starts from a file with a comment, an unknown key and a foreign section, then changes, adds and
// empties known settings to see that saving touches only those.
TEST_F(SettingsWindow, OkSavesTheFieldsAndKeepsTheFilesOtherLines) {
    m_folder.Write("config/tarnwick.conf", "; mine\n[General]\nthreads=3\nfutureKey=kept\n"
                                           "caFile=" +
                                               m_base.caFile + "\n[Other]\nx=1\n");
    const std::unique_ptr<SettingsDialog> window = Open();
    EXPECT_EQ(qobject_cast<QLineEdit*>(window->Field("threads"))->text(), QStringLiteral("3"));
    Choose(*window, "api", "v5");
    Type(*window, "apiKeyFile", m_keyFile);
    Type(*window, "lookupUrl", "https://127.0.0.1:8443");
    // An emptied field loses its line in the file rather than being saved as an empty value;
    // caFile is emptied to the same end below.
    Type(*window, "threads", "");
    qobject_cast<QLineEdit*>(window->Field("caFile"))->clear();
    Type(*window, "resultsFolder", m_folder.Path("results"));
    QTest::keyClick(window->Field("resultsFolder"), Qt::Key_Return);
    EXPECT_EQ(window->result(), QDialog::Accepted);

    SettingsStore store(m_settingsFile);
    ASSERT_TRUE(store.Load()) << store.Error();
    // `lookupSource` is saved although the test never chose it, while futureKey and the [Other]
    // section stay out of `Values` and are looked for in the raw text instead.
    const SettingValues expected = {{"lookupSource", "own-key"},
                                    {"api", "v5"},
                                    {"apiKeyFile", m_keyFile},
                                    {"lookupUrl", "https://127.0.0.1:8443"},
                                    {"resultsFolder", m_folder.Path("results")}};
    EXPECT_EQ(store.Values(), expected);
    const std::string text = FileText();
    for (const char* kept : {"; mine", "futureKey=kept", "[Other]", "x=1"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
    }
    EXPECT_EQ(text.find("threads"), std::string::npos) << text;
    // The file holds the path of the key file, never the key.
    EXPECT_EQ(text.find(kKey), std::string::npos);
}

TEST_F(SettingsWindow, TestConnectionSaysOkUnreachableOrRefusedKeyWithEveryApi) {
    const std::unique_ptr<test::CompanionProcess> standin = StartStandin();
    const std::unique_ptr<SettingsDialog> window = Open();
    Type(*window, "apiKeyFile", m_keyFile);
    Type(*window, "lookupUrl", "https://" + standin->HostPort());
    for (const char* api : {"v4", "v5", "v5-local"}) {
        Choose(*window, "api", api);
        const std::string said = TestConnection(*window);
        // `rfind` with position 0 can match only at the start, so this asks whether the text
        // begins with "OK: ".
        EXPECT_EQ(said.rfind("OK: ", 0), 0u) << api << ": " << said;
    }
    Choose(*window, "api", "v4");

    const std::string wrongKey = m_folder.Write("wrong.key", "not-the-key\n");
    // The file itself must pass the window's check, so that the refusal comes from the service and
    // not from the field.
    ASSERT_EQ(::chmod(wrongKey.c_str(), 0600), 0);
    Type(*window, "apiKeyFile", wrongKey);
    std::string said = TestConnection(*window);
    EXPECT_NE(said.find("The key was refused (HTTP 400)"), std::string::npos) << said;

    // The right key goes back first, leaving the CA file as the only cause of the next failure.
    Type(*window, "apiKeyFile", m_keyFile);
    Type(*window, "caFile", test::GetTestPki().otherCaFile);
    said = TestConnection(*window);
    EXPECT_NE(said.find("TLS problem"), std::string::npos) << said;
    // The CA file in force again once the field is cleared.
    qobject_cast<QLineEdit*>(window->Field("caFile"))->clear();
    said = TestConnection(*window);
    EXPECT_EQ(said.rfind("OK: ", 0), 0u) << said;

    // Read while the process still runs; afterwards the same address is typed with nobody
    // listening on it.
    const int port = standin->Port();
    standin->Terminate();
    Type(*window, "lookupUrl", "https://127.0.0.1:" + std::to_string(port));
    said = TestConnection(*window);
    EXPECT_NE(said.find("Host unreachable: 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << said;
}

TEST_F(SettingsWindow, SavedSettingsTakeEffectOnceNoRunIsActiveAndPrepareAgain) {
    m_folder.Write("config/tarnwick.conf", "");
    CBrindlemarkDlg dlg(m_base);
    dlg.show();
    // `BeginRun` and `EndRun` bracket the time in which new settings have to wait.
    ASSERT_TRUE(dlg.State().BeginRun());
    {
        SettingsStore store(m_settingsFile);
        ASSERT_TRUE(store.Load());
        ASSERT_TRUE(store.Set("apiKeyFile", m_keyFile) &&
                    store.Set("lookupUrl", "https://sb.test"));
        ASSERT_TRUE(store.Save());
    }
    const SettingsOrigin origin{m_base, {m_settingsFile, {}}};
    std::string error;
    ASSERT_TRUE(ApplySavedSettings(dlg, origin, error)) << error;
    // `ApplySavedSettings` has already reported success. Running the event loop for a while gives
    // a change that came too early the chance to show.
    QTest::qWait(300);
    EXPECT_EQ(dlg.GetSettings().safeBrowsingHost, m_base.safeBrowsingHost); // the run goes on
    dlg.State().EndRun();
    ASSERT_TRUE(WaitUntil([&] { return dlg.GetSettings().safeBrowsingHost == "sb.test"; }));
    EXPECT_EQ(dlg.GetSettings().apiKey, kKey);
    // The new preparation made the own-key set-up and enabled Start.
    ASSERT_TRUE(WaitUntil([&] { return dlg.State().IsButtonEnabled(Button::Start); }));
    EXPECT_EQ(dlg.State().GetLookupSetup().m_strLookupKey, kKey);
    // Background threads must finish before `dlg` goes out of scope.
    EXPECT_TRUE(dlg.State().WaitForThreads(std::chrono::seconds(20)));
}

TEST_F(SettingsWindow, FirstStartOpensTheWindowOnlyWithNoServiceAndNoKey) {
    const SettingsOrigin origin{m_base, {m_settingsFile, {}}};
    {
        CBrindlemarkDlg dlg(m_base);
        QString intro;
        // Queued before the call below because that call blocks in the modal window's own event
        // loop, where this then fires. Escape ends that loop; without it the test would hang.
        QTimer::singleShot(0, [&intro] {
            auto* window = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(window, nullptr);
            for (const QLabel* label : window->findChildren<QLabel*>()) {
                if (label->accessibleName() == QStringLiteral("About these settings")) {
                    intro = label->text();
                }
            }
            QTest::keyClick(window, Qt::Key_Escape);
        });
        // True means that the window was offered: it is returned even though Escape saved nothing.
        EXPECT_TRUE(OfferFirstStartSettings(dlg, origin));
        EXPECT_EQ(intro, QString::fromUtf8(kFirstStartIntro));
        EXPECT_TRUE(dlg.State().WaitForThreads(std::chrono::seconds(20)));
    }
    Settings withKey = m_base;
    withKey.apiKeyFile = m_keyFile;
    Settings withService = m_base;
    withService.serviceHost = "svc.example";
    // Either setting alone is enough to keep the window closed. No timer waits to dismiss one
    // here.
    for (const Settings& settings : {withKey, withService}) {
        CBrindlemarkDlg dlg(settings);
        EXPECT_FALSE(OfferFirstStartSettings(dlg, origin));
    }
}

TEST_F(SettingsWindow, MainWindowOpensItWithCtrlCommaAndTheButton) {
    CBrindlemarkDlg dlg(m_base);
    dlg.show();
    dlg.activateWindow(); // window shortcuts need an active window
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    int opened = 0;
    // Both ways in end at this signal, so counting it is enough and no settings window has to
    // open.
    QObject::connect(&dlg, &CBrindlemarkDlg::settingsClicked, [&opened] { ++opened; });
    QTest::keyClick(&dlg, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(opened, 1);
    // Alt+N presses the button through its mnemonic (the press is animated first).
    QTest::keyClick(dlg.windowHandle(), Qt::Key_N, Qt::AltModifier);
    EXPECT_TRUE(WaitUntil([&] { return opened == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(dlg.SettingsButton()->text(), QStringLiteral("Setti&ngs..."));
}

TEST_F(SettingsWindow, EveryTextFitsAtTheDefaultSizeAndTabReachesEveryField) {
    const std::unique_ptr<SettingsDialog> window = Open();
    // A refused address brings up its message, so that text is measured too.
    Type(*window, "lookupUrl", "http://sb.example");
    QApplication::processEvents();
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible()) {
            continue;
        }
        const auto* label = qobject_cast<const QLabel*>(widget);
        // A wrapped label's height depends on the width it was given, so it is asked for that
        // width. Text on one line must instead have its preferred width.
        if (label != nullptr && label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->text().toStdString();
        } else if (label != nullptr || qobject_cast<const QPushButton*>(widget)) {
            EXPECT_GE(widget->width(), widget->sizeHint().width())
                << widget->accessibleName().toStdString();
        }
    }
    // Tab from the first field visits every field once before the buttons.
    window->Field("lookupSource")->setFocus();
    std::vector<std::string> visited;
    // The limit of 20 ends the loop if Tab never reaches the test button. Focus on a widget that
    // is no field adds nothing, while a field skipped, repeated or out of order makes the list
    // differ from `kSettingNames`.
    for (int i = 0; i < 20 && QApplication::focusWidget() != window->TestButton(); ++i) {
        for (const char* name : kSettingNames) {
            if (QApplication::focusWidget() == window->Field(name)) {
                visited.emplace_back(name);
            }
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(visited,
              std::vector<std::string>(std::begin(kSettingNames), std::end(kSettingNames)));
}

} // namespace
} // namespace tarnwick
