/*
 * Ties a scratch directory on disk to one object's lifetime, and separately reads a file's bytes
 * into a string.
 */
#pragma once

// A fresh folder under the system's temporary directory, removed with its
// contents when the object goes.

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        const std::string name = "dravik-" + std::to_string(rd()) + "-" + std::to_string(rd());
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // The error_code overload reports failure without a filesystem_error, which would end the
        // program if it left a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the same folder a second time, while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string string() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that can't be opened inserts nothing, so it gives an empty string, just as an empty
    // file does.
    s << in.rdbuf();
    return s.str();
}
