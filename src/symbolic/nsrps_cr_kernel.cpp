#include "simd/fp_contract.h"

#include "symbolic/nsrps_cr_kernel.h"

#include "core/scratch.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace velmora {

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
    host::Scratch<host::Unfilled<Entry>> blocks_;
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
        host::Scratch<Pos>().swap(slots_);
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

    host::Scratch<Pos> slots_;
    std::uint64_t mask_ = 0;
    int shift_ = 60;
};

// The substitution steps on a working copy of the input; `counter` is the
// largest input value or 0. The caller has checked that every symbol the run
// can create fits Sym and every position fits Pos.
template <class Sym, class Pos>
void substitute(const int* in, std::int64_t n, std::int64_t counter, int n_steps, double* out,
                core::InterruptPoll::Check check) {
    using Entry = PairEntry<Sym, Pos>;
    const double n_initial = static_cast<double>(n);
    host::Scratch<Sym> seq(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) seq[static_cast<std::size_t>(i)] = static_cast<Sym>(in[i]);
    Sym* s = seq.data();
    Pos len = static_cast<Pos>(n);

    EntryList<Entry> entries;
    PairIndex<Sym, Pos> index;
    std::int64_t previous_pairs = 8;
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

        entries.clear();
        index.reset(std::min<std::int64_t>(previous_pairs, len - 1));
        for (Pos p = 1; p < len;) {
            // The counting runs until the table is full; room for more is
            // made between runs, never inside one.
            const std::size_t limit = std::min(entries.capacity(), index.room());
            for (; p < len && entries.size() < limit; ++p) {
                bool inserted = false;
                const std::size_t e = index.find_or_insert(s[p - 1], s[p], entries, inserted);
                if (inserted) {
                    entries.push_back({s[p - 1], s[p], 1, static_cast<Pos>(p - 1), p});
                } else {
                    Entry& entry = entries.at(e);
                    if (entry.last_end < p - 1) {
                        entry.count += 1;
                        entry.last_end = p;
                    }
                }
            }
            if (p < len) {
                if (entries.size() >= entries.capacity()) entries.add_block();
                if (entries.size() >= index.room()) index.grow(entries);
            }
        }
        previous_pairs = static_cast<std::int64_t>(entries.size());

        std::size_t best = 0;
        for (std::size_t e = 1; e < entries.size(); ++e) {
            const Entry& here = entries.at(e);
            const Entry& chosen = entries.at(best);
            if (here.count > chosen.count || (here.count == chosen.count && here.first < chosen.first)) best = e;
        }
        const Sym bx = entries.at(best).x;
        const Sym by = entries.at(best).y;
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

}  // namespace

void nsrps_cr_kernel(const int* in, std::int64_t n, int n_steps, double* out, core::InterruptPoll::Check check) {
    std::int64_t counter = 0;
    for (std::int64_t i = 0; i < n; ++i) counter = std::max<std::int64_t>(counter, in[i]);

    // New symbols run up to counter + n_steps; positions and counts up to n.
    const bool narrow_symbols = counter + n_steps <= INT_MAX;
    const bool narrow_positions = n <= INT_MAX;
    if (narrow_symbols && narrow_positions) {
        substitute<std::int32_t, std::int32_t>(in, n, counter, n_steps, out, check);
    } else if (narrow_positions) {
        substitute<std::int64_t, std::int32_t>(in, n, counter, n_steps, out, check);
    } else {
        substitute<std::int64_t, std::int64_t>(in, n, counter, n_steps, out, check);
    }
}

}  // namespace velmora
