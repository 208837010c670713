// Exact counts of the points strictly inside a box of the maximum norm in
// two coordinates, for every point at once.
//
// In the maximum norm a point lies within r of q exactly when it does so in
// every coordinate, and along one coordinate those points are one run of
// positions of its sorted line (sorted_line.h). So the points of a
// two-coordinate box are those whose position along line A lies in the
// box's run of A and whose position along line B lies in its run of B: a
// count over ranks, with no distance left to compute. All boxes are counted
// in one sweep along A, adding the points one position at a time to a
// Fenwick tree over the positions of B: a box's count is the number of
// points of its B-run added by the end of its A-run, less those added before
// its start. Counts are integers, so the order of the sweep changes nothing.
#ifndef VELMORA_NEIGHBOURS_RANK_BOX_COUNTS_H
#define VELMORA_NEIGHBOURS_RANK_BOX_COUNTS_H

#include "core/interrupt_poll.h"
#include "core/scratch.h"

#include <cstddef>
#include <cstdint>

namespace velmora {
namespace neighbours {

// Runs of positions [first[i], last[i]) along one line, one per query i.
struct Runs {
    const std::int32_t* first;
    const std::int32_t* last;
};

// For every query i of n: out[i] = the number of points j with place_a[j] in
// run a of i and place_b[j] in run b of i. `at_a` is line A's position ->
// point index, `place_b` line B's point index -> position.
inline void count_rank_boxes(std::int32_t n, const std::int32_t* at_a, const std::int32_t* place_b, Runs a, Runs b,
                             std::int32_t* out, core::InterruptPoll& poll) {
    const std::size_t size = static_cast<std::size_t>(n);
    // The queries by the position where their A-run starts and where it ends,
    // as lists in one array each (the queries ending at s in ends[end_at[s] ..
    // end_at[s + 1]), and the same for starts).
    // Positions run from 0 to n, and each list's offset is kept two ahead
    // while counting.
    core::Scratch<std::int32_t> start_at(size + 3, 0), end_at(size + 3, 0);
    core::Unfilled<std::int32_t> starts(size), ends(size);
    for (std::int32_t i = 0; i < n; ++i) {
        ++start_at[static_cast<std::size_t>(a.first[i]) + 2];
        ++end_at[static_cast<std::size_t>(a.last[i]) + 2];
    }
    for (std::size_t s = 2; s < size + 3; ++s) {
        start_at[s] += start_at[s - 1];
        end_at[s] += end_at[s - 1];
    }
    for (std::int32_t i = 0; i < n; ++i) {
        starts[static_cast<std::size_t>(start_at[static_cast<std::size_t>(a.first[i]) + 1]++)] = i;
        ends[static_cast<std::size_t>(end_at[static_cast<std::size_t>(a.last[i]) + 1]++)] = i;
    }
    // tree[v - 1] holds the points added at B-positions (v - (v & -v), v].
    core::Scratch<std::int32_t> tree(size, 0);
    const std::int32_t* fen = tree.data();
    // Points added so far at B-positions below m.
    auto below = [fen](std::int32_t m) {
        std::int32_t c = 0;
        for (std::uint32_t v = static_cast<std::uint32_t>(m); v > 0; v &= v - 1) c += fen[v - 1];
        return c;
    };
    for (std::int32_t i = 0; i < n; ++i) out[i] = 0;
    for (std::int32_t s = 0; s <= n; ++s) {
        const std::size_t u = static_cast<std::size_t>(s);
        for (std::int32_t e = start_at[u]; e < start_at[u + 1]; ++e) {
            const std::int32_t i = starts[static_cast<std::size_t>(e)];
            out[i] -= below(b.last[i]) - below(b.first[i]);
        }
        for (std::int32_t e = end_at[u]; e < end_at[u + 1]; ++e) {
            const std::int32_t i = ends[static_cast<std::size_t>(e)];
            out[i] += below(b.last[i]) - below(b.first[i]);
        }
        if (s < n) {
            const std::uint32_t m = static_cast<std::uint32_t>(n);
            for (std::uint32_t v = static_cast<std::uint32_t>(place_b[at_a[s]]) + 1; v <= m; v += v & (0u - v)) {
                ++tree[v - 1];
            }
        }
        // An addition and, on average, four prefix counts of about log2(n) steps.
        poll.advance(160);
    }
}

}  // namespace neighbours
}  // namespace velmora

#endif
