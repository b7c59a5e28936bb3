// EXPECT_THROW_MESSAGE(statement, Type, message): the statement raises an exception of Type
// whose what() is exactly message. Failures name the statement, the type and both texts.
#pragma once

#include <gtest/gtest.h>
#include <string>

#define EXPECT_THROW_MESSAGE(statement, Type, message)                                                  \
    do {                                                                                                \
        try {                                                                                           \
            statement;                                                                                  \
            ADD_FAILURE() << #statement " raised nothing; expected " #Type;                            \
        } catch (const Type& culvaneThrown_) {                                                          \
            EXPECT_EQ(std::string(culvaneThrown_.what()), std::string(message)) << #statement;          \
        } catch (const std::exception& culvaneThrown_) {                                                \
            ADD_FAILURE() << #statement " raised another kind than " #Type ": " << culvaneThrown_.what(); \
        }                                                                                               \
    } while (false)
