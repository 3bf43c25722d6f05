#pragma once

#include <string>

#include "Types/Visibility.h"

// The one error and result record. Thrown by value on every failure and
// returned by value from every workflow operation; its field order is part of
// the host interface.
struct DRAVIK_VISIBLE Status {
    bool isError = false;
    bool isCancelled = false;
    std::string title;
    std::string message;
    unsigned int code = 0;

    Status() = default;

    // Failure record: isError set, texts copied, code stored as given.
    Status(const char* title, const char* message, unsigned int code);

    // Result record: 0 success, 1 unknown error, 2 cancelled, other values clear.
    explicit Status(int result);

    Status(const Status& other) = default;
    Status& operator=(const Status& other) = default;
    ~Status() = default;

    void clear();
};
