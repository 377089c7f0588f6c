#pragma once

#include <QImage>
#include <QSize>

#include <filesystem>

// The area a picture is fitted into inside a label of `label_size`: 12 pixels less each
// way, at least 100 x 100.
QSize fitting_box(QSize label_size);

// The image at `path`, with the orientation stored in the file applied, decoded directly
// at the size that fits `box` (small pictures enlarged too) when the file tells its size;
// a null image when it cannot be read.
QImage read_fitted_image(const std::filesystem::path& path, QSize box);
