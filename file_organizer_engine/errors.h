#pragma once

#include <stdexcept>
#include <string>

namespace file_organizer_engine {

// Bad input from the user: a missing folder, no extensions, a PIN that breaks the rule.
class InvalidInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The cancellation predicate turned true. Deliberately not an IoError, so that handlers
// of I/O failures never swallow a cancel.
class InterruptedError : public std::runtime_error {
public:
    InterruptedError()
        : std::runtime_error("Operation cancelled.") {}
};

// A failure of the file system or the shell, with the platform's message or our own.
class IoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace file_organizer_engine
