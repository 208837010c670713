#include "simd/fp_contract.h"

#include "symbolic/cond_entropy_sym_kernel.h"

#include "core/scratch.h"
#include "symbolic/sorted_counts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace velmora {
namespace symbolic {

namespace {

// Up to this many target symbols every key gets a record of counts; past it
// records would be mostly zeros, so (key, symbol) pairs are sorted instead.
constexpr int kMaxRecordSymbols = 16;

// Open addressing over 64-bit keys, each mapped to a dense record number in
// order of first occurrence.
class KeyTable {
public:
    explicit KeyTable(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected && capacity < (std::size_t{1} << 20)) capacity *= 2;
        resize(capacity);
    }

    // The record number of `key`, a new one if the key has not been seen.
    std::int32_t find_or_add(std::uint64_t key) {
        std::size_t at = home(key);
        while (slots_[at].record >= 0) {
            if (slots_[at].key == key) return slots_[at].record;
            at = (at + 1) & mask_;
        }
        const std::int32_t record = static_cast<std::int32_t>(order_.size());
        slots_[at] = Slot{key, record};
        order_.push_back(key);
        if (2 * order_.size() > slots_.size()) resize(2 * slots_.size());
        return record;
    }

    std::size_t size() const { return order_.size(); }
    // Keys by record number.
    const core::Scratch<std::uint64_t>& keys() const { return order_; }

private:
    std::size_t home(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    void resize(std::size_t capacity) {
        slots_.assign(capacity, Slot{0, -1});
        mask_ = capacity - 1;
        shift_ = 64 - bits_for(capacity);
        for (std::size_t r = 0; r < order_.size(); ++r) {
            std::size_t at = home(order_[r]);
            while (slots_[at].record >= 0) at = (at + 1) & mask_;
            slots_[at] = Slot{order_[r], static_cast<std::int32_t>(r)};
        }
    }

    // Key and record side by side: one cache line per probe.
    struct Slot {
        std::uint64_t key;
        std::int32_t record;  // -1 marks an empty slot
    };
    core::Scratch<Slot> slots_;
    core::Scratch<std::uint64_t> order_;
    std::size_t mask_ = 0;
    int shift_ = 64;
};

// Keys of rows first..first+count-1: digit j weighs radix^j modulo 2^64.
// True when an entry is NA or negative.
template <int kCount>
bool block_keys(const HistoryMatrix& hist, const std::uint64_t* weights, std::int64_t first, int count,
                std::uint64_t* __restrict keys) {
    const int len = kCount > 0 ? kCount : count;
    for (int i = 0; i < len; ++i) keys[i] = 0;
    unsigned negative = 0;
    for (int j = 0; j < hist.n_cols; ++j) {
        const int* __restrict column = hist.column(j) + first;
        const std::uint64_t w = weights[j];
        for (int i = 0; i < len; ++i) {
            const int v = column[i];
            keys[i] += static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) * w;
            negative |= static_cast<unsigned>(v) >> 31;
        }
    }
    return negative != 0;
}

void check_rows(const SymbolSequence& seq, const HistoryMatrix& hist, std::int64_t first, int count, int n_states) {
    for (std::int64_t i = first; i < first + count; ++i) {
        if (!valid_symbol(seq.symbols[i], n_states)) throw_bad_target();
        for (int j = 0; j < hist.n_cols; ++j) {
            if (hist.column(j)[i] < 0) throw core::InputError("NA or negative symbol in the history");
        }
    }
}

// Validates and keys every row, giving each its record number through
// `consume(row, record)` in row order.
template <typename Consume>
void scan_rows(const SymbolSequence& seq, const HistoryMatrix& hist, int n_states, int n_history_states,
               core::InterruptPoll::Check check, KeyTable& table, Consume&& consume) {
    // Unsigned arithmetic wraps modulo 2^64 exactly as two's complement would.
    const std::uint64_t radix = static_cast<std::uint64_t>(static_cast<std::int64_t>(n_history_states));
    core::Scratch<std::uint64_t> weights(static_cast<std::size_t>(hist.n_cols));
    std::uint64_t w = 1;
    for (std::uint64_t& weight : weights) {
        weight = w;
        w *= radix;
    }
    core::Scratch<std::uint64_t> keys(kBlockRows);
    core::InterruptPoll poll(kBlockRows * (hist.n_cols + 4.0), check);
    // Runs of equal keys are common; they skip the probe.
    std::uint64_t last_key = 0;
    std::int32_t last_record = -1;
    for (std::int64_t first = 0; first < seq.n; first += kBlockRows) {
        const int count = static_cast<int>(std::min<std::int64_t>(kBlockRows, seq.n - first));
        const int* symbols = seq.symbols + first;
        bool bad;
        if (count == kBlockRows) {
            bad = any_bad_symbol<kBlockRows>(symbols, count, n_states);
            bad = block_keys<kBlockRows>(hist, weights.data(), first, count, keys.data()) || bad;
        } else {
            bad = any_bad_symbol<0>(symbols, count, n_states);
            bad = block_keys<0>(hist, weights.data(), first, count, keys.data()) || bad;
        }
        if (bad) check_rows(seq, hist, first, count, n_states);
        for (int i = 0; i < count; ++i) {
            const std::uint64_t key = keys[i];
            if (last_record < 0 || key != last_key) {
                last_key = key;
                last_record = table.find_or_add(key);
            }
            consume(first + i, last_record);
        }
        poll.step();
    }
}

// Record numbers in ascending order of their keys.
core::Scratch<std::uint32_t> records_by_key(const KeyTable& table) {
    const core::Scratch<std::uint64_t>& keys = table.keys();
    using Entry = std::pair<std::uint64_t, std::uint32_t>;
    core::Scratch<Entry> by_key(keys.size());
    std::uint64_t largest = 0;
    for (std::size_t r = 0; r < keys.size(); ++r) {
        by_key[r] = {keys[r], static_cast<std::uint32_t>(r)};
        largest = std::max(largest, keys[r]);
    }
    core::Scratch<Entry> scratch;
    radix_sort(by_key, scratch, bits_of(largest), [](const Entry& e) { return e.first; });
    core::Scratch<std::uint32_t> order(keys.size());
    for (std::size_t r = 0; r < keys.size(); ++r) order[r] = by_key[r].second;
    return order;
}

double record_entropy(const SymbolSequence& seq, const HistoryMatrix& hist, int n_states, int n_history_states,
                      core::InterruptPoll::Check check) {
    // Record layout: the count of each symbol, then the count of the key.
    const std::size_t ns = n_states > 0 ? static_cast<std::size_t>(n_states) : 0;
    const std::size_t width = ns + 1;
    KeyTable table(std::min<std::int64_t>(seq.n, 4096));
    core::Scratch<double> records;
    records.reserve(width * std::min<std::size_t>(static_cast<std::size_t>(seq.n), 4096));
    scan_rows(seq, hist, n_states, n_history_states, check, table, [&](std::int64_t row, std::int32_t record) {
        const std::size_t at = static_cast<std::size_t>(record) * width;
        if (at == records.size()) records.resize(at + width, 0.0);
        records[at + static_cast<std::size_t>(seq.symbols[row])] += 1.0;
        records[at + ns] += 1.0;
    });

    const double nd = static_cast<double>(seq.n);
    double h = 0.0;
    for (const std::uint32_t record : records_by_key(table)) {
        const double* counts = records.data() + static_cast<std::size_t>(record) * width;
        const double total = counts[ns];
        for (std::size_t y = 0; y < ns; ++y) {
            const double c = counts[y];
            if (c > 0.0) h = h - (c / nd) * std::log2(c / total);
        }
    }
    return h;
}

double sorted_entropy(const SymbolSequence& seq, const HistoryMatrix& hist, int n_states, int n_history_states,
                      core::InterruptPoll::Check check) {
    const std::size_t n = static_cast<std::size_t>(seq.n);
    KeyTable table(std::min<std::size_t>(n, 4096));
    core::Scratch<std::uint32_t> row_record(n);
    scan_rows(seq, hist, n_states, n_history_states, check, table, [&](std::int64_t row, std::int32_t record) {
        row_record[static_cast<std::size_t>(row)] = static_cast<std::uint32_t>(record);
    });

    // Rank of each record among the keys, so that sorted words visit keys in
    // ascending order as the record path does.
    const core::Scratch<std::uint32_t> order = records_by_key(table);
    core::Scratch<std::uint32_t> rank(order.size());
    for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = static_cast<std::uint32_t>(r);

    const int symbol_bits = bits_for(static_cast<std::uint64_t>(n_states));
    core::Scratch<std::uint64_t> packed(n);
    for (std::size_t i = 0; i < n; ++i) {
        packed[i] = (static_cast<std::uint64_t>(rank[row_record[i]]) << symbol_bits) |
                    static_cast<std::uint32_t>(seq.symbols[i]);
    }
    core::Scratch<std::uint32_t>().swap(row_record);
    core::Scratch<std::uint64_t> scratch;
    sort_packed(packed, scratch, bits_for(table.size()) + symbol_bits);
    return entropy_of_sorted_pairs(packed, symbol_bits, static_cast<double>(seq.n));
}

}  // namespace

double cond_entropy_sym_kernel(const SymbolSequence& seq, const HistoryMatrix& hist, int n_states,
                               int n_history_states, core::InterruptPoll::Check check) {
    if (n_states <= kMaxRecordSymbols) return record_entropy(seq, hist, n_states, n_history_states, check);
    return sorted_entropy(seq, hist, n_states, n_history_states, check);
}

}  // namespace symbolic
}  // namespace velmora
