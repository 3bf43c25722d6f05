#pragma once

// Helpers shared by the benchmark programs: a best-of-N timer, temporary
// files, running a Python script on /usr/bin/python3 to time the NumPy,
// SciPy or OpenCV counterpart of an operation in the same run, reading its
// result back to check agreement, a thread-count scope, a streaming copy
// (the bandwidth bound), page-fault counts and the verdict line of a
// target.
//
// Scripts never go through a shell: the script text is written to a
// temporary file whose path, with any further arguments, is handed to
// python3 as its own argument vector, so no path or text can break a
// command line. A script reads its arguments from sys.argv[1:].

#include <fcntl.h>
#include <immintrin.h>
#include <omp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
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

// The blind-deblurring benchmark data: $DRAVIK_LEVIN_DIR, else
// shared/bench-data/levin in the nearest folder above the source tree that
// holds one (the tree may be a worktree one level deeper).
inline std::filesystem::path levinFolder() {
    if (const char* folder = std::getenv("DRAVIK_LEVIN_DIR")) return folder;
    std::filesystem::path dir = std::filesystem::absolute(DRAVIK_SOURCE_DIR);
    for (int up = 0; up < 4 && dir.has_parent_path() && dir != dir.parent_path(); ++up) {
        dir = dir.parent_path();
        const std::filesystem::path candidate = dir / "shared" / "bench-data" / "levin";
        if (std::filesystem::is_directory(candidate)) return candidate;
    }
    return std::filesystem::path(DRAVIK_SOURCE_DIR) / ".." / "shared" / "bench-data" / "levin";
}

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

// The process's minor page faults so far (getrusage ru_minflt): the
// difference over a call counts the pages it touched for the first time,
// fresh mappings of large blocks among them.
inline long minorFaults() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The minor page faults of one call of `work`.
inline long faultsOf(const std::function<void()>& work) {
    const long before = minorFaults();
    work();
    return minorFaults() - before;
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

// The Python helper that every anchor script starts with: best(f, n) is the
// best of n wall-clock times of f() in milliseconds, after one untimed call.
inline const char* pythonBest =
    "import time\n"
    "def best(f, n):\n"
    "    f()\n"
    "    b = 1e300\n"
    "    for _ in range(n):\n"
    "        t = time.perf_counter(); f(); b = min(b, (time.perf_counter() - t) * 1e3)\n"
    "    return b\n";

// Runs OpenMP loops of the calling thread on `threads` threads while it lives.
class ThreadScope {
public:
    explicit ThreadScope(int threads) : saved_(omp_get_max_threads()) { omp_set_num_threads(std::max(1, threads)); }
    ~ThreadScope() { omp_set_num_threads(saved_); }
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

private:
    int saved_;
};

// The hardware threads OpenMP uses by default (at least 1).
inline int allThreads() { return std::max(1, omp_get_num_procs()); }

// Copies `bytes` bytes with non-temporal stores (both blocks 64-byte aligned;
// memcpy otherwise) on `threads` threads, each its own contiguous part.
inline void streamCopy(void* dst, const void* src, std::size_t bytes, int threads) {
    const bool aligned = (reinterpret_cast<std::uintptr_t>(dst) | reinterpret_cast<std::uintptr_t>(src) | bytes) % 64 == 0;
    const std::size_t lines = bytes / 64;
#pragma omp parallel num_threads(std::max(1, threads))
    {
        const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
        const std::size_t n = static_cast<std::size_t>(omp_get_num_threads());
        const std::size_t a = lines * t / n, b = lines * (t + 1) / n;
        if (!aligned) {
            std::memcpy(static_cast<char*>(dst) + a * 64, static_cast<const char*>(src) + a * 64, (b - a) * 64);
        } else {
            const __m128i* s = static_cast<const __m128i*>(src) + a * 4;
            __m128i* d = static_cast<__m128i*>(dst) + a * 4;
            for (std::size_t i = 0; i < (b - a) * 4; i += 4) {
                const __m128i v0 = _mm_load_si128(s + i), v1 = _mm_load_si128(s + i + 1);
                const __m128i v2 = _mm_load_si128(s + i + 2), v3 = _mm_load_si128(s + i + 3);
                _mm_stream_si128(d + i, v0);
                _mm_stream_si128(d + i + 1, v1);
                _mm_stream_si128(d + i + 2, v2);
                _mm_stream_si128(d + i + 3, v3);
            }
            _mm_sfence();
        }
    }
    if (aligned && bytes % 64 != 0) std::memcpy(static_cast<char*>(dst) + lines * 64, static_cast<const char*>(src) + lines * 64, bytes % 64);
}

// Copies `bytes` bytes with memcpy on `threads` threads, each its own contiguous part.
inline void parallelMemcpy(void* dst, const void* src, std::size_t bytes, int threads) {
#pragma omp parallel num_threads(std::max(1, threads))
    {
        const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
        const std::size_t n = static_cast<std::size_t>(omp_get_num_threads());
        const std::size_t a = bytes * t / n, b = bytes * (t + 1) / n;
        std::memcpy(static_cast<char*>(dst) + a, static_cast<const char*>(src) + a, b - a);
    }
}

// The copy bound in milliseconds: the best of `runs` timings of the faster of
// a streaming copy and memcpy of `bytes` bytes on `threads` threads, whichever
// this machine runs faster, so that a kernel moving as many bytes cannot
// honestly beat it by much.
inline double copyBoundMs(void* dst, const void* src, std::size_t bytes, int threads, int runs) {
    streamCopy(dst, src, bytes, threads);
    parallelMemcpy(dst, src, bytes, threads);
    const double stream = bestSeconds(runs, [&] { streamCopy(dst, src, bytes, threads); });
    const double plain = bestSeconds(runs, [&] { parallelMemcpy(dst, src, bytes, threads); });
    return 1e3 * std::min(stream, plain);
}

// A 64-byte aligned block of `count` elements of E, zero-filled.
template <typename E>
class AlignedBuffer {
public:
    explicit AlignedBuffer(std::size_t count)
        : count_(count), data_(static_cast<E*>(std::aligned_alloc(64, ((count * sizeof(E) + 63) / 64) * 64))) {
        if (data_ != nullptr) std::memset(static_cast<void*>(data_), 0, ((count * sizeof(E) + 63) / 64) * 64);
    }
    ~AlignedBuffer() { std::free(data_); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    E* data() const { return data_; }
    std::size_t size() const { return count_; }

private:
    std::size_t count_;
    E* data_;
};

// The bytes of the file at `path` (empty when it cannot be read).
inline std::vector<char> readFile(const std::string& path) {
    std::vector<char> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

// Largest |a[i] - b[i]| over n elements; infinity when a NaN meets a number.
template <typename A, typename B>
double maxAbsDifference(const A* a, const B* b, std::size_t n) {
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
        if (std::isnan(d)) return INFINITY;
        worst = std::max(worst, d);
    }
    return worst;
}

// Compares a float32 file written by an anchor with ours; prints the maximum
// absolute difference and whether it is within `tolerance`. Returns that verdict.
inline bool agreeWithFile(const char* what, const std::string& path, const float* ours, std::size_t n,
                          double tolerance) {
    const std::vector<char> bytes = readFile(path);
    if (bytes.size() != n * sizeof(float)) {
        std::printf("  %-34s anchor result missing (%zu bytes)\n", what, bytes.size());
        return false;
    }
    std::vector<float> theirs(n);
    std::memcpy(theirs.data(), bytes.data(), bytes.size());
    const double d = maxAbsDifference(ours, theirs.data(), n);
    const bool ok = d <= tolerance;
    std::printf("  %-34s max abs difference %.3g (tolerance %.3g): %s\n", what, d, tolerance, ok ? "agree" : "DIFFER");
    return ok;
}

// Prints a ratio that no target holds (shown for comparison).
inline void ratioOnly(const char* what, double ratio) { std::printf("  ratio  %-40s %6.3f\n", what, ratio); }

// The target of "not slower at all threads than at one thread": a ratio of 1
// with 5 % for the run-to-run noise of a shared machine.
inline constexpr double notSlower = 1.05;

// Prints "<what>: ratio R, target <= T: meets" (or "misses"); a ratio that
// could not be measured, or results that did not agree, misses.
inline bool verdict(const char* what, double ratio, double target, bool agreed = true) {
    const bool meets = agreed && std::isfinite(ratio) && ratio > 0 && ratio <= target;
    std::printf("  target %-40s ratio %6.3f, target <= %.2f: %s%s\n", what, ratio, target, meets ? "meets" : "misses",
                agreed ? "" : " (results differ)");
    return meets;
}

}  // namespace bench
