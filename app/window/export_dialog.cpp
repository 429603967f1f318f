/*
 * Gathers the export settings in a form and hands them back as one value. The constructor creates
 * the widgets with CSV and the whole list preselected and wires their signals; from then on the
 * widgets themselves hold the state, which Choice() reads on demand. A change of format runs
 * FollowFormat(), and Browse() puts a picked file into the path box. Both write through that box,
 * so its textChanged handler keeps the Export button in step with the path.
 */
#include "app/window/export_dialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace tarnwick {
namespace {

QString CountText(int rows) {
    return rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows);
}

} // namespace

ExportDialog::ExportDialog(int allRows, int shownRows, const QString& suggestedPath,
                           bool listHasColumns, QWidget* parent)
    : QDialog(parent), m_listHasColumns(listHasColumns) {
    setWindowTitle(QStringLiteral("Export Results"));

    auto* formatBox = new QGroupBox(QStringLiteral("Format"), this);
    m_csv = new QRadioButton(QStringLiteral("&CSV (spreadsheets)"), formatBox);
    m_jsonLines = new QRadioButton(QStringLiteral("&JSON Lines (one object a row)"), formatBox);
    m_csv->setChecked(true);
    auto* formatLayout = new QVBoxLayout(formatBox);
    formatLayout->addWidget(m_csv);
    formatLayout->addWidget(m_jsonLines);

    // Radio buttons exclude each other among those with the same parent widget, so a box of its
    // own keeps the rows choice independent of the format choice.
    auto* rowsBox = new QGroupBox(QStringLiteral("Rows"), this);
    m_allRows =
        new QRadioButton(QStringLiteral("&Whole list (%1)").arg(CountText(allRows)), rowsBox);
    m_shownRows = new QRadioButton(
        QStringLiteral("&Shown rows only (%1)").arg(CountText(shownRows)), rowsBox);
    m_allRows->setChecked(true);
    auto* rowsLayout = new QVBoxLayout(rowsBox);
    rowsLayout->addWidget(m_allRows);
    rowsLayout->addWidget(m_shownRows);

    m_path = new QLineEdit(suggestedPath, this);
    m_path->setAccessibleName(QStringLiteral("File"));
    auto* browse = new QPushButton(QStringLiteral("&Browse..."), this);
    // Push buttons in a dialog are auto-default unless told otherwise; without this, Enter could
    // press Browse instead of Export.
    browse->setAutoDefault(false);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(browse);

    m_keepColumns = new QCheckBox(QStringLiteral("&Keep the list's own columns"), this);
    m_keepColumns->setToolTip(
        listHasColumns ? QStringLiteral("Every column of the CSV list, in its order, then verdict, "
                                        "threat_types, reason and checked_at.")
                       : QStringLiteral("Only a CSV list has columns of its own."));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Export"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Blanks alone count as no path here, in line with the trimming in Choice().
    connect(m_path, &QLineEdit::textChanged, this, [this, buttons](const QString& text) {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.trimmed().isEmpty());
    });
    // One connection covers both directions, because picking either format toggles the CSV button.
    // It is made after setChecked(true) above, so the preselection does not run FollowFormat().
    connect(m_csv, &QRadioButton::toggled, this, &ExportDialog::FollowFormat);
    connect(browse, &QPushButton::clicked, this, &ExportDialog::Browse);
    m_keepColumns->setEnabled(listHasColumns);

    auto* layout = new QVBoxLayout(this);
    auto* choices = new QHBoxLayout;
    choices->addWidget(formatBox);
    choices->addWidget(rowsBox);
    layout->addLayout(choices);
    layout->addWidget(m_keepColumns);
    // The label names the box it takes the focus to, so that its "&" reads as Alt+F:
    // a label beside a layout has no buddy and shows the "&" as text.
    m_pathLabel = new QLabel(QStringLiteral("&File:"), this);
    m_pathLabel->setBuddy(m_path);
    auto* form = new QFormLayout;
    form->addRow(m_pathLabel, pathRow);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

ExportChoice ExportDialog::Choice() const {
    // A disabled box keeps its tick, so the enabled state is tested too: a tick set under CSV does
    // not count under JSON Lines, and counts again after switching back.
    return {m_path->text().trimmed(), m_jsonLines->isChecked(), m_shownRows->isChecked(),
            m_keepColumns->isEnabled() && m_keepColumns->isChecked()};
}

void ExportDialog::FollowFormat() {
    // A name that ends in the other format's extension gets this one's.
    QString path = m_path->text();
    const bool json = m_jsonLines->isChecked();
    // m_listHasColumns is kept apart from the box because the box's enabled state also changes
    // with the format.
    m_keepColumns->setEnabled(m_listHasColumns && !json);
    const QString from = json ? QStringLiteral(".csv") : QStringLiteral(".jsonl");
    const QString to = json ? QStringLiteral(".jsonl") : QStringLiteral(".csv");
    // Switching to JSON Lines turns "out.CSV" into "out.jsonl": four characters are cut and the
    // new ending added. A name such as "out.txt" stays as typed.
    if (path.endsWith(from, Qt::CaseInsensitive)) {
        path.chop(from.size());
        m_path->setText(path + to);
    }
}

void ExportDialog::Browse() {
    const QString filter = m_jsonLines->isChecked() ? QStringLiteral("JSON Lines (*.jsonl)")
                                                    : QStringLiteral("CSV (*.csv)");
    const QString chosen =
        QFileDialog::getSaveFileName(this, QStringLiteral("Export Results"), m_path->text(), filter,
                                     nullptr, QFileDialog::DontUseNativeDialog);
    // A cancelled file dialog returns an empty string, and the path already in the box then stays.
    if (!chosen.isEmpty()) {
        m_path->setText(chosen);
    }
}

} // namespace tarnwick
