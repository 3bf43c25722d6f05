/*
 * Turns the program's arguments into a Settings object and prints the help, both from the same two
 * tables of commands and options. Parsing runs in two passes: the first sorts arguments into
 * options, command and files, the second checks the options against the command and applies them
 * in the order given. Bad input leaves as a UsageError. Defaults that depend on the command or the
 * method are worked out on request by small functions such as weightOf and iterationsOf, which the
 * help uses as well.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "KernelFiles.h"
#include "Parameters.h"

namespace {

// The commands that an option belongs to, as bits.
enum : unsigned {
    // Single bits, so that an option's set of commands is an OR and the test for one command is an
    // AND. ForFinal is 1 | 8 = 9: it matches deblur and deconvolve and misses estimate-motion (2).
    // A new command needs its own bit here, a case in commandBit and a row in the commands table.
    ForDeblur = 1,
    ForMotion = 2,
    ForLens = 4,
    ForDeconvolve = 8,
    ForInfo = 16,
    ForEstimation = ForDeblur | ForMotion | ForLens,
    ForFinal = ForDeblur | ForDeconvolve,
    ForImages = ForDeblur | ForMotion | ForLens | ForDeconvolve,
    ForAll = ForImages | ForInfo,
};

// None maps to 0, which matches no option's set, so parseCommandLine tests for None before it uses
// the bit.
unsigned commandBit(Command command) {
    switch (command) {
        case Command::Deblur: return ForDeblur;
        case Command::EstimateMotion: return ForMotion;
        case Command::EstimateLens: return ForLens;
        case Command::Deconvolve: return ForDeconvolve;
        case Command::Info: return ForInfo;
        case Command::None: return 0;
    }
    return 0;
}

// Being noreturn, it lets the parsers below go straight on to use a value after a failed check
// without a return of their own.
[[noreturn]] void refuse(const std::string& option, const std::string& expected, const std::string& value) {
    throw UsageError(option + ": expected " + expected + ", got '" + value + "'");
}

// A whole decimal number in [low, high]; nothing else in the text. `text` may
// be a part of the option's value `whole`, which the error shows.
unsigned int parseUnsigned(const std::string& option, const std::string& text, unsigned int low, unsigned int high,
                           const std::string& expected, const std::string& whole) {
    // The digit check comes first because strtoull would also take leading blanks and a sign, and
    // would turn "-1" into a huge positive number.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) refuse(option, expected, whole);
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE from an
    // earlier call would refuse a good number.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    // The bounds are tested at full width before the cast: 4294967297 is refused here, whereas
    // after a cast to 32 bits it would pass as 1.
    if (errno == ERANGE || value < low || value > high) refuse(option, expected, whole);
    return static_cast<unsigned int>(value);
}

// A finite number in [low, high].
double parseReal(const std::string& option, const std::string& text, double low, double high,
                 const std::string& expected) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The end test refuses trailing text such as "0.5x". The isfinite test is needed for "nan",
    // which strtod accepts and which compares false with both bounds. ERANGE covers numbers too
    // large for a double and may also refuse ones too small, such as 1e-400.
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value) ||
        value < low || value > high)
        refuse(option, expected, text);
    return value;
}

// Numbers separated by `separator`, exactly `count` of them.
std::vector<std::string> split(const std::string& text, char separator) {
    // Returns as many parts as the text holds, empty ones included, and leaves the count to the
    // caller: "1,,3" gives "1", "" and "3", and an empty text gives one empty part. So parts[0]
    // exists for any input, and parseUnsigned refuses the empty parts.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// The largest value of a signed 32-bit integer. The sum of two such values, as in x + width, is at
// most 0xfffffffe and still fits in 32 unsigned bits.
constexpr unsigned int maxCoordinate = 0x7fffffffu;

Rectangle parseRectangle(const std::string& option, const std::string& text) {
    const std::string expected = "X,Y,W,H (whole numbers, W and H at least 1)";
    const std::vector<std::string> parts = split(text, ',');
    // The full text goes into each error, so that a bad third number is shown within the rectangle
    // the user typed. Whether the rectangle lies inside the image is not checked here, as no image
    // is known at this stage.
    if (parts.size() != 4) refuse(option, expected, text);
    Rectangle r;
    r.x = parseUnsigned(option, parts[0], 0, maxCoordinate, expected, text);
    r.y = parseUnsigned(option, parts[1], 0, maxCoordinate, expected, text);
    r.width = parseUnsigned(option, parts[2], 1, maxCoordinate, expected, text);
    r.height = parseUnsigned(option, parts[3], 1, maxCoordinate, expected, text);
    return r;
}

// One row drives both parsing and help. For a switch, apply receives an empty value; it may throw
// UsageError, and it runs after the option has been checked against the command, if one was given.
struct OptionSpec {
    const char* name;     // with the leading dashes
    const char* value;    // the value's placeholder; null for a switch
    unsigned commands;    // where it is accepted
    std::string help;
    std::function<void(Settings&, const std::string& option, const std::string& value)> apply;
    std::function<std::string(const Settings&)> shown;  // the default as listed; null: none listed
};

// %g keeps six significant digits and drops trailing zeros, so 0.50 is listed as 0.5; its longest
// results stay well below 40 characters.
std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string size(unsigned int width, unsigned int height) {
    return width == height ? std::to_string(width) : std::to_string(width) + "x" + std::to_string(height);
}

// "LOW to HIGH".
template <typename V>
std::string range(const UserSetting<V>& setting) {
    return number(setting.low) + " to " + number(setting.high);
}

// The help text of a setting with its range.
template <typename V>
std::string help(const UserSetting<V>& setting) {
    std::string text = setting.help;
    const std::size_t at = text.find("{range}");
    // The 7 is the length of "{range}". Just the first occurrence is replaced, and a help text
    // without it passes through unchanged.
    if (at != std::string::npos) text.replace(at, 7, range(setting));
    return text;
}

// A whole number in the setting's range, or refused with `expected`.
unsigned int parseSetting(const UserSetting<unsigned int>& setting, const std::string& option, const std::string& text,
                          const std::string& expected, const std::string& whole) {
    return parseUnsigned(option, text, setting.low, setting.high, expected, whole);
}

// The table is built on the first call and stays unchanged until the program ends, so the pointers
// that findOption returns into it remain valid while parseCommandLine collects them.
const std::vector<OptionSpec>& optionTable() {
    static const std::vector<OptionSpec> table = {
        {"--kernel-size", "N|WxH", ForEstimation, help(HostChoices::kernelSize),
         [](Settings& s, const std::string& o, const std::string& v) {
             const auto& k = HostChoices::kernelSize;
             const std::string expected = "an odd size from " + range(k) + ", such as 31 or 31x25";
             const std::vector<std::string> parts = split(v, 'x');
             if (parts.size() > 2) refuse(o, expected, v);
             const unsigned int w = parseSetting(k, o, parts[0], expected, v);
             // A single number sets both sides: "31" gives 31 by 31. In "31x" the second part is
             // empty and is refused by the number parser, and the evenness test then turns away
             // sizes without a centre element.
             const unsigned int h = parts.size() == 2 ? parseSetting(k, o, parts[1], expected, v) : w;
             if (w % 2 == 0 || h % 2 == 0) refuse(o, expected, v);
             s.kernelWidth = w;
             s.kernelHeight = h;
         },
         [](const Settings& s) { return size(s.kernelWidth, s.kernelHeight); }},
        {"--iterations", "N", ForEstimation, help(HostChoices::iterations),
         [](Settings& s, const std::string& o, const std::string& v) {
             const auto& i = HostChoices::iterations;
             s.iterations = parseSetting(i, o, v, "a whole number from " + range(i), v);
         },
         [](const Settings& s) { return std::to_string(iterationsOf(s)); }},
        {"--region", "whole|auto|X,Y,W,H", ForDeblur | ForMotion,
         "where the motion blur is estimated: the whole image, a region chosen automatically, or a rectangle",
         [](Settings& s, const std::string& o, const std::string& v) {
             // This option and --region-point write the same field, s.region, so when both are
             // given the later one decides the mode.
             if (v == "whole") {
                 s.region = RegionMode::Whole;
             } else if (v == "auto") {
                 s.region = RegionMode::Automatic;
             } else {
                 // Text without a comma cannot be a rectangle, so a misspelt word such as "atuo"
                 // gets an error that names all three forms instead of the rectangle's alone.
                 if (v.find(',') == std::string::npos) refuse(o, "whole, auto or X,Y,W,H", v);
                 s.regionRectangle = parseRectangle(o, v);
                 s.region = RegionMode::Rectangle;
             }
         },
         [](const Settings& s) {
             switch (s.region) {
                 case RegionMode::Whole: return std::string("whole");
                 case RegionMode::Automatic: return std::string("auto");
                 default: return std::string("a user region");
             }
         }},
        {"--region-point", "X,Y", ForDeblur | ForMotion, "estimate the motion blur in a window around this point",
         [](Settings& s, const std::string& o, const std::string& v) {
             const std::string expected = "X,Y (whole numbers)";
             const std::vector<std::string> parts = split(v, ',');
             if (parts.size() != 2) refuse(o, expected, v);
             s.regionX = parseUnsigned(o, parts[0], 0, maxCoordinate, expected, v);
             s.regionY = parseUnsigned(o, parts[1], 0, maxCoordinate, expected, v);
             s.region = RegionMode::Point;
         },
         nullptr},
        {"--grid", "CxR", ForLens, help(HostChoices::gridColumns),
         [](Settings& s, const std::string& o, const std::string& v) {
             const auto &c = HostChoices::gridColumns, &r = HostChoices::gridRows;
             const std::string expected = "a grid such as 3x2 (" + range(c) + " each)";
             const std::vector<std::string> parts = split(v, 'x');
             if (parts.size() != 2) refuse(o, expected, v);
             s.gridColumns = parseSetting(c, o, parts[0], expected, v);
             s.gridRows = parseSetting(r, o, parts[1], expected, v);
         },
         [](const Settings& s) { return std::to_string(s.gridColumns) + "x" + std::to_string(s.gridRows); }},
        {"--method", "regularized|fast|lucy-richardson", ForFinal, "final deconvolution method",
         [](Settings& s, const std::string& o, const std::string& v) {
             if (v == "regularized" || v == "regularised")
                 s.method = Method::Regularized;
             else if (v == "fast")
                 s.method = Method::Fast;
             else if (v == "lucy-richardson")
                 s.method = Method::LucyRichardson;
             else
                 refuse(o, "regularized, fast or lucy-richardson", v);
         },
         [](const Settings& s) { return std::string(methodName(s.method)); }},
        {"--weight", "W", ForFinal, help(HostChoices::weight),
         [](Settings& s, const std::string& o, const std::string& v) {
             const auto& w = HostChoices::weight;
             s.weight = parseReal(o, v, w.low, w.high, "a number from " + range(w));
             // The flag is what separates a weight from the user from the field's initial value;
             // without it weightOf would fall back to the method's default.
             s.weightGiven = true;
         },
         [](const Settings&) {
             // The default differs by method, so this ignores the settings passed in and asks
             // weightOf on a fresh object, whose weightGiven is unset, once per method. The result
             // reads like "A for fast, B for regularized, C for lucy-richardson".
             Settings s;
             std::string text;
             for (Method m : {Method::Fast, Method::Regularized, Method::LucyRichardson}) {
                 s.method = m;
                 text += (text.empty() ? "" : ", ") + number(weightOf(s)) + " for " + methodName(m);
             }
             return text;
         }},
        {"--lr-iterations", "N", ForFinal, help(HostChoices::lucyRichardsonIterations),
         [](Settings& s, const std::string& o, const std::string& v) {
             const auto& i = HostChoices::lucyRichardsonIterations;
             s.lucyRichardsonIterations = parseSetting(i, o, v, "a whole number from " + range(i), v);
         },
         [](const Settings& s) { return std::to_string(s.lucyRichardsonIterations); }},
        {"--denoise", nullptr, ForFinal, "denoise the result", [](Settings& s, const std::string&, const std::string&) { s.denoise = true; },
         [](const Settings& s) { return std::string(s.denoise ? "on" : "off"); }},
        {"--no-denoise", nullptr, ForFinal, "do not denoise the result",
         [](Settings& s, const std::string&, const std::string&) { s.denoise = false; }, nullptr},
        {"--denoise-strength", "S", ForFinal, help(HostChoices::denoiseStrength),
         [](Settings& s, const std::string& o, const std::string& v) {
             const auto& d = HostChoices::denoiseStrength;
             s.denoiseStrength = static_cast<float>(parseReal(o, v, d.low, d.high, "a number from " + range(d)));
         },
         [](const Settings& s) { return number(s.denoiseStrength); }},
        {"--saturation", nullptr, ForFinal,
         "clipped highlights: around samples at full scale the photograph is blurred once more before the "
         "deconvolution, so that small clipped lights do not ring (it can leave colour fringes where only "
         "some channels clip)",
         [](Settings& s, const std::string&, const std::string&) { s.saturation = s.saturationGiven = true; },
         [](const Settings&) { return std::string("off"); }},
        {"--no-saturation", nullptr, ForFinal, "deconvolve clipped highlights like the rest of the photograph (better where large areas are "
         "clipped rather than small lights)",
         [](Settings& s, const std::string&, const std::string&) {
             s.saturation = false;
             // Marks the choice as made by the user, as --saturation does too; the later of the
             // two switches sets the value.
             s.saturationGiven = true;
         },
         nullptr},
        {"--saturation-level", "L", ForImages, help(HostChoices::saturationLevel),
         [](Settings& s, const std::string& o, const std::string& v) {
             const auto& l = HostChoices::saturationLevel;
             s.saturationLevel = parseReal(o, v, l.low, l.high, "a number from " + range(l));
         },
         [](const Settings& s) { return number(s.saturationLevel); }},
        {"--preview", "X,Y,W,H", ForDeconvolve, "deconvolve only this region; the rest stays as it was",
         [](Settings& s, const std::string& o, const std::string& v) {
             s.preview = parseRectangle(o, v);
             s.previewGiven = true;
         },
         nullptr},
        {"--linearize", nullptr, ForImages, "the files are sRGB-encoded and blurred in linear light, as camera files are: decode on input and encode on output",
         [](Settings& s, const std::string&, const std::string&) { s.linearize = true; },
         [](const Settings& s) { return std::string(s.linearize ? "on" : "off"); }},
        {"--no-linearize", nullptr, ForImages, "work on the file's values as they are (for images blurred in their encoded values)",
         [](Settings& s, const std::string&, const std::string&) { s.linearize = false; }, nullptr},
        {"--precision", "single|double", ForImages, "precision of the arithmetic",
         [](Settings& s, const std::string& o, const std::string& v) {
             if (v == "single")
                 s.doublePrecision = false;
             else if (v == "double")
                 s.doublePrecision = true;
             else
                 refuse(o, "single or double", v);
         },
         [](const Settings& s) { return std::string(s.doublePrecision ? "double" : "single"); }},
        {"--verbose", nullptr, ForAll, "show the engine's message log on standard error",
         [](Settings& s, const std::string&, const std::string&) { s.verbose = true; }, nullptr},
        {"--library", "PATH", ForAll,
         "load the engine library from PATH; without it: $DRAVIK_LIBRARY, else libDravik.so next to this "
         "program, else the built library",
         [](Settings& s, const std::string&, const std::string& v) { s.library = v; }, nullptr},
        {"--help", nullptr, ForAll, "show this help", [](Settings& s, const std::string&, const std::string&) { s.help = true; },
         nullptr},
    };
    return table;
}

// fileCount is the exact number of files the command takes, and files has to name as many
// placeholders, since the usage error prints the two together.
struct CommandSpec {
    Command command;
    const char* name;
    const char* files;  // the files' placeholders
    std::size_t fileCount;
    const char* summary;
};

const CommandSpec commands[] = {
    {Command::Info, "info", "", 0, "describe the calculation device of the engine library"},
    {Command::Deblur, "deblur", "IN OUT", 2, "estimate the motion blur of IN and write the deblurred photograph to OUT"},
    {Command::EstimateMotion, "estimate-motion", "IN KERNEL", 2,
     "estimate the motion blur of IN; write it as the image KERNEL (scaled to its maximum) and as a text "
     "matrix beside it (KERNEL with the extension .txt)"},
    {Command::EstimateLens, "estimate-lens", "IN PREFIX", 2,
     "estimate a grid of lens PSFs per colour channel of IN; write PREFIX-red.png, PREFIX-green.png and "
     "PREFIX-blue.png"},
    {Command::Deconvolve, "deconvolve", "IN PSF OUT", 3,
     "deconvolve IN with the kernel PSF (an image or a text matrix, normalised to sum 1) and write OUT"},
};

const CommandSpec* findCommand(const std::string& name) {
    for (const CommandSpec& c : commands)
        if (name == c.name) return &c;
    return nullptr;
}

// Expects a command that is in the table. None has no row and would get the first one, info, which
// is why commandName and printHelp deal with None before they call this.
const CommandSpec& specOf(Command command) {
    for (const CommandSpec& c : commands)
        if (c.command == command) return c;
    return commands[0];
}

const OptionSpec* findOption(const std::string& name) {
    for (const OptionSpec& o : optionTable())
        if (name == o.name) return &o;
    return nullptr;
}

}  // namespace

const char* commandName(Command command) { return command == Command::None ? "" : specOf(command).name; }

double weightOf(const Settings& settings) {
    if (settings.weightGiven) return settings.weight;
    // Reached when no weight was given. Since the method is read at the time of the call, --method
    // takes effect here wherever it stood on the command line.
    switch (settings.method) {
        case Method::Fast: return HostChoices::weight.value;
        case Method::Regularized: return HostChoices::regularizedWeight;
        case Method::LucyRichardson: return HostChoices::lucyRichardsonWeight;
    }
    return 0.0;
}

bool saturationOf(const Settings& settings) {
    // Clipped-highlight handling is on just when the user asked for it: --saturation-level alone
    // stores a level but leaves this false.
    return settings.saturationGiven && settings.saturation;
}

const char* methodName(Method method) {
    switch (method) {
        case Method::Regularized: return "regularized";
        case Method::Fast: return "fast";
        case Method::LucyRichardson: return "lucy-richardson";
    }
    return "";
}

// Throws UsageError on the first problem found. When help is requested, the returned settings may
// have no command and any number of files, so a caller has to look at settings.help before using
// them.
Settings parseCommandLine(int argc, const char* const* argv) {
    Settings settings;
    // Options are checked against the command once it is known, wherever they stand.
    std::vector<std::pair<const OptionSpec*, std::pair<std::string, std::string>>> given;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "-v") argument = "--verbose";
        if (argument == "-h") argument = "--help";
        // A lone "-" is one character long and so passes as a command or file name, while "--" is
        // looked up as an option and refused as unknown.
        if (argument.size() > 1 && argument[0] == '-') {
            std::string name = argument, value;
            const std::size_t equals = argument.find('=');
            // Just names with two dashes are split, and at the first '=': "--library=a=b" gives
            // the name --library and the value "a=b".
            const bool inline_ = equals != std::string::npos && argument.rfind("--", 0) == 0;
            if (inline_) {
                name = argument.substr(0, equals);
                value = argument.substr(equals + 1);
            }
            const OptionSpec* option = findOption(name);
            if (option == nullptr) throw UsageError("unknown option " + name);
            // Tested apart from an empty value, so that "--denoise=" is refused although nothing
            // follows the '='.
            if (option->value == nullptr && inline_) throw UsageError(name + " takes no value");
            if (option->value != nullptr && !inline_) {
                if (i + 1 >= argc) throw UsageError(name + " needs a value (" + option->value + ")");
                // The next argument is taken as the value whatever it looks like, even with a
                // leading dash; "--weight -1" therefore reaches the range check as "-1". Advancing
                // i keeps it from being read again as an option or a file.
                value = argv[++i];
            }
            given.push_back({option, {name, value}});
        } else if (settings.command == Command::None) {
            // The first argument that is neither an option nor an option's value has to be the
            // command; the later ones are files, even if one is spelled like a command.
            const CommandSpec* command = findCommand(argument);
            if (command == nullptr) throw UsageError("unknown command " + argument);
            settings.command = command->command;
        } else {
            settings.files.push_back(argument);
        }
    }
    // Options are applied in the order given, so the last of a conflicting pair wins: "--denoise
    // --no-denoise" ends with denoising off. Without a command the check is skipped but the
    // options are still applied, which is how a bare "--help" sets its flag.
    for (const auto& [option, text] : given) {
        if (settings.command != Command::None && (option->commands & commandBit(settings.command)) == 0)
            throw UsageError(text.first + " does not apply to " + commandName(settings.command));
        option->apply(settings, text.first, text.second);
    }
    // Help comes back before the command and the files are checked, so "deblur --help" works
    // without file names. A bad option value has already thrown by then, even next to --help.
    if (settings.help) return settings;
    if (settings.command == Command::None) throw UsageError("no command given");
    const CommandSpec& spec = specOf(settings.command);
    if (settings.files.size() != spec.fileCount) {
        if (spec.fileCount == 0) throw UsageError(std::string(spec.name) + " takes no files");
        throw UsageError(std::string(spec.name) + " needs " + spec.files + " (" + std::to_string(spec.fileCount) +
                         " files), got " + std::to_string(settings.files.size()));
    }
    return settings;
}

unsigned int iterationsOf(const Settings& settings) {
    // Zero stands for a count that was not given. The lens estimation has a default of its own, so
    // the command must be set in the settings before this is called.
    if (settings.iterations != 0) return settings.iterations;
    return settings.command == Command::EstimateLens ? HostChoices::lensIterations : HostChoices::iterations.value;
}

void printHelp(std::FILE* to, Command command) {
    Settings defaults;
    // The defaults listed below are computed from this object; with the command set, --iterations
    // shows the lens default for estimate-lens and the general one for the other estimations.
    defaults.command = command;
    if (command == Command::None) {
        std::fputs("usage: dravik [options] <command> [files]\n\ncommands:\n", to);
        for (const CommandSpec& c : commands) std::fprintf(to, "  %s %s\n      %s\n", c.name, c.files, c.summary);
        std::fputs("\noptions of every command:\n"
                   "  -v, --verbose     show the engine's message log on standard error\n"
                   "  --library PATH    load the engine library from PATH\n"
                   "  -h, --help        show this help\n"
                   "\n`dravik <command> --help` lists the options of a command with their defaults.\n"
                   "\nexit status: 0 success, 1 the engine refused or failed the operation or a file cannot be\n"
                   "read or written, 2 wrong usage, 3 the engine library cannot be loaded, 4 an unexpected\n"
                   "error, 130 cancelled by Ctrl-C\n",
                   to);
        std::fprintf(to,
                     "\nlimits: %s, as no 2 GiB process could deblur a larger one; a kernel file holds at most %zu "
                     "MiB, and %s\n",
                     photographLimit.rule, maxKernelFileBytes >> 20, kernelLimit.rule);
        // The general help has to end here: for None, specOf below would return the row of info.
        return;
    }
    const CommandSpec& spec = specOf(command);
    std::fprintf(to, "usage: dravik %s [options] %s\n\n%s\n\noptions:\n", spec.name, spec.files, spec.summary);
    for (const OptionSpec& o : optionTable()) {
        if ((o.commands & commandBit(command)) == 0) continue;
        std::string head = o.name;
        if (o.value != nullptr) head += std::string(" ") + o.value;
        std::fprintf(to, "  %s\n      %s", head.c_str(), o.help.c_str());
        // An empty function means that no default is listed, as for --preview or the negative
        // switches, whose state is shown with their positive counterparts.
        if (o.shown) std::fprintf(to, " (default: %s)", o.shown(defaults).c_str());
        std::fputc('\n', to);
    }
    if ((commandBit(command) & ForEstimation) != 0) {
        using H = HostChoices;
        // The arguments have to follow the order and the types of the conversions in the format,
        // across all its joined pieces. The kernel regularisation is the one figure that depends
        // on the command: estimate-lens has its own.
        std::fprintf(to,
                     "\nfixed settings of the estimation:\n"
                     "  forward model: same size as the image, border taper %s\n"
                     "  pyramid: coarsest kernel %u, scale step %g; sharpening and thresholds decay by %g per iteration\n"
                     "  kernel regularisation %g, gradient weight %g, latent-image weights %g and %g\n"
                     "  pre-filter: bilateral radius %u (sigmas %g and %g), Gaussian %u (sigma %g), "
                     "shock filter %u iteration(s) of step %g on %u-pixel patches\n"
                     "  edge prediction: %s\n"
                     "  patches %s with overlap %g\n",
                     H::prefilterInput ? "on" : "off", H::minKernelSize, H::scaleStep, H::decay,
                     command == Command::EstimateLens ? H::lensKernelRegularization : H::kernelRegularization,
                     H::gradientWeight, H::latentStepParameter1, H::latentStepParameter2,
                     H::bilateralRadius, H::bilateralSpatialSigma, H::bilateralRangeSigma, H::gaussKernel,
                     H::gaussSigma, H::shockIterations, H::shockStep, H::shockPatch,
                     H::usefulnessMap ? "usefulness map" : "one gradient threshold",
                     H::windowFunction == 1 ? "Bartlett-Hann" : "unwindowed", H::overlap);
    }
    // The two closing sections are tested separately, so deblur, which estimates and deconvolves,
    // prints both, deconvolve prints this one alone, and info prints neither.
    if ((commandBit(command) & ForFinal) != 0)
        std::fprintf(to,
                     "\nfixed settings of the deconvolution:\n"
                     "  fast method: exponent %g of the gradient prior; regularized method: constant %g\n",
                     HostChoices::fastDeconvolutionParameter, HostChoices::regularizedDeconvolutionParameter);
}
