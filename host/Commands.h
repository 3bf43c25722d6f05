#pragma once

#include <string>
#include <vector>

#include "CommandLine.h"
#include "ImageFiles.h"
#include "Plugin/IHardware.h"
#include "Types/Status.h"

enum ExitCode {
    Success = 0,
    OperationFailed = 1,  // the engine refused or failed, or a file cannot be read or written
    UsageFailure = 2,
    LoadFailed = 3,
    UnexpectedError = 4,
    CancelledByUser = 130,
};

// "Title: message (code N)", leaving out what is empty.
std::string describe(const Status& status);

// What a command hands to the engine.
struct Job {
    Photograph input;
    GreyPlane kernel;  // deconvolve: the given kernel, sum 1
    Rectangle preview; // deconvolve --preview: the region, clipped to the photograph
};

// What the engine hands back.
struct JobResult {
    Photograph output;                             // deblur, deconvolve
    std::vector<GreyPlane> kernels;                // estimate-motion: the cells of the kernel grid
    unsigned int gridColumns = 1;
    unsigned int gridRows = 1;
    std::vector<std::vector<GreyPlane>> channels;  // estimate-lens: the PSF grid of each colour channel
};

// Runs the command's operation of the engine on `job`; the operation's Status.
Status runOperation(IHardware& device, const Settings& settings, const Job& job, JobResult& result);

// Runs deblur, estimate-motion, estimate-lens or deconvolve: checks the file
// names, reads the files, runs the operation and writes the outputs, whole or
// not at all. Returns the exit status; messages go to standard error.
int runImageCommand(const Settings& settings, IHardware& device);
