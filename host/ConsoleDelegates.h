#pragma once

#include <csignal>

#include "Logging/ILogDelegate.h"
#include "Plugin/IProgressDelegate.h"

// The host's side of the library's progress and log interfaces, on standard
// error. Both share one console line state: a progress bar that is being
// redrawn in place is ended before a log line is written.

// A progress bar. On a terminal it is redrawn in place; otherwise every
// report is a line of its own. Polls (iteration, level and level count 0)
// draw nothing.
// Every call sets the cancel flag once an interrupt was received (see
// requestCancelOnInterrupt).
class ConsoleProgress : public IProgressDelegate {
public:
    ConsoleProgress();
    void reportProgress(unsigned int current, unsigned int total, bool* cancel) override;
    void reportIterations(unsigned int iteration, unsigned int level, unsigned int iterationsPerLevel,
                          unsigned int levels, bool* cancel) override;
    // Ends a bar that is open on the terminal.
    void finish();
    // After an operation that succeeded: draws its bar at 100% when one was
    // drawn and it does not show 100% already.
    void complete();

private:
    void draw(double fraction, const char* label);
    bool terminal;
};

// The first interrupt (Ctrl-C) asks the running operation to cancel at its
// next progress call; a second one ends the program as usual.
void requestCancelOnInterrupt();

// Ends a progress bar that is open on the terminal, so that a line can follow.
void endProgressBar();

// ConsoleProgress::complete for the operation that just succeeded.
void completeProgressBar();

// Whether an interrupt was received.
bool interruptRequested();

// Log lines on standard error. The message log is shown only when verbose;
// the error log always.
class ConsoleLog : public ILogDelegate {
public:
    ConsoleLog(const char* prefix, bool shown) : prefix(prefix), shown(shown) {}
    bool log(const char* text, int level) override;

private:
    const char* prefix;
    bool shown;
};
