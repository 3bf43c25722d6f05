#pragma once

#include "Types/Visibility.h"

// The host's progress-and-cancel interface. The host implements and owns it;
// the library stores the pointer it is given, passes it on to what it builds
// and never deletes it, so the interface has no virtual destructor. A null
// pointer is allowed: every report and poll is then skipped.
//
// Every caller passes the address of a flag that starts false; when the host
// has set it on return, the caller throws the cancel Status.
class DRAVIK_VISIBLE IProgressDelegate {
public:
    // Progress over a known count, e.g. (channel index, channel count).
    virtual void reportProgress(unsigned int current, unsigned int total, bool* cancel) = 0;
    // Progress of iterative work: (iteration, pyramid level, iterations per
    // level, number of levels); four zeros are a poll for cancellation.
    virtual void reportIterations(unsigned int iteration, unsigned int level, unsigned int iterationsPerLevel,
                                  unsigned int levels, bool* cancel) = 0;

protected:
    ~IProgressDelegate() = default;
};
