#pragma once

// A log sink. The host implements it for its own sinks; sinks are never
// deleted through this interface.
class ILogDelegate {
public:
    virtual bool log(const char* text, int level) = 0;

protected:
    ~ILogDelegate() = default;
};
