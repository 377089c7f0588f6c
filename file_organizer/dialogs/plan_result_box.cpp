/*
 * Runs the modal box that closes out a plan run, going round again after an export and leaving the
 * loop on any other answer. OK and a folder that opens both return an empty optional; text comes
 * back only when opening fails.
 */
#include "dialogs/plan_result_box.h"

#include "platform/desktop_calls.h"
#include "session/plan_texts.h"

#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

std::optional<QString> show_plan_result(const PlanResultTexts& texts,
                                        const std::filesystem::path& session_folder,
                                        const DesktopCalls& desktop,
                                        const std::function<void()>& export_report,
                                        QWidget* parent) {
    QMessageBox box(QMessageBox::Information, texts.title, texts.details, QMessageBox::Ok, parent);
    // Enter and Escape answer OK, as in a box of OK alone.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    const QPushButton* open = box.addButton(u"Open session record"_s, QMessageBox::ActionRole);
    const QPushButton* exported = box.addButton(u"Export..."_s, QMessageBox::ActionRole);
    // Every button closes the box; after an export it comes back for the others.
    for (box.exec(); box.clickedButton() == exported; box.exec()) {
        export_report();
    }
    // Enter and Escape land here too, since both answer OK above.
    if (box.clickedButton() != open) {
        return std::nullopt;
    }
    const std::optional<std::filesystem::path> target = desktop.shell_path(session_folder);
    // An empty target ends the test early, so open_folder is not reached without a path, and both
    // failures share the message below.
    if (target && open_folder(desktop, *target)) {
        return std::nullopt;
    }
    return u"The session record's folder could not be opened."_s;
}
