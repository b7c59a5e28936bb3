// Checks of raised exceptions and their exact messages.
// EXPECT_THROW_MESSAGE(statement, Type, message): the statement raises an exception of Type
// whose what() is exactly message. Failures name the statement, the type and both texts.
#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace culvane::testing {

// The message of the exception that action raised, "" when it raised nothing: for tables of
// cases, where some raise and some do not.
inline std::string FailureMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace culvane::testing

#define EXPECT_THROW_MESSAGE(statement, Type, message)                                             \
    do {                                                                                           \
        try {                                                                                      \
            statement;                                                                             \
            ADD_FAILURE() << #statement " raised nothing; expected " #Type;                        \
        } catch (const Type& culvaneThrown_) {                                                     \
            EXPECT_EQ(std::string(culvaneThrown_.what()), std::string(message)) << #statement;     \
        } catch (const std::exception& culvaneThrown_) {                                           \
            ADD_FAILURE() << #statement " raised another kind than " #Type ": "                    \
                          << culvaneThrown_.what();                                                \
        }                                                                                          \
    } while (false)
