#pragma once

#include "Types/Visibility.h"

// A log sink: one operation that writes a whole record and returns true when
// it was written. The host implements it for its own sinks. Sinks are never
// deleted through this interface, so it has no virtual destructor.
class DRAVIK_VISIBLE ILogDelegate {
public:
    virtual bool log(const char* text, int level) = 0;

protected:
    ~ILogDelegate() = default;
};
