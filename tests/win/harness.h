// A test harness that needs nothing but the standard library, for the programs that run
// under Wine, where Qt Test is not built. A failed check is printed and the case goes on;
// REQUIRE ends the case when what follows would make no sense.
#pragma once

#include <sstream>
#include <string>

namespace zt_win_test {

using TestFunction = void (*)();

struct Registrar {
    Registrar(const char* name, TestFunction run);
};

// Names the table row under test, so that a failure says which one it was.
class Row {
public:
    explicit Row(std::string label);
    ~Row();
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

private:
    std::string previous_;
};

void Fail(const char* file, int line, const std::string& what);

struct Abort {};

template <typename A, typename B>
std::string Mismatch(const char* expression, const A& actual, const B& expected) {
    std::ostringstream text;
    text << expression << ": got " << actual << ", expected " << expected;
    return text.str();
}

} // namespace zt_win_test

#define TEST_CASE(name)                                                                            \
    static void name();                                                                            \
    static const ::zt_win_test::Registrar name##_registrar(#name, name);                           \
    static void name()

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) ::zt_win_test::Fail(__FILE__, __LINE__, #condition);                     \
    } while (0)

#define CHECK_EQ(actual, expected)                                                                 \
    do {                                                                                           \
        const auto& zt_actual = (actual);                                                          \
        const auto& zt_expected = (expected);                                                      \
        if (!(zt_actual == zt_expected))                                                           \
            ::zt_win_test::Fail(__FILE__, __LINE__,                                                \
                                ::zt_win_test::Mismatch(#actual, zt_actual, zt_expected));         \
    } while (0)

#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ::zt_win_test::Fail(__FILE__, __LINE__, #condition);                                   \
            throw ::zt_win_test::Abort{};                                                          \
        }                                                                                          \
    } while (0)
