#include "simd/fp_contract.h"

#include "symbolic/markov_local_p_kernel.h"

#include "core/scratch.h"
#include "neighbours/point_set.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {
namespace symbolic {

namespace {

// Units of work in one block of projections (a product and a sum per
// coordinate) or of table rows (a term per cell) between two polls.
constexpr double kBlockWork = 1.0e6;

// What the statistic reads of one evaluation point's table: m occupied bins,
// the ranks of each past group, the future group of each position, and the
// tabulated terms.
struct Table {
    std::int32_t m;
    const std::int32_t* group_start;
    const std::int32_t* future_group;
    const neighbours::NeighbourCandidate* past;
    std::int32_t* row_count;
    const double* term;
    const std::size_t* row_base;
    const std::size_t* column_base;
};

// Adds to g, in order, the terms of table rows x0..x1-1. Row x holds the
// neighbours whose past rank falls in group x; each row is built, summed over
// y and cleared in turn. Kept out of line: inlined into the routine's loop,
// next to the polls, g was kept on the stack and every addition waited for a
// store and a load, four times slower.
__attribute__((noinline)) double add_table_rows(const Table& t, std::int32_t x0, std::int32_t x1, double g) {
    for (std::int32_t x = x0; x < x1; ++x) {
        for (std::int32_t j = t.group_start[x]; j < t.group_start[x + 1]; ++j) {
            ++t.row_count[t.future_group[t.past[j].index]];
        }
        const double* row_term = t.term + t.row_base[x];
        for (std::int32_t y = 0; y < t.m; ++y) {
            g = g + row_term[t.column_base[y] + static_cast<std::size_t>(t.row_count[y])];
        }
        for (std::int32_t j = t.group_start[x]; j < t.group_start[x + 1]; ++j) {
            t.row_count[t.future_group[t.past[j].index]] = 0;
        }
    }
    return g;
}

}  // namespace

void markov_local_p_kernel(const MarkovInput& in, double* out) {
    const std::int32_t n_points = in.n_points;
    const std::int32_t c = in.c;
    const std::int32_t k_dim = in.n_cols;
    if (n_points == 0) return;

    const std::int32_t a = in.n_bins;
    if (c == 0) {
        // No neighbours: every expected count is 0 / 0, so the statistic is
        // NaN (with at least one bin) and df = (0 - 1) * (0 - 1) = 1.
        const double cd = static_cast<double>(c);
        double g = 0.0;
        if (a >= 1) {
            const double e = (0.0 * 0.0) / cd;
            g = g + 2.0 * e * std::log(e / std::max(e, 1e-12));
        }
        const double q = g < 0.0 ? 0.0 : g, one = 1.0;
        double p = q;
        in.chisq_upper(&q, &one, &p, 1);
        if (p < 1e-300) p = 1e-300;
        std::fill(out, out + n_points, p);
        return;
    }

    // Both projections use the same rank-to-bin map, so the occupied bins,
    // their margins and every expected count depend on C and n_bins only.
    // Empty bins have E = 0 and are skipped, so the statistic runs over the
    // m occupied bins in ascending order: the same terms in the same order.
    core::Scratch<std::int32_t> group_of_rank(static_cast<std::size_t>(c));
    core::Scratch<std::int32_t> group_start;
    group_start.reserve(static_cast<std::size_t>(c) + 1);
    std::int32_t previous_bin = -1;
    for (std::int32_t j = 0; j < c; ++j) {
        const double q = (j + 1.0) * a / c;
        const std::int32_t bin = static_cast<std::int32_t>(std::min<double>(std::ceil(q) - 1.0, a - 1.0));
        if (bin != previous_bin) {
            group_start.push_back(j);
            previous_bin = bin;
        }
        group_of_rank[j] = static_cast<std::int32_t>(group_start.size()) - 1;
    }
    const std::int32_t m = static_cast<std::int32_t>(group_start.size());
    group_start.push_back(c);

    // A cell's term depends only on its two margins and its count O, which
    // is at most the smaller margin: tabulate it once per distinct
    // (margin, margin, O). Equal-frequency margins take at most two values.
    core::Scratch<std::int32_t> sizes;
    for (std::int32_t x = 0; x < m; ++x) {
        const std::int32_t size = group_start[x + 1] - group_start[x];
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
    }
    const std::int32_t n_sizes = static_cast<std::int32_t>(sizes.size());
    const std::int32_t largest = *std::max_element(sizes.begin(), sizes.end());
    const std::size_t span = static_cast<std::size_t>(largest) + 1;
    // term[(class of x * n_sizes + class of y) * span + O]
    core::Scratch<std::size_t> row_base(static_cast<std::size_t>(m));
    core::Scratch<std::size_t> column_base(static_cast<std::size_t>(m));
    for (std::int32_t x = 0; x < m; ++x) {
        const std::int32_t size = group_start[x + 1] - group_start[x];
        const std::size_t cls = static_cast<std::size_t>(std::find(sizes.begin(), sizes.end(), size) - sizes.begin());
        row_base[x] = cls * static_cast<std::size_t>(n_sizes) * span;
        column_base[x] = cls * span;
    }
    const double cd = static_cast<double>(c);
    core::Scratch<double> term(static_cast<std::size_t>(n_sizes) * n_sizes * span);
    for (std::int32_t px = 0; px < n_sizes; ++px) {
        for (std::int32_t fy = 0; fy < n_sizes; ++fy) {
            const double e = (static_cast<double>(sizes[px]) * static_cast<double>(sizes[fy])) / cd;
            for (std::size_t o_count = 0; o_count < span; ++o_count) {
                const double o = static_cast<double>(o_count);
                const double diff = e - o;
                const double sign = diff > 0.0 ? 1.0 : (diff < 0.0 ? -1.0 : 0.0);
                const double corrected = o + sign * std::min(std::fabs(diff), 0.5);
                term[(static_cast<std::size_t>(px) * n_sizes + fy) * span + o_count] =
                    2.0 * e * std::log(e / std::max(corrected, 1e-12));
            }
        }
    }

    // 64 bits: (m - 1)^2 overflows 32 bits for very wide tables.
    const std::int64_t df = (static_cast<std::int64_t>(m) - 1) * (static_cast<std::int64_t>(m) - 1);

    const neighbours::PointSet ps = neighbours::point_set_from_column_major(in.states, in.n_rows, k_dim);
    core::Scratch<neighbours::NeighbourCandidate> past(static_cast<std::size_t>(c));
    core::Scratch<neighbours::NeighbourCandidate> future(static_cast<std::size_t>(c));
    core::Scratch<std::int32_t> future_group(static_cast<std::size_t>(c));
    core::Scratch<std::int32_t> row_count(static_cast<std::size_t>(m));
    core::Scratch<double> past_w(static_cast<std::size_t>(k_dim));
    core::Scratch<double> future_w(static_cast<std::size_t>(k_dim));
    core::Scratch<double> dfs(static_cast<std::size_t>(n_points));

    const int* rows = in.neighbour_rows;
    const int* succ = in.successor_rows;
    const double* pw = in.past_weights;
    const double* fw = in.future_weights;
    const std::int64_t pw_rows = in.past_rows;
    const std::int64_t fw_rows = in.future_rows;
    const double* jit = in.jitter;

    // Three polls, one per kind of work, so that none of them sees more than
    // its share between two looks whatever C, K and n_bins are: the sorts and
    // the binning of one point, a block of projections, a block of table rows.
    const double row_work = 2.0 * k_dim + 8.0;
    const std::int32_t block =
        static_cast<std::int32_t>(std::max(1.0, std::min(static_cast<double>(c), kBlockWork / row_work)));
    core::InterruptPoll poll(static_cast<double>(c) * (std::log2(cd + 1.0) + 4.0) + 2.0 * k_dim, in.check);
    core::InterruptPoll projection_poll(block * row_work, in.check);
    const double table_row_work = m + 2.0 * (cd / m + 1.0);
    const std::int32_t table_block =
        static_cast<std::int32_t>(std::max(1.0, std::min(static_cast<double>(m), kBlockWork / table_row_work)));
    core::InterruptPoll table_poll(table_block * table_row_work, in.check);
    const Table table{m, group_start.data(), future_group.data(), past.data(), row_count.data(), term.data(),
                      row_base.data(), column_base.data()};
    for (std::int32_t t = 0; t < n_points; ++t) {
        for (std::int32_t k = 0; k < k_dim; ++k) {
            past_w[k] = pw[t + k * pw_rows];
            future_w[k] = fw[t + k * fw_rows];
        }
        const double* jt = jit + static_cast<std::int64_t>(t) * c;
        // The next start is computed without passing c, so c near 2^31 cannot overflow.
        for (std::int32_t i0 = 0, i1 = 0; i0 < c; i0 = i1) {
            i1 = c - i0 > block ? i0 + block : c;
            for (std::int32_t i = i0; i < i1; ++i) {
                const std::int64_t s = rows[t + static_cast<std::int64_t>(i) * n_points];
                const double* past_row = ps.row(static_cast<std::int32_t>(s - 2));
                const double* future_row = ps.row(succ[s - 1] - 1);
                double u = 0.0;
                double v = 0.0;
                for (std::int32_t k = 0; k < k_dim; ++k) {
                    u = u + past_w[k] * past_row[k];
                    v = v + future_w[k] * future_row[k];
                }
                const double e = jt[i] * 1e-9;
                past[i] = {u + e, i};
                future[i] = {v + e, i};
            }
            projection_poll.step();
        }
        // The neighbour order ranks a NaN value after every number, so even a
        // NaN projection gives a total order. A closure type, not a function
        // pointer, so the comparison inlines.
        const auto before = [](const neighbours::NeighbourCandidate& x, const neighbours::NeighbourCandidate& y) {
            return neighbours::neighbour_before(x, y);
        };
        std::sort(past.begin(), past.end(), before);
        std::sort(future.begin(), future.end(), before);
        for (std::int32_t j = 0; j < c; ++j) future_group[future[j].index] = group_of_rank[j];

        // A wide table is m rows of m terms, so one point can take many
        // seconds: the rows go in blocks, with a poll after each block.
        double g = 0.0;
        for (std::int32_t x0 = 0, x1 = 0; x0 < m; x0 = x1) {
            x1 = m - x0 > table_block ? x0 + table_block : m;
            g = add_table_rows(table, x0, x1, g);
            table_poll.step();
        }

        // The statistic and its degrees of freedom wait here; the p-values
        // are taken below, many points at a time. df <= 0 gives p = 1.
        out[t] = df > 0 ? (g < 0.0 ? 0.0 : g) : 1.0;
        dfs[t] = static_cast<double>(df);
        poll.step();
    }
    constexpr std::int32_t kChisqBlock = 4096;
    for (std::int32_t t0 = 0, t1 = 0; t0 < n_points; t0 = t1) {
        t1 = n_points - t0 > kChisqBlock ? t0 + kChisqBlock : n_points;
        in.chisq_upper(out + t0, dfs.data() + t0, out + t0, t1 - t0);
        for (std::int32_t t = t0; t < t1; ++t) {
            if (dfs[t] > 0.0 && out[t] < 1e-300) out[t] = 1e-300;
        }
        poll.step();
    }
}

}  // namespace symbolic
}  // namespace velmora
