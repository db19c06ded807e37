#pragma once
// Fixed-length sliding windows with amortised constant-time push and constant-time
// aggregate, whatever the length. The window is two stacks: `back` takes new elements
// with a running aggregate from its first entry, `front` holds older elements with a
// running aggregate towards its oldest entry. When the window overflows and `front` is
// empty, every `back` entry moves over once. Every element is therefore appended once,
// moved at most once and dropped once.
//
// The combine order is fixed (the older operand always first) because the arg-extreme
// families break ties towards the newer element, the weighted families shift the newer
// side's weights by the older side's count, and the moments merge differs in its last
// bits with the order. Engines and the formula interpreter rely on bit-equal results.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace qx {

// count and sum.
struct SumAgg {
  std::uint64_t count = 0;
  double sum = 0.0;

  static SumAgg empty() { return {}; }
  static SumAgg of(double x) { return {1, x}; }
  static SumAgg combine(const SumAgg& a, const SumAgg& b) { return {a.count + b.count, a.sum + b.sum}; }
  bool operator==(const SumAgg&) const = default;
};

// count, lowest and highest; a NaN bound loses to the other side's bound.
struct MinMaxAgg {
  std::uint64_t count = 0;
  double min = 0.0;
  double max = 0.0;

  static MinMaxAgg empty() { return {}; }
  static MinMaxAgg of(double low, double high) { return {1, low, high}; }
  static MinMaxAgg combine(const MinMaxAgg& a, const MinMaxAgg& b) {
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    MinMaxAgg r;
    r.count = a.count + b.count;
    r.min = (b.min != b.min || a.min < b.min) ? a.min : b.min;
    r.max = (b.max != b.max || a.max > b.max) ? a.max : b.max;
    return r;
  }
  bool operator==(const MinMaxAgg&) const = default;
};

// count, mean and m2 (sum of squared deviations from the mean); population variance
// is m2 / count. An element of count 0 takes a place but changes nothing.
struct MomentsAgg {
  std::uint64_t count = 0;
  double mean = 0.0;
  double m2 = 0.0;

  static MomentsAgg empty() { return {}; }
  static MomentsAgg of(double x) { return {1, x, 0.0}; }
  static MomentsAgg combine(const MomentsAgg& a, const MomentsAgg& b) {
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    const std::uint64_t n = a.count + b.count;
    const double nf = static_cast<double>(n);
    const double d = b.mean - a.mean;
    MomentsAgg r;
    r.count = n;
    r.mean = a.mean + d * (static_cast<double>(b.count) / nf);
    r.m2 = (a.m2 + b.m2) + d * d * (static_cast<double>(a.count) * static_cast<double>(b.count) / nf);
    return r;
  }
  bool operator==(const MomentsAgg&) const = default;
};

// count, sum and the sum of each element times its position (1 = oldest).
struct WeightedSumAgg {
  std::uint64_t count = 0;
  double sum = 0.0;
  double wsum = 0.0;

  static WeightedSumAgg empty() { return {}; }
  static WeightedSumAgg of(double x) { return {1, x, x}; }
  static WeightedSumAgg combine(const WeightedSumAgg& a, const WeightedSumAgg& b) {
    return {a.count + b.count, a.sum + b.sum, a.wsum + b.wsum + static_cast<double>(a.count) * b.sum};
  }
  bool operator==(const WeightedSumAgg&) const = default;
};

// Highest value with its position; ties go to the later position.
struct ArgMaxAgg {
  double value = -std::numeric_limits<double>::infinity();
  std::uint64_t position = 0;
  bool valid = false;

  static ArgMaxAgg empty() { return {}; }
  static ArgMaxAgg of(double x, std::uint64_t pos) { return {x, pos, true}; }
  static ArgMaxAgg missing() { return {}; }
  static ArgMaxAgg combine(const ArgMaxAgg& a, const ArgMaxAgg& b) {
    if (!a.valid) return b;
    if (!b.valid) return a;
    return b.value >= a.value ? b : a;
  }
  bool operator==(const ArgMaxAgg&) const = default;
};

// Lowest value with its position; ties go to the later position.
struct ArgMinAgg {
  double value = std::numeric_limits<double>::infinity();
  std::uint64_t position = 0;
  bool valid = false;

  static ArgMinAgg empty() { return {}; }
  static ArgMinAgg of(double x, std::uint64_t pos) { return {x, pos, true}; }
  static ArgMinAgg missing() { return {}; }
  static ArgMinAgg combine(const ArgMinAgg& a, const ArgMinAgg& b) {
    if (!a.valid) return b;
    if (!b.valid) return a;
    return b.value <= a.value ? b : a;
  }
  bool operator==(const ArgMinAgg&) const = default;
};

// count of elements and of hits (true conditions).
struct CountAgg {
  std::uint64_t count = 0;
  std::uint64_t hits = 0;

  static CountAgg empty() { return {}; }
  static CountAgg of(bool hit) { return {1, hit ? 1u : 0u}; }
  static CountAgg combine(const CountAgg& a, const CountAgg& b) { return {a.count + b.count, a.hits + b.hits}; }
  bool operator==(const CountAgg&) const = default;
};

// count of all elements, of valid ones, and the sum of the valid ones.
struct ValidSumAgg {
  std::uint64_t count = 0;
  std::uint64_t valid = 0;
  double sum = 0.0;

  static ValidSumAgg empty() { return {}; }
  static ValidSumAgg of(double x) { return {1, 1, x}; }
  static ValidSumAgg missing() { return {1, 0, 0.0}; }
  static ValidSumAgg combine(const ValidSumAgg& a, const ValidSumAgg& b) {
    return {a.count + b.count, a.valid + b.valid, a.sum + b.sum};
  }
  bool operator==(const ValidSumAgg&) const = default;
};

// As ValidSumAgg with a position-weighted sum; positions count missing elements too.
struct ValidWeightedSumAgg {
  std::uint64_t count = 0;
  std::uint64_t valid = 0;
  double sum = 0.0;
  double wsum = 0.0;

  static ValidWeightedSumAgg empty() { return {}; }
  static ValidWeightedSumAgg of(double x) { return {1, 1, x, x}; }
  static ValidWeightedSumAgg missing() { return {1, 0, 0.0, 0.0}; }
  static ValidWeightedSumAgg combine(const ValidWeightedSumAgg& a, const ValidWeightedSumAgg& b) {
    return {a.count + b.count, a.valid + b.valid, a.sum + b.sum,
            a.wsum + b.wsum + static_cast<double>(a.count) * b.sum};
  }
  bool operator==(const ValidWeightedSumAgg&) const = default;
};

template <class A>
class SlidingWindow {
 public:
  SlidingWindow() = default;

  // An empty window of `length` elements. Both stacks get their full room here (one
  // spare entry for the moment of overflow before the oldest leaves), so a window in
  // steady use - and a copy of it - never allocates. Length 0 gives an inert window.
  // A length whose room cannot exist throws std::length_error (or std::bad_alloc).
  static SlidingWindow with_capacity(std::uint64_t length) {
    SlidingWindow w;
    w.length_ = length;
    if (length >= w.back_.max_size()) throw std::length_error("sliding window length");
    if (length > 0) {
      w.front_.resize(static_cast<std::size_t>(length) + 1);
      w.back_.resize(static_cast<std::size_t>(length) + 1);
    }
    return w;
  }

  void push(const A& e) {
    if (length_ == 0) return;
    back_acc_ = back_n_ == 0 ? e : A::combine(back_acc_, e);
    back_[back_n_++] = e;
    if (front_n_ + back_n_ <= length_) return;
    if (front_n_ == 0) {
      // Newest first, so the last front entry ends up holding the oldest element.
      std::size_t i = back_n_ - 1;
      front_[0] = back_[i];
      for (std::size_t f = 1; f < back_n_; ++f) {
        --i;
        front_[f] = A::combine(back_[i], front_[f - 1]);
      }
      front_n_ = back_n_;
      back_n_ = 0;
    }
    --front_n_;
  }

  A aggregate() const {
    if (front_n_ == 0) return back_n_ == 0 ? A::empty() : back_acc_;
    if (back_n_ == 0) return front_[front_n_ - 1];
    return A::combine(front_[front_n_ - 1], back_acc_);
  }

  void clear() {
    front_n_ = 0;
    back_n_ = 0;
  }

  std::uint64_t length() const { return length_; }
  std::size_t size() const { return front_n_ + back_n_; }

 private:
  // Only the newest accumulated value of `back` is ever read, and only the accumulated
  // values of `front` are: each stack keeps just what is read.
  std::vector<A> front_;  // accumulated aggregates; entry front_n_ - 1 covers the whole front
  std::vector<A> back_;   // elements in push order
  std::size_t front_n_ = 0;
  std::size_t back_n_ = 0;
  std::uint64_t length_ = 0;
  A back_acc_{};  // the aggregate of all of `back`, when it is not empty
};

using SumWindow = SlidingWindow<SumAgg>;
using MinMaxWindow = SlidingWindow<MinMaxAgg>;
using MomentsWindow = SlidingWindow<MomentsAgg>;
using WeightedSumWindow = SlidingWindow<WeightedSumAgg>;
using ArgMaxWindow = SlidingWindow<ArgMaxAgg>;
using ArgMinWindow = SlidingWindow<ArgMinAgg>;
using CountWindow = SlidingWindow<CountAgg>;
using ValidSumWindow = SlidingWindow<ValidSumAgg>;
using ValidWeightedSumWindow = SlidingWindow<ValidWeightedSumAgg>;

}  // namespace qx
