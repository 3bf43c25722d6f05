/*
 * Appends log records to a file that is open only during each call; the derived sink also echoes
 * them to standard output.
 */
#include "Logging/FileLogDelegate.h"

#include "Platform/System.h"

FileLogDelegate::FileLogDelegate(const std::string& path_) : path(path_) {}

bool FileLogDelegate::log(const char* text, int level) {
    // Stays false for levels other than 1 and when the file cannot be opened.
    bool written = false;
    file = platform::openForAppend(path.c_str());
    if (file != nullptr) {
        if (level == 1) written = platform::writeText(file, text);
        platform::closeFile(file);
        file = nullptr;
    }
    return written;
}

FileAndConsoleLogDelegate::FileAndConsoleLogDelegate(const std::string& path_) : FileLogDelegate(path_) {}

bool FileAndConsoleLogDelegate::log(const char* text, int level) {
    const bool written = FileLogDelegate::log(text, level);
    platform::writeStandardOutputLine(text);
    return written;
}
