// The settings window (Ctrl+, or "Settings..." on the main window): the user's
// settings file as fields, checked as they are typed by the same rules that read the
// file (core/user_settings.h), each with its message beside it and OK disabled while
// one is refused. OK writes the file through the store, which keeps every line it
// does not set. "Test connection" makes one tiny real lookup with the fields as
// typed, on a thread of its own, and says what came of it.
//
// The API key itself is never shown: the window names its file and says whether a
// key is set. A keychain entry would be another ApiKeySource (core/api_key_source.h)
// described in the same line.
#pragma once

#include "core/settings.h"
#include "core/user_settings.h"

#include <QDialog>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnwick {

// What "Test connection" found.
struct ConnectionTestResult {
    bool ok = false;
    std::string text;
};

// Makes the test lookup with the settings as typed ("" values left at their
// defaults). Called on a thread of its own, never on the UI thread; it must not
// touch the window.
using ConnectionTester = std::function<ConnectionTestResult(const SettingValues& typed)>;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // `store` is loaded; `defaults` are the settings without the file (the build's),
    // shown as each field's placeholder. `intro`, when not empty, is a line above the
    // fields (the first start's hint).
    SettingsDialog(SettingsStore store, const Settings& defaults, ConnectionTester tester,
                   const QString& intro = {}, QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // The fields as typed: every setting name, "" for one left at its default.
    SettingValues Values() const;
    // The field of a setting (a line edit or a combo box), for tests and focus.
    QWidget* Field(const std::string& name) const;
    // The message shown beside a field, "" when it is taken.
    QString Message(const std::string& name) const;
    QPushButton* OkButton() const;
    QPushButton* TestButton() const { return m_btnTest; }
    // What the last test said, "" before one ended.
    QString TestText() const;
    bool IsTesting() const { return static_cast<bool>(m_pendingTest); }
    // The store as OK saved it.
    const SettingsStore& Store() const { return m_store; }

public slots:
    // Writes the fields to the settings file and closes; stays open with the reason
    // when the file cannot be written.
    void accept() override;

private:
    struct PendingTest;

    void BuildFields(const Settings& defaults, const QString& intro);
    void Validate();
    void StartTest();
    void TakeTestResult();
    QLineEdit* AddPathRow(const std::string& name, bool folder, const QString& filter);

    SettingsStore m_store;
    ConnectionTester m_tester;
    std::map<std::string, QWidget*> m_fields;
    std::map<std::string, QLabel*> m_messages;
    bool m_serviceInBuild = false; // the defaults name a maker's service
    QLabel* m_keyState = nullptr;
    QLabel* m_testText = nullptr;
    QLabel* m_saveText = nullptr;
    QPushButton* m_btnTest = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    std::shared_ptr<PendingTest> m_pendingTest; // the test under way, if any
    QTimer m_testPoll;
};

} // namespace tarnwick
