#include "dialogs/close_questions.h"

#include "session/plan_texts.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

using namespace Qt::StringLiterals;

bool discard_plan_confirmed(QWidget* parent, std::int64_t staged) {
    if (staged == 0) {
        return true;
    }
    return QMessageBox::question(parent, u"Staged plan"_s, discard_plan_question(staged),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

bool stop_to_close_confirmed(QWidget* parent, bool plan_running) {
    QString text = u"An operation is running. Stop it and close the window?"_s;
    if (plan_running) {
        text += u"\n\nA plan stops after the file it is collecting; removals under way "
                u"finish first."_s;
    }
    QMessageBox box(QMessageBox::Warning, u"Operation running"_s, text, QMessageBox::NoButton,
                    parent);
    QPushButton* stop = box.addButton(u"Stop and close"_s, QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(u"Keep running"_s, QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == stop;
}
