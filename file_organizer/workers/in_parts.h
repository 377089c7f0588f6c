#pragma once

#include <cstddef>
#include <functional>

// Calls work(from, to) over [0, count) in consecutive parts, on up to 8 threads when there
// are many items (each part on its own thread; a thread the system refuses is done without),
// and returns when all are done. The first exception of a part is raised after.
void in_parts(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work);
