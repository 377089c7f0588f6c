#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

class QWidget;
struct DesktopCalls;
struct PlanResultTexts;

// The box after a run, over `parent`: its title and counts, OK, "Open session record",
// which opens the session's folder through `desktop`, and "Export...", which calls
// `export_report` and shows the box again. The status line's text when that folder could
// not be opened.
std::optional<QString> show_plan_result(const PlanResultTexts& texts,
                                        const std::filesystem::path& session_folder,
                                        const DesktopCalls& desktop,
                                        const std::function<void()>& export_report,
                                        QWidget* parent);
