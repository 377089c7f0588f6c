/*
 * Gives views that show records one set of actions, reachable by key and by context menu. One
 * table of staging entries feeds the actions, the menu, the button tooltips and the list for the
 * help, so their titles and keys agree. Attaching a view or card builds its actions once; each
 * later menu request puts the same actions into a new menu. What to stage and which record is
 * current are asked through the caller's functions at the moment an action triggers.
 */
#include "views/record_action_keys.h"

#include "models/item_roles.h"
#include "slot_guard.h"

#include <QAbstractItemView>
#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include <iterator>
#include <unordered_set>
#include <utility>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

struct StagingEntry {
    engine::Action action;
    QString title; // the menu's text, "&" before its mnemonic
};

// The order here is the order in the menu and in bindings(). popup_menu also counts these entries
// to place its separator, so make_actions must append one action per entry before Open and Show in
// folder.
const StagingEntry STAGING[] = {
    {engine::Action::keep, u"&Keep"_s},
    {engine::Action::collect, u"&Collect"_s},
    {engine::Action::archive, u"&Archive"_s},
    {engine::Action::recycle, u"Stage &recycle"_s},
    {engine::Action::delete_, u"&Delete permanently"_s},
};

const QString OPEN_TITLE = u"&Open"_s;
const QString SHOW_TITLE = u"Show in &folder"_s;

QList<QKeySequence> open_keys() {
    return {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)};
}

// Reads the record from column 0 whichever cell is given. A row without a record gives an empty
// pointer, which callers use to tell file rows from the others.
engine::RecordPtr record_at(const QModelIndex& index) {
    return index.isValid() ? index.siblingAtColumn(0).data(ROLE_RECORD).value<engine::RecordPtr>()
                           : nullptr;
}

} // namespace

RecordActionKeys::RecordActionKeys(QObject* parent)
    : QObject(parent) {}

QList<QKeySequence> RecordActionKeys::keys_of(engine::Action action) {
    switch (action) {
    case engine::Action::keep:
        return {QKeySequence(Qt::Key_K)};
    case engine::Action::collect:
        return {QKeySequence(Qt::Key_C)};
    case engine::Action::archive:
        return {QKeySequence(Qt::Key_A)};
    case engine::Action::recycle:
        return {QKeySequence(Qt::Key_R), QKeySequence(Qt::Key_Delete)};
    case engine::Action::delete_:
        return {QKeySequence(Qt::SHIFT | Qt::Key_Delete)};
    }
    // An action without keys gets an empty list.
    return {};
}

void RecordActionKeys::describe_keys(QPushButton* button, engine::Action action) {
    QStringList keys;
    for (const QKeySequence& key : keys_of(action)) {
        keys.append(key.toString(QKeySequence::NativeText));
    }
    // For keep this makes "Keep (K)". An action that is not in the table leaves the button's
    // tooltip as it was.
    for (const StagingEntry& entry : STAGING) {
        if (entry.action == action) {
            button->setToolTip(
                u"%1 (%2)"_s.arg(QString(entry.title).remove(u'&'), keys.join(u", "_s)));
        }
    }
}

engine::RecordList RecordActionKeys::selected_records(const QAbstractItemView& view) {
    engine::RecordList records;
    if (view.selectionModel() == nullptr) {
        return records;
    }
    // The selection lists an index per cell, so a row selected across several columns comes up
    // several times. The set lets each record in once, at its first appearance; its bare pointers
    // stay valid because `records` holds the owners.
    std::unordered_set<const engine::FileRecord*> taken;
    for (const QModelIndex& index : view.selectionModel()->selectedIndexes()) {
        if (engine::RecordPtr record = record_at(index);
            record && taken.insert(record.get()).second) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

QList<QAction*> RecordActionKeys::make_actions(QWidget* owner, Qt::ShortcutContext context,
                                               const Stage& stage, const Current& current) {
    QList<QAction*> actions;
    for (const StagingEntry& entry : STAGING) {
        auto* action = new QAction(entry.title, owner);
        action->setShortcuts(keys_of(entry.action));
        // Copies the function and the action's value, since the references passed in may be gone
        // when the key is pressed. The owner can be held as a plain pointer: it is the parent of
        // the action and outlives its signal.
        connect(action, &QAction::triggered, this, [owner, stage, staged = entry.action] {
            run_guarded(owner->window(), [&] { stage(staged); });
        });
        actions.append(action);
    }
    auto* open = new QAction(OPEN_TITLE, owner);
    open->setShortcuts(open_keys());
    // Asks for the record on triggering, not now, so the key follows the current row. Without a
    // record nothing is emitted.
    connect(open, &QAction::triggered, this, [this, current] {
        if (engine::RecordPtr record = current()) {
            Q_EMIT open_requested(record);
        }
    });
    actions.append(open);
    auto* show = new QAction(SHOW_TITLE, owner);
    connect(show, &QAction::triggered, this, [this, current] {
        if (engine::RecordPtr record = current()) {
            Q_EMIT show_requested(record);
        }
    });
    actions.append(show);
    for (QAction* action : actions) {
        // Single letters: only where the records are, never while typing in a field.
        action->setShortcutContext(context);
    }
    owner->addActions(actions);
    return actions;
}

void RecordActionKeys::popup_menu(QWidget* owner, const QList<QAction*>& actions,
                                  const QPoint& global) {
    // popup() returns while the menu is still open, so the menu lives on the heap and deletes
    // itself on closing. The actions belong to `owner` and survive it for the next request.
    auto* menu = new QMenu(owner);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A popup has no title for assistive technology to announce.
    menu->setAccessibleName(u"File actions"_s);
    // With five staging entries, actions 0 to 4 go above the separator and 5 and 6, Open and Show
    // in folder, below it.
    const qsizetype staging = std::size(STAGING);
    menu->addActions(actions.mid(0, staging));
    menu->addSeparator();
    menu->addActions(actions.mid(staging));
    menu->popup(global);
}

void RecordActionKeys::attach_view(QAbstractItemView* view, const Stage& stage) {
    const Current current = [view] { return record_at(view->currentIndex()); };
    const QList<QAction*> actions = make_actions(view, Qt::WidgetShortcut, stage, current);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [view, actions](const QPoint& pos) {
        run_guarded(view->window(), [&] {
            const QModelIndex index = view->indexAt(pos);
            // Folder and group rows have no menu, nor rows whose files a plan took away.
            if (!record_at(index) || !index.flags().testFlag(Qt::ItemIsSelectable)) {
                return;
            }
            // A row outside the selection becomes the selection, as a click makes it; within
            // it, the selection stays and the row becomes current.
            QItemSelectionModel* selection = view->selectionModel();
            selection->setCurrentIndex(index, selection->isSelected(index)
                                                  ? QItemSelectionModel::NoUpdate
                                                  : QItemSelectionModel::ClearAndSelect |
                                                        QItemSelectionModel::Rows);
            // The row under the pointer is current by now, so Open and Show in folder act on it.
            // An item view reports the position in its viewport's coordinates, hence the mapping
            // from there and not from the view.
            popup_menu(view, actions, view->viewport()->mapToGlobal(pos));
        });
    });
}

void RecordActionKeys::attach_card(QWidget* card, const Stage& stage, const Current& current) {
    const QList<QAction*> actions =
        make_actions(card, Qt::WidgetWithChildrenShortcut, stage, current);
    card->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(card, &QWidget::customContextMenuRequested, this,
            [card, actions, current](const QPoint& pos) {
                run_guarded(card->window(), [&] {
                    // No menu opens on a card without a record. The actions ask again when
                    // triggered, as the record may have changed while the menu was open.
                    if (current()) {
                        popup_menu(card, actions, card->mapToGlobal(pos));
                    }
                });
            });
}

QList<RecordActionKeys::Binding> RecordActionKeys::bindings() {
    QList<Binding> bindings;
    for (const StagingEntry& entry : STAGING) {
        bindings.append({QString(entry.title).remove(u'&'), keys_of(entry.action)});
    }
    bindings.append({QString(OPEN_TITLE).remove(u'&'), open_keys()});
    // The empty key list matches make_actions, which gives Show in folder no shortcut; a key added
    // there has to be added here too.
    bindings.append({QString(SHOW_TITLE).remove(u'&'), {}});
    return bindings;
}
