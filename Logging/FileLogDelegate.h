#pragma once

#include <cstdio>
#include <string>

#include "Logging/ILogDelegate.h"

// Appends level-1 records to one file, opening and closing it for every record.
class FileLogDelegate : public ILogDelegate {
public:
    explicit FileLogDelegate(const std::string& path);
    bool log(const char* text, int level) override;

protected:
    std::string path;
    std::FILE* file = nullptr;
};

// The built-in sink: the file as above, then standard output with an end of
// line for every level.
class FileAndConsoleLogDelegate : public FileLogDelegate {
public:
    explicit FileAndConsoleLogDelegate(const std::string& path);
    bool log(const char* text, int level) override;
};
