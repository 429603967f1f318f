#include "app/window/export_dialog.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace tarnwick {

ExportDialog::ExportDialog(int allRows, int shownRows, const QString& suggestedPath,
                           QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Export Results"));

    auto* formatBox = new QGroupBox(QStringLiteral("Format"), this);
    m_csv = new QRadioButton(QStringLiteral("&CSV (spreadsheets)"), formatBox);
    m_jsonLines = new QRadioButton(QStringLiteral("&JSON Lines (one object a row)"), formatBox);
    m_csv->setChecked(true);
    auto* formatLayout = new QVBoxLayout(formatBox);
    formatLayout->addWidget(m_csv);
    formatLayout->addWidget(m_jsonLines);

    auto* rowsBox = new QGroupBox(QStringLiteral("Rows"), this);
    m_allRows = new QRadioButton(QStringLiteral("&Whole list (%1 rows)").arg(allRows), rowsBox);
    m_shownRows =
        new QRadioButton(QStringLiteral("&Shown rows only (%1 rows)").arg(shownRows), rowsBox);
    m_allRows->setChecked(true);
    auto* rowsLayout = new QVBoxLayout(rowsBox);
    rowsLayout->addWidget(m_allRows);
    rowsLayout->addWidget(m_shownRows);

    m_path = new QLineEdit(suggestedPath, this);
    m_path->setAccessibleName(QStringLiteral("File"));
    auto* browse = new QPushButton(QStringLiteral("&Browse..."), this);
    browse->setAutoDefault(false);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(browse);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Export"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_path, &QLineEdit::textChanged, this, [this, buttons](const QString& text) {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.trimmed().isEmpty());
    });
    connect(m_csv, &QRadioButton::toggled, this, &ExportDialog::FollowFormat);
    connect(browse, &QPushButton::clicked, this, &ExportDialog::Browse);

    auto* layout = new QVBoxLayout(this);
    auto* choices = new QHBoxLayout;
    choices->addWidget(formatBox);
    choices->addWidget(rowsBox);
    layout->addLayout(choices);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&File:"), pathRow);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

ExportChoice ExportDialog::Choice() const {
    return {m_path->text().trimmed(), m_jsonLines->isChecked(), m_shownRows->isChecked()};
}

void ExportDialog::FollowFormat() {
    // A name that ends in the other format's extension gets this one's.
    QString path = m_path->text();
    const bool json = m_jsonLines->isChecked();
    const QString from = json ? QStringLiteral(".csv") : QStringLiteral(".jsonl");
    const QString to = json ? QStringLiteral(".jsonl") : QStringLiteral(".csv");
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
    if (!chosen.isEmpty()) {
        m_path->setText(chosen);
    }
}

} // namespace tarnwick
