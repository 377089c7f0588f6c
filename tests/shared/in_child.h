#pragma once

// Shared by the engine and the window suites: a check in a child process, whose faults, lost
// privileges, limits and mounts reach nobody else.
#ifndef _WIN32

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace test_support {

// The unprivileged user "nobody". CI runs as root, which reads every file whatever its mode.
inline constexpr uid_t NOBODY = 65534;

struct ChildOptions {
    // The user the check runs as when we are root; as we are otherwise.
    std::optional<uid_t> drop_to = std::nullopt;
    // The limit of processes and threads of the child's user.
    std::optional<rlim_t> process_limit = std::nullopt;
    // A mount namespace of its own, so that a mount made there goes with the child. Made
    // before privileges are dropped.
    bool own_mounts = false;
};

// Runs `check` in a forked child and gives back its text: empty for a pass, else what the
// check said ("skip: ..." included), "raised: ..." for an exception, or how the child ended.
inline std::string in_child(const std::function<std::string()>& check,
                            const ChildOptions& options = {}) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return "no child";
    }
    if (child == 0) {
        ::close(channel[0]);
        std::string report;
        if (options.own_mounts &&
            (::unshare(CLONE_NEWNS) != 0 ||
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
            report = "skip: no mount namespace of our own";
        }
        if (report.empty() && options.drop_to && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(*options.drop_to) != 0 ||
             ::setuid(*options.drop_to) != 0)) {
            report = "cannot drop privileges";
        }
        if (report.empty() && options.process_limit) {
            const struct rlimit limit = {*options.process_limit, *options.process_limit};
            if (::setrlimit(RLIMIT_NPROC, &limit) != 0) {
                report = "cannot set the process limit";
            }
        }
        if (report.empty()) {
            try {
                report = check();
            } catch (const std::exception& error) {
                report = std::string("raised: ") + error.what();
            }
        }
        const bool written = ::write(channel[1], report.data(), report.size()) ==
                             static_cast<ssize_t>(report.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[512];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        return "the child was lost";
    }
    if (!WIFEXITED(status)) {
        return "the child ended by signal " + std::to_string(WTERMSIG(status)) + ": " + report;
    }
    if (WEXITSTATUS(status) != 0) {
        return "the child could not report: " + report;
    }
    return report;
}

} // namespace test_support

#endif
