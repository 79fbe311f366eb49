// What a benchmark file declares and a driver measures. A benchmark file registers cases
// whose bodies are plain callables or subjects of their own; the driver (Google Benchmark,
// or a std::chrono loop where Google Benchmark is not available) only repeats them and
// reports the figures. Cases may also be grouped into comparisons, measured side by side in
// interleaved rounds, and into cost curves (see tables.h).
#pragma once

#include <stdint.h>

#include <functional>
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
  // Called before each timed run, before its threads start.
  virtual void Prepare(int threadCount) { static_cast<void>(threadCount); }
  // Repeats the operation count times on the calling thread, the thread-th (from 0) of the
  // run. Throughput cases call it on several threads at once.
  virtual void Run(int64_t count, int thread) = 0;
  // The count the driver passes to Run.
  virtual int64_t Batch() const { return kBatch; }
  // Whether the driver is to call Tidy: untimed, between batches, at least every
  // TidyInterval() operations and after each timed run. Latency cases only (one thread).
  virtual bool Tidies() const { return false; }
  virtual int64_t TidyInterval() const { return kTidyInterval; }
  virtual void Tidy() {}
};

template <class Body, class = void>
struct HasTidy : std::false_type {};
template <class Body>
struct HasTidy<Body, std::void_t<decltype(std::declval<Body&>().Tidy())>> : std::true_type {};

template <class Body, class = void>
struct HasPrepare : std::false_type {};
template <class Body>
struct HasPrepare<Body, std::void_t<decltype(std::declval<Body&>().Prepare())>> : std::true_type {};

// Body: constructible from Args (set-up; may throw to report a failed set-up), destructible
// (tear-down) and callable once per operation. It may have a Tidy() for work that is kept
// out of the figure, such as dropping a record that grows with every operation, and a
// Prepare() called before each timed run.
template <class Body>
class BodySubject final : public Subject {
 public:
  template <class... Args>
  explicit BodySubject(Args&&... args) : body_(std::forward<Args>(args)...) {}

  void Prepare(int) override {
    if constexpr (HasPrepare<Body>::value) body_.Prepare();
  }
  void Run(int64_t count, int) override {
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

using MakeSubject = std::function<std::unique_ptr<Subject>()>;

struct Case {
  std::string name;
  Figure figure;
  std::vector<int> threadCounts;
  MakeSubject make;
};

inline std::vector<Case>& Cases() {
  static std::vector<Case> cases;
  return cases;
}

// A subject that is its own class (for operations that need the thread index or batches
// of their own), made with args.
template <class S, class... Args>
MakeSubject Maker(Args... args) {
  return [=] { return std::unique_ptr<Subject>(std::make_unique<S>(args...)); };
}

// A body wrapped as a subject, made with args.
template <class Body, class... Args>
MakeSubject BodyMaker(Args... args) {
  return Maker<BodySubject<Body>>(args...);
}

// Registration from a namespace-scope initialiser; the result only gives it something to
// initialise.
inline bool AddLatencyCase(std::string name, MakeSubject make) {
  Cases().push_back({std::move(name), Figure::kNanosecondsPerOperation, {1}, std::move(make)});
  return true;
}

inline bool AddThroughputCase(std::string name, std::vector<int> threadCounts, MakeSubject make) {
  Cases().push_back(
      {std::move(name), Figure::kOperationsPerSecond, std::move(threadCounts), std::move(make)});
  return true;
}

template <class Body>
bool AddLatency(std::string name) {
  return AddLatencyCase(std::move(name), BodyMaker<Body>());
}

template <class Body>
bool AddThroughput(std::string name, std::vector<int> threadCounts) {
  static_assert(!HasTidy<Body>::value, "Tidy would run beside other threads' operations");
  return AddThroughputCase(std::move(name), std::move(threadCounts), BodyMaker<Body>());
}

}  // namespace bench
