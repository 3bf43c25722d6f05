#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// One node of a KDTree, 16 bytes. Inner nodes carry the split value and the
// indices of their children in the node store; leaves carry one point.
struct KDTreeNode {
    float split;     // inner node: the coordinate value it splits at; leaf: 0
    int pointIndex;  // leaf: index of its point; inner node: -1
    int left;        // inner node: left child; leaf: -1
    int right;       // inner node: right child; leaf: -1
};
static_assert(sizeof(KDTreeNode) == 16, "KDTreeNode is four 32-bit fields");

// A k-d tree over a fixed set of points with single-precision coordinates,
// answering which points lie inside an axis-aligned box, bounds included.
//
// A node at depth t splits coordinate t mod d; every point of a left subtree
// has that coordinate at most the split value, every point of a right subtree
// at least it. Each leaf holds one point, so n points give 2n - 1 nodes,
// numbered in pre-order (left subtree first). The median of a node's list is
// the first point of its upper half (position floor(n / 2) in ascending order).
//
// Calling order: construct; create (or build) once; any number of searches;
// delete. The tree checks nothing: callers give at least one point and one
// dimension, a block of bufferSize(count, dims) bytes for create, and a box of
// `dims` entries. A build over no points leaves a tree in which every search
// finds nothing.
//
// rangeSearch writes the tree's own result list, so such searches must not
// overlap. rangeSearchInto writes a list of the caller's and only reads the
// tree: several threads may run it at once on a built tree.
class KDTree {
public:
    KDTree();
    KDTree(const KDTree&) = delete;
    KDTree& operator=(const KDTree&) = delete;
    virtual ~KDTree();

    // Bytes of the block that create needs: count * dims * 4 + 8 + count * 32
    // (unsigned arithmetic; callers with very large sets compute it in 64 bits).
    static unsigned int bufferSize(unsigned int count, unsigned int dims);

    // Lays out the block as {count, dims, count * dims coordinates, node store
    // of 2 * count nodes}, copies the points into it and builds the tree over
    // that copy. The block must outlive the tree, unchanged. Returns 0.
    int create(const float* points, unsigned int count, unsigned int dims, void* block);

    // Builds the tree over `points` (count * dims floats, row-major). With
    // copyPoints the tree keeps its own copy; otherwise the caller's array must
    // outlive the tree. A null nodeStore makes the tree allocate one. Returns 0.
    int build(const float* points, unsigned int count, unsigned int dims, bool copyPoints, KDTreeNode* nodeStore);

    // box[c] points to {lower, upper} of coordinate c. Afterwards
    // resultIndices()[0 .. resultSize()) are the points inside, in the order of
    // a depth-first, left-first walk. Returns 0.
    int rangeSearch(const float* const* box);

    // The same search, into `found` (cleared first).
    void rangeSearchInto(const float* const* box, std::vector<unsigned int>& found) const;

    const unsigned int* resultIndices() const { return results; }
    unsigned int resultSize() const { return resultCount; }
    const KDTreeNode* nodeStore() const { return nodes; }
    int nodesUsed() const { return nodeCount; }
    unsigned int dimensions() const { return dims; }
    unsigned int size() const { return count; }

private:
    void sortIndices(unsigned int dimension, unsigned int* list, unsigned int n);
    int buildNode(unsigned int* const* ranks, unsigned int dimension, unsigned int* list, unsigned int n);
    unsigned int* allocPool(unsigned int n);
    KDTreeNode* allocNode();
    void rangeSearchNode(int node, const float* const* box, unsigned int dimension);
    template <typename Append>
    void walk(int node, const float* const* box, unsigned int dimension, Append& append) const;

    unsigned int dims = 0;
    unsigned int count = 0;
    float* points = nullptr;
    unsigned int resultCount = 0;
    unsigned int* results = nullptr;
    bool ownsPoints = false;
    int* rankSlots = nullptr;
    KDTreeNode* nodes = nullptr;
    int nodeCount = 0;
    bool ownsNodes = true;
    unsigned int* indexPool = nullptr;
    unsigned int indexPoolUsed = 0;
    std::size_t indexPoolCapacity = 0;
    // Scratch of the heap sort: (key, index) pairs, so that the sort reads
    // each key once instead of through the point array at every comparison.
    std::vector<std::pair<float, unsigned int>> sortScratch;
};
