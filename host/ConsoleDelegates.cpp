#include "ConsoleDelegates.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Set by the interrupt handler, read by the progress calls.
volatile std::sig_atomic_t interrupted = 0;

// Whether a progress bar is drawn on the current terminal line.
bool barOpen = false;

// The operation's bar as last drawn: whether one was drawn at all, its
// fraction, and the label the same report shows when complete.
bool barShown = false;
double shownFraction = 0.0;
std::string completeLabel;

void endBar() {
    if (barOpen) std::fputc('\n', stderr);
    barOpen = false;
}

void onInterrupt(int) {
    interrupted = 1;
    std::signal(SIGINT, SIG_DFL);
}

void checkCancel(bool* cancel) {
    if (interrupted != 0 && cancel != nullptr) *cancel = true;
}

}  // namespace

void requestCancelOnInterrupt() { std::signal(SIGINT, &onInterrupt); }

bool interruptRequested() { return interrupted != 0; }

ConsoleProgress::ConsoleProgress() : terminal(isatty(fileno(stderr)) != 0) {}

void ConsoleProgress::reportProgress(unsigned int current, unsigned int total, bool* cancel) {
    checkCancel(cancel);
    const std::string label = std::to_string(current) + "/" + std::to_string(total);
    completeLabel = std::to_string(total) + "/" + std::to_string(total);
    draw(total != 0 ? static_cast<double>(current) / total : 1.0, label.c_str());
}

void ConsoleProgress::reportIterations(unsigned int iteration, unsigned int level, unsigned int iterationsPerLevel,
                                       unsigned int levels, bool* cancel) {
    checkCancel(cancel);
    if (iteration == 0 && level == 0 && levels == 0) return;  // a poll between steps
    // Levels count from 1 (the coarsest), iterations from 1 within a level:
    // the completed levels plus the fraction of this one.
    double fraction = 1.0;
    if (levels != 0 && iterationsPerLevel != 0 && level != 0)
        fraction = (static_cast<double>(level - 1) + static_cast<double>(iteration) / iterationsPerLevel) / levels;
    const std::string label = "level " + std::to_string(level) + "/" + std::to_string(levels) + ", iteration " +
                              std::to_string(iteration) + "/" + std::to_string(iterationsPerLevel);
    completeLabel = "level " + std::to_string(levels) + "/" + std::to_string(levels) + ", iteration " +
                    std::to_string(iterationsPerLevel) + "/" + std::to_string(iterationsPerLevel);
    draw(fraction, label.c_str());
}

void ConsoleProgress::draw(double fraction, const char* label) {
    if (fraction < 0.0) fraction = 0.0;
    if (fraction > 1.0) fraction = 1.0;
    constexpr int width = 30;
    const int filled = static_cast<int>(fraction * width + 0.5);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '-');
    if (terminal) {
        std::fprintf(stderr, "\r[%s] %3d%% %s\033[K", bar.c_str(), static_cast<int>(fraction * 100.0 + 0.5), label);
        barOpen = true;
    } else {
        std::fprintf(stderr, "[%s] %3d%% %s\n", bar.c_str(), static_cast<int>(fraction * 100.0 + 0.5), label);
    }
    std::fflush(stderr);
    barShown = true;
    shownFraction = fraction;
}

void ConsoleProgress::finish() { endBar(); }

void ConsoleProgress::complete() {
    // The last report need not be the end (the final deconvolution reports
    // before each channel), so a bar short of 100% is drawn once more, full.
    if (barShown && shownFraction < 1.0) draw(1.0, completeLabel.c_str());
    barShown = false;
}

void endProgressBar() { endBar(); }

void completeProgressBar() { ConsoleProgress().complete(); }

bool ConsoleLog::log(const char* text, int) {
    if (!shown || text == nullptr) return true;
    endBar();
    const std::size_t length = std::strlen(text);
    // Records of level 1 end with their own newline, the others get one here.
    std::fprintf(stderr, "%s%s%s", prefix, text, length != 0 && text[length - 1] == '\n' ? "" : "\n");
    std::fflush(stderr);
    return true;
}
