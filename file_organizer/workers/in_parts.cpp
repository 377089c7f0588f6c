#include "workers/in_parts.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Below this many items per thread, starting one costs more than it saves.
constexpr std::size_t PER_THREAD = 20000;
constexpr unsigned MOST_THREADS = 8;

} // namespace

void in_parts(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
    const unsigned cores =
        std::max(1U, std::min(std::thread::hardware_concurrency(), MOST_THREADS));
    const std::size_t parts = std::clamp<std::size_t>(count / PER_THREAD, 1, std::size_t{cores});
    const std::size_t per_part = (count + parts - 1) / parts;
    std::vector<std::exception_ptr> errors(parts);
    const auto run = [&](std::size_t part) {
        try {
            work(std::min(part * per_part, count), std::min((part + 1) * per_part, count));
        } catch (...) {
            errors[part] = std::current_exception();
        }
    };
    // Allocated before any thread starts: nothing below may throw while one runs.
    std::vector<std::thread> helpers;
    helpers.reserve(parts - 1);
    std::vector<char> here(parts, 0);
    here[0] = 1;
    for (std::size_t part = 1; part < parts; ++part) {
        try {
            helpers.emplace_back(run, part);
        } catch (const std::system_error&) {
            here[part] = 1; // no thread to be had: done on this one instead
        }
    }
    for (std::size_t part = 0; part < parts; ++part) {
        if (here[part] != 0) {
            run(part);
        }
    }
    for (std::thread& helper : helpers) {
        helper.join();
    }
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
}
