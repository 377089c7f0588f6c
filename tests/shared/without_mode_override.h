#pragma once

// Shared by the engine and the window suites: CI runs as root, which reads files of mode 000.
#ifdef __linux__

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Root passes every file-mode check by two capabilities. This thread, and the threads it
// starts meanwhile, go without them while the guard lives, so that a mode of 000 holds
// without touching the file (a chmod would move its change time) and files root owns stay
// writable, unlike after a change of user.
class WithoutModeOverride {
public:
    WithoutModeOverride() {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) == 0) {
            __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
            reduced[0].effective &=
                ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH));
            m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
        }
    }
    ~WithoutModeOverride() {
        if (m_dropped) {
            ::syscall(SYS_capset, &m_header, m_saved);
        }
    }
    WithoutModeOverride(const WithoutModeOverride&) = delete;
    WithoutModeOverride& operator=(const WithoutModeOverride&) = delete;

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

#endif
