#include "app/window/window_layout.h"

#include "app/window/list_filter_bar.h"
#include "app/window/scaling.h"
#include "app/window/window_buttons.h"
#include "res/dialog_template.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>

namespace tarnwick {

void LayOutWindow(QWidget* window, const WindowParts& parts, const QFont& dialogFont) {
    const res::DialogTemplate& tmpl = res::MainDialogTemplate();
    const DialogUnits du(dialogFont);
    const int margin = du.X(5);
    const int gap = du.X(3);

    auto* filterRow = new QHBoxLayout;
    filterRow->setSpacing(gap);
    auto* showLabel = new QLabel(QStringLiteral("Sho&w:"), window);
    showLabel->setBuddy(parts.filter->Choice());
    auto* findLabel = new QLabel(QStringLiteral("Filter &URLs:"), window);
    findLabel->setBuddy(parts.filter->Box());
    filterRow->addWidget(showLabel);
    filterRow->addWidget(parts.filter->Choice());
    filterRow->addSpacing(gap);
    filterRow->addWidget(findLabel);
    filterRow->addWidget(parts.filter->Box(), 1);
    filterRow->addSpacing(gap);
    filterRow->addWidget(parts.filter->ShownRowsLabel());
    // Above the list rather than in the template's full bottom row: the export
    // acts on the list and on what the filter beside it shows.
    filterRow->addSpacing(gap);
    filterRow->addWidget(parts.buttons->exportResults);
    filterRow->addWidget(parts.buttons->settings);

    // The bottom row, left to right as the template has it: loading, the maker's
    // address, the results folder, and the run's controls.
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(gap);
    buttonRow->addWidget(parts.buttons->load);
    buttonRow->addWidget(parts.website, 1);
    buttonRow->addWidget(parts.buttons->openResults);
    buttonRow->addSpacing(gap);
    buttonRow->addWidget(parts.buttons->start);
    buttonRow->addWidget(parts.buttons->stop);
    buttonRow->addWidget(parts.buttons->checkFailedAgain);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(margin, margin, margin, margin);
    content->setSpacing(gap);
    content->addLayout(filterRow);
    content->addWidget(parts.list, 1);
    content->addLayout(buttonRow);

    auto* whole = new QVBoxLayout(window);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->setSpacing(0);
    whole->addLayout(content, 1);
    whole->addWidget(parts.statusBar);

    // The template's size is the smallest the window gets, and its size at first.
    const QSize templateSize(du.X(tmpl.width), du.Y(tmpl.height) + parts.statusBar->height());
    window->setMinimumSize(templateSize.expandedTo(whole->minimumSize()));
    window->resize(window->minimumSize());

    QWidget::setTabOrder(parts.list, parts.buttons->load);
    QWidget::setTabOrder(parts.buttons->load, parts.buttons->start);
    QWidget::setTabOrder(parts.buttons->start, parts.buttons->stop);
    QWidget::setTabOrder(parts.buttons->stop, parts.buttons->checkFailedAgain);
    QWidget::setTabOrder(parts.buttons->checkFailedAgain, parts.filter->Choice());
    QWidget::setTabOrder(parts.filter->Choice(), parts.filter->Box());
    QWidget::setTabOrder(parts.filter->Box(), parts.buttons->exportResults);
    QWidget::setTabOrder(parts.buttons->exportResults, parts.buttons->settings);
    QWidget::setTabOrder(parts.buttons->settings, parts.buttons->openResults);
}

} // namespace tarnwick
