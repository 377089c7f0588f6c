#pragma once

#include <QDialog>

class QLineEdit;

// Sets the deletion PIN (create) or asks for it before a destructive action. It is accepted
// only once the PIN was stored, or the one entered matched the stored PIN.
class PinDialog : public QDialog {
    Q_OBJECT

public:
    explicit PinDialog(bool create, QWidget* parent = nullptr);

    // Set mode when true, authorize mode when false.
    bool create;
    QLineEdit* pin = nullptr;
    // Set mode only; nullptr when authorizing, as there is nothing to repeat.
    QLineEdit* confirm = nullptr;

public Q_SLOTS:
    // The approving button. On any refusal it explains in a warning box and stays open with
    // the entries kept, so the user can correct them or cancel; it never raises.
    void validate();
};
