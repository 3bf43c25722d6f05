#pragma once

#include <functional>
#include <string>
#include <vector>

// An output file that appears whole or not at all: it is written to a
// temporary file in the same folder, which replaces the named file only when
// every output of the command is written, and is removed otherwise.
class OutputFile {
public:
    // Tries a temporary file in the folder of `path` and removes it again, so
    // that an output that cannot be written is found before any work is
    // done. Throws FileError.
    explicit OutputFile(const std::string& path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    const std::string& path() const { return target; }

private:
    friend void writeOutputs(const std::vector<std::pair<OutputFile*, std::function<void(int)>>>& outputs);
    int createTemporary();
    void moveIntoPlace();

    std::string target;
    std::string temporary;
    int fd = -1;
};

// Thrown by writeOutputs when an interrupt came before the outputs were written.
struct Interrupted {};

// Writes every output through its writer (which gets the open temporary file)
// and then moves them all into place. Interrupts are held back meanwhile, so
// that Ctrl-C cannot leave a part of them behind; after an interrupt nothing
// is written and Interrupted is thrown. A failure removes the temporary files
// and throws FileError.
void writeOutputs(const std::vector<std::pair<OutputFile*, std::function<void(int)>>>& outputs);
