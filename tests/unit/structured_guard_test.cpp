// zel::Guard, the module's holder that is also a structured-exception record: its release
// runs once however the scope is left, and completes when a second structured exception,
// raised inside it and handled further out, collides with the unwind that runs it. Portable:
// on Linux the test support's stand-in unwinds the module's chain.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "tests/support/structured_exceptions.h"
#include "zel/ref_ptr.h"
#include "zel/system/structured_unwind.h"

namespace {

using testsupport::CatchStructuredException;
using testsupport::CatchStructuredExceptions;
using testsupport::OnCaught;
using testsupport::RaiseStructuredException;

constexpr uint32_t kFirst = 0xE0AB0301u;
constexpr uint32_t kSecond = 0xE0AB0302u;
constexpr uint32_t kThird = 0xE0AB0303u;

// A release in steps that keeps its progress, each step taken before its foreign call, which
// raises at the steps given (-1: none): the release completes only if it is resumed after each
// raise. Plain data: a structured unwind skips the destructors of the frames it leaves.
struct SteppedRelease {
  std::vector<int>* done;
  std::array<int, 2> raiseIn;
  int next = 0;

  void operator()() noexcept {
    while (next < 3) {
      const int step = next++;
      done->push_back(step);
      for (size_t i = 0; i < raiseIn.size(); ++i) {
        if (raiseIn[i] == step) {
          raiseIn[i] = -1;
          RaiseStructuredException(kSecond + static_cast<uint32_t>(i));
        }
      }
    }
  }
};

enum class Exit { kNormal, kCppException, kStructuredUnwind, kDismissed };

TEST(StructuredGuard, ReleasesOnceHoweverTheScopeIsLeft) {
  struct Case {
    const char* name;
    Exit exit;
    int releases;
  };
  const Case cases[] = {
      {"a normal exit", Exit::kNormal, 1},
      {"a C++ exception", Exit::kCppException, 1},
      {"a structured unwind", Exit::kStructuredUnwind, 1},
      {"dismissed", Exit::kDismissed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int releases = 0;
    const int caught = CatchStructuredException(kFirst, OnCaught::kUnwind, [&] {
      try {
        zel::Guard guard([&releases]() noexcept { ++releases; });
        if (c.exit == Exit::kCppException) throw std::runtime_error("left");
        if (c.exit == Exit::kStructuredUnwind) RaiseStructuredException(kFirst);
        if (c.exit == Exit::kDismissed) guard.Dismiss();
      } catch (const std::runtime_error&) {
      }
    });
    EXPECT_EQ(caught, c.exit == Exit::kStructuredUnwind ? 1 : 0);
    EXPECT_EQ(releases, c.releases);
  }
}

// A continued exception resumes where it was raised: the first pass releases nothing.
TEST(StructuredGuard, AContinuedExceptionReleasesOnlyAtTheScopesEnd) {
  int releases = 0;
  int seenInside = -1;
  EXPECT_EQ(CatchStructuredException(kFirst, OnCaught::kResume,
                                     [&] {
                                       zel::Guard guard([&releases]() noexcept { ++releases; });
                                       RaiseStructuredException(kFirst, true);
                                       seenInside = releases;
                                     }),
            1);
  EXPECT_EQ(seenInside, 0);
  EXPECT_EQ(releases, 1);
}

// The release raises once or twice more while it runs, from the destructor or from the unwind
// of a first exception; the host's handler catches every one. Each step runs exactly once.
TEST(StructuredGuard, AReleaseCutShortIsResumedToTheEndOnce) {
  struct Case {
    const char* name;
    bool firstRaise;  // the scope is left by a structured unwind, not normally
    std::array<int, 2> raiseIn;
    int caught;
  };
  const Case cases[] = {
      {"a normal exit, one raise in the release", false, {1, -1}, 1},
      {"a normal exit, two raises in the release", false, {0, 2}, 2},
      {"a collided unwind", true, {1, -1}, 2},
      {"two collided unwinds", true, {1, 2}, 3},
      {"a collided unwind at the first step", true, {0, -1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> done;
    int afterScope = 0;
    const int caught = CatchStructuredExceptions(kFirst, kThird, OnCaught::kUnwind, [&] {
      {
        zel::Guard guard(SteppedRelease{&done, c.raiseIn});
        if (c.firstRaise) RaiseStructuredException(kFirst);
      }
      ++afterScope;
    });
    EXPECT_EQ(caught, c.caught);
    EXPECT_EQ(done, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(afterScope, 0) << "a raise from the release goes on to the host";
  }
}

// Guards release in the reverse order of their making, an outer one also after an inner one's
// release collided.
TEST(StructuredGuard, GuardsReleaseInReverseOrderAcrossACollision) {
  std::vector<int> order;
  std::vector<int> steps;
  EXPECT_EQ(
      CatchStructuredExceptions(kFirst, kThird, OnCaught::kUnwind,
                                [&] {
                                  zel::Guard outer([&order]() noexcept { order.push_back(1); });
                                  zel::Guard inner(SteppedRelease{&steps, {1, -1}});
                                  zel::Guard last([&order]() noexcept { order.push_back(3); });
                                  RaiseStructuredException(kFirst);
                                }),
      2);
  EXPECT_EQ(order, (std::vector<int>{3, 1}));
  EXPECT_EQ(steps, (std::vector<int>{0, 1, 2}));
}

// What a structured unwind does to a holder that is not a guard: its destructor never runs.
// This is what the stand-in makes a Linux test see as well.
TEST(StructuredGuard, AStructuredUnwindSkipsPlainDestructors) {
  int plainDestructors = 0;
  int guardReleases = 0;
  struct Plain {
    int* count;
    ~Plain() { ++*count; }
  };
  EXPECT_EQ(CatchStructuredException(kFirst, OnCaught::kUnwind,
                                     [&] {
                                       Plain plain{&plainDestructors};
                                       zel::Guard guard([&]() noexcept { ++guardReleases; });
                                       RaiseStructuredException(kFirst);
                                     }),
            1);
  EXPECT_EQ(plainDestructors, 0);
  EXPECT_EQ(guardReleases, 1);
}

int ZEL_SEH_HANDLER ContinueSearch(void*, void*, void*, void*) {
  return zel::seh::kContinueSearch;
}

std::vector<const void*> Walked(size_t most) {
  std::vector<const void*> walked;
  for (zel::seh::ChainWalk walk; walk.current() != nullptr && walked.size() < most; walk.Next()) {
    walked.push_back(walk.current());
  }
  return walked;
}

// A walk of the chain passes records in their order toward the stack's base and ends where
// that order breaks (a record not above the one before it).
TEST(StructuredGuard, TheChainWalkEndsWhereTheOrderBreaks) {
  zel::seh::RegistrationRecord records[3];
  for (int i = 2; i >= 0; --i) {
    records[i].handler = &ContinueSearch;
    zel::seh::Link(records[i]);
  }
  const std::vector<const void*> inOrder = Walked(3);
  zel::seh::RegistrationRecord* const linked = records[1].previous;
  records[1].previous = &records[0];
  const std::vector<const void*> broken = Walked(3);
  records[1].previous = linked;
  for (int i = 0; i < 3; ++i) zel::seh::Unlink(records[i]);

  EXPECT_EQ(inOrder, (std::vector<const void*>{&records[0], &records[1], &records[2]}));
  EXPECT_EQ(broken, (std::vector<const void*>{&records[0], &records[1]}));
}

}  // namespace
