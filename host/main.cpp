// dravik: a command-line host for the engine library. It loads libDravik.so
// at run time, as a host application does, and drives it through the
// library's exports and interfaces: it describes the device, and deblurs
// photographs in PNG, TIFF and JPEG files.
//
// Exit codes: 0 success, 1 the library refused or failed the operation or a
// file cannot be read or written, 2 wrong usage, 3 the library cannot be
// loaded, 4 an unexpected exception, 130 cancelled by Ctrl-C.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "ConsoleDelegates.h"
#include "Logging/Logger.h"
#include "PluginLibrary.h"
#include "Plugin/Exports.h"
#include "Types/Status.h"

namespace {

// A byte count with its binary multiple, e.g. "140737488355328 bytes (128.0 TiB)".
std::string bytes(std::int64_t value) {
    static const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double scaled = static_cast<double>(value);
    int unit = 0;
    while ((scaled >= 1024.0 || scaled <= -1024.0) && unit < 6) {
        scaled /= 1024.0;
        ++unit;
    }
    char text[96];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(value));
    else
        std::snprintf(text, sizeof text, "%lld bytes (%.1f %s)", static_cast<long long>(value), scaled, units[unit]);
    return text;
}

// Operations per second with the giga figure, e.g. "217600000000 per second (217.6 G/s)".
std::string rate(std::int64_t value) {
    char text[96];
    std::snprintf(text, sizeof text, "%lld per second (%.1f G/s)", static_cast<long long>(value),
                  static_cast<double>(value) / 1e9);
    return text;
}

int runInfo(IHardware& hardware) {
    Status status;
    const std::vector<PlatformInfo> platforms = hardware.getDevices(status);
    if (platforms.empty()) {
        std::fprintf(stderr, "dravik: cannot describe the calculation device: %s\n",
                     status.isError ? describe(status).c_str() : "the library reported no platform");
        if (status.title == "Cannot get CPU frequency")
            std::fprintf(stderr, "dravik: the processor clock cannot be read here (as in some virtual machines)\n");
        return OperationFailed;
    }
    for (const PlatformInfo& platform : platforms) {
        std::printf("Platform %d: %s\n", platform.id, platform.name.c_str());
        std::printf("  %s\n", platform.description.c_str());
        for (const VendorInfo& vendor : platform.vendors) {
            std::printf("  Vendor %d: %s\n", vendor.id, vendor.name.c_str());
            std::printf("    %s\n", vendor.description.c_str());
            for (const DeviceInfo& device : vendor.devices) {
                std::printf("    Device %d: %s\n", device.id, device.name.c_str());
                std::printf("      %s\n", device.description.c_str());
                std::printf("      available:                %s\n", device.available ? "yes" : "no");
                std::printf("      total virtual memory:     %s\n", bytes(device.totalVirtualMemory).c_str());
                std::printf("      available virtual memory: %s\n", bytes(device.availableVirtualMemory).c_str());
                std::printf("      logical CPUs:             %lld\n", static_cast<long long>(device.logicalCpuCount));
                std::printf("      peak rate, single:        %s\n", rate(device.peakRateSingle).c_str());
                std::printf("      peak rate, double:        %s\n", rate(device.peakRateDouble).c_str());
            }
        }
    }
    return Success;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    try {
        settings = parseCommandLine(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "dravik: %s\n", error.what());
        return UsageFailure;
    }
    if (settings.help) {
        printHelp(stdout, settings.command);
        return Success;
    }

    const PluginLibrary library(findLibrary(settings.library));
    if (!library.loaded()) {
        std::fprintf(stderr, "dravik: cannot load the engine library: %s\n", library.error().c_str());
        return LoadFailed;
    }
    if (settings.verbose) std::fprintf(stderr, "dravik: engine library %s\n", library.path().c_str());

    // The sinks and the progress interface must outlive every object of the library.
    static ConsoleLog messageLog("", settings.verbose);
    static ConsoleLog errorLog("error: ", true);
    static ConsoleProgress progress;
    // The host's own copy of the image types logs through the same sinks.
    messageLogSink = &messageLog;
    errorLogSink = &errorLog;
    requestCancelOnInterrupt();

    int result = UnexpectedError;
    try {
        std::unique_ptr<IHardware> hardware(library.initializePlugin(&progress, &messageLog, &errorLog));
        if (!hardware) {
            std::fprintf(stderr, "dravik: the engine library returned no device\n");
            return OperationFailed;
        }
        result = settings.command == Command::Info ? runInfo(*hardware) : runImageCommand(settings, *hardware);
    } catch (const Status& status) {
        progress.finish();
        std::fprintf(stderr, "dravik: %s\n", describe(status).c_str());
        return status.isCancelled ? CancelledByUser : UnexpectedError;
    } catch (const std::bad_alloc&) {
        progress.finish();
        std::fprintf(stderr, "dravik: not enough memory\n");
        return OperationFailed;
    } catch (const std::exception& error) {
        progress.finish();
        std::fprintf(stderr, "dravik: unexpected error: %s\n", error.what());
        return UnexpectedError;
    }
    progress.finish();
    return result;
}
