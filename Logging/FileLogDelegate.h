#pragma once

#include <cstdio>
#include <string>

#include "Logging/ILogDelegate.h"

// Appends level-1 records to one file. The file is opened in append mode and
// closed again for every record, so a record of any level creates the file
// when it is missing and its folder exists; only level-1 text is written.
class FileLogDelegate : public ILogDelegate {
public:
    explicit FileLogDelegate(const std::string& path);
    bool log(const char* text, int level) override;

protected:
    std::string path;         // the full file name
    std::FILE* file = nullptr;  // open only during one log call
};

// The built-in sink: the file as above, then standard output with an end of
// line, for every level. Returns the file's result.
class FileAndConsoleLogDelegate : public FileLogDelegate {
public:
    explicit FileAndConsoleLogDelegate(const std::string& path);
    bool log(const char* text, int level) override;
};
