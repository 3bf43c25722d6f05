#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "Calculation/KDTree.h"

namespace {

// A tree built through the caller-supplied block, as the regression builds it.
struct BlockTree {
    std::vector<std::uint64_t> storage;  // 8-byte aligned block
    KDTree tree;
    BlockTree(const std::vector<float>& points, unsigned int n, unsigned int d)
        : storage((KDTree::bufferSize(n, d) + 7) / 8) {
        tree.create(points.data(), n, d, storage.data());
    }
};

std::vector<unsigned int> bruteForce(const std::vector<float>& points, unsigned int d,
                                     const std::vector<float>& lower, const std::vector<float>& upper) {
    std::vector<unsigned int> inside;
    for (unsigned int i = 0; i < points.size() / d; ++i) {
        bool in = true;
        for (unsigned int c = 0; c < d; ++c) in = in && lower[c] <= points[i * d + c] && points[i * d + c] <= upper[c];
        if (in) inside.push_back(i);
    }
    return inside;
}

// The search as a plain recursion over the node store: a leaf's point when
// inside, the left child when split >= lower, then the right one when
// split <= upper, on the coordinate of the node's depth.
void walk(const KDTree& tree, const std::vector<float>& points, int node, unsigned int depth,
          const std::vector<float>& lower, const std::vector<float>& upper, std::vector<unsigned int>& out) {
    if (node < 0) return;
    const unsigned int d = static_cast<unsigned int>(lower.size());
    const KDTreeNode& n = tree.nodeStore()[node];
    if (n.pointIndex >= 0) {
        bool in = true;
        for (unsigned int c = 0; c < d; ++c)
            in = in && !(points[n.pointIndex * d + c] < lower[c]) && !(points[n.pointIndex * d + c] > upper[c]);
        if (in) out.push_back(static_cast<unsigned int>(n.pointIndex));
        return;
    }
    const unsigned int c = depth % d;
    if (n.split >= lower[c]) walk(tree, points, n.left, depth + 1, lower, upper, out);
    if (n.split <= upper[c]) walk(tree, points, n.right, depth + 1, lower, upper, out);
}

// Both searches of the tree; they must give the points of the plain walk, in
// its order.
std::vector<unsigned int> search(KDTree& tree, const std::vector<float>& points, const std::vector<float>& lower,
                                 const std::vector<float>& upper) {
    std::vector<std::vector<float>> pairs;
    std::vector<const float*> box;
    for (std::size_t c = 0; c < lower.size(); ++c) pairs.push_back({lower[c], upper[c]});
    for (auto& p : pairs) box.push_back(p.data());
    tree.rangeSearch(box.data());
    std::vector<unsigned int> found(tree.resultIndices(), tree.resultIndices() + tree.resultSize());
    std::vector<unsigned int> into;
    tree.rangeSearchInto(box.data(), into);
    EXPECT_EQ(into, found) << "both searches walk the tree in the same order";
    std::vector<unsigned int> expected;
    walk(tree, points, 0, 0, lower, upper, expected);
    EXPECT_EQ(found, expected) << "depth-first, left-first order";
    return found;
}

// Checks the structure the search relies on: 2n - 1 nodes in pre-order, one
// point per leaf and every point in one leaf, subtrees on their side of every
// split, halves of floor(n/2) and n - floor(n/2) points.
void checkStructure(const KDTree& tree, const std::vector<float>& points, unsigned int n, unsigned int d) {
    ASSERT_EQ(tree.nodesUsed(), static_cast<int>(2 * n - 1));
    const KDTreeNode* nodes = tree.nodeStore();
    std::vector<int> seen(n, 0);
    int expectedIndex = 0;
    // Returns the points of the subtree.
    std::function<std::vector<unsigned int>(int, unsigned int)> visit = [&](int index, unsigned int depth) {
        EXPECT_EQ(index, expectedIndex++) << "pre-order numbering";
        const KDTreeNode& node = nodes[index];
        if (node.pointIndex >= 0) {
            EXPECT_EQ(node.left, -1);
            EXPECT_EQ(node.right, -1);
            EXPECT_EQ(node.split, 0.0f);
            ++seen[node.pointIndex];
            return std::vector<unsigned int>{static_cast<unsigned int>(node.pointIndex)};
        }
        std::vector<unsigned int> left = visit(node.left, depth + 1);
        std::vector<unsigned int> right = visit(node.right, depth + 1);
        const unsigned int c = depth % d;
        for (unsigned int p : left) EXPECT_LE(points[p * d + c], node.split);
        for (unsigned int p : right) EXPECT_GE(points[p * d + c], node.split);
        const std::size_t total = left.size() + right.size();
        EXPECT_EQ(left.size(), total / 2);
        // The split is the smallest coordinate of the upper half (the median).
        float smallest = points[right[0] * d + c];
        for (unsigned int p : right) smallest = std::min(smallest, points[p * d + c]);
        EXPECT_EQ(node.split, smallest);
        left.insert(left.end(), right.begin(), right.end());
        return left;
    };
    visit(0, 0);
    for (unsigned int i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << "point " << i;
}

TEST(KDTree, BufferSizeAndBlockLayout) {
    EXPECT_EQ(KDTree::bufferSize(1, 1), 44u);
    EXPECT_EQ(KDTree::bufferSize(1, 3), 52u);  // 4d + 40
    EXPECT_EQ(KDTree::bufferSize(10, 3), 10u * 3 * 4 + 8 + 320);
    const std::vector<float> points = {1.5f, -2.0f, 3.0f, 4.25f};
    BlockTree t(points, 2, 2);
    const auto* header = reinterpret_cast<const unsigned int*>(t.storage.data());
    EXPECT_EQ(header[0], 2u);
    EXPECT_EQ(header[1], 2u);
    const auto* copy = reinterpret_cast<const float*>(header + 2);
    EXPECT_EQ(std::vector<float>(copy, copy + 4), points);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(t.tree.nodeStore()),
              reinterpret_cast<const unsigned char*>(t.storage.data()) + 8 + 16);
}

TEST(KDTree, OnePointIsARootLeaf) {
    const std::vector<float> points = {0.5f, 7.0f, -1.0f};
    BlockTree t(points, 1, 3);
    ASSERT_EQ(t.tree.nodesUsed(), 1);
    EXPECT_EQ(t.tree.nodeStore()[0].pointIndex, 0);
    EXPECT_EQ(search(t.tree, points, {0.5f, 7.0f, -1.0f}, {0.5f, 7.0f, -1.0f}), std::vector<unsigned int>{0});
    EXPECT_TRUE(search(t.tree, points, {0.0f, 7.5f, -2.0f}, {1.0f, 8.0f, 0.0f}).empty());
}

TEST(KDTree, TwoPointsSplitAtTheUpperMedian) {
    const std::vector<float> points = {1.0f, 2.0f};
    BlockTree t(points, 2, 1);
    const KDTreeNode* nodes = t.tree.nodeStore();
    ASSERT_EQ(t.tree.nodesUsed(), 3);
    EXPECT_EQ(nodes[0].split, 2.0f);
    EXPECT_EQ(nodes[0].pointIndex, -1);
    EXPECT_EQ(nodes[0].left, 1);
    EXPECT_EQ(nodes[0].right, 2);
    EXPECT_EQ(nodes[1].pointIndex, 0);
    EXPECT_EQ(nodes[2].pointIndex, 1);
    EXPECT_EQ(search(t.tree, points, {2.0f}, {2.0f}), std::vector<unsigned int>{1});
    EXPECT_EQ(search(t.tree, points, {1.0f}, {2.0f}), (std::vector<unsigned int>{0, 1}));
    EXPECT_TRUE(search(t.tree, points, {2.0f}, {1.0f}).empty());
}

TEST(KDTree, EqualCoordinatesOnBothSidesOfASplitAreAllFound) {
    // Five points with x = 3 and two others: the split at 3 has 3s on both sides.
    const std::vector<float> points = {3, 0, 3, 1, 1, 5, 3, 2, 3, 3, 9, 9, 3, 4};
    BlockTree t(points, 7, 2);
    checkStructure(t.tree, points, 7, 2);
    std::vector<unsigned int> found = search(t.tree, points, {3.0f, -10.0f}, {3.0f, 10.0f});
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<unsigned int>{0, 1, 3, 4, 6}));
}

// Seeded random sets against brute force: sizes, dimensions, duplicates
// (coordinates drawn from few values), boxes with bounds on coordinates,
// inverted boxes and repeated searches on one tree.
TEST(KDTree, RangeSearchEqualsBruteForce) {
    struct Case {
        unsigned int n, d;
        int distinct;  // 0: continuous coordinates, else integers in [0, distinct)
    };
    const Case cases[] = {{1, 1, 0}, {2, 1, 0}, {3, 1, 0},  {100, 1, 0}, {5000, 1, 0}, {1, 3, 0},
                          {2, 3, 0}, {3, 3, 0}, {100, 3, 0}, {5000, 3, 0}, {100, 1, 4}, {5000, 3, 6}};
    std::mt19937 rng(20);
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "n " << k.n << " d " << k.d << " distinct " << k.distinct);
        std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
        std::uniform_int_distribution<int> level(0, std::max(k.distinct, 1) - 1);
        std::vector<float> points(static_cast<std::size_t>(k.n) * k.d);
        for (float& p : points) p = k.distinct ? static_cast<float>(level(rng)) : coordinate(rng);
        BlockTree t(points, k.n, k.d);
        checkStructure(t.tree, points, k.n, k.d);
        std::uniform_int_distribution<unsigned int> pick(0, k.n - 1);
        std::uniform_real_distribution<float> halfWidth(0.0f, 4.0f);
        const unsigned int* resultStorage = nullptr;
        for (int q = 0; q < 60; ++q) {
            std::vector<float> lower(k.d), upper(k.d);
            const unsigned int a = pick(rng), b = pick(rng);
            for (unsigned int c = 0; c < k.d; ++c) {
                if (q % 3 == 0) {  // bounds on coordinates of two points
                    lower[c] = std::min(points[a * k.d + c], points[b * k.d + c]);
                    upper[c] = std::max(points[a * k.d + c], points[b * k.d + c]);
                } else {
                    const float centre = coordinate(rng), r = halfWidth(rng) * (k.d == 3 ? 2.0f : 1.0f);
                    lower[c] = centre - r;
                    upper[c] = centre + r;
                }
            }
            if (q % 10 == 9) std::swap(lower[k.d - 1], upper[k.d - 1]);  // inverted in one coordinate
            std::vector<unsigned int> found = search(t.tree, points, lower, upper);
            if (q == 0) resultStorage = t.tree.resultIndices();
            ASSERT_EQ(t.tree.resultIndices(), resultStorage) << "later searches reuse the result list";
            std::sort(found.begin(), found.end());
            const std::vector<unsigned int> expected = bruteForce(points, k.d, lower, upper);
            ASSERT_EQ(found, expected) << "query " << q;
        }
    }
}

// The owned forms of build: the tree's own copy of the points and its own node store.
TEST(KDTree, OwnedCopyAndNodeStore) {
    const std::vector<float> original = {4, 1, 3, 2, 2, 3, 1, 4};
    std::vector<float> points = original;
    KDTree tree;
    tree.build(points.data(), 4, 2, true, nullptr);
    std::fill(points.begin(), points.end(), 100.0f);  // the tree no longer reads the caller's array
    std::vector<unsigned int> found = search(tree, original, {1.5f, 1.5f}, {3.5f, 3.5f});
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<unsigned int>{1, 2}));
}

// Every size up to a few hundred builds within the scratch it reserves (the
// sanitizer build sees any write past it) and keeps its structure.
TEST(KDTree, EverySmallSizeBuilds) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(0, 9);
    for (unsigned int n = 1; n <= 300; ++n) {
        std::vector<float> points(2 * n);
        for (float& p : points) p = static_cast<float>(value(rng));
        BlockTree t(points, n, 2);
        ASSERT_EQ(t.tree.nodesUsed(), static_cast<int>(2 * n - 1)) << n;
    }
}

}  // namespace
