/*
 * Offers the choices that make up a keeper rule and turns the widgets' state into the engine's
 * KeeperRule. The constructor builds the form, and update_buttons holds back the approving button
 * while the folder option lacks a folder. Nothing is staged here: once the dialog is accepted, the
 * caller reads scope() and rule(), which look at the live widgets, so both must be called before
 * the dialog is destroyed. The caller then adds the protected folders and, when the rule has run,
 * keeper_rule_status words its outcome.
 */
#include "dialogs/keeper_rule_dialog.h"

#include "formatting.h"
#include "platform/qt_text.h"
#include "session/plan_texts.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

// A box of two exclusive choices, the first one checked.
QGroupBox* choice_box(const QString& title, QRadioButton* first, QRadioButton* second,
                      QWidget* parent) {
    // The buttons arrive with the dialog as parent; adding them to this layout moves them into the
    // box, which owns them from then on. The button group makes exactly these two exclude each
    // other, so the three pairs of the dialog stay independent.
    auto* box = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(first);
    layout->addWidget(second);
    auto* group = new QButtonGroup(box);
    group->addButton(first);
    group->addButton(second);
    // The order of the arguments therefore decides the default: All groups, Keep and Recycle start
    // out checked, and permanent deletion has to be picked on purpose.
    first->setChecked(true);
    return box;
}

} // namespace

// Both flags are read only here, to enable or disable a radio button. They are not followed
// afterwards, so they must be right when the dialog is made.
KeeperRuleDialog::KeeperRuleDialog(bool destination_set, bool groups_selected, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(u"Choose keepers by rule"_s);
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    auto* rule_box = new QGroupBox(u"Keeper of each group"_s, this);
    auto* rule_layout = new QVBoxLayout(rule_box);
    auto* order_row = new QHBoxLayout();
    auto* order_label = new QLabel(u"Keep the copy with the"_s, rule_box);
    order_row->addWidget(order_label);
    m_order_combo = new QComboBox(rule_box);
    // In the order of KeeperOrder.
    m_order_combo->addItems({u"newest modification"_s, u"oldest modification"_s, u"shortest path"_s,
                             u"longest path"_s});
    // The label names the combo box for assistive technology, its list a name of its own.
    order_label->setBuddy(m_order_combo);
    m_order_combo->view()->setAccessibleName(u"Which copy is kept"_s);
    order_row->addWidget(m_order_combo, 1);
    rule_layout->addLayout(order_row);
    m_folder_check = new QCheckBox(u"Copies inside this folder first:"_s, rule_box);
    rule_layout->addWidget(m_folder_check);
    auto* folder_row = new QHBoxLayout();
    m_folder_edit = new QLineEdit(rule_box);
    m_folder_edit->setPlaceholderText(u"The folder whose copies are kept first"_s);
    // Without a name of its own, assistive technology would name it by its box.
    m_folder_edit->setAccessibleName(u"Folder whose copies are kept first"_s);
    folder_row->addWidget(m_folder_edit, 1);
    m_folder_button = new QPushButton(u"Browse..."_s, rule_box);
    folder_row->addWidget(m_folder_button);
    rule_layout->addLayout(folder_row);
    m_protected_check = new QCheckBox(u"Copies in protected folders first"_s, rule_box);
    m_protected_check->setChecked(true);
    rule_layout->addWidget(m_protected_check);
    auto* ties = new QLabel(u"Copies the rule cannot tell apart go by path order. Only a plain "
                            "file is a keeper; a link or hard link to it is kept as well."_s,
                            rule_box);
    ties->setObjectName(u"muted"_s);
    ties->setWordWrap(true);
    rule_layout->addWidget(ties);
    layout->addWidget(rule_box);

    m_all_groups = new QRadioButton(u"All groups"_s, this);
    m_selected_groups = new QRadioButton(u"The selected groups"_s, this);
    // All groups is checked by default, so with this button disabled the user cannot get scope()
    // to answer anything but all_groups.
    m_selected_groups->setEnabled(groups_selected);
    layout->addWidget(choice_box(u"Groups"_s, m_all_groups, m_selected_groups, this));

    m_keep = new QRadioButton(u"Keep"_s, this);
    // The label gives the reason when the choice is disabled. Keep then stays checked, and rule()
    // returns it as the keeper's action.
    m_archive = new QRadioButton(destination_set ? u"Archive (collect, verify, then recycle)"_s
                                                 : u"Archive (needs a destination)"_s,
                                 this);
    m_archive->setEnabled(destination_set);
    layout->addWidget(choice_box(u"The keeper"_s, m_keep, m_archive, this));

    m_recycle = new QRadioButton(u"Recycle"_s, this);
    m_delete = new QRadioButton(u"Delete permanently"_s, this);
    layout->addWidget(choice_box(u"The other copies"_s, m_recycle, m_delete, this));

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(u"Cancel"_s, this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_apply = new QPushButton(u"Stage"_s, this);
    m_apply->setObjectName(u"primary"_s);
    connect(m_apply, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_apply);
    layout->addLayout(buttons);
    // Staging thousands of removals is not what Enter should do by chance.
    cancel->setDefault(true);

    // The approving button depends on both the check box and the text, so either change has to run
    // the same update. The Browse button needs no call of its own: setText changes the field,
    // whose textChanged signal does it.
    connect(m_folder_check, &QCheckBox::toggled, this, [this] { update_buttons(); });
    connect(m_folder_edit, &QLineEdit::textChanged, this, [this] { update_buttons(); });
    connect(m_folder_button, &QPushButton::clicked, this, [this] {
        const QString folder =
            QFileDialog::getExistingDirectory(this, u"Choose the folder kept first"_s);
        // A cancelled folder dialog answers with an empty string; what was typed before then
        // stays.
        if (!folder.isEmpty()) {
            m_folder_edit->setText(QDir::toNativeSeparators(folder));
        }
    });
    // No signal has fired yet, so this first call is what disables the folder field and its button
    // while the check box is still clear.
    update_buttons();
}

void KeeperRuleDialog::update_buttons() {
    const bool by_folder = m_folder_check->isChecked();
    m_folder_edit->setEnabled(by_folder);
    m_folder_button->setEnabled(by_folder);
    // Blanks do not count as a folder: with the box checked, "  " trims to nothing and blocks
    // staging. With the box clear, text left in the field neither blocks staging nor reaches
    // rule().
    m_apply->setEnabled(!by_folder || !m_folder_edit->text().trimmed().isEmpty());
}

engine::KeeperRule KeeperRuleDialog::rule() const {
    engine::KeeperRule rule;
    // The list position is the enum value: "shortest path" is index 2 and becomes the KeeperOrder
    // of value 2. Items and enum must be reordered together, or another rule is applied without
    // any error.
    rule.order = static_cast<engine::KeeperOrder>(m_order_combo->currentIndex());
    if (m_folder_check->isChecked()) {
        // Records carry resolved paths, so the folder is resolved the same way.
        const std::filesystem::path typed = to_fs_path(m_folder_edit->text().trimmed());
        // weakly_canonical accepts a path whose last parts do not exist, and with an error code it
        // reports failure instead of throwing. On failure the folder is still made absolute, but
        // its links stay unresolved.
        std::error_code error;
        std::filesystem::path folder = std::filesystem::weakly_canonical(typed, error);
        rule.preferred_folder = error ? std::filesystem::absolute(typed, error) : folder;
    }
    rule.protected_first = m_protected_check->isChecked();
    rule.keeper_action = m_archive->isChecked() ? engine::Action::archive : engine::Action::keep;
    rule.other_action = m_delete->isChecked() ? engine::Action::delete_ : engine::Action::recycle;
    return rule;
}

KeeperRuleDialog::Scope KeeperRuleDialog::scope() const {
    return m_selected_groups->isChecked() ? Scope::selected_groups : Scope::all_groups;
}

// Builds the text from what was staged, so `rule` must be the one that produced `stagings`: its
// other_action is how the copies that go are told from those that stay.
QString keeper_rule_status(const engine::RuleStagings& stagings, const engine::KeeperRule& rule) {
    const auto count = [](std::size_t n, const QString& one, const QString& many) {
        return counted(static_cast<std::int64_t>(n), one, many);
    };
    // Stagings with another action, such as the keepers', are left out. With 2 keepers staged Keep
    // and 3 copies staged Recycle, the text speaks of 3 copies.
    const auto going =
        std::count_if(stagings.staging.begin(), stagings.staging.end(),
                      [&](const auto& staged) { return staged.second == rule.other_action; });
    QString text = u"Keepers chosen by rule in %1: %2 staged as %3."_s.arg(
        count(stagings.groups_kept, u"group"_s, u"groups"_s),
        count(static_cast<std::size_t>(going), u"copy"_s, u"copies"_s),
        to_qstring(engine::action_label(rule.other_action)));
    // No sentence is added when every group had a keeper. One group gets its own wording, as noun
    // and verb both change in the plural.
    if (stagings.groups_without_keeper == 1) {
        text += u" 1 group without a plain file outside the trash folders was left as it is."_s;
    } else if (stagings.groups_without_keeper > 1) {
        text +=
            u" %1 groups without a plain file outside the trash folders were left as they are."_s
                .arg(to_qstring(engine::format_count(
                    static_cast<std::int64_t>(stagings.groups_without_keeper))));
    }
    return text;
}
