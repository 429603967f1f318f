// Bounded waiting in Qt tests: processes events until a condition holds or the
// time is up, never a fixed sleep.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>

namespace tarnwick::test {

template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeout.count()) {
            return predicate();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

} // namespace tarnwick::test

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <memory>

namespace tarnwick::test {

// Watches for the next modal message box, records its text and caption and
// presses its OK button. Stops watching after `timeout`.
class MessageBoxCatcher {
public:
    explicit MessageBoxCatcher(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto* timer = new QTimer(&m_owner);
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [this, timer] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                m_text = box->text();
                m_caption = box->windowTitle();
                m_icon = box->icon();
                ++m_count;
                box->button(QMessageBox::Ok)->click();
            }
            if (m_clock.elapsed() > m_timeoutMs) {
                timer->stop();
            }
        });
        m_timeoutMs = timeout.count();
        m_clock.start();
        timer->start();
    }
    QString Text() const { return m_text; }
    QString Caption() const { return m_caption; }
    QMessageBox::Icon Icon() const { return m_icon; }
    int Count() const { return m_count; }

private:
    QObject m_owner;
    QElapsedTimer m_clock;
    qint64 m_timeoutMs = 0;
    QString m_text;
    QString m_caption;
    QMessageBox::Icon m_icon = QMessageBox::NoIcon;
    int m_count = 0;
};

// Answers the next question box with `answer`, recording its text and which
// button was the default.
class QuestionAnswerer {
public:
    explicit QuestionAnswerer(QMessageBox::StandardButton answer) {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this, answer] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                m_text = box->text();
                m_defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
                ++m_count;
                box->button(answer)->click();
            }
        });
        m_timer.start();
    }
    QString m_text;
    bool m_defaultIsNo = false;
    int m_count = 0;

private:
    QTimer m_timer;
};

} // namespace tarnwick::test
