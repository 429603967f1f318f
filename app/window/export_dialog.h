// "Export Results...": what to write (every row or the rows shown now), in which
// format, and where. UI only; the writing is done by the app on a worker thread.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace tarnwick {

struct ExportChoice {
    QString path;
    bool jsonLines = false;   // JSON Lines, otherwise CSV
    bool shownOnly = false;   // only the rows the filter shows, otherwise the whole list
    bool keepColumns = false; // CSV of a CSV list: its own columns, then the verdict's
};

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    // `suggestedPath` is shown at first (its extension follows the format chosen).
    // `listHasColumns`: the list is a CSV list, whose columns a CSV export can keep.
    ExportDialog(int allRows, int shownRows, const QString& suggestedPath, bool listHasColumns,
                 QWidget* parent = nullptr);

    ExportChoice Choice() const;

    QRadioButton* CsvChoice() const { return m_csv; }
    QRadioButton* JsonLinesChoice() const { return m_jsonLines; }
    QRadioButton* AllRowsChoice() const { return m_allRows; }
    QRadioButton* ShownRowsChoice() const { return m_shownRows; }
    QLineEdit* PathBox() const { return m_path; }
    QCheckBox* KeepColumnsChoice() const { return m_keepColumns; }
    QLabel* PathLabel() const { return m_pathLabel; }

private:
    void FollowFormat();
    void Browse();

    QRadioButton* m_csv = nullptr;
    QRadioButton* m_jsonLines = nullptr;
    QRadioButton* m_allRows = nullptr;
    QRadioButton* m_shownRows = nullptr;
    QLineEdit* m_path = nullptr;
    QLabel* m_pathLabel = nullptr;
    QCheckBox* m_keepColumns = nullptr;
    bool m_listHasColumns = false;
};

} // namespace tarnwick
