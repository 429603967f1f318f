/*
 * Styles a label as a web address and shrinks its font until the text fits.
 */
#include "app/window/website_label.h"

#include <QLabel>

namespace tarnwick {

void ShowWebsite(QLabel* label, const std::string& website) {
    label->setText(QString::fromStdString(website).toUpper());
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(QStringLiteral("Website"));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    label->setPalette(palette);
    label->setCursor(Qt::PointingHandCursor);
    QFont labelFont = label->font();
    // Measures against the label's present width, so the label needs its final size first. A font
    // set in pixels reports -1 points and is left as it is.
    while (labelFont.pointSize() > 5 &&
           QFontMetrics(labelFont).horizontalAdvance(label->text()) > label->width()) {
        labelFont.setPointSize(labelFont.pointSize() - 1);
    }
    label->setFont(labelFont);
}

} // namespace tarnwick
