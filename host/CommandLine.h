#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

// The command line of dravik: a command, its files and the settings of the
// engine that a user chooses, each with a default.

// Wrong usage: an unknown command or option, a missing or malformed value,
// the wrong number of files. The text is one line without the program name.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Command { None, Info, Deblur, EstimateMotion, EstimateLens, Deconvolve };

struct Rectangle {
    unsigned int x = 0;
    unsigned int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
};

// Where the motion blur is estimated.
enum class RegionMode { Whole = 0, Automatic = 1, Rectangle = 2, Point = 3 };

// The final deconvolution methods, numbered as the engine numbers them.
enum class Method { Regularized = 0, Fast = 1, LucyRichardson = 2 };

struct Settings {
    Command command = Command::None;
    bool help = false;
    bool verbose = false;
    std::string library;
    std::vector<std::string> files;  // the command's files, in order

    // The blur estimation.
    unsigned int kernelWidth = 31;
    unsigned int kernelHeight = 31;
    unsigned int iterations = 7;       // per pyramid level
    RegionMode region = RegionMode::Automatic;
    Rectangle regionRectangle;         // RegionMode::Rectangle
    unsigned int regionX = 0;          // RegionMode::Point
    unsigned int regionY = 0;
    unsigned int gridColumns = 3;      // lens PSF grid, for a landscape image
    unsigned int gridRows = 2;

    // The final deconvolution.
    Method method = Method::Fast;
    bool weightGiven = false;
    double weight = 0.0;               // a slider value, mapped per method by the engine; see weightOf
    unsigned int lucyRichardsonIterations = 30;
    bool denoise = false;
    float denoiseStrength = 10.0f;
    bool previewGiven = false;
    Rectangle preview;

    // Clipped highlights: samples at and above the level count as clipped; the
    // estimation leaves their neighbourhood out, and with the saturation step
    // (see saturationOf) the final deconvolution re-blurs the observation
    // around samples at full scale, so that clipped lights do not ring.
    bool saturationGiven = false;
    bool saturation = false;
    double saturationLevel = 0.98;

    // Both.
    bool linearize = false;            // decode sRGB on input, encode on output
    bool doublePrecision = false;
};

// The weight slider of the settings: the given one, else the default of the
// method: fast -1.9 (a weight of 2 * 10^(1.75 + 0.95), about 1000),
// regularized -2 (10^-2), lucy-richardson -2 (5^-0.5, about 0.45). The
// Lucy-Richardson regulariser divides every update by 1 + weight Q, Q the
// divergence of the gradient signs / 255: at 5^1.5 (slider 0) that factor
// flattens the image within a few of the 30 iterations, and the result scores
// below the blurred input; from 0.1 to 1 it gains most on the deconvolution
// quality benchmark.
double weightOf(const Settings& settings);

// The saturation step of the settings: the given choice, else on for the
// fast and regularized methods and off for lucy-richardson, whose own
// saturating camera response keeps clipped lights from ringing and which
// the step's extra blur only costs.
bool saturationOf(const Settings& settings);

// Parses argv. Throws UsageError.
Settings parseCommandLine(int argc, const char* const* argv);

// The overall usage, or that of one command with its options and defaults.
void printHelp(std::FILE* to, Command command);

const char* commandName(Command command);
const char* methodName(Method method);
