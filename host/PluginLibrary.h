#pragma once

#include <string>

#include "Plugin/Exports.h"

// The engine library loaded at run time, with its exports resolved by name.
// The library stays loaded until the program ends: objects made by it (and
// its process-wide state) must not outlive its code.
class PluginLibrary {
public:
    // Loads the library at `path`; check loaded() and error().
    explicit PluginLibrary(const std::string& path);
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool loaded() const { return initializePlugin != nullptr && delegateSingle != nullptr && delegateDouble != nullptr; }
    // Why loading failed.
    const std::string& error() const { return failure; }
    const std::string& path() const { return libraryPath; }

    InitializePluginFunction initializePlugin = nullptr;
    DelegateSingleFunction delegateSingle = nullptr;
    DelegateDoubleFunction delegateDouble = nullptr;

private:
    void* resolve(const char* name);

    std::string libraryPath;
    std::string failure;
    void* handle = nullptr;
};

// Where to load the library from: `option` when it is not empty, else
// $DRAVIK_LIBRARY, else libDravik.so next to this program when it is there,
// else the library of the build that made this program.
std::string findLibrary(const std::string& option);
