/*
 * Composes the wording from the values passed in and keeps nothing between calls. DetailPaneText()
 * and StatePaneTip() recognise a failure by its "failed: " prefix, so a change to that prefix
 * where it is written must be made here too.
 */
#include "app/window/pane_texts.h"

#include "app/window/shown_text.h"

#include <QStringList>

namespace tarnwick {

QString PaneToolTip(const QString& text, const QString& tip) {
    QStringList tips;
    if (!text.isEmpty()) {
        tips << text;
    }
    if (!tip.isEmpty() && tip != text) {
        tips << tip;
    }
    return tips.join(QLatin1Char('\n'));
}

QString DetailPaneText(const QString& detail, const QString& endNote, const QString& progress) {
    QString text = detail;
    if (!endNote.isEmpty()) {
        text += (text.isEmpty() ? QString() : QStringLiteral("  ")) + endNote;
    }
    if (progress.isEmpty()) {
        return text;
    }
    // From here on the end note is left out: the returns use `detail`, not `text`.
    if (detail.isEmpty()) {
        return progress;
    }
    // "failed: 3 (timeout)" with progress "40%" gives "failed: 3 · 40% · (timeout)"; the +1 skips
    // the space before the bracket.
    if (const qsizetype reason = detail.indexOf(QStringLiteral(" ("));
        detail.startsWith(QStringLiteral("failed: ")) && reason > 0) {
        return detail.left(reason) + QStringLiteral(" · ") + progress + QStringLiteral(" · ") +
               detail.mid(reason + 1);
    }
    return detail + QStringLiteral(" · ") + progress;
}

QString StatePaneTip(const std::string& paneText, const std::string& listsState) {
    // rfind() with position 0 can match only at the start, so this is a prefix test.
    const bool preparationFailed = paneText.rfind("failed: ", 0) == 0;
    return preparationFailed ? QStringLiteral("Click to try again now")
                             : QString::fromUtf8(listsState);
}

QString SlowAnswerText(std::chrono::seconds waited) {
    return QStringLiteral("waiting for the lookup service (%1 s)...").arg(waited.count());
}

QString ResultsTip(const std::string& resultFolder) {
    return resultFolder.empty() ? QString() : "Results: " + ShownText(resultFolder);
}

QString ShownRowsText(bool filtered, int shown, int all) {
    if (!filtered) {
        return {};
    }
    if (shown == 0) {
        return QStringLiteral("No row matches");
    }
    // The plural follows the total, not the shown count: "1 of 1 row shown", but "1 of 5 rows
    // shown".
    return (all == 1 ? QStringLiteral("%1 of %2 row shown") : QStringLiteral("%1 of %2 rows shown"))
        .arg(shown)
        .arg(all);
}

} // namespace tarnwick
