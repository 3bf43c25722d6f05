#pragma once

#include "Plugin/IProgressDelegate.h"
#include "Types/Status.h"

// The calls that report progress to the host and poll it for cancellation.
// Each is skipped when the parameter block's progress switch is off or the
// host gave no progress interface; when the host sets the cancel flag, the
// call throws the cancel Status ("Processing was cancelled by user").
namespace progressreports {

inline void reportProgress(IProgressDelegate* progress, bool progressSwitch, unsigned int current,
                           unsigned int total) {
    if (!progressSwitch || progress == nullptr) return;
    bool cancel = false;
    progress->reportProgress(current, total, &cancel);
    if (cancel) throw Status(2);
}

inline void reportIterations(IProgressDelegate* progress, bool progressSwitch, unsigned int iteration,
                             unsigned int level, unsigned int iterationsPerLevel, unsigned int levels) {
    if (!progressSwitch || progress == nullptr) return;
    bool cancel = false;
    progress->reportIterations(iteration, level, iterationsPerLevel, levels, &cancel);
    if (cancel) throw Status(2);
}

// A poll for cancellation: four zero counters.
inline void pollCancel(IProgressDelegate* progress, bool progressSwitch) {
    reportIterations(progress, progressSwitch, 0, 0, 0, 0);
}

}  // namespace progressreports
