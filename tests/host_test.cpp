// The library as a host sees it: loaded at run time, its exports resolved by
// their plain names, its objects used through the public interfaces only, and
// the Status records it throws caught on this side.

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Calculation/ICalculationWorkflow.h"
#include "Calculation/IMathEngine.h"
#include "Plugin/Exports.h"
#include "support/Photographs.h"
#include "support/TestSupport.h"
#include "Types/RawImage.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Fixture that shares one dlopen handle among its tests. The handle is static because
// SetUpTestSuite runs once for a suite, before its first test, and has no fixture object to store
// it in. LoadedWorkflow derives from this class, so a load also happens for each of its type
// instantiations; a repeated dlopen of the same library gives back the same handle.
class LoadedLibrary : public ::testing::Test {
protected:
    // One handle for the whole program: the library is never unloaded while
    // objects from it may still exist.
    static void SetUpTestSuite() {
        // RTLD_NOW binds every undefined symbol at load, so a missing dependency fails here and
        // not halfway through a test. RTLD_LOCAL keeps the library's names out of the global
        // scope, which leaves dlsym on this handle as the way to reach them.
        handle = dlopen(DRAVIK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        // dlerror has to be read straight after the failure, since a later dl call replaces its
        // text. The string keeps a copy for SetUp to print.
        if (handle == nullptr) loadError = dlerror();
    }

    // A fatal failure in SetUp makes the test body be skipped, so the bodies can use the handle
    // unchecked.
    void SetUp() override { ASSERT_NE(handle, nullptr) << DRAVIK_LIBRARY_PATH << ": " << loadError; }

    // F must be the exact function pointer type of the export, because nothing checks the cast. An
    // unknown name gives null, so callers assert on the result before calling it.
    template <typename F>
    static F resolve(const char* name) {
        return reinterpret_cast<F>(dlsym(handle, name));
    }

    static void* handle;
    static std::string loadError;
};
void* LoadedLibrary::handle = nullptr;
std::string LoadedLibrary::loadError;

TEST_F(LoadedLibrary, ExportsResolveByTheirPlainNames) {
    // dlsym looks for the literal string. A function exported under a C++ mangled name would not
    // be found this way.
    for (const char* name : {"initializePlugin", "delegate_SINGLE", "delegate_DOUBLE"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(dlsym(handle, name), nullptr);
    }
}

// The names of the defined symbols in a shared object's dynamic symbol table,
// read from the file's own section headers (64-bit ELF).
std::vector<std::string> definedDynamicSymbols(const char* path) {
    // A file that cannot be opened leaves bytes empty and so ends in an empty result, which the
    // caller asserts against.
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr header;
    // Records are copied out with memcpy, as offsets into a character buffer promise no alignment
    // for the ELF structures.
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return names;
    auto section = [&](std::size_t index) {
        Elf64_Shdr s;
        std::memcpy(&s, bytes.data() + header.e_shoff + index * header.e_shentsize, sizeof s);
        return s;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr table = section(i);
        if (table.sh_type != SHT_DYNSYM) continue;
        // In a symbol table section, sh_link is the index of the string table that holds its
        // names.
        const Elf64_Shdr strings = section(table.sh_link);
        // Entry 0 of an ELF symbol table is a reserved null symbol, so counting starts at 1.
        for (std::size_t k = 1; k < table.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, bytes.data() + table.sh_offset + k * sizeof symbol, sizeof symbol);
            // Undefined entries are what the library imports from elsewhere, not what it exports.
            if (symbol.st_shndx == SHN_UNDEF) continue;
            names.emplace_back(bytes.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

// The demangler allocates its result with malloc, hence free as the deleter. A name that is not a
// mangled C++ name gives a nonzero status and comes back unchanged.
std::string demangled(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 ? std::string(text.get()) : name;
}

// Nothing but the seven functions and the type information of the boundary
// types leaves the library, so the engines, the platform layer and the
// standard-library code compiled into it cannot clash with a host's own.
TEST_F(LoadedLibrary, ExportsNothingButTheFunctionsAndTheBoundaryTypes) {
    const std::set<std::string> functions{"initializePlugin",  "delegate_SINGLE", "delegate_DOUBLE",
                                          "olamat_PSF_SINGLE", "olamat_PSF_DOUBLE", "olamat_X_SINGLE",
                                          "olamat_X_DOUBLE"};
    const std::vector<std::string> symbols = definedDynamicSymbols(DRAVIK_LIBRARY_PATH);
    ASSERT_FALSE(symbols.empty());
    std::set<std::string> seen;
    for (const std::string& symbol : symbols) {
        if (functions.count(symbol) != 0) {
            seen.insert(symbol);
            continue;
        }
        const std::string name = demangled(symbol);
        std::string type;
        // rfind with position 0 is a starts-with test. "typeinfo for IHardware" leaves "IHardware"
        // in type; a symbol with none of the prefixes leaves it empty and is rejected below.
        for (const char* prefix : {"typeinfo name for ", "typeinfo for ", "vtable for "}) {
            if (name.rfind(prefix, 0) == 0) {
                type = name.substr(std::strlen(prefix));
                break;
            }
        }
        const bool boundary = type == "Status" || (type.size() > 1 && type[0] == 'I' && std::isupper(type[1]) &&
                                                   type.rfind("IPP", 0) != 0);
        EXPECT_TRUE(boundary) << name;
    }
    // The loop rejects extra symbols; this comparison catches missing ones.
    EXPECT_EQ(seen, functions);
}

TEST_F(LoadedLibrary, InitializePluginWithNullSinksGivesAWorkingDevice) {
    const auto initializePlugin = resolve<InitializePluginFunction>("initializePlugin");
    ASSERT_NE(initializePlugin, nullptr);
    std::unique_ptr<IHardware> device(initializePlugin(nullptr, nullptr, nullptr));
    ASSERT_NE(device, nullptr);

    // The description: complete, or the clock failure of some virtual machines.
    Status out;
    const std::vector<PlatformInfo> platforms = device->getDevices(out);
    if (platforms.empty()) {
        EXPECT_EQ(out.title, "Cannot get CPU frequency");
    } else {
        ASSERT_EQ(platforms[0].vendors.size(), 1u);
        ASSERT_EQ(platforms[0].vendors[0].devices.size(), 1u);
        EXPECT_TRUE(platforms[0].vendors[0].devices[0].available);
        EXPECT_GT(platforms[0].vendors[0].devices[0].logicalCpuCount, 0);
    }

    // The factory answers through the caller's Status.
    EXPECT_EQ(device->createWorkflow(1, 0, false, 0, out), nullptr);
    EXPECT_EQ(out.title, "Cannot initialize selected device, because it doesn't exists");
    EXPECT_EQ(device->createWorkflow(0, 0, true, 7, out), nullptr);
    EXPECT_EQ(out.title, "CalculationDelegate was not initialized");
    // The factory returns void*, so the cast used for deletion must match the request: true
    // selects double and pixel type 0 selects unsigned char.
    void* made = device->createWorkflow(0, 0, true, 0, out);
    EXPECT_NE(made, nullptr);
    // The same record still held the previous refusal, so this also shows that success clears it.
    EXPECT_FALSE(out.isError);
    delete static_cast<ICalculationWorkflow<double, unsigned char>*>(made);
    // With the arrow this is the device's own release(). Written with a dot it would be the
    // unique_ptr's, which gives up ownership without destroying the device.
    device->release();
}

template <typename T>
void expectWorkingBundle(ICalculationStepsDelegate<T>* bundle) {
    ASSERT_NE(bundle, nullptr);
    IMathEngine<T>* math = bundle->getMathEngine();
    ASSERT_NE(math, nullptr);
    EXPECT_EQ(math, bundle->getMathEngine());
    EXPECT_NE(bundle->getFourierEngine(), nullptr);
    EXPECT_NE(bundle->getCacheEngine(), nullptr);

    const RawImage<T> a(Size(3, 2), T(1.25));
    const RawImage<T> b(Size(3, 2), T(2.5));
    const RawImage<T> sum = math->add(a, b);
    ASSERT_EQ(sum.getSize(), Size(3, 2));
    // 1.25, 2.5 and 3.75 are exact in binary, so both precisions can be compared with equality.
    for (std::size_t i = 0; i < sum.numberOfElements(); ++i) EXPECT_EQ(sum.data()[i], T(3.75));

    // A failure inside the library arrives here as the Status it threw.
    const RawImage<T> wrong(Size(2, 2), T(1));
    const Status s = thrownStatus([&] { math->add(a, wrong); });
    EXPECT_TRUE(s.isError);
    EXPECT_EQ(s.title, "Size mismatch");
    EXPECT_EQ(s.message, "add: size of values must be the same");
}

TEST_F(LoadedLibrary, DelegateExportsGiveWorkingBundles) {
    const auto delegateSingle = resolve<DelegateSingleFunction>("delegate_SINGLE");
    const auto delegateDouble = resolve<DelegateDoubleFunction>("delegate_DOUBLE");
    ASSERT_NE(delegateSingle, nullptr);
    ASSERT_NE(delegateDouble, nullptr);

    std::unique_ptr<ICalculationStepsDelegate<float>> single(delegateSingle());
    std::unique_ptr<ICalculationStepsDelegate<double>> dual(delegateDouble());
    expectWorkingBundle(single.get());
    expectWorkingBundle(dual.get());

    // Two bundles are two sets of engines.
    std::unique_ptr<ICalculationStepsDelegate<float>> other(delegateSingle());
    // Both bundles are alive at this point, so equal addresses could not come from reused memory.
    EXPECT_NE(other->getCacheEngine(), single->getCacheEngine());
}

// ---- the host operations, reached through the exports -------------------------------

template <typename TT, typename PP, int code>
struct Request {
    using T = TT;
    using P = PP;
    // The pixel type code handed to createWorkflow. It has to agree with P, because the returned
    // void* is cast to the workflow of T and P without a check.
    static constexpr int pixelType = code;
};
template <typename R>
class LoadedWorkflow : public LoadedLibrary {};
using Requests = ::testing::Types<Request<float, unsigned char, 0>, Request<float, unsigned short, 1>,
                                  Request<float, unsigned int, 2>, Request<double, unsigned char, 0>,
                                  Request<double, unsigned short, 1>, Request<double, unsigned int, 2>>;
TYPED_TEST_SUITE(LoadedWorkflow, Requests);

// A synthetic photograph with camera shake (29.6 dB): the blind deblurring
// (measured 33.2 to 33.6 dB at the best shift) and the deconvolution with the
// true kernel (35.0 to 35.4 dB) both make it sharper.
TYPED_TEST(LoadedWorkflow, DeblursAndDeconvolvesAPhotograph) {
    using T = typename TypeParam::T;
    using P = typename TypeParam::P;
    // The base class depends on the type parameter, so both this-> and the template keyword are
    // needed to name the member template.
    const auto initializePlugin = this->template resolve<InitializePluginFunction>("initializePlugin");
    ASSERT_NE(initializePlugin, nullptr);
    std::unique_ptr<IHardware> device(initializePlugin(nullptr, nullptr, nullptr));
    // The record starts out filled, so the empty title below proves that the factory overwrote it.
    Status out("Earlier title", "earlier message", 3);
    void* made = device->createWorkflow(0, 0, std::is_same_v<T, double>, TypeParam::pixelType, out);
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(out.isError);
    EXPECT_EQ(out.title, "");
    std::unique_ptr<ICalculationWorkflow<T, P>> workflow(static_cast<ICalculationWorkflow<T, P>*>(made));

    const oracle::Plane kernel = oracle::randomWalkKernel(11, 11, 6.0);
    const photo::Photograph ph = photo::blurredPhotograph<P>(128, 128, kernel, 0.003, 3);
    const IntImage<P> input = photo::toHost<P>(ph.observed);
    const int border = 12;
    const double before = photo::psnr(ph.observed, ph.truth, border);

    auto params = photo::requestParameters<T, P>(Size(15, 15));
    IntImage<P> deblurred;
    Status s = workflow->deblurMotion(input, params.get(), deblurred);
    ASSERT_FALSE(s.isError || s.isCancelled) << s.title << ": " << s.message;
    EXPECT_EQ(s.title, "");
    ASSERT_EQ(deblurred.getSize(), input.getSize());
    EXPECT_EQ(deblurred.getBitsPerChannel(), sizeof(P) * 8);
    // The limit is about 29.6 + 3.0 = 32.6 dB, under the lowest measured 33.2. A blind method can
    // trade a shift of the kernel for a shift of the image, hence a comparison at the best shift.
    EXPECT_GT(photo::psnr(deblurred, ph.truth, border, 3), before + 3.0);

    params = photo::requestParameters<T, P>(Size(11, 11));
    // A 1 x 1 grid means one kernel for the whole image.
    const std::deque<BatchImage<T>> psfs{BatchImage<T>(Size(1, 1), oracle::toImage<T>(kernel))};
    IntImage<P> deconvolved;
    s = workflow->deconvolve(input, psfs, params.get(), deconvolved);
    ASSERT_FALSE(s.isError || s.isCancelled) << s.title << ": " << s.message;
    ASSERT_EQ(deconvolved.getSize(), input.getSize());
    // About 29.6 + 4.5 = 34.1 dB, under the lowest measured 35.0.
    EXPECT_GT(photo::psnr(deconvolved, ph.truth, border), before + 4.5);

    // The workflow came from this device, so it is destroyed before the device is released; left
    // to scope exit it would outlive the release() call.
    workflow.reset();
    device->release();
}

}  // namespace
