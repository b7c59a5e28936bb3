// Message building for the failure family.
#include "base/Exceptions.h"

#include <cstring>

namespace culvane {

namespace {
std::string AssertionMessage(std::string_view text, std::string_view unit, int line) {
    std::string m(text);
    m += " (";
    m += unit;
    m += ", line ";
    m += std::to_string(line);
    m += ')';
    return m;
}
} // namespace

void ThrowTextExceedsCapacity() {
    throw EInvalidOperation("Text exceeds memo capacity");
}

EAssertionFailed::EAssertionFailed(std::string_view text, std::string_view unit, int line)
    : Exception(AssertionMessage(text, unit, line)) {}

std::string CutTrailingNoise(std::string text) {
    // A text of nothing but noise ends up empty; back() must not be called on it then.
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.back());
        // Unsigned, the bytes of a non-ASCII UTF-8 character are 0x80 or more, so none is cut; as
        // negative chars they would pass for control characters.
        if (c <= 0x20 || c == 0x7F || c == '.')
            text.pop_back();
        else
            break;
    }
    return text;
}

std::string MessageWithPeriod(std::string message) {
    // A closing ")" (0x29) is below "." (0x2E), so "failed (5)" stays as it is, while "failed"
    // becomes "failed.".
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    return message;
}

std::string SystemErrorText(int errnum) {
    char buf[256];
    // GNU strerror_r returns a pointer that may or may not be buf.
    const char* s = strerror_r(errnum, buf, sizeof buf);
    // Copied into a string here because s may point into buf, which ends with this call.
    return CutTrailingNoise(s ? std::string(s) : std::string());
}

} // namespace culvane
