// Exact neighbour search along one coordinate: the points sorted by value.
// The one-dimensional counterpart of the k-d tree, with the same rules: the
// order only decides which points are looked at, and every point looked at
// is measured with max_norm() on the same pair as an exhaustive scan.
//
// Sorted values make the exact distance monotone on either side of a query
// point: for v1 <= v2 <= q the computed q - v1 is not below q - v2, because
// rounding is monotone (and mirrored for values above q). So the points
// within a radius are one run of positions around the query's own, and its
// ends are found by searching on the exact test itself, never by comparing a
// value with q +/- r. This needs finite values, as the tree does.
#ifndef VELMORA_NEIGHBOURS_SORTED_LINE_H
#define VELMORA_NEIGHBOURS_SORTED_LINE_H

#include "core/scratch.h"
#include "neighbours/kd_tree.h"
#include "neighbours/point_set.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmora {
namespace neighbours {

struct SortedLine {
    std::int32_t n = 0;
    core::Scratch<double> value;         // position -> value, ascending
    core::Scratch<std::int32_t> index;   // position -> point index
    core::Scratch<std::int32_t> place;   // point index -> position

    // The distance from the point at position p to the point at position s.
    VELMORA_INLINE double distance(std::int32_t p, std::int32_t s) const {
        return max_norm(value.data() + p, value.data() + s, 1);
    }
};

// A key whose unsigned order is the order of the finite values: the bits of
// a positive value with the sign bit set, all bits of a negative one
// flipped. -0.0 and 0.0 are equal values and get the key of 0.0.
inline std::uint64_t value_order_key(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    if (v == 0.0) bits = 0;
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The line of `ps`, which has n >= 1 points of one finite coordinate. Equal
// values are placed by index: the order neighbour_before gives the
// candidates {value, index}, a total order, so any correct sort gives this
// one line. Taken as a radix sort of the value keys, least significant byte
// first; each pass is stable and the first starts from index order, so equal
// keys stay in index order. A byte that every key shares costs no pass.
inline SortedLine build_sorted_line(const PointSet& ps) {
    SortedLine line;
    const std::size_t n = static_cast<std::size_t>(ps.n);
    line.n = ps.n;
    struct Keyed {
        std::uint64_t key;
        std::int32_t index;
    };
    core::Unfilled<Keyed> from(n), to(n);
    core::Scratch<std::uint32_t> counts(8 * 256, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = value_order_key(ps.coords[i]);
        from[i] = {key, static_cast<std::int32_t>(i)};
        for (std::size_t b = 0; b < 8; ++b) ++counts[b * 256 + ((key >> (8 * b)) & 255)];
    }
    for (std::size_t b = 0; b < 8; ++b) {
        std::uint32_t* count = counts.data() + b * 256;
        const std::size_t shift = 8 * b;
        if (count[(from[0].key >> shift) & 255] == n) continue;
        std::uint32_t start = 0;
        for (std::size_t digit = 0; digit < 256; ++digit) {
            const std::uint32_t c = count[digit];
            count[digit] = start;
            start += c;
        }
        for (std::size_t i = 0; i < n; ++i) to[count[(from[i].key >> shift) & 255]++] = from[i];
        from.swap(to);
    }
    line.value.resize(n);
    line.index.resize(n);
    line.place.resize(n);
    for (std::size_t p = 0; p < n; ++p) {
        const std::int32_t i = from[p].index;
        line.value[p] = ps.coords[static_cast<std::size_t>(i)];
        line.index[p] = i;
        line.place[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(p);
    }
    return line;
}

// The run [first, last) of positions whose distance from the point at
// position p passes the exact test against r (inside<Strict>); empty when p
// itself fails it (r <= 0, or NaN, for Strict). Adds the probes made to
// `work`. Each end is found by galloping out from p and halving back, so a
// short run costs little however many points the line holds.
template <bool Strict>
void run_within(const SortedLine& line, std::int32_t p, double r, std::int32_t& first, std::int32_t& last,
                std::int64_t& work) {
    if (!inside<Strict>(r, line.distance(p, p))) {
        first = last = p;
        return;
    }
    // Upwards: the largest s with s - p < step known inside, then halving.
    std::int64_t in = p, out = line.n;  // in passes, out fails (or is past the end)
    for (std::int64_t step = 1; in + step < out; step *= 2) {
        ++work;
        if (inside<Strict>(r, line.distance(p, static_cast<std::int32_t>(in + step)))) {
            in += step;
        } else {
            out = in + step;
            break;
        }
    }
    while (out - in > 1) {
        ++work;
        const std::int64_t mid = in + (out - in) / 2;
        if (inside<Strict>(r, line.distance(p, static_cast<std::int32_t>(mid)))) in = mid;
        else out = mid;
    }
    last = static_cast<std::int32_t>(out);
    // Downwards, the same way.
    in = p;
    out = -1;
    for (std::int64_t step = 1; in - step > out; step *= 2) {
        ++work;
        if (inside<Strict>(r, line.distance(p, static_cast<std::int32_t>(in - step)))) {
            in -= step;
        } else {
            out = in - step;
            break;
        }
    }
    while (in - out > 1) {
        ++work;
        const std::int64_t mid = out + (in - out) / 2;
        if (inside<Strict>(r, line.distance(p, static_cast<std::int32_t>(mid)))) in = mid;
        else out = mid;
    }
    first = static_cast<std::int32_t>(in);
}

// The runs of run_within<Strict> for the positions p = 0, 1, ..., n - 1 in
// turn, found by two bounds that only move up. For p < p' and a position
// s <= p, the values are v_s <= v_p <= v_p', so the computed v_p' - v_s is
// not below v_p - v_s (rounding is monotone): a position that has left the
// run of p is outside every later run. For s >= p' inside the run of p,
// v_s - v_p' is not above v_s - v_p: it is inside the run of p' as well. So
// `first` and `last` never decrease, and each moves by testing the next
// position with the exact test run_within makes, on the same pair.
// leave(s) is called as position s drops out of the run, enter(s) as it
// joins it (the leaving first), then ball(p, first, last) with the run of p
// complete. A point's distance from itself is 0: where that fails the test
// (r <= 0, or NaN, for Strict) every run is empty, ball(p, p, p). At most
// 4n tests in all.
template <bool Strict, class Leave, class Enter, class Ball>
void sweep_runs(const SortedLine& line, double r, Leave&& leave, Enter&& enter, Ball&& ball) {
    const std::int32_t n = line.n;
    if (n < 1) return;
    if (!inside<Strict>(r, line.distance(0, 0))) {
        for (std::int32_t p = 0; p < n; ++p) ball(p, p, p);
        return;
    }
    std::int32_t first = 0, last = 0;
    for (std::int32_t p = 0; p < n; ++p) {
        // Both loops stop: p passes, so first stops at p at the latest, and
        // last passes p before it stops.
        while (!inside<Strict>(r, line.distance(p, first))) leave(first++);
        while (last < n && inside<Strict>(r, line.distance(p, last))) enter(last++);
        ball(p, first, last);
    }
}

// The t-th smallest distance from the point at position p to the other
// points, 1 <= t <= n - 1: the distances on either side grow outwards, so
// merging the two sides takes them in increasing order. Only the value is
// asked for, so ties need no order.
inline double kth_distance(const SortedLine& line, std::int32_t p, std::int32_t t) {
    std::int32_t below = p - 1, above = p + 1;
    double kth = 0.0;
    for (std::int32_t taken = 0; taken < t; ++taken) {
        if (above >= line.n || (below >= 0 && line.distance(p, below) <= line.distance(p, above))) {
            kth = line.distance(p, below--);
        } else {
            kth = line.distance(p, above++);
        }
    }
    return kth;
}

}  // namespace neighbours
}  // namespace velmora

#endif
