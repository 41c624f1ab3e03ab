// A scripted stand-in for the system's DOS device query: each call takes the next answer.
#pragma once

#include "platform/win32_api.h"

#include <string>
#include <vector>

struct FakeQueryAnswer {
    std::string list; // written when it fits the buffer
    DWORD count;      // the call's result
    DWORD code;       // the thread's error code after the call
    bool writeList = true;
};

struct FakeQueryCall {
    bool nullName;
    DWORD size;
};

extern std::vector<FakeQueryAnswer> FakeQueryScript;
extern std::vector<FakeQueryCall> FakeQueryCalls;
