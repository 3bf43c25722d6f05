// FFT planning: a size's plan fixed at its first use (measured, or estimated
// in estimate mode), the per-user wisdom file written safely, read by a later
// run that then computes the same bits, and refused when it is broken,
// foreign or not the user's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Fft.h"
#include "support/TempFolder.h"

namespace {

namespace fft = platform::fft;
namespace fs = std::filesystem;

std::vector<float> ramp(unsigned int w, unsigned int h) {
    std::vector<float> x(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.37 * i) + 0.01 * (i % 7));
    return x;
}

// Forward transforms of a w x h image, `times` times; the last spectrum.
std::vector<Complex<float>> forwardTimes(unsigned int w, unsigned int h, int times) {
    const std::vector<float> x = ramp(w, h);
    std::vector<Complex<float>> spectrum((w / 2 + 1) * static_cast<std::size_t>(h));
    for (int i = 0; i < times; ++i) EXPECT_EQ(fft::forward(x.data(), spectrum.data(), w, h), platform::StsNoErr);
    return spectrum;
}

// Largest distance of `spectrum` from the direct sum of the half spectrum.
double distanceFromDirectSum(const std::vector<Complex<float>>& spectrum, unsigned int w, unsigned int h) {
    const std::vector<float> x = ramp(w, h);
    double worst = 0;
    for (unsigned int v = 0; v < h; ++v)
        for (unsigned int u = 0; u <= w / 2; ++u) {
            std::complex<double> sum = 0;
            for (unsigned int y = 0; y < h; ++y)
                for (unsigned int c = 0; c < w; ++c)
                    sum += static_cast<double>(x[y * w + c]) *
                           std::polar(1.0, -2 * M_PI * (static_cast<double>(u) * c / w + static_cast<double>(v) * y / h));
            const Complex<float>& s = spectrum[v * (w / 2 + 1) + u];
            worst = std::max(worst, std::abs(std::complex<double>(s.re, s.im) - sum));
        }
    return worst;
}

// Measured planning with the wisdom file inside `folder`.
void measureInto(const TempFolder& folder) {
    fft::setPlanning(fft::Planning::Measure);
    fft::setWisdomPath((folder.path() / "cache" / "fft-wisdom").string());
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(FftPlanning, EstimateModeNeverMeasuresNorTouchesTheWisdomFile) {
    TempFolder folder;
    fft::setPlanning(fft::Planning::Estimate);
    fft::setWisdomPath((folder.path() / "cache" / "fft-wisdom").string());
    const fft::PlanCounts before = fft::planCounts();
    forwardTimes(22, 18, 3);
    EXPECT_EQ(fft::planCounts().measured, before.measured);
    EXPECT_EQ(fft::planCounts().estimated, before.estimated + 1);
    EXPECT_FALSE(fs::exists(folder.path() / "cache"));
    EXPECT_FALSE(fft::saveWisdom());
}

TEST(FftPlanning, FirstUseIsMeasuredOnceSavedAndKept) {
    TempFolder folder;
    measureInto(folder);
    const fft::PlanCounts before = fft::planCounts();
    const std::vector<Complex<float>> first = forwardTimes(24, 20, 1);
    EXPECT_EQ(fft::planCounts().measured, before.measured + 1);
    EXPECT_EQ(fft::planCounts().estimated, before.estimated);
    EXPECT_LT(distanceFromDirectSum(first, 24, 20), 1e-3);

    // Later calls keep that plan: nothing is planned again, and they give the first call's bits.
    const std::vector<Complex<float>> later = forwardTimes(24, 20, 3);
    EXPECT_EQ(fft::planCounts().measured, before.measured + 1);
    EXPECT_EQ(fft::planCounts().fromWisdom, before.fromWisdom);
    EXPECT_EQ(std::memcmp(first.data(), later.data(), first.size() * sizeof(Complex<float>)), 0);

    const fs::path file = folder.path() / "cache" / "fft-wisdom";
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(readWholeFile(file).rfind("dravik-fft-wisdom 1\n", 0), 0u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(FftPlanning, ALaterRunTakesTheMeasuredPlanFromTheFileAndGivesTheSameBits) {
    TempFolder folder;
    const fs::path written = folder.path() / "first-run-spectrum";
    // The first run, in a child process: measures 36 x 28, saves the wisdom
    // and leaves its spectrum in a file.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        measureInto(folder);
        const unsigned int measured = fft::planCounts().measured;
        const std::vector<Complex<float>> spectrum = forwardTimes(36, 28, 1);
        std::ofstream(written, std::ios::binary)
            .write(reinterpret_cast<const char*>(spectrum.data()),
                   static_cast<std::streamsize>(spectrum.size() * sizeof(Complex<float>)));
        ::_exit(fft::planCounts().measured == measured + 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    measureInto(folder);
    const fft::PlanCounts before = fft::planCounts();
    const std::vector<Complex<float>> spectrum = forwardTimes(36, 28, 1);
    EXPECT_EQ(fft::planCounts().fromWisdom, before.fromWisdom + 1);
    EXPECT_EQ(fft::planCounts().estimated, before.estimated);
    EXPECT_EQ(fft::planCounts().measured, before.measured);
    EXPECT_LT(distanceFromDirectSum(spectrum, 36, 28), 1e-3);
    const std::string first = readWholeFile(written);
    ASSERT_EQ(first.size(), spectrum.size() * sizeof(Complex<float>));
    EXPECT_EQ(std::memcmp(first.data(), spectrum.data(), first.size()), 0);
}

TEST(FftPlanning, EstimatedPlansLeaveTheMeasuredWisdomToLaterSaves) {
    // Estimated plans are made with the wisdom set aside; a save after them
    // still writes every measurement, exactly as the save before them did.
    TempFolder folder;
    measureInto(folder);
    forwardTimes(40, 30, 1);
    const std::string saved = readWholeFile(folder.path() / "cache" / "fft-wisdom");
    fft::setPlanning(fft::Planning::Estimate);
    const fft::PlanCounts before = fft::planCounts();
    forwardTimes(26, 22, 1);
    forwardTimes(30, 26, 1);
    EXPECT_EQ(fft::planCounts().estimated, before.estimated + 2);
    fft::setPlanning(fft::Planning::Measure);
    const fs::path again = folder.path() / "again" / "fft-wisdom";
    fft::setWisdomPath(again.string());
    ASSERT_TRUE(fft::saveWisdom());
    // FFTW may list the entries in another order after an import.
    const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(lines(readWholeFile(again)), lines(saved));
}

TEST(FftPlanning, BrokenForeignOrUntrustedWisdomFilesAreIgnored) {
    TempFolder folder;
    measureInto(folder);
    forwardTimes(20, 12, 1);
    const fs::path good = folder.path() / "cache" / "fft-wisdom";
    const std::string text = readWholeFile(good);
    ASSERT_EQ(text.rfind("dravik-fft-wisdom 1\n", 0), 0u);
    const std::size_t body = text.find("single ");
    ASSERT_NE(body, std::string::npos);
    const std::size_t wisdom = text.find('\n', body) + 1;

    std::string otherCpu = text;
    otherCpu.replace(otherCpu.find("cpu "), 4, "cpu other ");
    std::string otherFftw = text;
    otherFftw.replace(otherFftw.find("fftw "), 5, "fftw 0.0 ");
    std::string garbledWisdom = text;  // same lengths, a body FFTW cannot parse
    for (std::size_t i = wisdom; i < wisdom + 40; ++i) garbledWisdom[i] = '#';
    const std::string truncated = text.substr(0, text.size() - 10);
    const std::string trailing = text + "x";

    const struct {
        const char* name;
        std::string content;
    } broken[] = {
        {"empty", ""},
        {"noise", std::string("\x01\x02(((\n\n\xff", 9)},
        {"another processor", otherCpu},
        {"another FFTW build", otherFftw},
        {"unparsable wisdom", garbledWisdom},
        {"truncated", truncated},
        {"trailing bytes", trailing},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder.path() / (std::string("w-") + std::to_string(&c - broken));
        write(path, c.content);
        fft::setWisdomPath(path.string());
        EXPECT_FALSE(fft::loadWisdom());
    }

    // The untrusted forms of a good file.
    const fs::path link = folder.path() / "link";
    fs::create_symlink(good, link);
    const fs::path shared = folder.path() / "shared";
    write(shared, text);
    fs::permissions(shared, fs::perms::others_write, fs::perm_options::add);
    const fs::path directory = folder.path() / "directory";
    fs::create_directory(directory);
    for (const fs::path& path : {link, shared, directory, folder.path() / "missing"}) {
        SCOPED_TRACE(path.string());
        fft::setWisdomPath(path.string());
        EXPECT_FALSE(fft::loadWisdom());
    }

    // The good file itself is accepted (in measured planning only), and
    // transforms still work after all of it.
    fft::setWisdomPath(good.string());
    fft::setPlanning(fft::Planning::Estimate);
    EXPECT_FALSE(fft::loadWisdom());
    fft::setPlanning(fft::Planning::Measure);
    EXPECT_TRUE(fft::loadWisdom());
    EXPECT_LT(distanceFromDirectSum(forwardTimes(26, 10, 1), 26, 10), 1e-3);
}

TEST(FftPlanning, SavingNeverWritesThroughALinkOrIntoAForeignFolder) {
    TempFolder folder;
    measureInto(folder);
    forwardTimes(18, 14, 1);

    // A link where the file goes is replaced, its target left alone.
    const fs::path target = folder.path() / "target";
    write(target, "keep");
    const fs::path file = folder.path() / "cache" / "fft-wisdom";
    fs::remove(file);
    fs::create_symlink(target, file);
    EXPECT_TRUE(fft::saveWisdom());
    EXPECT_EQ(readWholeFile(target), "keep");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(readWholeFile(file).rfind("dravik-fft-wisdom 1\n", 0), 0u);

    // A folder that is a link, or that others may write, is not used.
    const fs::path real = folder.path() / "real";
    fs::create_directory(real);
    fs::create_directory_symlink(real, folder.path() / "linked");
    const fs::path open = folder.path() / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all);
    for (const fs::path& dir : {folder.path() / "linked", open}) {
        SCOPED_TRACE(dir.string());
        fft::setWisdomPath((dir / "fft-wisdom").string());
        EXPECT_FALSE(fft::saveWisdom());
        EXPECT_TRUE(fs::is_empty(dir));
    }
}

}  // namespace
