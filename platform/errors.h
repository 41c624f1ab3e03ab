// The kinds of error the core raises, each shown by its text wherever it is caught.
#pragma once

#include <stdexcept>
#include <string>

// A text that is no number where a number is needed.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An argument outside the range a routine accepts.
class ERangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A system call failed; the text is the system's message for its error code.
class EOSError : public std::runtime_error {
public:
    EOSError(const std::string& text, unsigned long code)
        : std::runtime_error(text), ErrorCode(code) {}
    unsigned long ErrorCode;
};
