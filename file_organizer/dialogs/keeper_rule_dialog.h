#pragma once

#include "keeper_rules.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// Chooses a keeper in many duplicate groups at once: by which rule, in which groups, and what
// the keeper and the other copies get. Archiving needs a destination, and "the selected
// groups" needs a selection, so each is offered only when there is one.
class KeeperRuleDialog : public QDialog {
    Q_OBJECT

public:
    enum class Scope { all_groups, selected_groups };

    KeeperRuleDialog(bool destination_set, bool groups_selected, QWidget* parent = nullptr);

    // The rule as chosen; the preferred folder made absolute, its links resolved. The
    // protected folders are the caller's to add.
    file_organizer_engine::KeeperRule rule() const;
    Scope scope() const;

    // The widgets, for tests that set them.
    QComboBox* order_combo() const { return m_order_combo; }
    QCheckBox* folder_check() const { return m_folder_check; }
    QCheckBox* protected_check() const { return m_protected_check; }
    QLineEdit* folder_edit() const { return m_folder_edit; }
    QRadioButton* selected_groups_radio() const { return m_selected_groups; }
    QRadioButton* archive_radio() const { return m_archive; }
    QRadioButton* delete_radio() const { return m_delete; }
    QPushButton* apply_button() const { return m_apply; }

private:
    void update_buttons();

    QComboBox* m_order_combo = nullptr;
    QCheckBox* m_folder_check = nullptr;
    QCheckBox* m_protected_check = nullptr;
    QLineEdit* m_folder_edit = nullptr;
    QPushButton* m_folder_button = nullptr;
    QRadioButton* m_all_groups = nullptr;
    QRadioButton* m_selected_groups = nullptr;
    QRadioButton* m_keep = nullptr;
    QRadioButton* m_archive = nullptr;
    QRadioButton* m_recycle = nullptr;
    QRadioButton* m_delete = nullptr;
    QPushButton* m_apply = nullptr;
};

// The status line after a rule staged: in how many groups, how many copies go, and how many
// groups had no plain file outside the trash folders to keep.
QString keeper_rule_status(const file_organizer_engine::RuleStagings& stagings,
                           const file_organizer_engine::KeeperRule& rule);
