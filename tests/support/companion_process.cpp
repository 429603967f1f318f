#include "companion_process.h"

#include <QElapsedTimer>
#include <QRegularExpression>

namespace tarnwick::test {

CompanionProcess::CompanionProcess(const QString& program, const QStringList& arguments) {
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(10000)) {
        return;
    }
    const QRegularExpression listening(QStringLiteral("listening on https://\\S+:(\\d+)"));
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000 && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(200);
        output += m_process.readAllStandardOutput();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            m_nPort = match.captured(1).toInt();
            return;
        }
    }
}

CompanionProcess::~CompanionProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString CompanionProcess::Errors() {
    return QString::fromUtf8(m_process.readAllStandardError());
}

void CompanionProcess::Kill() {
    m_process.kill();
    m_process.waitForFinished(5000);
}

} // namespace tarnwick::test
