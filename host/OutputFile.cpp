/*
 * Writes a command's output files so that they take their names only after all of them are
 * complete. The constructor probes the folder by creating and deleting a temporary file;
 * writeOutputs later creates a fresh one per output, fills it, flushes it to disk and closes it,
 * then renames them in a second pass. The fields fd and temporary record what the destructor still
 * has to close or delete, so each step resets them once its resource is gone.
 */
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "ConsoleDelegates.h"
#include "ImageFiles.h"

namespace {

[[noreturn]] void fail(const std::string& name, const std::string& text) { throw FileError(name + ": " + text); }

// The permissions of a newly created file under the process's umask.
mode_t newFileMode() {
    // The mask can only be read by setting it, so it is put back at once; a mask of 022 gives
    // 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Holds SIGINT back while it lives.
class InterruptsHeld {
public:
    InterruptsHeld() {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        sigprocmask(SIG_BLOCK, &interrupt, &previous);
    }
    ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &previous, nullptr); }

private:
    sigset_t previous;
};

}  // namespace

OutputFile::OutputFile(const std::string& path) : target(path) {
    close(createTemporary());
    fd = -1;
    unlink(temporary.c_str());
    temporary.clear();
}

OutputFile::~OutputFile() {
    if (fd >= 0) close(fd);
    if (!temporary.empty()) unlink(temporary.c_str());
}

int OutputFile::createTemporary() {
    const std::filesystem::path name(target);
    const std::string folder = name.has_parent_path() ? name.parent_path().string() : std::string(".");
    std::string pattern = folder + "/." + name.filename().string() + ".XXXXXX";
    // mkstemp replaces the XXXXXX in place, so pattern then holds the real name.
    fd = mkstemp(pattern.data());
    if (fd < 0) fail(target, std::string("cannot write the file: ") + std::strerror(errno));
    temporary = pattern;
    // mkstemp creates the file with mode 0600, which the rename would carry over to the output.
    fchmod(fd, newFileMode());
    return fd;
}

void OutputFile::moveIntoPlace() {
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
        fail(target, std::string("cannot write the file: ") + std::strerror(errno));
    temporary.clear();
}

void writeOutputs(const std::vector<std::pair<OutputFile*, std::function<void(int)>>>& outputs) {
    const InterruptsHeld held;
    // Checked after blocking, so no SIGINT can slip in between the check and the writing.
    if (interruptRequested()) throw Interrupted();
    for (const auto& [output, writer] : outputs) {
        writer(output->createTemporary());
        const bool synced = fsync(output->fd) == 0;
        // Saved because close may overwrite errno.
        const int error = errno;
        const bool closed = close(output->fd) == 0;
        output->fd = -1;
        if (!synced || !closed)
            fail(output->target, std::string("cannot write the file: ") + std::strerror(synced ? errno : error));
    }
    for (const auto& entry : outputs) entry.first->moveIntoPlace();
}
