/*
 * Runs the registered cases one after another and turns the outcome into an exit code. Registrar
 * objects fill the list during static initialisation, before main walks it. Fail marks the running
 * case through a flag that main clears before each one, so several failed checks still make one
 * failed case.
 */
#include "harness.h"

#include <cstdio>
#include <exception>
#include <vector>

namespace zt_win_test {

namespace {

struct TestCase {
    const char* name;
    TestFunction run;
};

// A function-local static is built on first use, so registrars in other source files can run
// before this file's own globals are initialised.
std::vector<TestCase>& Registry() {
    static std::vector<TestCase> cases;
    return cases;
}

std::string currentRow;
bool currentFailed = false;

} // namespace

Registrar::Registrar(const char* name, TestFunction run) {
    Registry().push_back({name, run});
}

// The outer label is kept here and put back by the destructor, so rows can nest if they end in
// reverse order.
Row::Row(std::string label) : previous_(std::move(currentRow)) {
    currentRow = std::move(label);
}

Row::~Row() {
    currentRow = std::move(previous_);
}

void Fail(const char* file, int line, const std::string& what) {
    currentFailed = true;
    const std::string row = currentRow.empty() ? "" : " [row " + currentRow + "]";
    std::printf("  FAIL %s:%d: %s%s\n", file, line, what.c_str(), row.c_str());
    std::fflush(stdout);
}

} // namespace zt_win_test

int main() {
    using namespace zt_win_test;
    int passed = 0;
    int failed = 0;
    for (const TestCase& test : Registry()) {
        currentFailed = false;
        currentRow.clear();
        std::printf("%s\n", test.name);
        std::fflush(stdout);
        try {
            test.run();
        } catch (const Abort&) {
        } catch (const std::exception& e) {
            Fail(test.name, 0, std::string("unexpected exception: ") + e.what());
        } catch (...) {
            Fail(test.name, 0, "unexpected exception");
        }
        if (currentFailed)
            ++failed;
        else
            ++passed;
    }
    // A program that registered nothing has tested nothing, which must not read as a pass.
    if (Registry().empty()) ++failed;
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
