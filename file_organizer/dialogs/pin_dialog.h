#pragma once

#include <QDialog>

class QLineEdit;

// Sets the deletion PIN or asks for it before a destructive action. It is accepted
// only once the PIN was stored, or the one entered matched the stored PIN.
class PinDialog : public QDialog {
    Q_OBJECT

public:
    // Setting a new PIN, or asking for the stored one before a destructive action.
    enum class Mode { set, authorize };
    Q_ENUM(Mode)

    explicit PinDialog(Mode mode, QWidget* parent = nullptr);

    const Mode mode;
    QLineEdit* pin = nullptr;
    // Setting only; nullptr when authorizing, as there is nothing to repeat.
    QLineEdit* confirm = nullptr;

public Q_SLOTS:
    // The approving button. On any refusal it explains in a warning box and stays open with
    // the entries kept, so the user can correct them or cancel; it never raises.
    void validate();
};
