#pragma once

#include <QImage>
#include <QSize>

#include <filesystem>
#include <limits>

// The area a picture is fitted into inside a label of `label_size`: 12 pixels less each
// way, at least 100 x 100.
QSize fitting_box(QSize label_size);

// How many times its stored size a picture may be shown: as large as its box allows, or
// a small one no larger than this much of its own size (more only blurs it).
inline constexpr double ENLARGE_TO_FIT = std::numeric_limits<double>::infinity();
inline constexpr double ENLARGE_SOME = 2.0;

// The image at `path`, with the orientation stored in the file applied, fitted into `box`
// and enlarged at most `most_enlarged` times, decoded directly at that size when the file
// tells its size (a drawing is drawn at it); a null image when it cannot be read. A dark
// drawing on a see-through ground (a symbolic icon) comes on a light card, since the
// window's dark boxes would hide it.
QImage read_fitted_image(const std::filesystem::path& path, QSize box,
                         double most_enlarged = ENLARGE_TO_FIT);
