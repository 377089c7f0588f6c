#pragma once

#include "report_export.h"

#include <QString>

#include <filesystem>
#include <optional>

class QWidget;
class Session;

// The form a chosen file is written in: a name ending in .csv or .json (any case) says so;
// any other name takes the chosen filter's, and a name without an extension gets its
// extension too.
struct ExportTarget {
    std::filesystem::path path;
    file_organizer_engine::ReportFormat format = file_organizer_engine::ReportFormat::csv;
};
ExportTarget export_target(const QString& chosen, const QString& name_filter);

// "Export...": asks in a save dialog (filters CSV and JSON) where to write the session's
// groups and plan (export_rows), and writes them there. A failure is shown in a box and
// leaves no file behind. The status line's text once written; nothing when cancelled or
// failed.
std::optional<QString> export_session_report(const Session& session, QWidget* parent);
