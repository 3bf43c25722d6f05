/*
 * Builds a k-d tree by repeated median splits and answers box queries by walking it. build first
 * sorts all points once per coordinate to get global ranks, then buildNode splits index lists
 * recursively, using either those ranks or a fresh sort of the list. The rank slots, index pool
 * and sort scratch serve the build alone and are released at its end, which leaves points and
 * nodes for the searches. Both searches share walk and differ only in where a found index goes.
 */
#include "Calculation/KDTree.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

KDTree::KDTree() = default;

// The rank slots and the index pool are normally null by now; they are still set only if build was
// left by an exception. Points and nodes are freed only when the tree allocated them, not when
// they lie in a caller's block.
KDTree::~KDTree() {
    delete[] rankSlots;
    if (ownsPoints) delete[] points;
    delete[] results;
    if (ownsNodes) delete[] nodes;
    delete[] indexPool;
}

unsigned int KDTree::bufferSize(unsigned int count, unsigned int dims) {
    // The 32 bytes per point are two nodes of 16 bytes. For 100 points in 3 dimensions this is
    // 1200 + 8 + 3200 = 4408.
    return count * dims * 4u + 8u + count * 32u;
}

int KDTree::create(const float* source, unsigned int n, unsigned int d, void* block) {
    auto* header = static_cast<unsigned int*>(block);
    header[0] = n;
    header[1] = d;
    float* copy = reinterpret_cast<float*>(static_cast<unsigned char*>(block) + 8);
    const std::size_t coordinates = static_cast<std::size_t>(n) * d;
    if (coordinates != 0) std::memcpy(copy, source, coordinates * sizeof(float));
    auto* store = reinterpret_cast<KDTreeNode*>(static_cast<unsigned char*>(block) + 8 + coordinates * sizeof(float));
    // Points and nodes both lie in the block, so build is told neither to copy nor to allocate,
    // and the tree owns neither.
    return build(copy, n, d, false, store);
}

int KDTree::build(const float* source, unsigned int n, unsigned int d, bool copyPoints, KDTreeNode* nodeStore) {
    dims = d;
    count = n;
    ownsPoints = copyPoints;
    const std::size_t coordinates = static_cast<std::size_t>(n) * d;
    if (copyPoints) {
        points = new float[coordinates];
        if (coordinates != 0) std::memcpy(points, source, coordinates * sizeof(float));
    } else {
        points = const_cast<float*>(source);
    }
    rankSlots = new int[n];
    if (nodeStore != nullptr) {
        nodes = nodeStore;
        ownsNodes = false;
    } else {
        nodes = new KDTreeNode[2 * static_cast<std::size_t>(n) + 1];
        ownsNodes = true;
    }
    nodeCount = 0;

    // (n + 4) * ceil(log2 n) entries, log2 taken as ln(n) / ln 2 in double.
    std::size_t poolSize = 0;
    // With one point there is nothing to split, and the logarithm of 0 is not finite, so both
    // cases keep an empty pool.
    if (n > 1) {
        const double levels = std::ceil(std::log(static_cast<double>(n)) / 0.6931471805599453);
        poolSize = static_cast<std::size_t>(static_cast<double>(static_cast<float>(static_cast<double>(n) + 4.0)) * levels);
    }
    indexPool = new unsigned int[poolSize == 0 ? 1 : poolSize];
    indexPoolCapacity = poolSize;
    indexPoolUsed = 0;

    if (n != 0 && d != 0) {
        std::vector<std::vector<unsigned int>> rankLists(d, std::vector<unsigned int>(n));
        std::vector<unsigned int*> ranks(d);
        std::vector<unsigned int> list(n);
        for (unsigned int c = 0; c < d; ++c) {
            for (unsigned int i = 0; i < n; ++i) list[i] = i;
            sortIndices(c, list.data(), n);
            // Inverts the sorted order: if the sort yields points 2, 0, 1, then point 2 gets rank
            // 0, point 0 rank 1 and point 1 rank 2. Ranks are distinct even for equal coordinates,
            // so no two points share a slot in the rank scan.
            for (unsigned int r = 0; r < n; ++r) rankLists[c][list[r]] = r;
            ranks[c] = rankLists[c].data();
        }
        for (unsigned int i = 0; i < n; ++i) list[i] = i;
        buildNode(ranks.data(), 0, list.data(), n);
    }

    // Nodes store point indices and no pointers into these lists, so the build storage can go once
    // the recursion has returned.
    delete[] indexPool;
    indexPool = nullptr;
    indexPoolCapacity = 0;
    delete[] rankSlots;
    rankSlots = nullptr;
    sortScratch.clear();
    sortScratch.shrink_to_fit();
    return 0;
}

// Heap sort of list[0 .. n) ascending by coordinate `dimension`, on (key,
// index) pairs. The comparisons and moves are those of the plain index heap
// sort, so equal keys end up in the same (unstable) order.
void KDTree::sortIndices(unsigned int dimension, unsigned int* list, unsigned int n) {
    // Besides saving work, this keeps n - 1 below from wrapping around when n is 0.
    if (n < 2) return;
    sortScratch.resize(n);
    std::pair<float, unsigned int>* a = sortScratch.data();
    for (unsigned int i = 0; i < n; ++i)
        a[i] = {points[static_cast<std::size_t>(list[i]) * dims + dimension], list[i]};

    // Moves larger children up into the hole at i and writes v once where it comes to rest. v is
    // passed by value because its old slot is overwritten on the way.
    auto siftDown = [a](std::size_t i, std::size_t end, std::pair<float, unsigned int> v) {
        std::size_t j = 2 * i + 1;
        while (j < end) {
            if (j + 1 < end && a[j + 1].first > a[j].first) ++j;
            if (a[j].first > v.first) {
                a[i] = a[j];
                i = j;
                j = 2 * j + 1;
            } else {
                break;
            }
        }
        a[i] = v;
    };
    for (std::size_t i = n / 2; i-- > 0;) siftDown(i, n, a[i]);
    for (std::size_t e = n - 1; e >= 1; --e) {
        const std::pair<float, unsigned int> v = a[e];
        // The largest remaining pair goes to its final place at the end; v was saved first because
        // it occupied that slot.
        a[e] = a[0];
        siftDown(0, e, v);
    }
    for (unsigned int i = 0; i < n; ++i) list[i] = a[i].second;
}

unsigned int* KDTree::allocPool(unsigned int n) {
    // The reservation covers the rank-scan levels; a shortfall would mean a
    // write past the pool, so it is refused as exhausted memory instead.
    if (n > indexPoolCapacity - indexPoolUsed) throw std::bad_alloc();
    unsigned int* block = indexPool + indexPoolUsed;
    indexPoolUsed += n;
    return block;
}

KDTreeNode* KDTree::allocNode() { return nodes + nodeCount++; }

// Takes its node before recursing, which gives the pre-order numbering: the left child is index +
// 1 and the right child index + 2h. A root over 5 points has h = 2 and its children at 1 and 4.
int KDTree::buildNode(unsigned int* const* ranks, unsigned int dimension, unsigned int* list, unsigned int n) {
    const int index = nodeCount;
    KDTreeNode* node = allocNode();
    if (n == 1) {
        node->split = 0.0f;
        node->pointIndex = static_cast<int>(list[0]);
        node->left = -1;
        node->right = -1;
        return index;
    }
    const unsigned int h = n / 2;
    unsigned int* lower;
    unsigned int* upper;
    const double dn = static_cast<double>(n);
    // Chooses the cheaper split: a scan passes over all count slots, a sort costs about n ln n.
    // With 1000 points, lists of 1000, 500 and 250 are scanned (250 * 5.52 = 1380), while lists of
    // 125 are sorted (125 * 4.83 = 604). The three scanned levels take 1002 + 1004 + 1008 = 3014
    // of the 10040 pool entries.
    if (dn * std::log(dn) >= static_cast<double>(count)) {
        // Rank scan: the list's points in the order of the global sort.
        for (unsigned int i = 0; i < count; ++i) rankSlots[i] = -1;
        const unsigned int* rank = ranks[dimension];
        for (unsigned int i = 0; i < n; ++i) rankSlots[rank[list[i]]] = static_cast<int>(list[i]);
        lower = allocPool(h + 1);
        // For odd n the upper half holds h + 1 points, so 5 points split into 2 and 3.
        upper = allocPool(h + 1);
        unsigned int k = 0;
        for (unsigned int i = 0; i < count; ++i) {
            if (rankSlots[i] < 0) continue;
            if (k < h)
                lower[k] = static_cast<unsigned int>(rankSlots[i]);
            else
                upper[k - h] = static_cast<unsigned int>(rankSlots[i]);
            ++k;
        }
    } else {
        sortIndices(dimension, list, n);
        // The halves alias the list in place; each child reorders only its own part, so they do
        // not disturb each other.
        lower = list;
        upper = list + h;
    }
    const unsigned int next = (dimension + 1) % dims;
    node->pointIndex = -1;
    // The split must be read before the recursion, since building the right child may reorder
    // upper.
    node->split = points[static_cast<std::size_t>(upper[0]) * dims + dimension];
    // The node store never moves, so `node` stays valid across the recursion.
    node->left = buildNode(ranks, next, lower, h);
    node->right = buildNode(ranks, next, upper, n - h);
    return index;
}

// Recurses only into the left child when both sides are needed and loops on for the right one,
// which yields the left-first order.
template <typename Append>
void KDTree::walk(int node, const float* const* box, unsigned int dimension, Append& append) const {
    while (node >= 0) {
        const KDTreeNode& current = nodes[node];
        if (current.pointIndex >= 0) {
            const float* p = points + static_cast<std::size_t>(current.pointIndex) * dims;
            // Splits on the way down test one coordinate each, so the leaf still compares its
            // point in all of them.
            for (unsigned int c = 0; c < dims; ++c)
                if (p[c] < box[c][0] || p[c] > box[c][1]) return;
            append(static_cast<unsigned int>(current.pointIndex));
            return;
        }
        const float s = current.split;
        const unsigned int next = (dimension + 1) % dims;
        // Equality must go left too, because copies of the split value can fall in the lower half.
        // Values 1, 3, 3, 5 split at 3 into {1, 3} and {3, 5}, and a box from 3 to 4 has to find
        // both 3s.
        const bool goLeft = s >= box[dimension][0];
        const bool goRight = s <= box[dimension][1];
        if (goLeft && goRight) {
            walk(current.left, box, next, append);
            node = current.right;
        } else if (goLeft) {
            node = current.left;
        } else if (goRight) {
            node = current.right;
        } else {
            // Reached, for ordinary numbers, when the box's lower bound exceeds its upper bound
            // and the split lies between them.
            return;
        }
        dimension = next;
    }
}

void KDTree::rangeSearchNode(int node, const float* const* box, unsigned int dimension) {
    // A walk reaches each leaf at most once, so the count entries of results are enough.
    auto append = [this](unsigned int i) { results[resultCount++] = i; };
    walk(node, box, dimension, append);
}

int KDTree::rangeSearch(const float* const* box) {
    // Allocated at the first search and reused by later ones, which overwrite the previous result.
    if (results == nullptr) results = new unsigned int[count == 0 ? 1 : count];
    resultCount = 0;
    if (nodeCount > 0) rangeSearchNode(0, box, 0);
    return 0;
}

void KDTree::rangeSearchInto(const float* const* box, std::vector<unsigned int>& found) const {
    found.clear();
    auto append = [&found](unsigned int i) { found.push_back(i); };
    if (nodeCount > 0) walk(0, box, 0, append);
}
