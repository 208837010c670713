#include "simd/fp_contract.h"

#include "symbolic/symbolic.h"

#include "binding/checks.h"
#include "binding/host.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velmora {

namespace {

// One distinct adjacent pair of the current sequence.
struct PairEntry {
    std::int64_t x;
    std::int64_t y;
    std::int64_t count;     // non-overlapping occurrences
    std::int64_t first;     // start of the first occurrence
    std::int64_t last_end;  // position of y in the last counted occurrence
};

// Open-addressing index from a pair to its entry number. The slot array is
// reserved once per call for the largest table the call can need, so growing
// it within a step never reallocates.
class PairIndex {
public:
    explicit PairIndex(std::int64_t max_pairs) {
        max_slots_ = slots_for(max_pairs);
        slots_.reserve(static_cast<std::size_t>(max_slots_));
    }

    // Empties the index, sized for about `expected` pairs.
    void reset(std::int64_t expected) { resize(std::min(slots_for(expected), max_slots_)); }

    // The entry number of (x, y), or the new entry number `size` after
    // recording it; `inserted` tells which.
    std::int64_t find_or_insert(std::int64_t x, std::int64_t y, const std::vector<PairEntry>& entries,
                                bool& inserted) {
        std::uint64_t slot = bucket(x, y);
        for (;;) {
            const std::int64_t e = slots_[slot];
            if (e < 0) break;
            if (entries[static_cast<std::size_t>(e)].x == x && entries[static_cast<std::size_t>(e)].y == y) {
                inserted = false;
                return e;
            }
            slot = (slot + 1) & mask_;
        }
        const std::int64_t e = static_cast<std::int64_t>(entries.size());
        slots_[slot] = e;
        inserted = true;
        return e;
    }

    // Call after appending an entry: keeps the load at one half or below.
    void after_insert(const std::vector<PairEntry>& entries) {
        const std::int64_t n = static_cast<std::int64_t>(entries.size());
        if (2 * n <= static_cast<std::int64_t>(slots_.size())) return;
        resize(static_cast<std::int64_t>(slots_.size()) * 2);
        for (std::int64_t e = 0; e < n; ++e) {
            std::uint64_t slot = bucket(entries[static_cast<std::size_t>(e)].x, entries[static_cast<std::size_t>(e)].y);
            while (slots_[slot] >= 0) slot = (slot + 1) & mask_;
            slots_[slot] = e;
        }
    }

private:
    static std::int64_t slots_for(std::int64_t pairs) {
        std::int64_t s = 16;
        while (s < 2 * pairs) s *= 2;
        return s;
    }

    void resize(std::int64_t n_slots) {
        slots_.assign(static_cast<std::size_t>(n_slots), -1);
        mask_ = static_cast<std::uint64_t>(n_slots) - 1;
        shift_ = 64;
        for (std::int64_t s = n_slots; s > 1; s /= 2) --shift_;
    }

    // The pair's hash is x * 1000003 + y (mod 2^64); a Fibonacci multiply
    // spreads it over the table using its high bits.
    std::uint64_t bucket(std::int64_t x, std::int64_t y) const {
        const std::uint64_t h = static_cast<std::uint64_t>(x) * 1000003u + static_cast<std::uint64_t>(y);
        return (h * 0x9E3779B97F4A7C15ull) >> shift_;
    }

    std::vector<std::int64_t> slots_;
    std::int64_t max_slots_ = 16;
    std::uint64_t mask_ = 0;
    int shift_ = 60;
};

}  // namespace

// Non-sequential recursive pair substitution: each step replaces the most
// frequent adjacent pair (non-overlapping count, ties to the earliest) by a
// fresh symbol and records length / initial length.
Rcpp::NumericVector nsrps_cr_cpp(Rcpp::IntegerVector symbols, int n_steps) {
    check::at_least("n_steps", n_steps, 0);
    Rcpp::NumericVector result = host::numeric_vector(static_cast<R_xlen_t>(n_steps));
    if (n_steps == 0) return result;

    const std::int64_t n = symbols.size();
    const double n_initial = static_cast<double>(n);
    const int* in = symbols.begin();

    std::vector<std::int64_t> seq;
    std::vector<std::int64_t> next;
    seq.reserve(static_cast<std::size_t>(n));
    next.reserve(static_cast<std::size_t>(n));
    std::int64_t counter = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        seq.push_back(in[i]);
        if (in[i] > counter) counter = in[i];
    }

    std::vector<PairEntry> entries;
    entries.reserve(static_cast<std::size_t>(std::max<std::int64_t>(n - 1, 0)));
    PairIndex index(std::max<std::int64_t>(n - 1, 0));
    std::int64_t previous_pairs = 8;

    double* out = result.begin();
    host::InterruptPoll poll(n_initial);
    for (int step = 0; step < n_steps; ++step) {
        const std::int64_t len = static_cast<std::int64_t>(seq.size());
        bool constant = true;
        for (std::int64_t k = 1; k < len; ++k) {
            if (seq[static_cast<std::size_t>(k)] != seq[0]) {
                constant = false;
                break;
            }
        }
        if (constant) {
            // Length 0 or 1, or one repeated symbol: nothing will ever change.
            const double ratio = static_cast<double>(len) / n_initial;
            std::fill(out + step, out + n_steps, ratio);
            break;
        }

        entries.clear();
        index.reset(std::min(previous_pairs, len - 1));
        const std::int64_t* s = seq.data();
        for (std::int64_t p = 1; p < len; ++p) {
            bool inserted = false;
            const std::int64_t e = index.find_or_insert(s[p - 1], s[p], entries, inserted);
            if (inserted) {
                entries.push_back({s[p - 1], s[p], 1, p - 1, p});
                index.after_insert(entries);
            } else {
                PairEntry& entry = entries[static_cast<std::size_t>(e)];
                if (entry.last_end < p - 1) {
                    entry.count += 1;
                    entry.last_end = p;
                }
            }
        }
        previous_pairs = static_cast<std::int64_t>(entries.size());

        std::size_t best = 0;
        for (std::size_t e = 1; e < entries.size(); ++e) {
            if (entries[e].count > entries[best].count ||
                (entries[e].count == entries[best].count && entries[e].first < entries[best].first)) {
                best = e;
            }
        }
        const std::int64_t bx = entries[best].x;
        const std::int64_t by = entries[best].y;
        const std::int64_t z = ++counter;

        next.clear();
        std::int64_t k = 0;
        while (k < len) {
            if (k + 1 < len && s[k] == bx && s[k + 1] == by) {
                next.push_back(z);
                k += 2;
            } else {
                next.push_back(s[k]);
                k += 1;
            }
        }
        seq.swap(next);
        out[step] = static_cast<double>(seq.size()) / n_initial;
        poll.step();
    }
    return result;
}

}  // namespace velmora
