// The failure kinds of Culvane. Every failure the core reports is one of these
// exceptions; its message is the exact text the user sees (before the error box
// adds its closing period). Messages are UTF-8.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace culvane {

// Root of the family. Carries the user-visible message.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A silent failure: ends the current action without any message.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// A caller's programming error, message "%s (%s, line %d)".
class EAssertionFailed : public Exception {
public:
    EAssertionFailed(std::string_view text, std::string_view unit, int line);
};

// The editor pane cannot take a whole text.
class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

// Raises EInvalidOperation "Text exceeds memo capacity": a text does not fit in memory.
[[noreturn]] void ThrowTextExceedsCapacity();

// Runs work and gives what it gives. Running out of memory on the way (std::bad_alloc, or
// std::length_error from a string grown past its largest size) means the text cannot be held:
// ThrowTextExceedsCapacity. Other exceptions pass unchanged.
template <typename Work> decltype(auto) WithinCapacity(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        ThrowTextExceedsCapacity();
    } catch (const std::length_error&) {
        ThrowTextExceedsCapacity();
    }
}

// Stream and file failures.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError("Stream write error") {}
    // A write that found no room anywhere it could go: says where it looked.
    explicit EWriteError(const std::string& detail)
        : EStreamError("Stream write error: " + detail) {}
};
// A read that failed part way (an I/O error after the open succeeded).
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError("Stream read error") {}
    // A read whose bytes arrived but make no sense (corrupt compressed data): says what.
    explicit EReadError(const std::string& detail) : EStreamError("Stream read error: " + detail) {}
};

// Settings file failures.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// A text that should have been a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The operating system's description of an error number, with trailing white space,
// control characters and periods cut off, ready to be put into a message.
std::string SystemErrorText(int errnum);

// Cuts trailing blanks, control characters and periods off a description.
std::string CutTrailingNoise(std::string text);

// A message as the error report shows it: with a period appended when it is not empty and the
// code of its last character is above that of "." (any byte of a non-ASCII UTF-8 character is).
std::string MessageWithPeriod(std::string message);

} // namespace culvane

// Raises EAssertionFailed("Assertion failure", unit, line) when cond is false.
#define CULVANE_ASSERT(cond, unit)                                                                 \
    do {                                                                                           \
        if (!(cond)) throw ::culvane::EAssertionFailed("Assertion failure", unit, __LINE__);       \
    } while (false)
