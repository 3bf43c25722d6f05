#pragma once

// Runs the host program dravik as a user does, in a folder of its own, and
// reports its exit status and what it wrote on standard output and error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempFolder.h"

extern char** environ;

namespace hostrun {

struct Outcome {
    int status = -1;  // the exit status; 128 + n for signal n
    std::string out;
    std::string err;
};

inline std::vector<char*> argumentVector(std::vector<std::string>& all) {
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

inline int exitStatus(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts dravik with `arguments` in `folder`; standard output goes to
// `outFd`, standard error to `errFd` (opened by the caller). With an
// address-space limit (in KiB) the program runs under that limit, started
// through the shell's ulimit. 0 when it cannot start.
inline pid_t spawnDravik(const TempFolder& folder, const std::vector<std::string>& arguments,
                         posix_spawn_file_actions_t& actions, unsigned long addressSpaceKiB = 0) {
    std::vector<std::string> all = {DRAVIK_HOST_PROGRAM};
    if (addressSpaceKiB != 0)
        all = {"/bin/sh", "-c", "ulimit -v " + std::to_string(addressSpaceKiB) + " && exec \"$0\" \"$@\"",
               DRAVIK_HOST_PROGRAM};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = argumentVector(all);
    pid_t pid = 0;
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    const int spawned = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ);
    std::filesystem::current_path(here);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << DRAVIK_HOST_PROGRAM;
        return 0;
    }
    return pid;
}

// Runs dravik to its end; standard output and error are collected through
// hidden files in `folder`, which are removed afterwards.
inline Outcome runDravik(const TempFolder& folder, const std::vector<std::string>& arguments,
                         unsigned long addressSpaceKiB = 0) {
    const std::string outPath = folder.string() + "/.stdout", errPath = folder.string() + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawnDravik(folder, arguments, actions, addressSpaceKiB);
    posix_spawn_file_actions_destroy(&actions);
    Outcome run;
    if (pid == 0) return run;
    run.status = exitStatus(pid);
    run.out = readWholeFile(outPath);
    run.err = readWholeFile(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

// Runs dravik and sends it SIGINT, as Ctrl-C does, once it has written a
// line on standard error that begins with `trigger`. Standard error is read
// through a pipe and returned whole.
inline Outcome interruptDravik(const TempFolder& folder, const std::vector<std::string>& arguments,
                               const std::string& trigger) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    const pid_t pid = spawnDravik(folder, arguments, actions);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    Outcome run;
    if (pid == 0) {
        close(pipeFds[0]);
        return run;
    }
    bool sent = false;
    std::size_t lineStart = 0;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        run.err.append(buffer, static_cast<std::size_t>(n));
        while (!sent) {
            const std::size_t end = run.err.find('\n', lineStart);
            if (end == std::string::npos) break;
            if (run.err.compare(lineStart, trigger.size(), trigger) == 0) {
                kill(pid, SIGINT);
                sent = true;
            }
            lineStart = end + 1;
        }
    }
    close(pipeFds[0]);
    run.status = exitStatus(pid);
    if (!sent) ADD_FAILURE() << "dravik ended before it wrote a line beginning with " << trigger;
    return run;
}

// The names in the folder, hidden ones included.
inline std::vector<std::string> entries(const TempFolder& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace hostrun
