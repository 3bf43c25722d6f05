#pragma once

// Helpers shared by the benchmark programs: a best-of-N timer, temporary
// files, and running a Python script on /usr/bin/python3 to time the NumPy
// or OpenCV counterpart of an operation in the same run.
//
// Scripts never go through a shell: the script text is written to a
// temporary file whose path, with any further arguments, is handed to
// python3 as its own argument vector, so no path or text can break a
// command line. A script reads its arguments from sys.argv[1:].

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// The best (shortest) wall-clock time of `runs` calls of `work`, in seconds.
// `setup`, when given, runs untimed before each call.
inline double bestSeconds(int runs, const std::function<void()>& work, const std::function<void()>& setup = {}) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        if (setup) setup();
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(end - start).count());
    }
    return best;
}

// A file in the temporary folder with a unique name, removed again when the
// object goes out of scope. `valid()` is false when it could not be created
// or written.
class TemporaryFile {
public:
    // `stem` starts the file name; `bytes` bytes from `data` are its content.
    TemporaryFile(const std::string& stem, const void* data, std::size_t bytes) {
        std::string pattern = (std::filesystem::temp_directory_path() / (stem + "_XXXXXX")).string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) return;
        path_ = pattern;
        const char* p = static_cast<const char*>(data);
        std::size_t left = bytes;
        bool written = true;
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                written = false;
                break;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        written = ::close(fd) == 0 && written;
        valid_ = written;
    }
    TemporaryFile(const std::string& stem, const std::string& text) : TemporaryFile(stem, text.data(), text.size()) {}
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool valid() const { return valid_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool valid_ = false;
};

// Runs `script` on /usr/bin/python3 with `arguments` as sys.argv[1:] and
// returns what it printed on standard output. Nothing when python3 is
// missing, a module the script imports is missing, or the script fails in any
// other way (a non-zero exit status). Its standard error is discarded.
inline std::optional<std::string> runPython(const std::string& script, const std::vector<std::string>& arguments = {}) {
    static const char* const python = "/usr/bin/python3";
    if (::access(python, X_OK) != 0) return std::nullopt;
    const TemporaryFile scriptFile("dravik_bench_script", script);
    if (!scriptFile.valid()) return std::nullopt;

    std::vector<std::string> argv = {python, scriptFile.path()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argp;
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, python, &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }

    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

// True when /usr/bin/python3 runs and can import `module`.
inline bool havePythonModule(const std::string& module) { return runPython("import " + module + "\n").has_value(); }

// The values of the "name value" lines of `text`, by name; lines of any other
// form are passed over.
inline std::map<std::string, double> parseNamedValues(const std::string& text) {
    std::map<std::string, double> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string name;
        double value = 0;
        if (in >> name >> value) values[name] = value;
    }
    return values;
}

}  // namespace bench
