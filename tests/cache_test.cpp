// Image cache: the switch and free-memory gate, first-stored-wins, key and id
// handling, the two independent stores.

#include <gtest/gtest.h>

#include <cstdint>

#include "Calculation/IPPCacheEngine.h"
#include "Platform/System.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Read by injectedFigures at the time of each query, so a test can change them without installing
// the function again.
std::uint64_t injectedFree = 0;
bool injectedOk = true;
// A failing query reports 0 free bytes along with ok = false, whatever injectedFree holds.
platform::MemoryFigures injectedFigures() {
    platform::MemoryFigures figures;
    figures.ok = injectedOk;
    figures.freePhysical = injectedOk ? injectedFree : 0;
    return figures;
}

// The switch and the threshold are static members, shared by all caches of one precision, so each
// test has to start from known values and put them back. Tests reach the members through this->
// because the base class depends on the template parameter.
template <typename T>
class CacheTest : public ::testing::Test {
protected:
    // 8 GiB free against the initial threshold of 1 GiB opens the gate, so a test that changes
    // neither can store images.
    void SetUp() override {
        injectedFree = 8ull << 30;
        injectedOk = true;
        platform::setMemoryFiguresFunction(&injectedFigures);
        // Taken before the test body can change it; TearDown writes this value back.
        savedThreshold = IPPCacheEngine<T>::memoryThreshold;
        IPPCacheEngine<T>::cacheEnabled = true;
    }
    void TearDown() override {
        // gtest runs this after a failed assertion too. Switched off is the state in which
        // CacheSwitchTest expects to find the double cache.
        IPPCacheEngine<T>::cacheEnabled = false;
        IPPCacheEngine<T>::memoryThreshold = savedThreshold;
        platform::setMemoryFiguresFunction(nullptr);
    }

    static RawImage<T> real(T value) { return RawImage<T>(Size{2, 2}, value); }
    // complex(1) holds {1, -1} and {1, 1}, so the real part of the first element tells which image
    // was fetched.
    static RawImage<Complex<T>> complex(T value) {
        RawImage<Complex<T>> image(Size{2, 1});
        image.data()[0] = {value, -value};
        image.data()[1] = {value, value};
        return image;
    }

    IPPCacheEngine<T> cache;
    unsigned int savedThreshold = 0;
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(CacheTest, Precisions);

TYPED_TEST(CacheTest, StartsSwitchedOffWithAOneGibibyteThreshold) {
    using T = TypeParam;
    // SetUp switched the cache on. With 8 GiB free, the switch is what has to refuse the images
    // below.
    IPPCacheEngine<T>::cacheEnabled = false;
    EXPECT_EQ(this->savedThreshold, 1073741824u);
    const RawImage<Complex<T>> spectrum = this->complex(1);
    this->cache.addToCache(spectrum, {4, 4}, 7);
    this->cache.addToCache(this->real(1), {4, 4}, 7);
    EXPECT_FALSE(this->cache.isInCache({4, 4}, 7));
    EXPECT_FALSE(this->cache.isRealInCache({4, 4}, 7));
    EXPECT_TRUE(this->cache.getFromCache({4, 4}, 7).isEmpty());
    EXPECT_TRUE(this->cache.getRealFromCache({4, 4}, 7).isEmpty());
    // Nothing was stored, so both ids are absent; removing them must leave the empty stores as
    // they are.
    this->cache.removeFromCache(7);
    this->cache.removeRealFromCache(123);
    EXPECT_FALSE(this->cache.canCache());
}

TYPED_TEST(CacheTest, FreeMemoryMustExceedTheThreshold) {
    using T = TypeParam;
    struct Case {
        std::uint64_t free;
        unsigned int threshold;
        bool accepted;
    };
    // The comparison is strict: 5 free bytes against 5 are refused, 6 are accepted. The low 32
    // bits are 10 in the fourth case and 0 in the fifth, so a truncated figure would wrongly
    // refuse both.
    const Case cases[] = {
        {5, 5, false},
        {6, 5, true},
        {0, 0, false},
        {(1ull << 32) + 10, 1000, true},  // the whole 64-bit figure is compared, not its low 32 bits
        {(1ull << 32), 4294967295u, true},
        {4294967295ull, 4294967295u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.free << " free, threshold " << c.threshold);
        // A new cache for each case, since an image kept from an accepted case would still be
        // found in a later refused one.
        IPPCacheEngine<T> cache;
        injectedFree = c.free;
        IPPCacheEngine<T>::setMemoryThreshold(1, c.threshold);
        EXPECT_EQ(cache.availablePhysicalMemory(), c.free);
        EXPECT_EQ(cache.canCache(), c.accepted);
        cache.addToCache(this->real(1), {4, 4}, 7);
        cache.addToCache(this->complex(1), {4, 4}, 7);
        EXPECT_EQ(cache.isRealInCache({4, 4}, 7), c.accepted);
        EXPECT_EQ(cache.isInCache({4, 4}, 7), c.accepted);
    }
}

TYPED_TEST(CacheTest, FailingMemoryQueryRefusesToStore) {
    using T = TypeParam;
    injectedOk = false;
    // Even the lowest threshold refuses here: the failed query yields 0, and 0 > 0 is false.
    IPPCacheEngine<T>::setMemoryThreshold(1, 0);
    EXPECT_EQ(this->cache.availablePhysicalMemory(), 0u);
    EXPECT_FALSE(this->cache.canCache());
    this->cache.addToCache(this->complex(1), {4, 4}, 7);
    EXPECT_FALSE(this->cache.isInCache({4, 4}, 7));
}

TYPED_TEST(CacheTest, SetMemoryThresholdIgnoresItsFirstArgument) {
    using T = TypeParam;
    // The value 5 is set once with 0 and once with 1 as the first argument, with the same result.
    // The 7 in between shows that the second 5 was really written.
    IPPCacheEngine<T>::setMemoryThreshold(0, 5);
    EXPECT_EQ(IPPCacheEngine<T>::memoryThreshold, 5u);
    IPPCacheEngine<T>::setMemoryThreshold(1, 7);
    EXPECT_EQ(IPPCacheEngine<T>::memoryThreshold, 7u);
    IPPCacheEngine<T>::setMemoryThreshold(1, 5);
    EXPECT_EQ(IPPCacheEngine<T>::memoryThreshold, 5u);
}

TYPED_TEST(CacheTest, FirstImageStoredUnderAKeyStaysAndIsShared) {
    using T = TypeParam;
    const RawImage<Complex<T>> first = this->complex(1);
    const RawImage<Complex<T>> second = this->complex(2);
    this->cache.addToCache(first, {4, 4}, 7);
    this->cache.addToCache(second, {4, 4}, 7);
    const RawImage<Complex<T>> fetched = this->cache.getFromCache({4, 4}, 7);
    // Sharing the block with first shows both that the second image was dropped and that the cache
    // handed back no deep copy.
    EXPECT_TRUE(fetched.sharesBlockWith(first));
    EXPECT_EQ(fetched.data()[0].re, T(1));

    const RawImage<T> realFirst = this->real(3);
    this->cache.addToCache(realFirst, {4, 4}, 7);
    this->cache.addToCache(this->real(4), {4, 4}, 7);
    EXPECT_TRUE(this->cache.getRealFromCache({4, 4}, 7).sharesBlockWith(realFirst));
}

TYPED_TEST(CacheTest, KeysWithSwappedMembersAreTwoEntries) {
    using T = TypeParam;
    const RawImage<Complex<T>> a = this->complex(1);
    const RawImage<Complex<T>> b = this->complex(2);
    // A key that ignored the order, such as the product 4 * 8 = 8 * 4 = 32, would drop the second
    // image as a duplicate.
    this->cache.addToCache(a, {4, 8}, 7);
    this->cache.addToCache(b, {8, 4}, 7);
    EXPECT_TRUE(this->cache.getFromCache({4, 8}, 7).sharesBlockWith(a));
    EXPECT_TRUE(this->cache.getFromCache({8, 4}, 7).sharesBlockWith(b));
}

TYPED_TEST(CacheTest, MissesReturnEmptyImagesAndCreateNothing) {
    this->cache.addToCache(this->complex(1), {4, 4}, 7);
    EXPECT_TRUE(this->cache.getFromCache({4, 5}, 7).isEmpty());
    EXPECT_TRUE(this->cache.getFromCache({4, 4}, 8).isEmpty());
    // Asked after the failed fetches on purpose: a fetch that inserted an empty entry on a miss
    // would make these two true.
    EXPECT_FALSE(this->cache.isInCache({4, 4}, 8));
    EXPECT_FALSE(this->cache.isInCache({4, 5}, 7));
    // The stores are independent: the real store has nothing under id 7.
    EXPECT_FALSE(this->cache.isRealInCache({4, 4}, 7));
    EXPECT_TRUE(this->cache.getRealFromCache({4, 4}, 7).isEmpty());
    // Negative ids are ordinary ids.
    this->cache.addToCache(this->real(1), {1, 1}, -3);
    EXPECT_TRUE(this->cache.isRealInCache({1, 1}, -3));
    EXPECT_FALSE(this->cache.isRealInCache({1, 1}, 3));
}

TYPED_TEST(CacheTest, RemovingAnIdDropsItsKeysInOneStoreOnly) {
    // Id 7 gets two sizes and id 8 repeats one of them, so the removal has to go by id and not by
    // size.
    this->cache.addToCache(this->complex(1), {4, 4}, 7);
    this->cache.addToCache(this->complex(2), {2, 2}, 7);
    this->cache.addToCache(this->complex(3), {4, 4}, 8);
    this->cache.addToCache(this->real(4), {4, 4}, 7);
    this->cache.removeFromCache(7);
    EXPECT_FALSE(this->cache.isInCache({4, 4}, 7));
    EXPECT_FALSE(this->cache.isInCache({2, 2}, 7));
    EXPECT_TRUE(this->cache.isInCache({4, 4}, 8));
    EXPECT_TRUE(this->cache.isRealInCache({4, 4}, 7));
    this->cache.removeRealFromCache(7);
    EXPECT_FALSE(this->cache.isRealInCache({4, 4}, 7));
    this->cache.removeRealFromCache(99);  // absent id: nothing happens
}

TYPED_TEST(CacheTest, DestroyingTheCacheReleasesItsImages) {
    using T = TypeParam;
    const RawImage<T> image = this->real(1);
    {
        IPPCacheEngine<T> cache;
        cache.addToCache(image, {2, 2}, 1);
        // One reference belongs to the local image and one to the cache; a deep copy would leave
        // the count at 1.
        EXPECT_EQ(image.block().use_count(), 2);
    }
    EXPECT_EQ(image.block().use_count(), 1);
}

TEST(CacheSwitchTest, EachPrecisionHasItsOwnSwitchAndThreshold) {
    // This test has no fixture, so it puts the switch and the threshold back itself.
    IPPCacheEngine<float>::cacheEnabled = true;
    EXPECT_FALSE(IPPCacheEngine<double>::cacheEnabled);
    IPPCacheEngine<float>::cacheEnabled = false;
    const unsigned int saved = IPPCacheEngine<double>::memoryThreshold;
    IPPCacheEngine<double>::setMemoryThreshold(1, 77);
    EXPECT_NE(IPPCacheEngine<float>::memoryThreshold, 77u);
    IPPCacheEngine<double>::setMemoryThreshold(1, saved);
}

}  // namespace
