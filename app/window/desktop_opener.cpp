#include "app/window/desktop_opener.h"

#include <QDesktopServices>
#include <QMetaObject>
#include <QProcess>
#include <QUrl>

namespace tarnwick {

DesktopOpener::DesktopOpener(QObject* parent) : QObject(parent) {
#ifndef _WIN32
    m_command = QStringList{QStringLiteral("xdg-open")};
#endif
}

void DesktopOpener::Open(const QUrl& url, std::function<void()> onFailure) {
    if (m_command.isEmpty()) {
        // The shell answers before it returns; the failure still runs later, as
        // it does for an opener program, so callers see one order of events.
        if (!QDesktopServices::openUrl(url)) {
            QMetaObject::invokeMethod(this, std::move(onFailure), Qt::QueuedConnection);
        }
        return;
    }
    auto* process = new QProcess(this);
    QStringList arguments = m_command.mid(1);
    arguments << (url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded));
    process->setProgram(m_command.value(0));
    process->setArguments(arguments);
    // The opener's own messages go where the program's go; it never waits for input.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // Exactly one of the two ends the process: a start failure has no finished().
    connect(process, &QProcess::finished, this,
            [process, onFailure](int exitCode, QProcess::ExitStatus status) {
                process->deleteLater();
                if (status != QProcess::NormalExit || exitCode != 0) {
                    onFailure();
                }
            });
    connect(process, &QProcess::errorOccurred, this,
            [process, onFailure](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart) {
                    process->deleteLater();
                    onFailure();
                }
            });
    process->start();
}

} // namespace tarnwick
