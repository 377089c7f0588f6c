/*
 * Shows a plan's staged files as a flat, read-only table without moving the files themselves. The
 * constructor copies the entries that are not kept into m_files, and from then on a file is known
 * by its place there. sort() permutes those numbers in m_order, set_filter() sets a flag per
 * number in m_passes, and both have select_shown() build m_shown, through which data() turns a row
 * into a file. So a sort keeps the filter and a filter keeps the sort.
 */
#include "models/plan_files_model.h"

#include "models/case_fold.h"
#include "models/path_filter.h"
#include "platform/qt_text.h"
#include "style/action_colors.h"

#include <QBrush>

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

// As the duplicates tab names a group: the first 12 hex digits of its digest.
constexpr std::size_t GROUP_DIGITS = 12;

} // namespace

PlanFilesModel::PlanFilesModel(const engine::PlanSnapshot& plan, QObject* parent)
    : QAbstractTableModel(parent) {
    for (const engine::StagedEntry& entry : plan) {
        if (entry.action != engine::Action::keep) {
            m_files.push_back({entry.record, entry.action, entry.group_digest});
        }
    }
    // Numbers count staged files, not snapshot entries: five entries of which two are kept give 0,
    // 1 and 2. All pass at first, so the table is full before a sort or filter is asked for.
    m_order.resize(m_files.size());
    std::iota(m_order.begin(), m_order.end(), 0U);
    m_passes.assign(m_files.size(), true);
    m_shown = m_order;
}

int PlanFilesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

int PlanFilesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant PlanFilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_shown.size())) {
        return {};
    }
    // With m_shown at {4, 1}, row 0 shows m_files[4].
    const File& file = m_files[m_shown[static_cast<std::size_t>(index.row())]];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case PATH_COLUMN:
            return to_qstring(file.record->path());
        case ACTION_COLUMN:
            return to_qstring(engine::action_label(file.action));
        case GROUP_COLUMN:
            return to_qstring(file.group.substr(0, GROUP_DIGITS));
        default:
            return {};
        }
    case Qt::ToolTipRole:
        if (index.column() == GROUP_COLUMN && !file.group.empty()) {
            return to_qstring(file.group);
        }
        return {};
    case Qt::ForegroundRole:
        if (index.column() == ACTION_COLUMN) {
            return QBrush(action_color(file.action));
        }
        return {};
    default:
        return {};
    }
}

QVariant PlanFilesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    // A column sorted for the first time goes up, whichever way the last one went.
    if (role == Qt::InitialSortOrderRole) {
        return static_cast<int>(Qt::AscendingOrder);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case PATH_COLUMN:
        return u"Path"_s;
    case ACTION_COLUMN:
        return u"Action"_s;
    case GROUP_COLUMN:
        return u"Duplicate group"_s;
    default:
        return {};
    }
}

Qt::ItemFlags PlanFilesModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

const std::vector<QString>& PlanFilesModel::path_keys() {
    // Made once and kept, since m_files does not change after the constructor. The keys go by file
    // number, so no sort puts them out of step.
    if (m_path_keys.empty() && !m_files.empty()) {
        m_path_keys.reserve(m_files.size());
        for (const File& file : m_files) {
            m_path_keys.push_back(case_fold(to_qstring(file.record->path())));
        }
    }
    return m_path_keys;
}

void PlanFilesModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= COLUMN_COUNT) {
        return;
    }
    // Keys first, then one stable sort of the file numbers: ties stay in snapshot order,
    // whichever the direction.
    std::iota(m_order.begin(), m_order.end(), 0U);
    // Descending swaps the operands instead of negating the result: equal keys must compare false
    // both ways, or stable_sort has no valid order. Keys b, a, b give files 1, 0, 2 going up and
    // 0, 2, 1 going down.
    const auto by = [this, order](const auto& key) {
        std::stable_sort(m_order.begin(), m_order.end(),
                         [&key, order](std::uint32_t a, std::uint32_t b) {
                             return order == Qt::AscendingOrder ? key(a) < key(b) : key(b) < key(a);
                         });
    };
    if (column == PATH_COLUMN) {
        const std::vector<QString>& keys = path_keys();
        by([&keys](std::uint32_t file) -> const QString& { return keys[file]; });
    } else if (column == ACTION_COLUMN) {
        by([this](std::uint32_t file) { return static_cast<int>(m_files[file].action); });
    } else {
        by([this](std::uint32_t file) -> const std::string& { return m_files[file].group; });
    }
    // m_order has already changed, but rows are read through m_shown, so the view meets the new
    // order only inside the reset.
    beginResetModel();
    select_shown();
    endResetModel();
}

void PlanFilesModel::set_filter(const QString& text) {
    PathFilter filter(text);
    // In snapshot order, where a folder's files follow each other: the filter decodes and
    // folds each folder once.
    for (std::size_t file = 0; file < m_files.size(); ++file) {
        m_passes[file] = filter.matches(*m_files[file].record);
    }
    beginResetModel();
    select_shown();
    endResetModel();
}

// Callers wrap this in a reset. An m_order of {2, 0, 1} with file 0 filtered out gives {2, 1}.
void PlanFilesModel::select_shown() {
    m_shown.clear();
    for (const std::uint32_t file : m_order) {
        if (m_passes[file]) {
            m_shown.push_back(file);
        }
    }
}
