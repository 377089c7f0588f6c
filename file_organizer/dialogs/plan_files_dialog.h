#pragma once

#include "plan_execution.h"

#include <QDialog>

class PlanFilesModel;
class QLabel;
class QLineEdit;
class QTableView;

// "Staged files": the files behind the plan review's counts, read-only, sorted by a click on
// a column's header and filtered by path as the folder tree is.
class PlanFilesDialog : public QDialog {
    Q_OBJECT

public:
    PlanFilesDialog(const file_organizer_engine::PlanSnapshot& plan, QWidget* parent = nullptr);

    // The widgets, for tests that look at them or type into them.
    QLineEdit* filter_edit() const { return m_filter; }
    QTableView* table() const { return m_table; }
    QLabel* count_label() const { return m_count; }
    PlanFilesModel* model() const { return m_model; }

private:
    void show_count();

    PlanFilesModel* m_model = nullptr;
    QLineEdit* m_filter = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_count = nullptr;
};
