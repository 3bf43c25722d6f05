// The pixel-block pools behind RawImage: reuse of registered sizes, release by
// the last image, purge, registration, block capacity and failure.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Calculation/ShockFilter.h"
#include "Logging/Logger.h"
#include "Platform/Allocator.h"
#include "Types/BatchImage.h"
#include "Types/Complex.h"
#include "Types/MemoryPool.h"
#include "Types/RawImage.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

using U = GeneralSize<unsigned int>;

template <typename T>
void purgeAndForget(const std::vector<U>& sizes) {
    for (const U& s : sizes) MemoryPool<T>::unregisterSize(s);
    MemoryPool<T>::purge();
}

// Every test starts and ends with empty pools and no registered sizes, so
// the cases also hold when they all run in one process.
class PoolTest : public testing::Test {
protected:
    void SetUp() override { cleanAll(); }
    void TearDown() override {
        platform::setAllocateFunction(nullptr);
        logging::setSinks(nullptr, nullptr);
        cleanAll();
    }
    template <typename T>
    void registerSize(const U& size) {
        MemoryPool<T>::registerSize(size);
        registered.push_back(size);
    }
    void cleanAll() {
        purgeAndForget<float>(registered);
        purgeAndForget<double>(registered);
        purgeAndForget<unsigned char>(registered);
        purgeAndForget<Complex<float>>(registered);
        purgeAndForget<Complex<double>>(registered);
        EXPECT_EQ(MemoryPool<float>::usedCount() + MemoryPool<float>::freeCount(), 0u);
    }
    std::vector<U> registered;
};

TEST_F(PoolTest, UnregisteredSizeGivesAnUnlistedBlock) {
    auto image = std::make_unique<RawImage<float>>(U(8, 4), 1u);
    const std::weak_ptr<float> block = image->block();
    EXPECT_EQ(block.use_count(), 1);  // the image alone
    EXPECT_EQ(MemoryPool<float>::usedCount(), 0u);
    image.reset();
    EXPECT_TRUE(block.expired());
    EXPECT_EQ(MemoryPool<float>::freeCount(), 0u);

    // Nothing registers sizes with the mask pool: its blocks are always fresh.
    auto mask = std::make_unique<RawImage<unsigned char>>(U(8, 4), 1u);
    EXPECT_EQ(MemoryPool<unsigned char>::usedCount(), 0u);
}

template <typename T>
class PoolReuseTest : public PoolTest {};
using PooledTypes = testing::Types<float, double, Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(PoolReuseTest, PooledTypes);

TYPED_TEST(PoolReuseTest, BlockOfARegisteredSizeIsReusedAndZeroedAgain) {
    using P = MemoryPool<TypeParam>;
    this->template registerSize<TypeParam>(U(8, 4));
    TypeParam* first = nullptr;
    {
        RawImage<TypeParam> image(U(8, 4), 2u);
        first = image.data();
        std::memset(static_cast<void*>(first), 0x5A, image.getByteSize());
        EXPECT_EQ(P::usedCount(), 1u);
        EXPECT_EQ(image.block().use_count(), 2);  // the image and the list entry
    }
    EXPECT_EQ(P::usedCount(), 0u);
    EXPECT_EQ(P::freeCount(), 1u);
    {
        RawImage<TypeParam> image(U(8, 4), 2u, true);
        EXPECT_EQ(image.data(), first);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(image.data());
        for (unsigned int i = 0; i < image.getByteSize(); ++i) ASSERT_EQ(bytes[i], 0) << i;
        EXPECT_EQ(P::usedCount(), 1u);
        EXPECT_EQ(P::freeCount(), 0u);
    }
    RawImage<TypeParam> again(U(8, 4), 2u);
    EXPECT_EQ(again.data(), first);
}

TEST_F(PoolTest, OldestFreeBlockIsReusedFirst) {
    registerSize<double>(U(5, 5));
    auto a = std::make_unique<RawImage<double>>(U(5, 5));
    auto b = std::make_unique<RawImage<double>>(U(5, 5));
    double* const pa = a->data();
    double* const pb = b->data();
    ASSERT_NE(pa, pb);
    a.reset();
    b.reset();
    ASSERT_EQ(MemoryPool<double>::freeCount(), 2u);
    const RawImage<double> first(U(5, 5));
    const RawImage<double> second(U(5, 5));
    EXPECT_EQ(first.data(), pa);
    EXPECT_EQ(second.data(), pb);
}

TEST_F(PoolTest, BlockStaysInUseUntilItsLastImageGoes) {
    registerSize<float>(U(6, 6));
    auto a = std::make_unique<RawImage<float>>(U(6, 6));
    auto b = std::make_unique<RawImage<float>>(*a);
    b.reset();
    EXPECT_EQ(MemoryPool<float>::usedCount(), 1u);
    EXPECT_EQ(MemoryPool<float>::freeCount(), 0u);
    a.reset();
    EXPECT_EQ(MemoryPool<float>::usedCount(), 0u);
    EXPECT_EQ(MemoryPool<float>::freeCount(), 1u);

    // Six images of a batch share one block: it is free once the batch goes.
    {
        BatchImage<float> batch(U(3, 2), RawImage<float>(U(6, 6)));
        EXPECT_EQ(MemoryPool<float>::usedCount(), 1u);
        EXPECT_EQ(MemoryPool<float>::freeCount(), 0u);
    }
    EXPECT_EQ(MemoryPool<float>::freeCount(), 1u);
}

TEST_F(PoolTest, PurgeKeepsHeldBlocksValid) {
    registerSize<Complex<float>>(U(4, 4));
    auto held = std::make_unique<RawImage<Complex<float>>>(U(4, 4));
    std::weak_ptr<Complex<float>> freeBlock;
    {
        RawImage<Complex<float>> gone(U(4, 4));
        freeBlock = gone.block();
    }
    ASSERT_FALSE(freeBlock.expired());  // kept by the free list
    const std::weak_ptr<Complex<float>> heldBlock = held->block();

    MemoryPool<Complex<float>>::purge();
    EXPECT_TRUE(freeBlock.expired());
    EXPECT_EQ(MemoryPool<Complex<float>>::usedCount(), 0u);
    EXPECT_EQ(MemoryPool<Complex<float>>::freeCount(), 0u);
    EXPECT_EQ(heldBlock.use_count(), 1);
    for (unsigned int i = 0; i < 16; ++i) held->data()[i] = Complex<float>{float(i), -float(i)};
    EXPECT_EQ(held->data()[15].im, -15.0f);

    held.reset();
    EXPECT_TRUE(heldBlock.expired());
    EXPECT_EQ(MemoryPool<Complex<float>>::freeCount(), 0u);
    EXPECT_TRUE(MemoryPool<Complex<float>>::isRegistered(U(4, 4)));
}

TEST_F(PoolTest, UnregisterRemovesEveryRegistration) {
    registerSize<float>(U(3, 7));
    registerSize<float>(U(3, 7));
    auto listed = std::make_unique<RawImage<float>>(U(3, 7));
    EXPECT_EQ(MemoryPool<float>::usedCount(), 1u);

    MemoryPool<float>::unregisterSize(U(3, 7));
    EXPECT_FALSE(MemoryPool<float>::isRegistered(U(3, 7)));

    // The listed block still moves to the free list, but is not handed out
    // while the size is unregistered.
    float* const old = listed->data();
    listed.reset();
    EXPECT_EQ(MemoryPool<float>::freeCount(), 1u);
    const RawImage<float> fresh(U(3, 7));
    EXPECT_NE(fresh.data(), old);
    EXPECT_EQ(MemoryPool<float>::usedCount(), 0u);
    EXPECT_EQ(MemoryPool<float>::freeCount(), 1u);
}

TEST_F(PoolTest, MoreChannelsNeverGetASmallerBlock) {
    registerSize<float>(U(4, 4));
    float* small = nullptr;
    { small = RawImage<float>(U(4, 4), 1u).data(); }
    ASSERT_EQ(MemoryPool<float>::freeCount(), 1u);

    float* big = nullptr;
    {
        RawImage<float> image(U(4, 4), 3u);
        big = image.data();
        EXPECT_NE(big, small);
        for (unsigned int i = 0; i < image.numberOfElements(); ++i) image.data()[i] = 9.0f;  // all 48 are ours
        EXPECT_EQ(MemoryPool<float>::freeCount(), 1u);
        EXPECT_EQ(MemoryPool<float>::usedCount(), 1u);
    }
    ASSERT_EQ(MemoryPool<float>::freeCount(), 2u);

    // One channel fits the oldest free block; two channels only the large one,
    // of which exactly the requested 32 elements are zeroed.
    const RawImage<float> one(U(4, 4), 1u);
    EXPECT_EQ(one.data(), small);
    const RawImage<float> two(U(4, 4), 2u, true);
    ASSERT_EQ(two.data(), big);
    for (unsigned int i = 0; i < 32; ++i) EXPECT_EQ(two.data()[i], 0.0f) << i;
    for (unsigned int i = 32; i < 48; ++i) EXPECT_EQ(two.data()[i], 9.0f) << i;
    EXPECT_EQ(MemoryPool<float>::freeCount(), 0u);
}

// Assignment and clear hand the old block to the pool as the destructor does:
// a registered block whose last image goes that way is free at once.
TEST_F(PoolTest, AssignedOverOrClearedBlockBecomesFree) {
    using P = MemoryPool<double>;
    registerSize<double>(U(2, 9));
    struct Case {
        const char* name;
        std::function<void(RawImage<double>&)> drop;
        std::size_t used, free;
    };
    const Case cases[] = {
        {"assigned an empty image", [](RawImage<double>& image) { image = RawImage<double>(); }, 0, 1},
        {"cleared", [](RawImage<double>& image) { image.clear(); }, 0, 1},
        // The new image takes a fresh block (the old one is still held), then
        // the old one is released: one block used, one free.
        {"assigned an image of the same size", [](RawImage<double>& image) { image = RawImage<double>(U(2, 9)); }, 1,
         1},
        {"assigned an unpooled image", [](RawImage<double>& image) { image = RawImage<double>(U(3, 3)); }, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPool<double>::purge();
        RawImage<double> image(U(2, 9));
        ASSERT_EQ(P::usedCount(), 1u);
        c.drop(image);
        EXPECT_EQ(P::usedCount(), c.used);
        EXPECT_EQ(P::freeCount(), c.free);
    }
}

// A block that another image still holds, or the image's own block, stays used.
TEST_F(PoolTest, AssignmentKeepsABlockThatIsStillHeld) {
    using P = MemoryPool<float>;
    registerSize<float>(U(4, 4));
    RawImage<float> image(U(4, 4), 1u, true);
    image.data()[0] = 5.0f;
    const RawImage<float> copy = image;
    image = RawImage<float>();
    EXPECT_EQ(P::usedCount(), 1u);
    EXPECT_EQ(P::freeCount(), 0u);
    EXPECT_EQ(copy.data()[0], 5.0f);

    RawImage<float> same = copy;
    RawImage<float>& alias = same;
    same = alias;
    EXPECT_EQ(same.data(), copy.data());
    same = copy;  // shares the block already
    EXPECT_EQ(P::usedCount(), 1u);
    EXPECT_EQ(same.data()[0], 5.0f);
}

// A loop that assigns each step's result over its image holds two blocks of a
// registered size, whatever the number of steps: ten reassignments of one
// image and then its clear leave no block in use.
TEST_F(PoolTest, ReassignmentLoopHoldsABoundedNumberOfBlocks) {
    using P = MemoryPool<float>;
    registerSize<float>(U(512, 512));
    RawImage<float> image(U(512, 512));
    for (int i = 0; i < 10; ++i) image = RawImage<float>(U(512, 512));
    EXPECT_EQ(P::usedCount(), 1u);
    EXPECT_EQ(P::freeCount(), 1u);
    image.clear();
    EXPECT_EQ(P::usedCount(), 0u);
    EXPECT_EQ(P::freeCount(), 2u);
}

// The shock filter assigns every iteration's output over its source: with the
// image size registered, ten iterations end with the result's block in use
// and the one before it free.
TEST_F(PoolTest, ShockIterationsReuseTwoBlocks) {
    registerSize<float>(U(8, 8));
    RawImage<float> image = sequence<float>(U(8, 8));
    ShockFilter<float>::shock(image, 10, 0.25, 1, 0, U(3, 3));
    EXPECT_EQ(MemoryPool<float>::usedCount(), 1u);
    EXPECT_EQ(MemoryPool<float>::freeCount(), 1u);
}

// A heap whose malloc(0) returns null, as some C runtimes do.
void* nullForZeroBytes(std::size_t bytes, bool zero) {
    if (bytes == 0) return nullptr;
    return zero ? std::calloc(bytes, 1) : std::malloc(bytes);
}

TEST_F(PoolTest, RequestOfZeroElementsSucceeds) {
    platform::setAllocateFunction(&nullForZeroBytes);
    registerSize<float>(U(0, 5));
    for (const bool zero : {false, true}) {
        SCOPED_TRACE(zero);
        const RawImage<float> listed(U(0, 5), 1u, zero);
        EXPECT_NE(listed.data(), nullptr);
        EXPECT_EQ(listed.numberOfElements(), 0u);
        const RawImage<double> unlisted(U(7, 0), 3u, zero);
        EXPECT_NE(unlisted.data(), nullptr);
        EXPECT_EQ(unlisted.getByteSize(), 0u);
        EXPECT_NE(MemoryPool<Complex<double>>::getMemory(U(1, 1), 0, 0, zero), nullptr);
    }
}

void* refuse(std::size_t, bool) { return nullptr; }

TEST_F(PoolTest, AllocationFailureLeavesTheListsUnchanged) {
    CaptureSink errors;
    CaptureSink messages;
    logging::setSinks(&messages, &errors);
    registerSize<float>(U(10, 10));
    const RawImage<float> held(U(10, 10));
    { RawImage<float> gone(U(10, 10), 2u); }
    ASSERT_EQ(MemoryPool<float>::usedCount(), 1u);
    ASSERT_EQ(MemoryPool<float>::freeCount(), 1u);

    // The free block is too small for three channels, so the heap is asked.
    platform::setAllocateFunction(&refuse);
    const Status failed = thrownStatus([] { RawImage<float> image(U(10, 10), 3u); });
    EXPECT_EQ(failed.title, "Critical error");
    EXPECT_EQ(failed.message, "Not enough memory to allocate image object");
    EXPECT_EQ(errors.take().size(), 1u);
    EXPECT_EQ(MemoryPool<float>::usedCount(), 1u);
    EXPECT_EQ(MemoryPool<float>::freeCount(), 1u);

    // The pool still works once the heap does: the free block is reused
    // without asking the refusing heap.
    const RawImage<float> reused(U(10, 10), 2u);
    EXPECT_EQ(MemoryPool<float>::freeCount(), 0u);
}

TEST_F(PoolTest, ImagesOnManyThreads) {
    registerSize<float>(U(16, 16));
    registerSize<Complex<double>>(U(16, 16));
    constexpr int threads = 8;
    constexpr int rounds = 300;
    std::vector<int> bad(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &bad] {
            for (int r = 0; r < rounds; ++r) {
                RawImage<float> a(U(16, 16), static_cast<float>(t));
                RawImage<float> copy(a);
                RawImage<Complex<double>> spectrum(U(16, 16), 1u, true);
                spectrum.data()[255].re = t;
                for (unsigned int i = 0; i < 256; ++i)
                    if (copy.data()[i] != static_cast<float>(t)) ++bad[t];
                if (spectrum.data()[255].re != t || spectrum.data()[0].re != 0) ++bad[t];
            }
        });
    }
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
    EXPECT_EQ(MemoryPool<float>::usedCount(), 0u);
    EXPECT_LE(MemoryPool<float>::freeCount(), static_cast<std::size_t>(threads));
    EXPECT_EQ(MemoryPool<Complex<double>>::usedCount(), 0u);
    EXPECT_LE(MemoryPool<Complex<double>>::freeCount(), static_cast<std::size_t>(threads));
}

}  // namespace
