// All-points k nearest neighbours with nanoflann (Debian's libnanoflann-dev),
// the peer of knn_idx() and knn_dist() in bench/nanoflann.R, which builds it:
//   g++ -std=c++17 -O2 -ffp-contract=off bench/nanoflann_driver.cpp -o driver
//
//   driver FILE N D K NORM ORDER REPS [OUT]
//     FILE   N points of D coordinates, doubles, row after row
//     NORM   max (the maximum norm) or euclidean
//     ORDER  row (query the points in row order) or leaf (in the order the
//            built tree keeps them, its permutation vAcc; the results still
//            go to the rows of the points)
//     REPS   times to build the index and query every point
//     OUT    optional: the neighbours' row numbers (1-based) of the last
//            repetition, int32, N x K column after column (as R keeps a
//            matrix), nearest first
// Prints one line: the median seconds of build plus queries over the
// repetitions, every repetition's seconds, and a checksum of the neighbour
// rows (the sum of row number times rank), which the two orders share unless
// ties fall differently.
//
// Each point asks for K + 1 neighbours, itself among them, and drops itself;
// where more than K + 1 points share its place it may not be among them,
// and then the last is dropped. Ties are left as nanoflann ranks them.
// Leaf size 10, one thread, exact search (eps = 0).
#include <nanoflann.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The points as nanoflann reads them.
struct Points {
    const double* x;
    std::size_t n;
    std::size_t d;
    std::size_t kdtree_get_point_count() const { return n; }
    double kdtree_get_pt(std::uint32_t i, std::size_t j) const { return x[static_cast<std::size_t>(i) * d + j]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const {
        return false;
    }
};

// A distance in the maximum norm, as nanoflann's search handles it.
//
// The search keeps a lower bound on the distance from the query to a cell
// as it descends: it starts from the per-dimension terms of the query's gaps
// to the root box, summed (distsq += dists[i]), and when it crosses a split
// in dimension idx it replaces that dimension's term, mindist + cut - dst,
// where dst is the gap the bound held for that dimension and cut the gap to
// the far child. That is exact for the squared Euclidean distance, a sum of
// per-dimension squares. For the maximum norm the bound must be the largest
// of the gaps: summed gaps are larger and would prune cells that hold
// neighbours, and summed gaps over d, the only per-dimension terms whose sum
// stays below the largest gap, bound d times too loosely. So the distance is
// a type of its own in which adding two distances keeps the larger, and
// taking away dst keeps the rest: the far child lies inside the cell of the
// earlier bound, so its gap in dimension idx is at least dst, and the larger
// of the bound and cut is the largest gap of the far child. The bound is then
// exactly nanoflann's with max in place of the sum.
//
// nanoflann also keeps the split values in this type and does the
// arithmetic of its build and of its choice of child on them, mixed with
// coordinates: there a distance is the double it holds (it converts both
// ways, and a coordinate minus a distance is the ordinary difference), and
// the choice, val - divlow plus val - divhigh against 0, mixes signs, where
// a sum with a negative operand is the ordinary sum. Distances are never
// negative, so they always combine by the larger.
struct MaxDist {
    double v;
    MaxDist() : v(0.0) {}
    MaxDist(double x) : v(x) {}       // NOLINT: nanoflann converts both ways
    operator double() const { return v; }  // NOLINT
};
inline MaxDist operator+(MaxDist a, MaxDist b) {
    if (a.v >= 0.0 && b.v >= 0.0) return a.v < b.v ? b : a;
    return MaxDist(a.v + b.v);
}
inline MaxDist& operator+=(MaxDist& a, MaxDist b) { return a = a + b; }
// Only in mindist + cut - dst (see above).
inline MaxDist operator-(MaxDist a, MaxDist) { return a; }
inline double operator-(double a, MaxDist b) { return a - b.v; }
inline double operator-(int a, MaxDist b) { return static_cast<double>(a) - b.v; }
inline MaxDist operator*(MaxDist a, float s) { return MaxDist(a.v * static_cast<double>(s)); }
#define VELMORA_BENCH_COMPARE(op)                                                \
    inline bool operator op(MaxDist a, MaxDist b) { return a.v op b.v; }         \
    template <class T, class = std::enable_if_t<std::is_arithmetic<T>::value>>  \
    inline bool operator op(MaxDist a, T b) {                                    \
        return a.v op static_cast<double>(b);                                    \
    }                                                                            \
    template <class T, class = std::enable_if_t<std::is_arithmetic<T>::value>>  \
    inline bool operator op(T a, MaxDist b) {                                    \
        return static_cast<double>(a) op b.v;                                    \
    }
VELMORA_BENCH_COMPARE(<)
VELMORA_BENCH_COMPARE(>)
VELMORA_BENCH_COMPARE(<=)
#undef VELMORA_BENCH_COMPARE

}  // namespace

namespace std {
template <>
class numeric_limits<MaxDist> {
  public:
    static MaxDist max() { return MaxDist(numeric_limits<double>::max()); }
};
}  // namespace std

namespace {

// The maximum norm for nanoflann: the largest absolute coordinate difference,
// exact, and per dimension the absolute difference.
struct MaxNormAdaptor {
    using ElementType = double;
    using DistanceType = MaxDist;
    const Points& data_source;
    explicit MaxNormAdaptor(const Points& p) : data_source(p) {}
    DistanceType evalMetric(const double* a, std::uint32_t b, std::size_t size) const {
        const double* y = data_source.x + static_cast<std::size_t>(b) * data_source.d;
        double m = 0.0;
        for (std::size_t j = 0; j < size; ++j) {
            const double t = std::fabs(a[j] - y[j]);
            if (t > m) m = t;
        }
        return MaxDist(m);
    }
    template <typename U, typename V>
    DistanceType accum_dist(const U a, const V b, std::size_t) const {
        return MaxDist(std::fabs(a - b));
    }
};

using EuclideanAdaptor = nanoflann::L2_Adaptor<double, Points, double, std::uint32_t>;

template <class Metric>
using Tree = nanoflann::KDTreeSingleIndexAdaptor<Metric, Points, -1, std::uint32_t>;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Builds the index and finds the k nearest other points of every point,
// into out (n x k, column after column, 1-based rows). Returns the seconds.
template <class Metric>
double all_points_knn(const Points& pts, std::size_t k, bool leaf_order, std::vector<std::int32_t>& out) {
    using Dist = typename Metric::DistanceType;
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t n = pts.n;
    out.assign(n * k, 0);
    Tree<Metric> tree(static_cast<int>(pts.d), pts, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    const std::size_t m = std::min(k + 1, n);
    std::vector<std::uint32_t> idx(m);
    std::vector<Dist> dist(m);
    const nanoflann::SearchParams params;
    for (std::size_t q = 0; q < n; ++q) {
        const std::uint32_t i = leaf_order ? tree.vAcc[q] : static_cast<std::uint32_t>(q);
        nanoflann::KNNResultSet<Dist, std::uint32_t> result(m);
        result.init(idx.data(), dist.data());
        tree.findNeighbors(result, pts.x + static_cast<std::size_t>(i) * pts.d, params);
        std::size_t l = 0;
        for (std::size_t r = 0; r < m && l < k; ++r) {
            if (idx[r] == i) continue;
            out[i + l * n] = static_cast<std::int32_t>(idx[r]) + 1;
            ++l;
        }
    }
    return seconds_since(t0);
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: driver FILE N D K max|euclidean row|leaf REPS [OUT]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8 && argc != 9) usage();
    const std::size_t n = std::strtoull(argv[2], nullptr, 10);
    const std::size_t d = std::strtoull(argv[3], nullptr, 10);
    const std::size_t k = std::strtoull(argv[4], nullptr, 10);
    const std::string norm = argv[5];
    const std::string order = argv[6];
    const int reps = std::atoi(argv[7]);
    if (n < 2 || d < 1 || k < 1 || k >= n || reps < 1 || n > 0x7fffffffu) usage();
    if ((norm != "max" && norm != "euclidean") || (order != "row" && order != "leaf")) usage();

    std::vector<double> x(n * d);
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f || std::fread(x.data(), sizeof(double), x.size(), f) != x.size()) {
        std::fprintf(stderr, "driver: cannot read %zu doubles from %s\n", x.size(), argv[1]);
        return 1;
    }
    std::fclose(f);
    const Points pts{x.data(), n, d};
    const bool leaf = order == "leaf";

    std::vector<std::int32_t> out;
    std::vector<double> times;
    for (int r = 0; r < reps; ++r) {
        times.push_back(norm == "max" ? all_points_knn<MaxNormAdaptor>(pts, k, leaf, out)
                                      : all_points_knn<EuclideanAdaptor>(pts, k, leaf, out));
    }
    std::uint64_t checksum = 0;
    for (std::size_t l = 0; l < k; ++l) {
        for (std::size_t i = 0; i < n; ++i) checksum += static_cast<std::uint64_t>(out[i + l * n]) * (l + 1);
    }
    if (argc == 9) {
        std::FILE* g = std::fopen(argv[8], "wb");
        if (!g || std::fwrite(out.data(), sizeof(std::int32_t), out.size(), g) != out.size() || std::fclose(g) != 0) {
            std::fprintf(stderr, "driver: cannot write %s\n", argv[8]);
            return 1;
        }
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%.6f", sorted[sorted.size() / 2]);
    for (double t : times) std::printf(" %.6f", t);
    std::printf(" %llu\n", static_cast<unsigned long long>(checksum));
    return 0;
}
