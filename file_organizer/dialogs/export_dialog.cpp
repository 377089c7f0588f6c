/*
 * Asks in a save dialog where to write the session's groups and plan, writes them as CSV or JSON,
 * and returns the text for the status line. The chosen name and filter go through export_target,
 * which settles path and format together, so the file's ending and its contents agree wherever the
 * ending is one it knows. Cancelling and a failed write both come back as nullopt.
 */
#include "dialogs/export_dialog.h"

#include "errors.h"
#include "platform/qt_text.h"
#include "session/export_rows.h"
#include "session/plan_texts.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

#include <cstdint>
#include <vector>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

const QString CSV_FILTER = u"CSV (*.csv)"_s;
const QString JSON_FILTER = u"JSON (*.json)"_s;

} // namespace

ExportTarget export_target(const QString& given, const QString& name_filter) {
    // The dialog answers with '/' on every system; the status line names the file as the
    // system writes it.
    const QString chosen = QDir::toNativeSeparators(given);
    const QString suffix = QFileInfo(chosen).suffix().toLower();
    if (suffix == u"csv"_s) {
        return {to_fs_path(chosen), engine::ReportFormat::csv};
    }
    if (suffix == u"json"_s) {
        return {to_fs_path(chosen), engine::ReportFormat::json};
    }
    // Any filter text other than JSON_FILTER, an empty one included, means CSV. With the JSON
    // filter, "plan" becomes "plan.json", while "plan.v2" and "plan." keep their names and are
    // written as JSON.
    const bool json = name_filter == JSON_FILTER;
    QString file = chosen;
    if (suffix.isEmpty() && !file.endsWith(u'.')) {
        file += json ? u".json"_s : u".csv"_s;
    }
    return {to_fs_path(file), json ? engine::ReportFormat::json : engine::ReportFormat::csv};
}

std::optional<QString> export_session_report(const Session& session, QWidget* parent) {
    QFileDialog dialog(parent, u"Export groups and plan"_s, QDir::homePath());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({CSV_FILTER, JSON_FILTER});
    dialog.setDefaultSuffix(u"csv"_s);
    // The suffix has to follow the filter: the dialog would otherwise complete "plan" to
    // "plan.csv" under the JSON filter, and export_target lets an ending win over the filter.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& f) {
        dialog.setDefaultSuffix(f == JSON_FILTER ? u"json"_s : u"csv"_s);
    });
    dialog.selectFile(u"duplicates-and-plan.csv"_s);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const ExportTarget target =
        export_target(dialog.selectedFiles().constFirst(), dialog.selectedNameFilter());
    const std::vector<engine::ReportRow> rows = export_rows(session);
    try {
        // Only IoError is turned into a box here; any other exception passes on to the caller.
        engine::write_report(target.path, rows, target.format);
    } catch (const engine::IoError& error) {
        QMessageBox::warning(
            parent, u"Export failed"_s,
            u"The groups and the plan could not be written:\n%1"_s.arg(to_qstring(error.what())));
        return std::nullopt;
    }
    // Both values go into one arg call, so a path that itself contains "%1" is not substituted
    // again.
    return u"Exported %1 to %2"_s.arg(
        counted(static_cast<std::int64_t>(rows.size()), u"file"_s, u"files"_s),
        from_fs_path(target.path));
}
