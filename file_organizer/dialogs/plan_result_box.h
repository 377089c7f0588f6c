#pragma once

#include <QString>

#include <filesystem>
#include <optional>

class QWidget;
struct DesktopCalls;
struct PlanResultTexts;

// The box after a run, over `parent`: its title and counts, OK, and "Open session record",
// which opens the session's folder through `desktop`. The status line's text when that
// folder could not be opened.
std::optional<QString> show_plan_result(const PlanResultTexts& texts,
                                        const std::filesystem::path& session_folder,
                                        const DesktopCalls& desktop, QWidget* parent);
