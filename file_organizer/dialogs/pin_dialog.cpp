/*
 * Runs the two uses of the deletion PIN through one dialog: storing a new one, or checking the one
 * entered before a destructive action. The mode given at construction decides the wording, whether
 * a second field exists, and which way validate() goes. Since the approving button leads to
 * validate() and not straight to accept(), an accepted result means that the PIN store agreed; the
 * PIN itself is not handed to the caller.
 */
#include "dialogs/pin_dialog.h"

#include "errors.h"
#include "pin_store.h"
#include "platform/qt_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

QLabel* add_label(QVBoxLayout* layout, const QString& text, const QString& object_name,
                  QWidget* parent) {
    // The parent owns the label; it is returned so that a caller can go on adjusting it, as the
    // word wrap of the explanation below does.
    auto* label = new QLabel(text, parent);
    label->setObjectName(object_name);
    layout->addWidget(label);
    return label;
}

// The placeholder is gone once typing starts, so a screen reader gets a name of its own.
QLineEdit* add_pin_field(QVBoxLayout* layout, const QString& placeholder, const QString& name,
                         QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(name);
    layout->addWidget(field);
    return field;
}

// A PIN that cannot even be checked does not authorize anything.
bool matches_stored_pin(const QString& entered) {
    try {
        return file_organizer_engine::verify_delete_pin(to_utf8(entered));
    } catch (const std::exception&) {
        // Ending in a refusal also keeps the exception out of validate(), a slot that runs from
        // Qt's event loop.
        return false;
    }
}

} // namespace

PinDialog::PinDialog(Mode dialog_mode, QWidget* parent)
    : QDialog(parent)
    , mode(dialog_mode) {
    const bool create = mode == Mode::set;
    setWindowTitle(create ? u"Set deletion PIN"_s : u"Authorize action"_s);
    setModal(true);
    setFixedWidth(380);

    auto* layout = new QVBoxLayout(this);
    add_label(layout, create ? u"SET DELETION PIN"_s : u"AUTHORIZE DESTRUCTIVE ACTIONS"_s,
              u"eyebrow"_s, this);
    add_label(layout,
              create ? u"This PIN prevents accidental execution. It is a local safety latch, not "
                       u"encryption."_s
                     : u"Enter the local deletion PIN to proceed with recycle, archive or "
                       u"permanent delete operations."_s,
              u"muted"_s, this)
        ->setWordWrap(true);
    // The length is only told to the user here, as the field has no validator; a new PIN is judged
    // by set_delete_pin when it is stored.
    pin = add_pin_field(layout, u"4 to 12 digits"_s,
                        create ? u"New deletion PIN, 4 to 12 digits"_s : u"Deletion PIN"_s, this);
    if (create) {
        confirm = add_pin_field(layout, u"Confirm PIN"_s, u"Confirm the new deletion PIN"_s, this);
    }

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(u"Cancel"_s, this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto* approve = new QPushButton(create ? u"Set PIN"_s : u"Authorize"_s, this);
    approve->setObjectName(u"danger"_s);
    // Enter in either field approves rather than cancels.
    approve->setDefault(true);
    connect(approve, &QPushButton::clicked, this, &PinDialog::validate);
    buttons->addWidget(approve);
    layout->addLayout(buttons);
}

void PinDialog::validate() {
    const QString entered = pin->text();
    // This branch must return on each path: `confirm` is null when authorizing, and the code after
    // it reads that field.
    if (mode == Mode::authorize) {
        if (!matches_stored_pin(entered)) {
            QMessageBox::warning(this, u"Incorrect PIN"_s, u"Deletion was not authorized."_s);
            return;
        }
        accept();
        return;
    }
    // Compared before anything is stored, so a typing slip cannot replace the PIN. Two empty
    // fields do match and go on to set_delete_pin.
    if (entered != confirm->text()) {
        QMessageBox::warning(this, u"PIN mismatch"_s, u"The PIN entries do not match."_s);
        return;
    }
    try {
        file_organizer_engine::set_delete_pin(to_utf8(entered));
    } catch (const file_organizer_engine::InvalidInputError& error) {
        // A PIN the store rejects gets the store's own message, apart from the failures to save
        // handled below.
        QMessageBox::warning(this, u"Invalid PIN"_s, to_qstring(error.what()));
        return;
    } catch (const std::exception& error) {
        // Nothing proceeds without a stored PIN; the user may free the folder and retry.
        QMessageBox::warning(this, u"PIN not saved"_s,
                             u"The deletion PIN could not be saved:\n"_s +
                                 to_qstring(error.what()));
        return;
    }
    // Reached only when set_delete_pin returned without throwing.
    accept();
}
