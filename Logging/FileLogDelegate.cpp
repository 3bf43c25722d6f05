#include "Logging/FileLogDelegate.h"

#include <iostream>

FileLogDelegate::FileLogDelegate(const std::string& path_) : path(path_) {}

bool FileLogDelegate::log(const char* text, int level) {
    bool written = false;
    file = std::fopen(path.c_str(), "a");
    if (file != nullptr) {
        if (level == 1) written = std::fputs(text, file) >= 0;
        std::fclose(file);
        file = nullptr;
    }
    return written;
}

FileAndConsoleLogDelegate::FileAndConsoleLogDelegate(const std::string& path_) : FileLogDelegate(path_) {}

bool FileAndConsoleLogDelegate::log(const char* text, int level) {
    const bool written = FileLogDelegate::log(text, level);
    std::cout << text << std::endl;
    return written;
}
