#pragma once

#include "action.h"
#include "file_record.h"
#include "record_meta_types.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QAbstractItemView;
class QAction;
class QPushButton;
class QWidget;

// The five staging actions, Open and Show in folder, as keys and as a context menu, on the
// views that show records: trees whose rows carry their records under ROLE_RECORD, and the
// review card. It knows no view's meaning: each view says how it stages and which record is
// current, and Open and Show in folder are asked for by signals.
class RecordActionKeys : public QObject {
    Q_OBJECT

public:
    using Stage = std::function<void(file_organizer_engine::Action action)>;
    using Current = std::function<file_organizer_engine::RecordPtr()>;

    explicit RecordActionKeys(QObject* parent = nullptr);

    // Keys act while `view` has the focus; the menu opens on its file rows. Open and Show in
    // folder take the current row's record.
    void attach_view(QAbstractItemView* view, const Stage& stage);
    // Keys act while the focus is anywhere inside `card`; the menu opens on it while
    // `current` gives a record.
    void attach_card(QWidget* card, const Stage& stage, const Current& current);

    // The keys that stage `action`, the first one the menu shows.
    static QList<QKeySequence> keys_of(file_organizer_engine::Action action);

    // An entry of the menu and the keys that trigger it, as the help names them.
    struct Binding {
        QString title; // without its mnemonic's "&"
        QList<QKeySequence> keys;
    };
    // The five actions, Open and Show in folder, in the menu's order.
    static QList<Binding> bindings();

    // Puts the keys of `action` into the button's tooltip.
    static void describe_keys(QPushButton* button, file_organizer_engine::Action action);

    // The records of the selected rows of `view` that carry one.
    static file_organizer_engine::RecordList selected_records(const QAbstractItemView& view);

Q_SIGNALS:
    void open_requested(const file_organizer_engine::RecordPtr& record);
    void show_requested(const file_organizer_engine::RecordPtr& record);

private:
    // The actions of one view or card, parented to it, with `context` as their shortcut
    // context.
    QList<QAction*> make_actions(QWidget* owner, Qt::ShortcutContext context, const Stage& stage,
                                 const Current& current);
    static void popup_menu(QWidget* owner, const QList<QAction*>& actions, const QPoint& global);
};
