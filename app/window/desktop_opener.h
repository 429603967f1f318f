// Opening a folder or a web address with the desktop's default program. On Linux
// through an opener program (xdg-open): QDesktopServices reports only that the
// opener started, and xdg-open exits non-zero (3 when nothing can open the target,
// as on a machine without a file manager) after it started, so the exit status is
// watched here. On Windows the shell opens it (QDesktopServices, ShellExecute),
// which says at once whether it could.
#pragma once

#include <QObject>
#include <QStringList>
#include <functional>

class QUrl;

namespace tarnwick {

class DesktopOpener : public QObject {
    Q_OBJECT
public:
    explicit DesktopOpener(QObject* parent = nullptr);

    // The opener and its first arguments; the target is passed after them.
    // {"xdg-open"} on Linux and empty (the shell itself) on Windows, unless a test
    // or a packager changes it.
    void SetCommand(QStringList command) { m_command = std::move(command); }
    const QStringList& Command() const { return m_command; }

    // UI thread: starts the opener for `url` and returns at once. `onFailure` runs
    // later on this thread when the opener cannot start, crashes or exits non-zero,
    // and never when it exits with 0.
    void Open(const QUrl& url, std::function<void()> onFailure);

private:
    QStringList m_command;
};

} // namespace tarnwick
