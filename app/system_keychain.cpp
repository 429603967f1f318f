#include "app/system_keychain.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace tarnwick {
namespace {

// The service name every entry of ours is stored under.
const QString kServiceName = QStringLiteral("Tarnwick");

// Starts `job` and waits in a local event loop until it finishes or `patience`
// passes. False, with `error` set, when it did not finish: the job is then left to
// finish on its own and deletes itself when it does.
bool RunJob(QKeychain::Job& job, std::chrono::milliseconds patience, std::string& error) {
    job.setAutoDelete(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(patience);
    job.start();
    if (!finished) {
        loop.exec();
    }
    if (!finished) {
        QObject::connect(&job, &QKeychain::Job::finished, &job, &QObject::deleteLater);
        error = "the system keychain did not answer";
    }
    return finished;
}

std::string JobError(const QKeychain::Job& job) {
    const std::string text = job.errorString().toStdString();
    return "the system keychain did not answer" +
           (text.empty() ? std::string() : " (" + text + ")");
}

} // namespace

Keychain::Answer SystemKeychain::Read(const std::string& entry, std::string& secret,
                                      std::string& error) {
    // Owned here, not deleted by a late answer: a job that outlives the wait is
    // left to finish on its own and is deleted then.
    auto* job = new QKeychain::ReadPasswordJob(kServiceName);
    job->setKey(QString::fromStdString(entry));
    if (!RunJob(*job, m_patience, error)) {
        return Answer::Unavailable;
    }
    Answer answer = Answer::Found;
    if (job->error() == QKeychain::NoError) {
        secret = job->textData().toStdString();
    } else if (job->error() == QKeychain::EntryNotFound) {
        answer = Answer::NotFound;
    } else {
        error = JobError(*job);
        answer = Answer::Unavailable;
    }
    delete job;
    return answer;
}

bool SystemKeychain::Write(const std::string& entry, const std::string& secret,
                           std::string& error) {
    auto* job = new QKeychain::WritePasswordJob(kServiceName);
    job->setKey(QString::fromStdString(entry));
    job->setTextData(QString::fromStdString(secret));
    if (!RunJob(*job, m_patience, error)) {
        return false;
    }
    const bool stored = job->error() == QKeychain::NoError;
    if (!stored) {
        error = JobError(*job);
    }
    delete job;
    return stored;
}

Keychain::Answer SystemKeychain::Remove(const std::string& entry, std::string& error) {
    auto* job = new QKeychain::DeletePasswordJob(kServiceName);
    job->setKey(QString::fromStdString(entry));
    if (!RunJob(*job, m_patience, error)) {
        return Answer::Unavailable;
    }
    Answer answer = Answer::Found;
    if (job->error() == QKeychain::EntryNotFound) {
        answer = Answer::NotFound;
    } else if (job->error() != QKeychain::NoError) {
        error = JobError(*job);
        answer = Answer::Unavailable;
    }
    delete job;
    return answer;
}

} // namespace tarnwick
