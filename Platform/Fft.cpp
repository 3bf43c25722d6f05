#include "Platform/Fft.h"

#include "Platform/Threads.h"
#include "Types/Instantiation.h"

#include <fftw3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>


namespace platform::fft {
namespace {

// The FFTW entry points of one precision.
template <typename T>
struct Fftw;

template <>
struct Fftw<float> {
    using Plan = fftwf_plan;
    using Cplx = fftwf_complex;
    static Plan planForward(int n0, int n1, float* in, Cplx* out, unsigned int flags = FFTW_ESTIMATE) {
        return fftwf_plan_dft_r2c_2d(n0, n1, in, out, flags);
    }
    static Plan planBackward(int n0, int n1, Cplx* in, float* out, unsigned int flags = FFTW_ESTIMATE) {
        return fftwf_plan_dft_c2r_2d(n0, n1, in, out, flags);
    }
    static void* allocate(std::size_t bytes) { return fftwf_malloc(bytes); }
    static void release(void* p) {
        if (p != nullptr) fftwf_free(p);
    }
    static void executeForward(Plan p, float* in, Cplx* out) { fftwf_execute_dft_r2c(p, in, out); }
    static void executeBackward(Plan p, Cplx* in, float* out) { fftwf_execute_dft_c2r(p, in, out); }
    static int alignmentOf(const void* p) { return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p))); }
    static void destroy(Plan p) { fftwf_destroy_plan(p); }
    static void setTimeLimit(double seconds) { fftwf_set_timelimit(seconds); }
    static char* exportWisdom() { return fftwf_export_wisdom_to_string(); }
    static bool importWisdom(const char* text) { return fftwf_import_wisdom_from_string(text) != 0; }
    static void forgetWisdom() { fftwf_forget_wisdom(); }
    // Batches of one-dimensional transforms for the split form (see splitForm).
    static Plan planRows(bool forward, int n, int count, float* real, Cplx* complex) {
        const int half = n / 2 + 1;
        return forward ? fftwf_plan_many_dft_r2c(1, &n, count, real, nullptr, 1, n, complex, nullptr, 1, half,
                                               FFTW_ESTIMATE)
                       : fftwf_plan_many_dft_c2r(1, &n, count, complex, nullptr, 1, half, real, nullptr, 1, n,
                                               FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    static Plan planColumns(bool forward, int n, int count, int stride, Cplx* data) {
        return fftwf_plan_many_dft(1, &n, count, data, nullptr, stride, 1, data, nullptr, stride, 1,
                                  forward ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
    }
    static void executeColumns(Plan p, Cplx* data) { fftwf_execute_dft(p, data, data); }
};

template <>
struct Fftw<double> {
    using Plan = fftw_plan;
    using Cplx = fftw_complex;
    static Plan planForward(int n0, int n1, double* in, Cplx* out, unsigned int flags = FFTW_ESTIMATE) {
        return fftw_plan_dft_r2c_2d(n0, n1, in, out, flags);
    }
    static Plan planBackward(int n0, int n1, Cplx* in, double* out, unsigned int flags = FFTW_ESTIMATE) {
        return fftw_plan_dft_c2r_2d(n0, n1, in, out, flags);
    }
    static void* allocate(std::size_t bytes) { return fftw_malloc(bytes); }
    static void release(void* p) {
        if (p != nullptr) fftw_free(p);
    }
    static void executeForward(Plan p, double* in, Cplx* out) { fftw_execute_dft_r2c(p, in, out); }
    static void executeBackward(Plan p, Cplx* in, double* out) { fftw_execute_dft_c2r(p, in, out); }
    static int alignmentOf(const void* p) { return fftw_alignment_of(static_cast<double*>(const_cast<void*>(p))); }
    static void destroy(Plan p) { fftw_destroy_plan(p); }
    static void setTimeLimit(double seconds) { fftw_set_timelimit(seconds); }
    static char* exportWisdom() { return fftw_export_wisdom_to_string(); }
    static bool importWisdom(const char* text) { return fftw_import_wisdom_from_string(text) != 0; }
    static void forgetWisdom() { fftw_forget_wisdom(); }
    // Batches of one-dimensional transforms for the split form (see splitForm).
    static Plan planRows(bool forward, int n, int count, double* real, Cplx* complex) {
        const int half = n / 2 + 1;
        return forward ? fftw_plan_many_dft_r2c(1, &n, count, real, nullptr, 1, n, complex, nullptr, 1, half,
                                               FFTW_ESTIMATE)
                       : fftw_plan_many_dft_c2r(1, &n, count, complex, nullptr, 1, half, real, nullptr, 1, n,
                                               FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    static Plan planColumns(bool forward, int n, int count, int stride, Cplx* data) {
        return fftw_plan_many_dft(1, &n, count, data, nullptr, stride, 1, data, nullptr, stride, 1,
                                  forward ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
    }
    static void executeColumns(Plan p, Cplx* data) { fftw_execute_dft(p, data, data); }
};

// A plan may only be executed on arrays with the alignment of those it was
// made for, so the alignment of both arrays is part of the key.
struct PlanKey {
    unsigned int width;
    unsigned int height;
    bool isDouble;
    bool isForward;
    int inputAlignment;
    int outputAlignment;
    bool operator<(const PlanKey& o) const {
        return std::tie(width, height, isDouble, isForward, inputAlignment, outputAlignment) <
               std::tie(o.width, o.height, o.isDouble, o.isForward, o.inputAlignment, o.outputAlignment);
    }
    bool operator==(const PlanKey& o) const {
        return std::tie(width, height, isDouble, isForward, inputAlignment, outputAlignment) ==
               std::tie(o.width, o.height, o.isDouble, o.isForward, o.inputAlignment, o.outputAlignment);
    }
};

struct PlanKeyHash {
    std::size_t operator()(const PlanKey& k) const {
        std::uint64_t h = (static_cast<std::uint64_t>(k.width) << 32) ^ k.height;
        h ^= (static_cast<std::uint64_t>(k.inputAlignment) << 8 | static_cast<std::uint64_t>(k.outputAlignment)) *
             0x9E3779B97F4A7C15ull;
        h ^= (k.isDouble ? 0x51ull : 0) ^ (k.isForward ? 0xA3ull : 0);
        return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull);
    }
};

// One key's plan, fixed when the entry is made and never replaced.
struct PlanEntry {
    void* plan = nullptr;
};

// A batch plan of the split form: `count` one-dimensional transforms of
// length `length`, spaced `stride` elements apart (columns) or one row apart.
struct SplitKey {
    enum Kind { RowsForward, RowsBackward, ColumnsForward, ColumnsBackward } kind;
    unsigned int length;
    unsigned int count;
    unsigned int stride;
    bool isDouble;
    int inputAlignment;
    int outputAlignment;
    bool operator<(const SplitKey& o) const {
        return std::tie(kind, length, count, stride, isDouble, inputAlignment, outputAlignment) <
               std::tie(o.kind, o.length, o.count, o.stride, o.isDouble, o.inputAlignment, o.outputAlignment);
    }
};

// The processor features that change which FFTW code paths exist.
std::string cpuSignature() {
    std::string s = "x86-64";
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) s += " sse2";
    if (__builtin_cpu_supports("avx")) s += " avx";
    if (__builtin_cpu_supports("avx2")) s += " avx2";
    if (__builtin_cpu_supports("fma")) s += " fma";
    if (__builtin_cpu_supports("avx512f")) s += " avx512f";
    return s;
}

constexpr const char* wisdomMagic = "dravik-fft-wisdom 1";
constexpr std::size_t wisdomFileLimit = std::size_t(16) << 20;

std::string defaultWisdomPath() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/dravik/fft-wisdom";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/dravik/fft-wisdom";
    return std::string();
}

Planning planningFromEnvironment() {
    const char* value = std::getenv("DRAVIK_FFT_PLANNING");
    return value != nullptr && std::strcmp(value, "estimate") == 0 ? Planning::Estimate : Planning::Measure;
}

// The file's text, or nothing when it is missing, not a regular file of this
// user, writable by others, a symbolic link, or too large.
std::optional<std::string> readTrustedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0 &&
        static_cast<std::size_t>(st.st_size) <= wisdomFileLimit) {
        std::string content;
        char buffer[1 << 15];
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            content.append(buffer, static_cast<std::size_t>(n));
            if (content.size() > wisdomFileLimit) {
                ok = false;
                break;
            }
        }
        if (ok) text = std::move(content);
    }
    ::close(fd);
    return text;
}

// Makes `folder` (mode 0700) when it is missing; true when it is then a real
// folder (not a link) of this user that nobody else may write.
bool trustedFolder(const std::string& folder) {
    if (folder.empty()) return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        const std::size_t slash = folder.find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
            // Parents are made as the user's own folders would be (~/.cache).
            const std::string parent = folder.substr(0, slash);
            struct stat ps {};
            if (::stat(parent.c_str(), &ps) != 0 && ::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (::lstat(folder.c_str(), &st) != 0) return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string exported(char* text) {
    std::string s = text != nullptr ? std::string(text) : std::string();
    std::free(text);
    return s;
}

// The process-wide plan cache. The FFTW planner is not thread-safe: every
// plan is made (and, at exit, destroyed) under `mutex`, and so is every
// wisdom import and export. Entries are never removed while the process runs,
// so an entry pointer, and the plans it hands out, stay valid without the lock.
class PlanCache {
public:
    static PlanCache& instance() {
        static PlanCache cache;
        return cache;
    }

    // The entry of `key`, its plan made (see planFor) when the key is new.
    // Null when no plan could be made.
    template <typename T, typename MakeEstimated>
    PlanEntry* find(const PlanKey& key, MakeEstimated makeEstimated) {
        thread_local std::unordered_map<PlanKey, PlanEntry*, PlanKeyHash> seen;
        const auto hit = seen.find(key);
        if (hit != seen.end()) return hit->second;
        PlanEntry* entry = findLocked<T>(key, makeEstimated);
        if (entry != nullptr) seen.emplace(key, entry);
        return entry;
    }

    // The batch plan of `key`, made by `make` when the key is new; null when
    // none could be made. Made under the planner's mutex, kept for the process.
    // Like every estimated plan, it is made with the wisdom set aside.
    template <typename T, typename Make>
    void* splitPlan(const SplitKey& key, Make make) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = splitPlans.find(key);
        if (it != splitPlans.end()) return it->second;
        void* plan = estimateWithoutWisdom<T>(make);
        if (plan != nullptr) splitPlans.emplace(key, plan);
        return plan;
    }

    unsigned int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<unsigned int>(entries.size());
    }
    PlanCounts planCounts() {
        std::lock_guard<std::mutex> lock(mutex);
        return counts;
    }
    Planning mode() {
        std::lock_guard<std::mutex> lock(mutex);
        return planningMode;
    }
    void setMode(Planning mode) {
        std::lock_guard<std::mutex> lock(mutex);
        planningMode = mode;
    }
    void setPath(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        wisdomFile = path;
        wisdomRead = false;
    }
    bool load() {
        std::lock_guard<std::mutex> lock(mutex);
        // Estimate mode stays free of measured wisdom: its plans must not depend on the file.
        if (planningMode != Planning::Measure) return false;
        wisdomRead = true;
        return loadLocked();
    }
    bool save() {
        std::lock_guard<std::mutex> lock(mutex);
        return saveLocked();
    }

    ~PlanCache() {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& [key, entry] : entries) {
            if (key.isDouble)
                Fftw<double>::destroy(static_cast<fftw_plan>(entry->plan));
            else
                Fftw<float>::destroy(static_cast<fftwf_plan>(entry->plan));
        }
        for (auto& [key, p] : splitPlans) {
            if (key.isDouble)
                Fftw<double>::destroy(static_cast<fftw_plan>(p));
            else
                Fftw<float>::destroy(static_cast<fftwf_plan>(p));
        }
    }

private:
    PlanCache() : planningMode(planningFromEnvironment()), wisdomFile(defaultWisdomPath()) {}

    template <typename T, typename MakeEstimated>
    PlanEntry* findLocked(const PlanKey& key, MakeEstimated makeEstimated) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = entries.find(key);
        if (it != entries.end()) return it->second.get();
        const bool measuring = planningMode == Planning::Measure &&
                               static_cast<unsigned long long>(key.width) * key.height <= measureLimit;
        if (measuring) restoreAllWisdom();
        if (measuring && !wisdomRead) {
            wisdomRead = true;
            loadLocked();
        }
        typename Fftw<T>::Plan plan = measuring ? measure<T>(key, FFTW_WISDOM_ONLY) : nullptr;
        if (plan != nullptr) {
            ++counts.fromWisdom;
        } else if (measuring && (plan = measureIntoWisdom<T>(key)) != nullptr) {
            ++counts.measured;
            saveLocked();
        } else {
            plan = estimateWithoutWisdom<T>(makeEstimated);
            if (plan == nullptr) return nullptr;
            ++counts.estimated;
        }
        auto entry = std::make_unique<PlanEntry>();
        entry->plan = plan;
        PlanEntry* result = entry.get();
        entries.emplace(key, std::move(entry));
        return result;
    }

    // Measures `key` within the planning time limit and returns the plan as
    // the wisdom now reconstructs it, which is the plan a later run reading
    // the saved wisdom gets. Null when the limit cut the search short: FFTW
    // then keeps no wisdom of the key, so a later run could not repeat it.
    template <typename T>
    typename Fftw<T>::Plan measureIntoWisdom(const PlanKey& key) {
        using F = Fftw<T>;
        F::setTimeLimit(planningTimeLimit);
        const typename F::Plan measured = measure<T>(key, 0);
        F::setTimeLimit(FFTW_NO_TIMELIMIT);
        if (measured == nullptr) return nullptr;
        F::destroy(measured);
        return measure<T>(key, FFTW_WISDOM_ONLY);
    }

    // An estimated plan that does not depend on the wisdom in memory: FFTW's
    // estimating planner takes measured wisdom of a problem or its parts when
    // it has some, so the wisdom is set aside while the plan is made.
    // The wisdom stays aside after the plan is made, and comes back
    // (restoreWisdom) only when a measured plan, a load or a save needs it:
    // estimating the batch plans of a large transform one after another then
    // costs one export of the wisdom instead of an export and an import each.
    template <typename T, typename MakeEstimated>
    typename Fftw<T>::Plan estimateWithoutWisdom(MakeEstimated makeEstimated) {
        using F = Fftw<T>;
        Aside& aside = asideOf<T>();
        if (!aside.active) {
            aside.wisdom = exported(F::exportWisdom());
            aside.active = true;
        }
        F::forgetWisdom();
        const typename F::Plan plan = makeEstimated();
        F::forgetWisdom();
        return plan;
    }

    // The wisdom of one precision while it is set aside.
    struct Aside {
        bool active = false;
        std::string wisdom;
    };
    template <typename T>
    Aside& asideOf() {
        return std::is_same_v<T, double> ? asideDouble : asideSingle;
    }
    template <typename T>
    void restoreWisdom() {
        Aside& aside = asideOf<T>();
        if (!aside.active) return;
        if (!aside.wisdom.empty()) Fftw<T>::importWisdom(aside.wisdom.c_str());
        aside = Aside();
    }
    void restoreAllWisdom() {
        restoreWisdom<float>();
        restoreWisdom<double>();
    }

    // A measured plan for `key` made on scratch arrays of the key's
    // alignment (measuring overwrites the arrays), or null. With
    // FFTW_WISDOM_ONLY in `extra`, only a plan the wisdom already holds.
    template <typename T>
    typename Fftw<T>::Plan measure(const PlanKey& key, unsigned int extra) {
        using F = Fftw<T>;
        const std::size_t reals = static_cast<std::size_t>(key.width) * key.height;
        const std::size_t complexes = (static_cast<std::size_t>(key.width / 2) + 1) * key.height;
        const std::size_t realBytes = reals * sizeof(T) + 64, complexBytes = complexes * sizeof(T) * 2 + 64;
        void* realBlock = F::allocate(realBytes);
        void* complexBlock = F::allocate(complexBytes);
        typename F::Plan plan = nullptr;
        if (realBlock != nullptr && complexBlock != nullptr) {
            char* r = static_cast<char*>(realBlock);
            char* c = static_cast<char*>(complexBlock);
            const int realAlignment = key.isForward ? key.inputAlignment : key.outputAlignment;
            const int complexAlignment = key.isForward ? key.outputAlignment : key.inputAlignment;
            T* real = reinterpret_cast<T*>(r + realAlignment);
            auto* complex = reinterpret_cast<typename F::Cplx*>(c + complexAlignment);
            if (F::alignmentOf(real) == realAlignment && F::alignmentOf(complex) == complexAlignment) {
                const unsigned int flags = FFTW_MEASURE | extra;
                plan = key.isForward ? F::planForward(int(key.height), int(key.width), real, complex, flags)
                                     : F::planBackward(int(key.height), int(key.width), complex, real, flags);
            }
        }
        F::release(realBlock);
        F::release(complexBlock);
        return plan;
    }

    bool loadLocked() {
        restoreAllWisdom();
        if (wisdomFile.empty()) return false;
        const std::optional<std::string> text = readTrustedFile(wisdomFile);
        if (!text) return false;
        // Header lines, then the two sections "single <bytes>\n<text>" and
        // "double <bytes>\n<text>".
        std::size_t at = 0;
        auto line = [&](std::string& out) {
            const std::size_t end = text->find('\n', at);
            if (end == std::string::npos) return false;
            out = text->substr(at, end - at);
            at = end + 1;
            return true;
        };
        std::string magic, version, cpu;
        if (!line(magic) || magic != wisdomMagic || !line(version) ||
            version != std::string("fftw ") + fftwf_version || !line(cpu) || cpu != "cpu " + cpuSignature())
            return false;
        std::string sections[2];
        const char* names[2] = {"single ", "double "};
        for (int i = 0; i < 2; ++i) {
            std::string head;
            if (!line(head) || head.rfind(names[i], 0) != 0) return false;
            const std::string digits = head.substr(std::strlen(names[i]));
            if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
                return false;
            const std::size_t length = std::stoul(digits);
            if (length > text->size() - at) return false;
            sections[i] = text->substr(at, length);
            at += length;
        }
        if (at != text->size()) return false;
        // FFTW keeps its wisdom unchanged when an import fails.
        const bool single = sections[0].empty() || fftwf_import_wisdom_from_string(sections[0].c_str()) != 0;
        const bool dbl = sections[1].empty() || fftw_import_wisdom_from_string(sections[1].c_str()) != 0;
        return single && dbl;
    }

    bool saveLocked() {
        if (wisdomFile.empty() || planningMode != Planning::Measure) return false;
        const std::size_t slash = wisdomFile.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return false;
        const std::string folder = wisdomFile.substr(0, slash);
        if (!trustedFolder(folder)) return false;
        restoreAllWisdom();
        const std::string single = exported(fftwf_export_wisdom_to_string());
        const std::string dbl = exported(fftw_export_wisdom_to_string());
        const std::string text = std::string(wisdomMagic) + "\nfftw " + fftwf_version + "\ncpu " + cpuSignature() +
                                 "\nsingle " + std::to_string(single.size()) + "\n" + single + "double " +
                                 std::to_string(dbl.size()) + "\n" + dbl;
        std::string temporary = wisdomFile + ".XXXXXX";
        const int fd = ::mkstemp(temporary.data());  // mode 0600, never an existing file or link
        if (fd < 0) return false;
        const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
        const bool closed = ::close(fd) == 0;
        if (!written || !closed || ::rename(temporary.c_str(), wisdomFile.c_str()) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
        return true;
    }

    std::mutex mutex;
    std::map<PlanKey, std::unique_ptr<PlanEntry>> entries;
    std::map<SplitKey, void*> splitPlans;
    PlanCounts counts;
    Planning planningMode;
    std::string wisdomFile;
    bool wisdomRead = false;
    Aside asideSingle, asideDouble;
};

bool validSize(unsigned int width, unsigned int height) {
    return width != 0 && height != 0 && width <= static_cast<unsigned int>(INT_MAX) &&
           height <= static_cast<unsigned int>(INT_MAX);
}

// The plan of `key`: found without a lock once this thread has used it.
// A new key gets, once and for the life of the process, in measured planning
// the plan the wisdom holds, else a plan measured now; in estimate mode, for
// sizes above measureLimit, or when measuring fails, `makeEstimated`'s plan.
template <typename T, typename MakeEstimated>
typename Fftw<T>::Plan planFor(const PlanKey& key, MakeEstimated makeEstimated) {
    PlanEntry* entry = PlanCache::instance().find<T>(key, makeEstimated);
    return entry != nullptr ? static_cast<typename Fftw<T>::Plan>(entry->plan) : nullptr;
}

// ---- The split form of large transforms ---------------------------------------
//
// A transform of more than splitLimit elements runs as its two passes of
// one-dimensional transforms, each cut into batches of splitBatch rows or
// columns that the library's parallel loops share out. The batches are fixed
// by the size alone, and every batch of a size runs the same plan on arrays of
// the same alignment (splitBatch rows or columns span a multiple of 64 bytes),
// so the result is the same for any number of threads. The size is never
// measured (splitLimit is measureLimit), so the split form leaves the wisdom
// alone. For one thread it costs about what the two-dimensional plan costs.
// A caller may lower the limit for the transforms started from its thread
// (SplitAbove): the threads of a parallel run and the parts of a loop inherit
// it, so a transform of a given size takes the same form on every thread.
constexpr unsigned long long splitLimit = measureLimit;
constexpr unsigned int splitBatch = 16;

bool splitForm(unsigned int width, unsigned int height) {
    return static_cast<unsigned long long>(width) * height > splitAbove();
}

// Work units (see platform::partsFor) of one batch of transforms of length n.
double batchWork(unsigned int n) {
    double log2n = 1.0;
    for (unsigned int m = n; m > 1; m >>= 1) log2n += 1.0;
    return 6.0 * splitBatch * static_cast<double>(n) * log2n;
}

// Runs pass(batch plan, first item) over [0, items) in batches of splitBatch:
// the full batches share one plan, the last, shorter batch its own. Without
// `execute`, only makes the plans. False when a plan cannot be made.
template <typename T, typename MakePlan, typename Pass>
bool runBatches(unsigned int items, unsigned int length, bool execute, MakePlan makePlan, Pass pass) {
    using Plan = typename Fftw<T>::Plan;
    const unsigned int full = items / splitBatch, rest = items % splitBatch;
    const Plan fullPlan = full > 0 ? static_cast<Plan>(makePlan(splitBatch, 0u)) : nullptr;
    const Plan restPlan = rest > 0 ? static_cast<Plan>(makePlan(rest, full * splitBatch)) : nullptr;
    if ((full > 0 && fullPlan == nullptr) || (rest > 0 && restPlan == nullptr)) return false;
    if (!execute) return true;
    const unsigned int batches = full + (rest > 0 ? 1u : 0u);
    platform::parallelFor(batches, batchWork(length), [&](std::size_t begin, std::size_t end) {
        for (std::size_t b = begin; b < end; ++b) {
            const unsigned int first = static_cast<unsigned int>(b) * splitBatch;
            if (b < full)
                pass(fullPlan, first);
            else
                pass(restPlan, first);
        }
    });
    return true;
}

// The column pass, in place on a half spectrum of `half` columns and `height` rows.
template <typename T>
bool splitColumns(bool forward, bool execute, typename Fftw<T>::Cplx* spectrum, unsigned int half,
                  unsigned int height) {
    using F = Fftw<T>;
    const int alignment = F::alignmentOf(spectrum);
    auto makePlan = [&](unsigned int count, unsigned int first) -> void* {
        const SplitKey key{forward ? SplitKey::ColumnsForward : SplitKey::ColumnsBackward, height, count, half,
                           std::is_same_v<T, double>, alignment, alignment};
        return PlanCache::instance().splitPlan<T>(key, [&] {
            return F::planColumns(forward, static_cast<int>(height), static_cast<int>(count), static_cast<int>(half),
                                  spectrum + first);
        });
    };
    return runBatches<T>(half, height, execute, makePlan, [&](typename F::Plan plan, unsigned int first) {
        F::executeColumns(plan, spectrum + first);
    });
}

// The row pass between `real` (width x height) and the half spectrum `complex`.
template <typename T>
bool splitRows(bool forward, bool execute, T* real, typename Fftw<T>::Cplx* complex, unsigned int width,
               unsigned int height) {
    using F = Fftw<T>;
    const std::size_t half = static_cast<std::size_t>(width / 2) + 1;
    const int realAlignment = F::alignmentOf(real), complexAlignment = F::alignmentOf(complex);
    auto makePlan = [&](unsigned int count, unsigned int first) -> void* {
        const SplitKey key{forward ? SplitKey::RowsForward : SplitKey::RowsBackward,
                           width,
                           count,
                           0,
                           std::is_same_v<T, double>,
                           forward ? realAlignment : complexAlignment,
                           forward ? complexAlignment : realAlignment};
        return PlanCache::instance().splitPlan<T>(key, [&] {
            return F::planRows(forward, static_cast<int>(width), static_cast<int>(count), real + first * std::size_t(width),
                               complex + first * half);
        });
    };
    return runBatches<T>(height, width, execute, makePlan, [&](typename F::Plan plan, unsigned int first) {
        T* r = real + static_cast<std::size_t>(first) * width;
        typename F::Cplx* c = complex + static_cast<std::size_t>(first) * half;
        if (forward)
            F::executeForward(plan, r, c);
        else
            F::executeBackward(plan, c, r);
    });
}

// Forward: rows, then columns in place on the result. With `execute` false,
// only makes the plans (so that nothing is written when one cannot be made).
template <typename T>
bool splitForward(bool execute, const T* in, typename Fftw<T>::Cplx* out, unsigned int width, unsigned int height) {
    return splitRows<T>(true, execute, const_cast<T*>(in), out, width, height) &&
           splitColumns<T>(true, execute, out, width / 2 + 1, height);
}

// Backward: columns in place on the spectrum (which it leaves undefined), then rows.
template <typename T>
bool splitBackward(bool execute, typename Fftw<T>::Cplx* spectrum, T* out, unsigned int width, unsigned int height) {
    return splitColumns<T>(false, execute, spectrum, width / 2 + 1, height) &&
           splitRows<T>(false, execute, out, spectrum, width, height);
}

}  // namespace

unsigned long long splitAbove() {
    const unsigned long long limit = platform::inheritedSplitLimit();
    return limit == 0 ? splitLimit : limit;
}

void setSplitAbove(unsigned long long elements) {
    platform::setInheritedSplitLimit(std::max(1ull, std::min(elements, splitLimit)));
}

SplitAbove::SplitAbove(unsigned long long elements) : previous(platform::inheritedSplitLimit()) {
    setSplitAbove(elements);
}

SplitAbove::~SplitAbove() { platform::setInheritedSplitLimit(previous); }

template <typename T>
StatusCode forward(const T* in, Complex<T>* out, unsigned int width, unsigned int height) {
    using F = Fftw<T>;
    if (!validSize(width, height)) return StsSizeErr;
    if (in == nullptr || out == nullptr) return StsNullPtrErr;

    // An out-of-place real-to-complex transform leaves its input unchanged;
    // the estimating planner does not touch the arrays either.
    T* input = const_cast<T*>(in);
    auto* output = reinterpret_cast<typename F::Cplx*>(out);
    if (splitForm(width, height)) {
        if (!splitForward<T>(false, input, output, width, height)) return StsFftPlanErr;
        splitForward<T>(true, input, output, width, height);
        return StsNoErr;
    }
    const PlanKey key{width, height, std::is_same_v<T, double>, true, F::alignmentOf(input), F::alignmentOf(output)};
    const typename F::Plan plan = planFor<T>(key, [&] {
        return F::planForward(static_cast<int>(height), static_cast<int>(width), input, output);
    });
    if (plan == nullptr) return StsFftPlanErr;
    F::executeForward(plan, input, output);
    return StsNoErr;
}

template <typename T>
StatusCode backward(const Complex<T>* in, Complex<T>* work, T* out, unsigned int width, unsigned int height,
                    std::type_identity_t<T> scale) {
    using F = Fftw<T>;
    if (!validSize(width, height)) return StsSizeErr;
    if (in == nullptr || work == nullptr || out == nullptr) return StsNullPtrErr;
    if (work == in || static_cast<void*>(work) == static_cast<void*>(out)) return StsBadArgErr;

    auto* workArray = reinterpret_cast<typename F::Cplx*>(work);
    const bool split = splitForm(width, height);
    typename F::Plan plan = nullptr;
    if (split) {
        if (!splitBackward<T>(false, workArray, out, width, height)) return StsFftPlanErr;
    } else {
        const PlanKey key{width, height, std::is_same_v<T, double>, false, F::alignmentOf(work), F::alignmentOf(out)};
        plan = planFor<T>(key, [&] {
            return F::planBackward(static_cast<int>(height), static_cast<int>(width), workArray, out);
        });
        if (plan == nullptr) return StsFftPlanErr;
    }

    // The complex-to-real transform overwrites its input: it runs on the
    // work copy, which also carries the scaling.
    const std::size_t count = (static_cast<std::size_t>(width / 2) + 1) * height;
    for (std::size_t i = 0; i < count; ++i) {
        work[i].re = in[i].re * scale;
        work[i].im = in[i].im * scale;
    }
    if (split)
        splitBackward<T>(true, workArray, out, width, height);
    else
        F::executeBackward(plan, workArray, out);
    return StsNoErr;
}

template <typename T>
StatusCode backwardOverwriting(Complex<T>* spectrum, T* out, unsigned int width, unsigned int height) {
    using F = Fftw<T>;
    if (!validSize(width, height)) return StsSizeErr;
    if (spectrum == nullptr || out == nullptr) return StsNullPtrErr;
    if (static_cast<void*>(spectrum) == static_cast<void*>(out)) return StsBadArgErr;

    auto* array = reinterpret_cast<typename F::Cplx*>(spectrum);
    if (splitForm(width, height)) {
        if (!splitBackward<T>(false, array, out, width, height)) return StsFftPlanErr;
        splitBackward<T>(true, array, out, width, height);
        return StsNoErr;
    }
    const PlanKey key{width, height, std::is_same_v<T, double>, false, F::alignmentOf(spectrum), F::alignmentOf(out)};
    const typename F::Plan plan = planFor<T>(key, [&] {
        return F::planBackward(static_cast<int>(height), static_cast<int>(width), array, out);
    });
    if (plan == nullptr) return StsFftPlanErr;
    F::executeBackward(plan, array, out);
    return StsNoErr;
}

#define DRAVIK_INSTANTIATE(T)                                                                                 \
    template StatusCode forward<T>(const T*, Complex<T>*, unsigned int, unsigned int);                           \
    template StatusCode backward<T>(const Complex<T>*, Complex<T>*, T*, unsigned int, unsigned int, T);         \
    template StatusCode backwardOverwriting<T>(Complex<T>*, T*, unsigned int, unsigned int);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE

unsigned int planCount() { return PlanCache::instance().count(); }

Planning planning() { return PlanCache::instance().mode(); }
void setPlanning(Planning mode) { PlanCache::instance().setMode(mode); }
void setWisdomPath(const std::string& path) { PlanCache::instance().setPath(path); }
bool loadWisdom() { return PlanCache::instance().load(); }
bool saveWisdom() { return PlanCache::instance().save(); }
PlanCounts planCounts() { return PlanCache::instance().planCounts(); }

}  // namespace platform::fft
