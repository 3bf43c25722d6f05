/*
 * Finds the engine library, loads it and looks up its three entry points. findLibrary picks a
 * path, the constructor opens it and resolve fills the function pointers, which stay null on
 * failure. Nothing here throws for a library that does not load: the caller learns of it from
 * loaded() and error().
 */
#include "PluginLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#ifndef DRAVIK_DEFAULT_LIBRARY
#define DRAVIK_DEFAULT_LIBRARY "libDravik.so"
#endif

PluginLibrary::PluginLibrary(const std::string& path) : libraryPath(path) {
    // RTLD_NOW makes undefined functions fail here instead of at their first call.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        failure = why != nullptr ? why : "cannot load " + path;
        return;
    }
    initializePlugin = reinterpret_cast<InitializePluginFunction>(resolve("initializePlugin"));
    delegateSingle = reinterpret_cast<DelegateSingleFunction>(resolve("delegate_SINGLE"));
    delegateDouble = reinterpret_cast<DelegateDoubleFunction>(resolve("delegate_DOUBLE"));
}

void* PluginLibrary::resolve(const char* name) {
    dlerror();
    void* symbol = dlsym(handle, name);
    // Only the first missing export is reported; later ones leave the message alone.
    if (symbol == nullptr && failure.empty()) failure = path() + ": export " + name + " not found";
    return symbol;
}

namespace {

bool isFile(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The folder of the running program, with a trailing separator; empty when unknown.
std::string programFolder() {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    // readlink adds no terminating zero, so the length bounds the string.
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string findLibrary(const std::string& option) {
    if (!option.empty()) return option;
    const char* environment = std::getenv("DRAVIK_LIBRARY");
    // A variable set to nothing counts as unset.
    if (environment != nullptr && *environment != '\0') return environment;
    const std::string folder = programFolder();
    // Only this candidate is tested for being readable; a wrong option or variable shows up when
    // loading fails.
    if (!folder.empty() && isFile(folder + "libDravik.so")) return folder + "libDravik.so";
    return DRAVIK_DEFAULT_LIBRARY;
}
