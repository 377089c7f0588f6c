/*
 * Lists the files of a staged plan in a sortable table with a path filter, for reading only. The
 * filter text goes to the model, which decides the rows shown, and the count below the table is
 * then read back from the model. Column widths and sort order are restored while the dialog is
 * built and flushed when it finishes.
 */
#include "dialogs/plan_files_dialog.h"

#include "formatting.h"
#include "models/plan_files_model.h"
#include "platform/qt_text.h"
#include "settings/remembered_values.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

PlanFilesDialog::PlanFilesDialog(const engine::PlanSnapshot& plan, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(u"Staged files"_s);
    setModal(true);
    resize(900, 560);

    auto* layout = new QVBoxLayout(this);
    m_filter = new QLineEdit(this);
    m_filter->setPlaceholderText(u"Filter by path"_s);
    m_filter->setAccessibleName(u"Filter staged files"_s);
    layout->addWidget(m_filter);

    m_model = new PlanFilesModel(plan, this);
    m_table = new QTableView(this);
    m_table->setAccessibleName(u"Staged files"_s);
    m_table->setModel(m_model);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    // Sizes that never ask every row for its text.
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One height for all rows, taken from the dialog's font: a font 16 pixels high gives rows of
    // 24.
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    QHeaderView* header = m_table->horizontalHeader();
    // The path takes whatever width the other columns leave; the two sizes below are starting
    // values that a remembered width may replace.
    header->setSectionResizeMode(PlanFilesModel::PATH_COLUMN, QHeaderView::Stretch);
    header->resizeSection(PlanFilesModel::ACTION_COLUMN, 110);
    header->resizeSection(PlanFilesModel::GROUP_COLUMN, 150);
    // The order used when none is remembered, so it has to be set before restore().
    header->setSortIndicator(PlanFilesModel::PATH_COLUMN, Qt::AscendingOrder);
    // The widths and the sort of the last list shown; before sorting is on, so that the
    // rows are sorted once.
    auto* memory = new RememberedValues(this);
    memory->remember_widths(u"plan_files"_s, header);
    memory->remember_sort(
        u"plan_files"_s, header,
        [](int column) { return column >= 0 && column < PlanFilesModel::COLUMN_COUNT; },
        [header](int column, Qt::SortOrder order) { header->setSortIndicator(column, order); });
    memory->restore();
    // finished is emitted on accept and reject alike, so Escape saves the layout just as Close
    // does.
    connect(this, &QDialog::finished, memory, &RememberedValues::flush);
    // Switching this on sorts at once by the header's current indicator, which by now holds the
    // default or the remembered order.
    m_table->setSortingEnabled(true);
    layout->addWidget(m_table, 1);

    auto* buttons = new QHBoxLayout();
    m_count = new QLabel(this);
    m_count->setObjectName(u"muted"_s);
    buttons->addWidget(m_count, 1);
    auto* close = new QPushButton(u"Close"_s, this);
    // Enter in the filter field closes nothing.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The filter goes first, because show_count reads the row count it leaves behind.
        m_model->set_filter(text);
        show_count();
    });
    show_count();
}

void PlanFilesDialog::show_count() {
    const auto count = [](int n) { return to_qstring(engine::format_count(n)); };
    const int staged = m_model->staged_count();
    const int shown = m_model->rowCount();
    // With 120 files staged and 3 matching, this reads "3 of 120 staged files". A filter that
    // matches every file gives the short form, as does an empty plan.
    m_count->setText(shown == staged ? u"%1 staged files"_s.arg(count(staged))
                                     : u"%1 of %2 staged files"_s.arg(count(shown), count(staged)));
}
