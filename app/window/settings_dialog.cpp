/*
 * Builds a form from the stored settings, checks it on each edit and writes it back on OK.
 * BuildFields enters the widgets in m_fields and m_messages by setting name, and Values reads them
 * back through the same names, so Validate, StartTest and accept work from the same kind of
 * snapshot. Validate decides whether OK is enabled, and accept checks that state before it touches
 * the store. A connection test runs on a detached thread that shares only a PendingTest with the
 * dialog; a timer on the UI thread polls it, so the widgets are touched from the UI thread alone.
 */
#include "app/window/settings_dialog.h"

#include "core/api_key_source.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <mutex>
#include <thread>

namespace tarnwick {
namespace {

// A finished test shows up to about this long after its thread has posted the result.
constexpr int kTestPollMs = 50;

// The combo boxes' choices: what the user reads, and the setting's value ("" for
// the default).
struct Choice {
    const char* text;
    const char* value;
};
// There is no "" choice here, so Values gives "own-key" or "maker" and OK writes the source out
// explicitly.
constexpr Choice kSourceChoices[] = {{"My own Google API key", "own-key"},
                                     {"The maker's service", "maker"}};
// The default comes first because a combo box starts on its first entry, which is where MakeCombo
// leaves it when no value matches.
constexpr Choice kApiChoices[] = {{"Default (v4 with my own key, else the maker's choice)", ""},
                                  {"v4: threatMatches:find", "v4"},
                                  {"v5: urls:search", "v5"},
                                  {"v5: local hash lists", "v5-local"},
                                  {"Web Risk: uris.search", "webrisk"},
                                  {"Web Risk: local lists", "webrisk-local"}};
constexpr Choice kExtendedChoices[] = {
    {"Default (no with my own key, else the maker's choice)", ""},
    {"Yes: also SOCIAL_ENGINEERING_EXTENDED_COVERAGE", "yes"},
    {"No", "no"}};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

template <std::size_t N>
QComboBox* MakeCombo(const Choice (&choices)[N], const std::string& current, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    for (const Choice& choice : choices) {
        // The value travels as the item's data, so the wording shown can change without changing
        // what is stored.
        combo->addItem(QString::fromUtf8(choice.text), QString::fromUtf8(choice.value));
        if (current == choice.value) {
            combo->setCurrentIndex(combo->count() - 1);
        }
    }
    return combo;
}

std::string ValueOr(const SettingValues& values, const std::string& name) {
    // A lookup with find leaves the map as it is; a name that was never stored reads as "", the
    // same as a default.
    const auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
}

} // namespace

// The result of the test under way, handed from its thread under the mutex.
struct SettingsDialog::PendingTest {
    std::mutex mutex;
    bool done = false;
    ConnectionTestResult result;
};

SettingsDialog::SettingsDialog(SettingsStore store, const Settings& defaults,
                               ConnectionTester tester, const QString& intro, QWidget* parent)
    : QDialog(parent), m_store(std::move(store)), m_tester(std::move(tester)) {
    setWindowTitle(QStringLiteral("Tarnwick Settings"));
    BuildFields(defaults, intro);
    m_testPoll.setInterval(kTestPollMs);
    connect(&m_testPoll, &QTimer::timeout, this, &SettingsDialog::TakeTestResult);
    // Runs once by hand, since the fields were filled before their signals were connected. It must
    // follow BuildFields, because it uses the message labels, the key line and the OK button.
    Validate();
}

SettingsDialog::~SettingsDialog() = default;

// Makes the edit and its Browse button but places neither. The button is left in m_fields under
// name + "/browse", where the caller picks it up for addRow and the tab order finds it later. The
// caller also connects the edit to Validate.
QLineEdit* SettingsDialog::AddPathRow(const std::string& name, bool folder, const QString& filter) {
    auto* edit = new QLineEdit(this);
    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    // Push buttons in a dialog are auto-default, and Enter could then open a file chooser instead
    // of pressing OK.
    browse->setAutoDefault(false);
    browse->setAccessibleName(QStringLiteral("Browse for %1").arg(Q(name)));
    // The edit, the folder flag and the filter are captured by value because the handler runs long
    // after this call has returned.
    connect(browse, &QPushButton::clicked, this, [this, edit, folder, filter] {
        const QString chosen =
            folder ? QFileDialog::getExistingDirectory(this, QStringLiteral("Results folder"),
                                                       edit->text())
                   : QFileDialog::getOpenFileName(this, QStringLiteral("Choose a file"),
                                                  edit->text(), filter);
        // A cancelled chooser returns an empty string, and the typed path then stays. A chosen one
        // goes in through setText, whose textChanged signal starts Validate as typing does.
        if (!chosen.isEmpty()) {
            edit->setText(chosen);
        }
        edit->setFocus();
    });
    m_fields[name + "/browse"] = browse;
    return edit;
}

// Each field gets its text before its change signal is connected. Validate would otherwise run in
// the middle of this method and reach for m_buttons, which is made only near the end.
void SettingsDialog::BuildFields(const Settings& defaults, const QString& intro) {
    const SettingValues& stored = m_store.Values();
    // The stored values laid over the defaults, needed only to find which lookup source is in
    // force when the file does not name one. The fields themselves show the stored values, and the
    // defaults appear as placeholders.
    Settings effective = defaults;
    for (const auto& [name, value] : stored) {
        ApplySetting(effective, name, value);
    }
    const bool ownKey = EffectiveLookupSource(effective) == LookupSource::OwnKey;
    m_serviceInBuild = !defaults.serviceHost.empty();

    auto* grid = new QGridLayout;
    int row = 0;
    // Adds one setting as two grid rows: label, field and optional button, then a hidden message
    // under the field. The first call uses rows 0 and 1 and leaves `row` at 2. It also enters the
    // field and its message under the setting's name, which must be the name used in kSettingNames
    // for Values to find it.
    const auto addRow = [this, grid, &row](const char* label, const std::string& name,
                                           QWidget* field, QWidget* extra = nullptr) {
        auto* text = new QLabel(QString::fromUtf8(label), this);
        // The buddy makes the letter after & in the label a shortcut that moves the focus to the
        // field.
        text->setBuddy(field);
        // Screen readers get the label without its markup: "A&PI:" becomes "API".
        field->setAccessibleName(text->text().remove(QLatin1Char('&')).remove(QLatin1Char(':')));
        grid->addWidget(text, row, 0);
        grid->addWidget(field, row, 1);
        if (extra != nullptr) {
            grid->addWidget(extra, row, 2);
        }
        auto* message = new QLabel(this);
        message->setWordWrap(true);
        message->setAccessibleName(field->accessibleName() + QStringLiteral(" message"));
        message->hide();
        grid->addWidget(message, row + 1, 1, 1, 2);
        m_fields[name] = field;
        m_messages[name] = message;
        row += 2;
    };
    const auto lineEdit = [this, &stored](const std::string& name, const std::string& placeholder) {
        auto* edit = new QLineEdit(Q(ValueOr(stored, name)), this);
        edit->setPlaceholderText(Q(placeholder));
        connect(edit, &QLineEdit::textChanged, this, &SettingsDialog::Validate);
        return edit;
    };

    auto* source = MakeCombo(kSourceChoices, ownKey ? "own-key" : "maker", this);
    addRow("&Lookup source:", "lookupSource", source);
    auto* api = MakeCombo(kApiChoices, ValueOr(stored, "api"), this);
    addRow("A&PI:", "api", api);
    // Connected after MakeCombo has filled the boxes, since adding the first item and selecting
    // the stored one both change the index.
    for (QComboBox* combo : {source, api}) {
        connect(combo, &QComboBox::currentIndexChanged, this, &SettingsDialog::Validate);
    }

    QLineEdit* keyFile = AddPathRow("apiKeyFile", false, QString());
    keyFile->setText(Q(ValueOr(stored, "apiKeyFile")));
    keyFile->setPlaceholderText(QStringLiteral("a file that holds only the key, mode 0600"));
    connect(keyFile, &QLineEdit::textChanged, this, &SettingsDialog::Validate);
    // AddPathRow must have run first: operator[] on a missing key would insert a null button.
    addRow("API &key file:", "apiKeyFile", keyFile, m_fields["apiKeyFile/browse"]);
    m_keyState = new QLabel(this);
    m_keyState->setAccessibleName(QStringLiteral("API key"));
    // The key line takes a single row with no message of its own. Three settings fill rows 0 to 5,
    // this is row 6, and the next setting starts at row 7.
    grid->addWidget(m_keyState, row++, 1, 1, 2);

    addRow("Safe &Browsing address:", "lookupUrl",
           lineEdit("lookupUrl", "https://" + defaults.safeBrowsingHost));
    QLineEdit* caFile =
        AddPathRow("caFile", false, QStringLiteral("PEM files (*.pem *.crt);;All files (*)"));
    caFile->setText(Q(ValueOr(stored, "caFile")));
    caFile->setPlaceholderText(defaults.caFile.empty() ? QStringLiteral("the system's CAs only")
                                                       : Q(defaults.caFile));
    connect(caFile, &QLineEdit::textChanged, this, &SettingsDialog::Validate);
    addRow("&CA file:", "caFile", caFile, m_fields["caFile/browse"]);
    addRow("Maker's ser&vice:", "serviceUrl",
           lineEdit("serviceUrl", defaults.serviceHost.empty()
                                      ? "none in this build"
                                      : "https://" + defaults.serviceHost));
    QLineEdit* serviceCa =
        AddPathRow("serviceCa", false, QStringLiteral("PEM files (*.pem *.crt);;All files (*)"));
    serviceCa->setText(Q(ValueOr(stored, "serviceCa")));
    serviceCa->setPlaceholderText(defaults.serviceCaFile.empty()
                                      ? QStringLiteral("the system's CAs only")
                                      : Q(defaults.serviceCaFile));
    connect(serviceCa, &QLineEdit::textChanged, this, &SettingsDialog::Validate);
    addRow("Service C&A file:", "serviceCa", serviceCa, m_fields["serviceCa/browse"]);
    addRow("Parallel re&quests:", "threads",
           lineEdit("threads", "1-16; default: the maker's, or 4"));
    QLineEdit* results = AddPathRow("resultsFolder", true, QString());
    results->setText(Q(ValueOr(stored, "resultsFolder")));
    results->setPlaceholderText(QStringLiteral("the program's folder"));
    connect(results, &QLineEdit::textChanged, this, &SettingsDialog::Validate);
    addRow("Results &folder:", "resultsFolder", results, m_fields["resultsFolder/browse"]);
    addRow("Pro&xy:", "proxy",
           lineEdit("proxy", "system; or none, or an http://, https:// or socks5h:// address"));
    QLineEdit* proxyCredentials = AddPathRow("proxyCredentialsFile", false, QString());
    proxyCredentials->setText(Q(ValueOr(stored, "proxyCredentialsFile")));
    proxyCredentials->setPlaceholderText(
        QStringLiteral("user:password on one line, mode 0600; or the keychain's"));
    connect(proxyCredentials, &QLineEdit::textChanged, this, &SettingsDialog::Validate);
    addRow("Proxy cre&dentials file:", "proxyCredentialsFile", proxyCredentials,
           m_fields["proxyCredentialsFile/browse"]);
    addRow("Web Risk calls a &minute:", "webRiskCallsPerMinute",
           lineEdit("webRiskCallsPerMinute", "default: the maker's, or Web Risk's quota of 6000"));
    auto* extended = MakeCombo(kExtendedChoices, ValueOr(stored, "webRiskExtendedCoverage"), this);
    connect(extended, &QComboBox::currentIndexChanged, this, &SettingsDialog::Validate);
    addRow("Web Risk exte&nded coverage:", "webRiskExtendedCoverage", extended);
    addRow("Web Risk calls t&his month:", "webRiskCallsThisMonth",
           lineEdit("webRiskCallsThisMonth", "uris.search calls so far; default: the maker's"));
    addRow("Web Risk call cap a r&un:", "webRiskMaxCalls",
           lineEdit("webRiskMaxCalls", "most paid calls without asking; default: the maker's"));
    // The fields' column takes the spare width; labels and Browse buttons keep their size.
    grid->setColumnStretch(1, 1);

    m_btnTest = new QPushButton(QStringLiteral("&Test connection"), this);
    m_btnTest->setAutoDefault(false);
    m_btnTest->setAccessibleName(QStringLiteral("Test connection"));
    connect(m_btnTest, &QPushButton::clicked, this, &SettingsDialog::StartTest);
    m_testText = new QLabel(this);
    m_testText->setWordWrap(true);
    m_testText->setAccessibleName(QStringLiteral("Connection test"));
    m_testText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_saveText = new QLabel(this);
    m_saveText->setWordWrap(true);
    m_saveText->setAccessibleName(QStringLiteral("Saving"));
    m_saveText->hide();

    // Enter is OK (while it is enabled), Escape is Cancel.
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    OkButton()->setDefault(true);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    if (!intro.isEmpty()) {
        auto* introLabel = new QLabel(intro, this);
        introLabel->setWordWrap(true);
        introLabel->setAccessibleName(QStringLiteral("About these settings"));
        layout->addWidget(introLabel);
    }
    layout->addLayout(grid);
    auto* testRow = new QHBoxLayout;
    // Keeps the button level with the first line when a long test result wraps.
    testRow->addWidget(m_btnTest, 0, Qt::AlignTop);
    testRow->addWidget(m_testText, 1);
    layout->addLayout(testRow);
    layout->addWidget(m_saveText);
    layout->addWidget(m_buttons);

    // Tab goes down the fields, each file's Browse after it, then the test and the buttons.
    QWidget* previous = nullptr;
    for (const char* name : kSettingNames) {
        // Settings without a Browse button, and names without a field, are skipped, so `previous`
        // is the last widget really in the chain.
        for (const std::string& key : {std::string(name), std::string(name) + "/browse"}) {
            const auto found = m_fields.find(key);
            if (found == m_fields.end()) {
                continue;
            }
            if (previous != nullptr) {
                setTabOrder(previous, found->second);
            }
            previous = found->second;
        }
    }
    setTabOrder(previous, m_btnTest);
    setTabOrder(m_btnTest, OkButton());
    setTabOrder(OkButton(), m_buttons->button(QDialogButtonBox::Cancel));
    source->setFocus();
    // About 90 characters of the dialog's font, so the minimum follows the font size.
    setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 90);
}

// Also finds the Browse buttons, under their "/browse" keys; an unknown name gives null, which
// Values relies on to skip it.
QWidget* SettingsDialog::Field(const std::string& name) const {
    const auto found = m_fields.find(name);
    return found == m_fields.end() ? nullptr : found->second;
}

QString SettingsDialog::Message(const std::string& name) const {
    const auto found = m_messages.find(name);
    return found == m_messages.end() ? QString() : found->second->text();
}

QPushButton* SettingsDialog::OkButton() const {
    return m_buttons->button(QDialogButtonBox::Ok);
}

QString SettingsDialog::TestText() const {
    return m_testText->text();
}

// Walks kSettingNames and not m_fields, so the Browse buttons stay out of the result. A combo box
// gives its item data, not the text shown.
SettingValues SettingsDialog::Values() const {
    SettingValues values;
    for (const char* name : kSettingNames) {
        QWidget* field = Field(name);
        if (auto* combo = qobject_cast<QComboBox*>(field)) {
            values[name] = combo->currentData().toString().toStdString();
        } else if (auto* edit = qobject_cast<QLineEdit*>(field)) {
            // Trimmed, so a field holding only spaces counts as left at its default.
            values[name] = edit->text().trimmed().toStdString();
        }
    }
    return values;
}

// Rebuilds all messages from scratch on each change, because a setting can be judged by another
// one: the lookup source decides whether the service address is needed. It saves nothing.
void SettingsDialog::Validate() {
    const SettingValues values = Values();
    bool allTaken = true;
    std::map<std::string, std::string> messages;
    // Receives the values only so that ApplySetting can judge them, and is then dropped. An empty
    // return means the value was taken; otherwise it is the message to show.
    Settings scratch;
    for (const auto& [name, value] : values) {
        if (value.empty()) {
            continue;
        }
        if (std::string problem = ApplySetting(scratch, name, value); !problem.empty()) {
            messages[name] = std::move(problem);
            allTaken = false;
        }
    }
    // The key file is read as a run would read it, so that a file others can read or
    // one that holds no key is refused here and not at the next start.
    const std::string& keyFile = values.at("apiKeyFile");
    std::string keyState = "API key: not set";
    if (const std::unique_ptr<ApiKeySource> source = KeySourceFor(keyFile);
        source && !messages.count("apiKeyFile")) {
        std::string error;
        // An empty key means the read failed and `error` says why. The key itself is not kept; the
        // line shows only what Describe returns.
        if (source->Read(error).empty()) {
            messages["apiKeyFile"] = "apiKeyFile: " + error;
            allTaken = false;
        } else {
            keyState = "API key: " + source->Describe();
        }
    }
    const bool ownKey = values.at("lookupSource") == "own-key";
    if (ownKey && keyFile.empty()) {
        messages["apiKeyFile"] = "Checking with your own key needs the file that holds it.";
    }
    // An empty address is fine when the build names a service to fall back on. With neither, there
    // is nothing to ask, and OK stays disabled.
    if (!ownKey && values.at("serviceUrl").empty() && !m_serviceInBuild) {
        messages["serviceUrl"] = "The maker's service needs its https:// address here.";
        allTaken = false;
    }
    m_keyState->setText(Q(keyState));
    // Goes over every label, not just those with a problem, so that a message disappears once its
    // field is put right.
    for (const auto& [name, label] : m_messages) {
        const auto found = messages.find(name);
        label->setText(found == messages.end() ? QString() : Q(found->second));
        label->setVisible(found != messages.end());
    }
    OkButton()->setEnabled(allTaken);
}

void SettingsDialog::StartTest() {
    // A pending test blocks a second one, and without a tester the button does nothing.
    if (m_pendingTest || !m_tester) {
        return;
    }
    m_pendingTest = std::make_shared<PendingTest>();
    m_btnTest->setEnabled(false);
    m_testText->setText(QStringLiteral("Testing..."));
    // A thread of its own that the window does not wait for: closing the window while
    // a test is under way drops its result, and the thread ends at the test's deadline.
    std::thread([pending = m_pendingTest, tester = m_tester, values = Values()] {
        ConnectionTestResult result = tester(values);
        // Locked only after the lookup has returned, so the UI thread's poll does not wait for the
        // network.
        const std::lock_guard lock(pending->mutex);
        pending->result = std::move(result);
        pending->done = true;
    }).detach();
    m_testPoll.start();
}

// Runs on the UI thread at each poll and returns at once until the test is done.
void SettingsDialog::TakeTestResult() {
    ConnectionTestResult result;
    {
        const std::lock_guard lock(m_pendingTest->mutex);
        if (!m_pendingTest->done) {
            return;
        }
        result = std::move(m_pendingTest->result);
    }
    // Stopped before the pointer is cleared, since another poll would dereference null.
    m_testPoll.stop();
    m_pendingTest.reset();
    m_testText->setText(Q(result.text));
    m_btnTest->setEnabled(true);
}

// Hands each field to the store and then saves once. Any failure shows the store's error and
// returns before QDialog::accept, so the window stays open with the typed text.
void SettingsDialog::accept() {
    // accept is a public slot and can be called without the button, so the state Validate left is
    // checked again.
    if (!OkButton()->isEnabled()) {
        return;
    }
    for (const auto& [name, value] : Values()) {
        // An empty field is removed from the store and not written as an empty value, so the
        // default applies again.
        if (value.empty()) {
            m_store.Unset(name);
        } else if (!m_store.Set(name, value)) {
            m_saveText->setText(Q(m_store.Error()));
            m_saveText->show();
            return;
        }
    }
    if (!m_store.Save()) {
        m_saveText->setText(Q(m_store.Error()));
        m_saveText->show();
        return;
    }
    QDialog::accept();
}

} // namespace tarnwick
