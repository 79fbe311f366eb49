// What a benchmark file declares and a driver measures. A benchmark file registers cases
// whose bodies are plain callables; the driver (Google Benchmark, or a std::chrono loop
// where Google Benchmark is not available) only repeats them and reports the figures.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace bench {

// Operations run per call of Subject::Run: keeps the virtual call and the driver's loop
// out of the per-operation figure.
constexpr int64_t kBatch = 64;

// Operations between two calls of Subject::Tidy in a case that tidies.
constexpr int64_t kTidyInterval = 64 * kBatch;

// Keeps the compiler from dropping or hoisting a read whose value is not used.
template <class T>
inline void KeepAlive(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

// One case's state, made once and shared by every thread that runs the case.
class Subject {
 public:
  virtual ~Subject() = default;
  // Repeats the operation count times on the calling thread. Throughput cases call it on
  // several threads at once.
  virtual void Run(int64_t count) = 0;
  // Whether the driver is to call Tidy: untimed, between batches, at least every
  // kTidyInterval operations and after each timed run. Latency cases only (one thread).
  virtual bool Tidies() const { return false; }
  virtual void Tidy() {}
};

template <class Body, class = void>
struct HasTidy : std::false_type {};
template <class Body>
struct HasTidy<Body, std::void_t<decltype(std::declval<Body&>().Tidy())>> : std::true_type {};

// Body: default-constructible (set-up; may throw to report a failed set-up), destructible
// (tear-down) and callable once per operation. It may have a Tidy() for work that is kept
// out of the figure, such as dropping a record that grows with every operation.
template <class Body>
class BodySubject final : public Subject {
 public:
  void Run(int64_t count) override {
    for (int64_t i = 0; i < count; ++i) body_();
  }
  bool Tidies() const override { return HasTidy<Body>::value; }
  void Tidy() override {
    if constexpr (HasTidy<Body>::value) body_.Tidy();
  }

 private:
  Body body_;
};

enum class Figure {
  kNanosecondsPerOperation,  // one thread
  kOperationsPerSecond,      // in total over all threads, wall-clock time
};

struct Case {
  std::string name;
  Figure figure;
  std::vector<int> threadCounts;
  std::unique_ptr<Subject> (*make)();
};

inline std::vector<Case>& Cases() {
  static std::vector<Case> cases;
  return cases;
}

template <class Body>
std::unique_ptr<Subject> MakeSubject() {
  return std::make_unique<BodySubject<Body>>();
}

// Registration from a namespace-scope initialiser; the result only gives it something to
// initialise.
template <class Body>
bool AddLatency(std::string name) {
  Cases().push_back({std::move(name), Figure::kNanosecondsPerOperation, {1}, &MakeSubject<Body>});
  return true;
}

template <class Body>
bool AddThroughput(std::string name, std::vector<int> threadCounts) {
  static_assert(!HasTidy<Body>::value, "Tidy would run beside other threads' operations");
  Cases().push_back(
      {std::move(name), Figure::kOperationsPerSecond, std::move(threadCounts), &MakeSubject<Body>});
  return true;
}

}  // namespace bench
