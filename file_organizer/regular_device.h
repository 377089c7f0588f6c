#pragma once

#include <QFile>

#include <filesystem>
#include <memory>

// The regular file at `path` (links followed), opened for reading without blocking: a FIFO
// or a device put in the file's place is refused rather than waited on. None when the path
// names anything else or cannot be opened. Linux names that are not valid UTF-8 are opened
// from their exact bytes.
std::unique_ptr<QFile> open_regular_device(const std::filesystem::path& path);
