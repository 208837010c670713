#include "simd/fp_contract.h"

#include "symbolic/nsrps_cr_kernel.h"

#include "core/scratch.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace velmora {
namespace symbolic {

namespace {

// One distinct adjacent pair of the current sequence. Sym holds a symbol and
// Pos a position or a count: 32 bits each whenever the input allows, which
// halves the table and the sequence.
template <class Sym, class Pos>
struct PairEntry {
    Sym x;
    Sym y;
    Pos count;     // non-overlapping occurrences
    Pos first;     // start of the first occurrence
    Pos last_end;  // position of y in the last counted occurrence
};

// The pair table in table order, held in fixed blocks: it grows a block at a
// time as distinct pairs appear, so it takes the room the pairs need and no
// entry ever moves.
template <class Entry>
class EntryList {
public:
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return blocks_.size() * kBlock; }
    void clear() { size_ = 0; }
    // Room for kBlock more entries; left unwritten until used.
    void add_block() { blocks_.emplace_back(kBlock); }
    // Only within capacity().
    void push_back(const Entry& e) { at(size_++) = e; }
    Entry& at(std::size_t e) { return blocks_[e >> kShift][e & (kBlock - 1)]; }
    const Entry& at(std::size_t e) const { return blocks_[e >> kShift][e & (kBlock - 1)]; }

private:
    static constexpr int kShift = 14;
    static constexpr std::size_t kBlock = std::size_t{1} << kShift;
    core::Scratch<core::Unfilled<Entry>> blocks_;
    std::size_t size_ = 0;
};

// Open-addressing index from a pair to its entry number, at most half full.
// It is rebuilt from the entries when it must grow, so an old and a new slot
// array never exist at the same time.
template <class Sym, class Pos>
class PairIndex {
public:
    using Entry = PairEntry<Sym, Pos>;

    // Empties the index, sized for about `expected` pairs.
    void reset(std::int64_t expected) { resize(slots_for(expected)); }

    // How many entries it can index while staying at most half full.
    std::size_t room() const { return slots_.size() / 2; }

    // The entry number of (x, y), or the new entry number `size` after
    // recording it; `inserted` tells which. Needs room() > entries.size().
    std::size_t find_or_insert(Sym x, Sym y, const EntryList<Entry>& entries, bool& inserted) {
        std::uint64_t slot = bucket(x, y);
        for (;;) {
            const Pos e = slots_[slot];
            if (e < 0) break;
            const Entry& entry = entries.at(static_cast<std::size_t>(e));
            if (entry.x == x && entry.y == y) {
                inserted = false;
                return static_cast<std::size_t>(e);
            }
            slot = (slot + 1) & mask_;
        }
        const std::size_t e = entries.size();
        slots_[slot] = static_cast<Pos>(e);
        inserted = true;
        return e;
    }

    // Doubles the slots and indexes every entry again.
    void grow(const EntryList<Entry>& entries) {
        const std::int64_t n_slots = static_cast<std::int64_t>(slots_.size()) * 2;
        core::Scratch<Pos>().swap(slots_);
        resize(n_slots);
        for (std::size_t e = 0; e < entries.size(); ++e) {
            std::uint64_t slot = bucket(entries.at(e).x, entries.at(e).y);
            while (slots_[slot] >= 0) slot = (slot + 1) & mask_;
            slots_[slot] = static_cast<Pos>(e);
        }
    }

private:
    static std::int64_t slots_for(std::int64_t pairs) {
        std::int64_t s = 16;
        while (s < 2 * pairs) s *= 2;
        return s;
    }

    void resize(std::int64_t n_slots) {
        slots_.assign(static_cast<std::size_t>(n_slots), Pos(-1));
        mask_ = static_cast<std::uint64_t>(n_slots) - 1;
        shift_ = 64;
        for (std::int64_t s = n_slots; s > 1; s /= 2) --shift_;
    }

    // The pair's hash is x * 1000003 + y (mod 2^64), on the 64-bit symbols;
    // a Fibonacci multiply spreads it over the table using its high bits.
    std::uint64_t bucket(Sym x, Sym y) const {
        const std::uint64_t h = static_cast<std::uint64_t>(static_cast<std::int64_t>(x)) * 1000003u +
                                static_cast<std::uint64_t>(static_cast<std::int64_t>(y));
        return (h * 0x9E3779B97F4A7C15ull) >> shift_;
    }

    core::Scratch<Pos> slots_;
    std::uint64_t mask_ = 0;
    int shift_ = 60;
};

// The pair a step replaces: the most frequent, by non-overlapping count,
// ties to the one that occurs first.
template <class Sym>
struct ChosenPair {
    Sym x;
    Sym y;
};

// Counts the pairs of a sequence through the hashed pair table: any symbols.
template <class Sym, class Pos>
class HashedPairCounts {
public:
    ChosenPair<Sym> most_frequent(const Sym* s, Pos len) {
        entries_.clear();
        index_.reset(std::min<std::int64_t>(previous_pairs_, len - 1));
        for (Pos p = 1; p < len;) {
            // The counting runs until the table is full; room for more is
            // made between runs, never inside one.
            const std::size_t limit = std::min(entries_.capacity(), index_.room());
            for (; p < len && entries_.size() < limit; ++p) {
                bool inserted = false;
                const std::size_t e = index_.find_or_insert(s[p - 1], s[p], entries_, inserted);
                if (inserted) {
                    entries_.push_back({s[p - 1], s[p], 1, static_cast<Pos>(p - 1), p});
                } else {
                    Entry& entry = entries_.at(e);
                    if (entry.last_end < p - 1) {
                        entry.count += 1;
                        entry.last_end = p;
                    }
                }
            }
            if (p < len) {
                if (entries_.size() >= entries_.capacity()) entries_.add_block();
                if (entries_.size() >= index_.room()) index_.grow(entries_);
            }
        }
        previous_pairs_ = static_cast<std::int64_t>(entries_.size());

        std::size_t best = 0;
        for (std::size_t e = 1; e < entries_.size(); ++e) {
            const Entry& here = entries_.at(e);
            const Entry& chosen = entries_.at(best);
            if (here.count > chosen.count || (here.count == chosen.count && here.first < chosen.first)) best = e;
        }
        return {entries_.at(best).x, entries_.at(best).y};
    }

private:
    using Entry = PairEntry<Sym, Pos>;
    EntryList<Entry> entries_;
    PairIndex<Sym, Pos> index_;
    std::int64_t previous_pairs_ = 8;
};

// Counts the pairs in a table with a cell for every pair of symbols
// 0 .. m - 1, when m * m is small: no hashing and no probing, and the cells
// in use are listed in the order their pairs first occur, so the choice is
// the one the hashed table makes.
template <class Sym, class Pos>
class DensePairCounts {
public:
    // The most cells a table may have.
    static constexpr std::int64_t kMaxCells = std::int64_t{1} << 16;

    DensePairCounts(std::int64_t m, std::int64_t n)
        : m_(static_cast<std::size_t>(m)), cells_(m_ * m_, Cell{0, 0, 0}),
          used_(static_cast<std::size_t>(std::min<std::int64_t>(m * m, std::max<std::int64_t>(n, 1)))) {}

    ChosenPair<Sym> most_frequent(const Sym* s, Pos len) {
        std::size_t n_used = 0;
        Cell* cells = cells_.data();
        std::size_t* used = used_.data();
        for (Pos p = 1; p < len; ++p) {
            const std::size_t slot = static_cast<std::size_t>(s[p - 1]) * m_ + static_cast<std::size_t>(s[p]);
            Cell& c = cells[slot];
            if (c.count == 0) {
                c = Cell{1, static_cast<Pos>(p - 1), p};
                used[n_used++] = slot;
            } else if (c.last_end < p - 1) {
                c.count += 1;
                c.last_end = p;
            }
        }
        std::size_t best = used[0];
        for (std::size_t u = 1; u < n_used; ++u) {
            const Cell& here = cells[used[u]];
            const Cell& chosen = cells[best];
            if (here.count > chosen.count || (here.count == chosen.count && here.first < chosen.first)) best = used[u];
        }
        // Cleared for the next step, cell by cell: the table may be far
        // larger than the pairs that occurred.
        for (std::size_t u = 0; u < n_used; ++u) cells[used[u]].count = 0;
        return {static_cast<Sym>(best / m_), static_cast<Sym>(best % m_)};
    }

private:
    struct Cell {
        Pos count;     // non-overlapping occurrences; 0 for a pair not seen
        Pos first;     // start of the first occurrence
        Pos last_end;  // position of y in the last counted occurrence
    };
    std::size_t m_;
    core::Scratch<Cell> cells_;
    core::Unfilled<std::size_t> used_;
};

// The substitution steps on a working copy of the input; `counter` is the
// largest input value or 0. The caller has checked that every symbol the run
// can create fits Sym and every position fits Pos, and that `counts` can
// count them.
template <class Sym, class Pos, class Counts>
void substitute(const int* in, std::int64_t n, std::int64_t counter, int n_steps, Counts& counts, double* out,
                core::InterruptPoll::Check check) {
    const double n_initial = static_cast<double>(n);
    core::Scratch<Sym> seq(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) seq[static_cast<std::size_t>(i)] = static_cast<Sym>(in[i]);
    Sym* s = seq.data();
    Pos len = static_cast<Pos>(n);

    core::InterruptPoll poll(n_initial, check);
    for (int step = 0; step < n_steps; ++step) {
        bool constant = true;
        for (Pos k = 1; k < len; ++k) {
            if (s[k] != s[0]) {
                constant = false;
                break;
            }
        }
        if (constant) {
            // Length 0 or 1, or one repeated symbol: nothing will ever change.
            const double ratio = static_cast<double>(len) / n_initial;
            std::fill(out + step, out + n_steps, ratio);
            return;
        }

        const ChosenPair<Sym> chosen = counts.most_frequent(s, len);
        const Sym bx = chosen.x;
        const Sym by = chosen.y;
        const Sym z = static_cast<Sym>(++counter);

        // The new sequence is written over the old: position w never passes
        // position k, and both symbols at k and k + 1 are read before w is
        // written.
        Pos w = 0;
        Pos k = 0;
        while (k < len) {
            if (k + 1 < len && s[k] == bx && s[k + 1] == by) {
                s[w++] = z;
                k += 2;
            } else {
                s[w++] = s[k];
                k += 1;
            }
        }
        len = w;
        out[step] = static_cast<double>(len) / n_initial;
        poll.step();
    }
}

template <class Sym, class Pos>
void substitute_hashed(const int* in, std::int64_t n, std::int64_t counter, int n_steps, double* out,
                       core::InterruptPoll::Check check) {
    HashedPairCounts<Sym, Pos> counts;
    substitute<Sym, Pos>(in, n, counter, n_steps, counts, out, check);
}

}  // namespace

void nsrps_cr_kernel(const int* in, std::int64_t n, int n_steps, double* out, core::InterruptPoll::Check check) {
    std::int64_t counter = 0;
    std::int64_t lowest = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        counter = std::max<std::int64_t>(counter, in[i]);
        lowest = std::min<std::int64_t>(lowest, in[i]);
    }

    // New symbols run up to counter + n_steps; positions and counts up to n.
    const bool narrow_symbols = counter + n_steps <= INT_MAX;
    const bool narrow_positions = n <= INT_MAX;
    // Symbols 0 .. m - 1 throughout, few enough for a cell per pair.
    const std::int64_t m = counter + n_steps + 1;
    using Dense = DensePairCounts<std::int32_t, std::int32_t>;
    if (narrow_symbols && narrow_positions && lowest >= 0 && m <= Dense::kMaxCells / m) {
        Dense counts(m, n);
        substitute<std::int32_t, std::int32_t>(in, n, counter, n_steps, counts, out, check);
    } else if (narrow_symbols && narrow_positions) {
        substitute_hashed<std::int32_t, std::int32_t>(in, n, counter, n_steps, out, check);
    } else if (narrow_positions) {
        substitute_hashed<std::int64_t, std::int32_t>(in, n, counter, n_steps, out, check);
    } else {
        substitute_hashed<std::int64_t, std::int64_t>(in, n, counter, n_steps, out, check);
    }
}

}  // namespace symbolic
}  // namespace velmora
