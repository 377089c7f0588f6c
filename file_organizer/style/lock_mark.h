#pragma once

#include <QIcon>
#include <QString>

#include <filesystem>

// The mark of a file in a protected folder: a lock, in both trees and on the review card.
const QIcon& lock_icon();
// The mark's tooltip: "In the protected folder {folder}".
QString protected_tooltip(const std::filesystem::path& folder);
