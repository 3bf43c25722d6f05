// The device object: its workflow factory and its description of the
// processor, with libcpuid and the memory query replaced by fakes.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Calculation/ICalculationWorkflow.h"
#include "Calculation/IPPCacheEngine.h"
#include "Logging/Logger.h"
#include "Platform/Cpu.h"
#include "Platform/System.h"
#include "Plugin/Exports.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Plugin/IPPHardware.h"
#include "Types/SmartImage.h"
#include "support/LogCapture.h"
#include "support/Progress.h"

namespace {

using Size = GeneralSize<unsigned int>;

// ---- fakes of the processor and the memory query -----------------------------

struct FakeCpu {
    // The defaults describe a processor that is identified without error, where 0 stands for
    // success in both result fields. A test changes just the fields it is about.
    bool present = true;
    int rawResult = 0;
    int identifyResult = 0;
    int clock = 3400;
    platform::CpuIdentity identity{"GenuineIntel", "Test Processor 9000", true, 8};
    std::string error = "fake libcpuid error";
    int clockCalls = 0;
};
// The functions in the table below capture nothing and read this object when called, so a test can
// change the processor after the table is installed.
FakeCpu fake;

// Filled by position: presence, raw data, identification, clock, error text. It lives at namespace
// scope because the fixture hands over its address, which must stay valid while the fakes are in
// use.
const platform::CpuFunctions fakeFunctions{
    [] { return fake.present; },
    [](platform::CpuRawData& raw) {
        raw.bytes.assign(4, 0);
        return fake.rawResult;
    },
    [](const platform::CpuRawData&, platform::CpuIdentity& identity) {
        // The identity is written on success alone; on failure the caller gets the error code and
        // its record stays as it was.
        if (fake.identifyResult == 0) identity = fake.identity;
        return fake.identifyResult;
    },
    [] {
        ++fake.clockCalls;
        return fake.clock;
    },
    [] { return fake.error; },
};

// The first value says whether the query succeeded, the next two are the total and the available
// virtual memory expected by the tests. Both exceed 32 bits, so a narrowing conversion on the way
// would show.
platform::MemoryFigures fakeMemory{true, 140737488355328ull, 140000000000000ull, 8000000000ull};

// The device's fixed texts with the registered sign written as its two UTF-8 bytes.
const std::string registeredPlatformName = "Intel\xC2\xAE Integrated Performance Primitives Plugin";
const std::string registeredDeviceDescription = "Processor supporting the Intel\xC2\xAE Streaming SIMD Extensions";

// A record that holds something in every field, to see what a call keeps.
Status earlierError() {
    // Title, message, code and the cancelled flag all differ from a fresh Status, so a field that
    // was left over or cleared by mistake can be told apart.
    Status s("Earlier title", "earlier message", 77);
    s.isCancelled = true;
    return s;
}

// Compares field by field, so that a failure names the field that differs.
void expectSameStatus(const Status& a, const Status& b) {
    EXPECT_EQ(a.isError, b.isError);
    EXPECT_EQ(a.isCancelled, b.isCancelled);
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.message, b.message);
    EXPECT_EQ(a.code, b.code);
}

// True when SmartImage<R> has working engines installed.
template <typename R>
bool smartImageWorks() {
    // Adding two images needs the engines. Without them a Status is thrown, which counts as "not
    // installed"; with them the second element must be 2 + 2 = 4.
    try {
        const SmartImage<R> a(RawImage<R>(Size(2, 1), R(2)));
        return (a + a).image().data()[1] == R(4);
    } catch (const Status&) {
        return false;
    }
}

template <typename R>
bool complexSmartImageWorks() {
    // Building the image is the whole probe here: the constructor has to get through without
    // throwing a Status.
    try {
        SmartImage<Complex<R>> c(RawImage<Complex<R>>(Size(2, 1), 1u, true));
        return true;
    } catch (const Status&) {
        return false;
    }
}

// Gives each test a device that sees the fake processor and memory figures. The CPU functions, the
// memory function and the cache thresholds are global, so TearDown has to put them back for the
// tests that follow.
class Device : public ::testing::Test {
protected:
    void SetUp() override {
        // Undoes the changes of the previous test before the device is made.
        fake = FakeCpu{};
        platform::setCpuFunctions(&fakeFunctions);
        // Reads fakeMemory at each call. A test can replace the whole function, as the one for the
        // failed query does.
        platform::setMemoryFiguresFunction([] { return fakeMemory; });
        hardware = std::make_unique<IPPHardware>(nullptr);
    }
    void TearDown() override {
        for (const Made& m : made) deleteWorkflow(m);
        // The device goes while the fakes are still installed. A test may have reset the pointer
        // already, in which case this does nothing.
        hardware.reset();
        platform::setCpuFunctions(nullptr);
        platform::setMemoryFiguresFunction(nullptr);
        // Brings back the 1 GiB that an accepted request sets; several tests lower the threshold
        // to 5 to see whether a call writes it.
        IPPCacheEngine<float>::setMemoryThreshold(1, 1073741824u);
        IPPCacheEngine<double>::setMemoryThreshold(1, 1073741824u);
    }

    bool holdsNoBundle() const { return hardware->singleBundle() == nullptr && hardware->doubleBundle() == nullptr; }

    // The device's factory; the workflows it makes are deleted at the end of
    // the test, as a host deletes them, through their interface.
    void* createWorkflow(unsigned vendor, unsigned device, bool doublePrecision, int pixelType, Status& out) {
        // A refused request returns null and is not recorded, so TearDown deletes just workflows
        // that were really made.
        void* workflow = hardware->createWorkflow(vendor, device, doublePrecision, pixelType, out);
        if (workflow != nullptr) made.push_back({workflow, doublePrecision, pixelType});
        return workflow;
    }

    // The factory returns void*, which has lost its type. The precision and the pixel type are
    // kept so that the right interface can be restored for deletion.
    struct Made {
        void* workflow;
        bool doublePrecision;
        int pixelType;
    };
    template <typename T>
    static void deleteOf(const Made& m) {
        // The cast must name the interface type that belongs to the request. The default branch
        // stands for pixel type 2: the types 3 and -1 are refused, so they do not get into the
        // list.
        switch (m.pixelType) {
            case 0: delete static_cast<ICalculationWorkflow<T, unsigned char>*>(m.workflow); break;
            case 1: delete static_cast<ICalculationWorkflow<T, unsigned short>*>(m.workflow); break;
            default: delete static_cast<ICalculationWorkflow<T, unsigned int>*>(m.workflow); break;
        }
    }
    // The precision picks the first template argument of the interface, the pixel type then picks
    // the second.
    static void deleteWorkflow(const Made& m) { m.doublePrecision ? deleteOf<double>(m) : deleteOf<float>(m); }

    std::unique_ptr<IPPHardware> hardware;
    std::vector<Made> made;
};

// ---- createWorkflow ------------------------------------------------------------

TEST_F(Device, RefusalsClearTheCallerStatusDeleteBothBundlesAndBuildNothing) {
    struct Case {
        unsigned vendor, device;
        bool doublePrecision;
        int pixelType;
        const char* title;
        const char* message;
    };
    const char* deviceTitle = "Cannot initialize selected device, because it doesn't exists";
    const char* deviceMessage = "Device with specified vendor id and device id not found";
    const char* pixelText = "CalculationDelegate was not initialized";
    // The row with a wrong vendor, a wrong device and pixel type 3 expects the device text, so the
    // device is checked before the pixel type.
    const Case cases[] = {
        {1, 0, false, 0, deviceTitle, deviceMessage}, {0, 1, true, 0, deviceTitle, deviceMessage},
        {1, 1, false, 3, deviceTitle, deviceMessage}, {0, 0, false, 3, pixelText, pixelText},
        {0, 0, true, 3, pixelText, pixelText},        {0, 0, false, -1, pixelText, pixelText},
        {0, 0, true, -1, pixelText, pixelText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vendor " << c.vendor << " device " << c.device << " double "
                                        << c.doublePrecision << " pixel type " << c.pixelType);
        // A bundle of each precision made before: both go, also when refused.
        Status out;
        // Each pass starts with a working double bundle. Otherwise the checks for its removal
        // below would hold without the refused call having done anything.
        createWorkflow(0, 0, true, 1, out);
        ASSERT_NE(hardware->doubleBundle(), nullptr);
        ASSERT_TRUE(smartImageWorks<double>());
        // The request above has just set the double threshold to 1 GiB. Both are lowered to 5
        // here, a value the factory does not set, so a later write would be seen.
        IPPCacheEngine<float>::setMemoryThreshold(1, 5);
        IPPCacheEngine<double>::setMemoryThreshold(1, 5);

        // Fills the record, so that the cleared cancelled flag and the code 0 in place of 77 are
        // the work of the refused call.
        out = earlierError();
        EXPECT_EQ(createWorkflow(c.vendor, c.device, c.doublePrecision, c.pixelType, out), nullptr);
        EXPECT_TRUE(out.isError);
        EXPECT_FALSE(out.isCancelled);  // cleared before the refusal was written
        EXPECT_EQ(out.title, c.title);
        EXPECT_EQ(out.message, c.message);
        EXPECT_EQ(out.code, 0u);
        EXPECT_TRUE(holdsNoBundle());
        // The deleted bundle's engines are no longer installed, nothing new is.
        EXPECT_FALSE(smartImageWorks<double>());
        EXPECT_FALSE(smartImageWorks<float>());
        // The refusal comes before the cache threshold is set.
        EXPECT_EQ(IPPCacheEngine<float>::memoryThreshold, 5u);
        EXPECT_EQ(IPPCacheEngine<double>::memoryThreshold, 5u);
    }
}

// Runs through three pixel types and two precisions. The device and the global state carry over
// from pass to pass, so from the second pass on a request also has to remove the bundle of the one
// before.
TEST_F(Device, AcceptedRequestBuildsAndInstallsTheBundleOfItsPrecision) {
    for (int pixelType = 0; pixelType <= 2; ++pixelType) {
        for (const bool doublePrecision : {false, true}) {
            SCOPED_TRACE(testing::Message() << "pixel type " << pixelType << " double " << doublePrecision);
            IPPCacheEngine<float>::setMemoryThreshold(1, 5);
            IPPCacheEngine<double>::setMemoryThreshold(1, 5);
            Status out = earlierError();
            EXPECT_NE(createWorkflow(0, 0, doublePrecision, pixelType, out), nullptr);
            // The caller's record is cleared and stays so.
            expectSameStatus(out, Status());

            // With doublePrecision false the single bundle must exist and the double one must not,
            // and the other way round with true; each pair of checks below follows this pattern.
            EXPECT_EQ(hardware->singleBundle() != nullptr, !doublePrecision);
            EXPECT_EQ(hardware->doubleBundle() != nullptr, doublePrecision);
            EXPECT_EQ(smartImageWorks<float>(), !doublePrecision);
            EXPECT_EQ(complexSmartImageWorks<float>(), !doublePrecision);
            EXPECT_EQ(smartImageWorks<double>(), doublePrecision);
            EXPECT_EQ(complexSmartImageWorks<double>(), doublePrecision);
            // Only the requested precision's threshold is set, to 1 GiB.
            EXPECT_EQ(IPPCacheEngine<float>::memoryThreshold, doublePrecision ? 5u : 1073741824u);
            EXPECT_EQ(IPPCacheEngine<double>::memoryThreshold, doublePrecision ? 1073741824u : 5u);
        }
    }
}

TEST_F(Device, SecondRequestOfTheOtherPrecisionKeepsOnlyItsBundle) {
    Status out;
    createWorkflow(0, 0, false, 0, out);
    // Checked for null before the next request deletes the bundle it points to; it must not be
    // followed after that.
    const auto* first = hardware->singleBundle();
    ASSERT_NE(first, nullptr);
    createWorkflow(0, 0, true, 2, out);
    EXPECT_EQ(hardware->singleBundle(), nullptr);
    EXPECT_NE(hardware->doubleBundle(), nullptr);
    EXPECT_FALSE(smartImageWorks<float>());
    EXPECT_TRUE(smartImageWorks<double>());

    // The same switch in the other direction, from double back to single.
    createWorkflow(0, 0, false, 1, out);
    EXPECT_NE(hardware->singleBundle(), nullptr);
    EXPECT_EQ(hardware->doubleBundle(), nullptr);
    EXPECT_TRUE(smartImageWorks<float>());
    EXPECT_FALSE(smartImageWorks<double>());
}

TEST_F(Device, ReleaseAndDestructionDeleteTheBundles) {
    Status out;
    createWorkflow(0, 0, false, 0, out);
    hardware->release();
    EXPECT_TRUE(holdsNoBundle());
    EXPECT_FALSE(smartImageWorks<float>());
    // A second release must be harmless, since a host may release the device and then destroy it.
    hardware->release();  // nothing left to delete

    // Still usable after release.
    createWorkflow(0, 0, true, 0, out);
    EXPECT_TRUE(smartImageWorks<double>());
    // Destroying the device without a release before it must also take the engines out of
    // SmartImage.
    hardware.reset();
    EXPECT_FALSE(smartImageWorks<double>());
}

// ---- getDevices ------------------------------------------------------------------

TEST_F(Device, DescribesOnePlatformVendorAndDevice) {
    Status out;
    // The result is a tree of platforms, vendors and devices with one entry at each level. The ids
    // are all 0, the vendor and device numbers that createWorkflow accepts.
    const std::vector<PlatformInfo> platforms = hardware->getDevices(out);
    EXPECT_FALSE(out.isError);
    ASSERT_EQ(platforms.size(), 1u);
    const PlatformInfo& p = platforms[0];
    EXPECT_EQ(p.id, 0);
    EXPECT_EQ(p.name, registeredPlatformName);
    EXPECT_EQ(p.description, "Multicore Powered Library for Multimedia and Data Processing");
    ASSERT_EQ(p.vendors.size(), 1u);
    const VendorInfo& v = p.vendors[0];
    EXPECT_EQ(v.id, 0);
    EXPECT_EQ(v.name, "GenuineIntel");
    EXPECT_EQ(v.description, "Intel Corporation");
    ASSERT_EQ(v.devices.size(), 1u);
    const DeviceInfo& d = v.devices[0];
    EXPECT_EQ(d.id, 0);
    EXPECT_EQ(d.name, "Test Processor 9000");
    EXPECT_EQ(d.description, registeredDeviceDescription);
    EXPECT_TRUE(d.available);
    EXPECT_EQ(d.totalVirtualMemory, 140737488355328ll);
    EXPECT_EQ(d.availableVirtualMemory, 140000000000000ll);
    EXPECT_EQ(d.logicalCpuCount, 8);
    // 8 processors * 3400 MHz * 32 bytes per AVX vector / 4 or 8 bytes.
    EXPECT_EQ(d.peakRateSingle, 217600000000ll);
    EXPECT_EQ(d.peakRateDouble, 108800000000ll);
}

TEST_F(Device, PeakRatesFollowTheVectorWidthAndTheProcessorCount) {
    struct Case {
        bool avx;
        std::int32_t cpus;
        int clock;
        std::int64_t single, dual;
    };
    // Without AVX the vector is 16 bytes long, which halves both rates. The row with one processor
    // at 1 MHz shows the plain factor: 1,000,000 * 32 / 4 = 8,000,000.
    const Case cases[] = {
        {true, 8, 3400, 217600000000ll, 108800000000ll},
        {false, 8, 3400, 108800000000ll, 54400000000ll},  // 16-byte vectors
        {true, 1, 1, 8000000ll, 4000000ll},
        // Products beyond 32 bits: 256 processors at 5000 MHz.
        {true, 256, 5000, 10240000000000ll, 5120000000000ll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "avx " << c.avx << " cpus " << c.cpus << " clock " << c.clock);
        // The device already exists at this point, so the test relies on getDevices asking for the
        // processor data again at each call.
        fake.identity.avx = c.avx;
        fake.identity.totalLogicalCpus = c.cpus;
        fake.clock = c.clock;
        Status out;
        const auto platforms = hardware->getDevices(out);
        ASSERT_EQ(platforms.size(), 1u);
        const DeviceInfo& d = platforms[0].vendors[0].devices[0];
        EXPECT_EQ(d.logicalCpuCount, c.cpus);
        EXPECT_EQ(d.peakRateSingle, c.single);
        EXPECT_EQ(d.peakRateDouble, c.dual);
    }
}

// Unlike createWorkflow, a successful getDevices does not clear the record. A caller who wants to
// read success from it has to pass a fresh one.
TEST_F(Device, SuccessLeavesAnEarlierErrorInTheCallerStatus) {
    Status out = earlierError();
    EXPECT_EQ(hardware->getDevices(out).size(), 1u);
    expectSameStatus(out, earlierError());
}

TEST_F(Device, FailedQueryMemoryFiguresAreReportedAsZero) {
    // The figures are 1 and not 0, so the zeros expected below must come from the failure flag.
    platform::setMemoryFiguresFunction([] { return platform::MemoryFigures{false, 1, 1, 1}; });
    Status out;
    const auto platforms = hardware->getDevices(out);
    ASSERT_EQ(platforms.size(), 1u);
    EXPECT_EQ(platforms[0].vendors[0].devices[0].totalVirtualMemory, 0);
    EXPECT_EQ(platforms[0].vendors[0].devices[0].availableVirtualMemory, 0);
}

TEST_F(Device, ProcessorFailuresGiveAnEmptyResultAndTheirStatus) {
    struct Case {
        const char* what;
        bool present;
        int raw, identify, clock;
        const char* title;
        unsigned code;
    };
    // The code is the negative library result taken as a 32-bit unsigned number: -3 becomes 2^32 -
    // 3 = 4294967293 and -5 becomes 4294967291. A missing CPUID and a clock of 0 or below give
    // code 0.
    const Case cases[] = {
        {"no CPUID", false, 0, 0, 3400, "Cannot identify CPU", 0},
        {"raw data", true, -3, 0, 3400, "Cannot get CPU information", 4294967293u},
        {"identify", true, 0, -5, 3400, "Cannot parse information about CPU", 4294967291u},
        {"clock 0", true, 0, 0, 0, "Cannot get CPU frequency", 0},
        {"clock -1", true, 0, 0, -1, "Cannot get CPU frequency", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake = FakeCpu{};
        fake.present = c.present;
        fake.rawResult = c.raw;
        fake.identifyResult = c.identify;
        fake.clock = c.clock;
        // Starts from a filled record to show that a failure replaces it completely, the cancelled
        // flag included.
        Status out = earlierError();
        EXPECT_TRUE(hardware->getDevices(out).empty());
        EXPECT_TRUE(out.isError);
        EXPECT_FALSE(out.isCancelled);
        EXPECT_EQ(out.title, c.title);
        EXPECT_EQ(out.message, "fake libcpuid error");
        EXPECT_EQ(out.code, c.code);
    }
}

TEST_F(Device, DescriptionFailureLeavesTheBundlesAlone) {
    Status out;
    createWorkflow(0, 0, false, 0, out);
    // Makes the description fail at the clock while a bundle is installed; describing the
    // processor and holding engines must not affect each other.
    fake.clock = 0;
    EXPECT_TRUE(hardware->getDevices(out).empty());
    EXPECT_NE(hardware->singleBundle(), nullptr);
    EXPECT_TRUE(smartImageWorks<float>());
}

// The real processor: either a full description or, where the clock cannot
// be read (some virtual machines), the frequency failure.
TEST(DeviceOnThisMachine, DescribesTheProcessorOrReportsTheClockFailure) {
    // Does not use the Device fixture, so it runs on the real functions that the fixture's
    // TearDown puts back.
    IPPHardware hardware(nullptr);
    Status out;
    const auto platforms = hardware.getDevices(out);
    // Just the clock failure is accepted as a reason for an empty list; any other title fails the
    // test.
    if (platforms.empty()) {
        EXPECT_TRUE(out.isError);
        EXPECT_EQ(out.title, "Cannot get CPU frequency");
        return;
    }
    EXPECT_FALSE(out.isError);
    const DeviceInfo& d = platforms.at(0).vendors.at(0).devices.at(0);
    EXPECT_FALSE(d.name.empty());
    EXPECT_FALSE(platforms[0].vendors[0].name.empty());
    EXPECT_GT(d.logicalCpuCount, 0);
    EXPECT_GT(d.peakRateSingle, 0);
    // Both rates come from the same product, divided by 4 or by 8 bytes, so this relation holds
    // whatever the processor is.
    EXPECT_EQ(d.peakRateSingle / 2, d.peakRateDouble);
    EXPECT_GT(d.totalVirtualMemory, 0);
    EXPECT_LE(d.availableVirtualMemory, d.totalVirtualMemory);
}

// ---- exports ----------------------------------------------------------------------

// Puts the built-in sinks back when a test ends, however it ends.
struct SinkReset {
    ~SinkReset() { logging::setSinks(nullptr, nullptr); }
};

TEST(Exports, InitializePluginStoresTheSinksAndHandsTheProgressToTheDevice) {
    // Declared first and so destroyed last, after both devices and the local sinks are gone.
    SinkReset reset;
    CaptureSink message;
    CaptureSink error;
    RecordingProgress progress;
    // The function returns a raw pointer that the caller owns; the unique_ptr deletes it through
    // the IHardware interface.
    std::unique_ptr<IHardware> device(initializePlugin(&progress, &message, &error));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(messageLogSink, &message);
    EXPECT_EQ(errorLogSink, &error);
    // Looks at the concrete device without owning it, to reach the accessors that IHardware is not
    // used for here.
    auto* ipp = dynamic_cast<IPPHardware*>(device.get());
    ASSERT_NE(ipp, nullptr);
    EXPECT_EQ(ipp->progressDelegate(), &progress);
    EXPECT_EQ(ipp->singleBundle(), nullptr);
    EXPECT_EQ(ipp->doubleBundle(), nullptr);

    // Null sinks overwrite the pointers too.
    std::unique_ptr<IHardware> second(initializePlugin(nullptr, nullptr, nullptr));
    EXPECT_EQ(messageLogSink, nullptr);
    EXPECT_EQ(errorLogSink, nullptr);
    // The cast to a reference throws std::bad_cast for another type, so no separate null check is
    // needed.
    EXPECT_EQ(dynamic_cast<IPPHardware&>(*second).progressDelegate(), nullptr);
}

// The caller owns the returned bundles. Creating one does not make SmartImage usable; the host
// still has to install it.
TEST(Exports, DelegatesAreNewBundlesThatAreNotInstalled) {
    std::unique_ptr<ICalculationStepsDelegate<float>> single(delegate_SINGLE());
    std::unique_ptr<ICalculationStepsDelegate<double>> dual(delegate_DOUBLE());
    std::unique_ptr<ICalculationStepsDelegate<float>> another(delegate_SINGLE());
    ASSERT_NE(single, nullptr);
    ASSERT_NE(dual, nullptr);
    // Different cache engines show that the two calls made two bundles and did not hand out a
    // shared one.
    EXPECT_NE(single->getCacheEngine(), another->getCacheEngine());
    EXPECT_FALSE(smartImageWorks<float>());
    EXPECT_FALSE(smartImageWorks<double>());
}

}  // namespace
