/*
 * Checks that a copied RawImage shares its block of 3 * 2 * 4 floats, 96 bytes.
 */
#include <gtest/gtest.h>

#include "Types/BatchImage.h"
#include "Types/IntImage.h"
#include "Types/RawImage.h"

TEST(Smoke, ImagesShareBlocks) {
    RawImage<float> a(GeneralSize<unsigned int>(3, 2), 4, true);
    RawImage<float> b(a);
    EXPECT_EQ(a.getByteSize(), 96u);
    EXPECT_TRUE(a.sharesBlockWith(b));
}
