// The framework exceptions: descriptions, display texts, copies and clones of chains.
#include "zel/rtl/error_handling/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/result_code.h"
#include "tests/support/wide_text.h"
#include "zel/rtl/error_handling/result_codes.h"

#if !defined(_WIN32)
#include "platform/testing.h"
#endif

namespace {

using testsupport::Ascii;
using zel::ResultCode;

using testsupport::Code;
using testsupport::Wide;

const std::string kObjclient = "include/zel/rtl/error_handling/objclient.h";
// CheckResultFailedException supplies this path itself but takes the line from its caller, which
// is why the tests pass 58.
const std::string kLockTraits = "include/zel/system/sync/lock_traits.h";

struct DisplayCase {
  const char* name;
  // Called only in the loop, so each exception is built and rendered while the trace names its
  // case. The returned string owns its text and outlives the temporary exception.
  std::function<std::string()> display;
  std::string expected;
};

TEST(Exceptions, DisplayTextsOfEachClass) {
  const std::vector<DisplayCase> cases = {
      {"lookup failure",
       [] {
         return Ascii(
             zel::GetDisplayText(zel::GetInterfaceException(0x9CCA5603u, Code(0x80000001u))));
       },
       "GetInterfaceException - 0x80000001 (Interface not supported): iid = 0x9cca5603. At " +
           kObjclient + "(110) "},
      {"small iid keeps eight digits",
       [] {
         // The iid is zero-padded to eight lower-case hex digits, so 0x42 must appear as
         // 0x00000042.
         return Ascii(zel::GetDisplayText(zel::GetInterfaceException(0x42u, Code(0x8000004Cu))));
       },
       "GetInterfaceException - 0x8000004c (Not found): iid = 0x00000042. At " + kObjclient +
           "(110) "},
      {"failed wait",
       [] {
         return Ascii(zel::GetDisplayText(zel::CheckResultFailedException(58, Code(0x80010106u))));
       },
       "CheckResultFailedException - 0x80010106 (Wait abandoned). At " + kLockTraits + "(58) "},
      {"code 0", [] { return Ascii(zel::GetDisplayText(zel::ResultCodeException("a.h", 7, 0))); },
       "ResultCodeException - 0x00000000 (No error). At a.h(7) "},
      {"code without text",
       [] {
         // A code with no known text still gets a complete display text, with a fixed phrase in
         // the parentheses.
         return Ascii(zel::GetDisplayText(zel::ResultCodeException("a.h", 7, Code(0x80000073u))));
       },
       "ResultCodeException - 0x80000073 (Unknown result code). At a.h(7) "},
      {"success code with leading zeros",
       [] { return Ascii(zel::GetDisplayText(zel::ResultCodeException("a.h", 7, 1))); },
       "ResultCodeException - 0x00000001 (False). At a.h(7) "},
      {"description before the code",
       [] {
         // A non-empty description goes between the class name and the code, followed by a colon.
         // The final nullptr means no inner exception.
         return Ascii(zel::GetDisplayText(
             zel::ResultCodeException("a.h", 7, Code(0x80000046u), Wide("x"), nullptr)));
       },
       "ResultCodeException - x: 0x80000046 (Invalid argument). At a.h(7) "},
      {"negative line",
       [] { return Ascii(zel::GetDisplayText(zel::ResultCodeException("a.h", -1, 0))); },
       "ResultCodeException - 0x00000000 (No error). At a.h(-1) "},
      {"null file",
       [] { return Ascii(zel::GetDisplayText(zel::ResultCodeException(nullptr, 3, 0))); },
       "ResultCodeException - 0x00000000 (No error). At (3) "},
      {"plain description",
       [] {
         // This class carries no result code, so the description stands alone. It also keeps the
         // what() of std::exception, whose wording depends on the standard library, so the
         // expected text is built at run time.
         zel::contract::RequireViolation violation("b.h", 12, Wide("needs a key"), nullptr);
         return Ascii(zel::GetDisplayText(violation));
       },
       std::string(std::exception().what()) + " - needs a key. At b.h(12) "},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.display(), c.expected);
  }
}

TEST(Exceptions, ClassNamesAndFields) {
  zel::GetInterfaceException lookup(0x6EF3329Bu, Code(0x8000004Cu));
  EXPECT_STREQ(lookup.what(), "GetInterfaceException");
  EXPECT_EQ(std::string(lookup.file()), kObjclient);
  EXPECT_EQ(lookup.line(), 110);
  EXPECT_EQ(lookup.iid(), 0x6EF3329Bu);
  EXPECT_EQ(lookup.code(), Code(0x8000004Cu));
  // The display text for this code says "Not found", but that wording is not part of
  // description(), which stays empty when no description is passed.
  EXPECT_TRUE(lookup.description().empty());
  EXPECT_EQ(lookup.inner(), nullptr);

  zel::CheckResultFailedException wait(58, Code(0x80010106u));
  EXPECT_STREQ(wait.what(), "CheckResultFailedException");
  EXPECT_EQ(std::string(wait.file()), kLockTraits);
  EXPECT_STREQ(zel::ResultCodeException("a.h", 1, 0).what(), "ResultCodeException");
}

TEST(Exceptions, CopyOwnsACloneOfTheInnerExceptionAsItsOwnClass) {
#if !defined(_WIN32)
  // Taken before any exception exists. The inner block destroys all three exceptions before the
  // second count, so a clone that is not freed shows up as a difference.
  int64_t blocksBefore = zel::platform::testing::OutstandingHeapBlocks();
#endif
  {
    zel::GetInterfaceException cause(0x9CCA5603u, Code(0x80000001u));
    zel::ResultCodeException outer("o.h", 5, Code(0x8000004Bu), Wide("outer"), &cause);
    ASSERT_NE(outer.inner(), nullptr);
    // The constructor clones the cause instead of keeping the caller's pointer, so the outer
    // exception does not depend on the lifetime of the local cause.
    EXPECT_NE(outer.inner(), &cause);

    zel::ResultCodeException copy(outer);
    ASSERT_NE(copy.inner(), nullptr);
    // A copy needs its own clone, because two owners of one inner exception would both destroy it.
    EXPECT_NE(copy.inner(), outer.inner());
    // A clone sliced to the base class would give null here. The iid check then shows that the
    // derived field was copied too.
    auto* inner = dynamic_cast<const zel::GetInterfaceException*>(copy.inner());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->iid(), 0x9CCA5603u);
    EXPECT_EQ(Ascii(copy.description()), "outer");
    EXPECT_EQ(Ascii(zel::GetDisplayText(copy)), Ascii(zel::GetDisplayText(outer)));
  }
#if !defined(_WIN32)
  EXPECT_EQ(zel::platform::testing::OutstandingHeapBlocks(), blocksBefore);
#endif
}

TEST(Exceptions, CloneAndRethrowKeepTheMostDerivedClass) {
  zel::CheckResultFailedException wait(58, Code(0x80010106u));
  // Clone and Rethrow are called through the base type, so only dispatch on the object's real
  // class can pass.
  const zel::Exception& asBase = wait;

  // The caller owns the clone and must release it with DestroyException. As the deleter, it also
  // runs when an ASSERT leaves the test early.
  std::unique_ptr<zel::Exception, void (*)(zel::Exception*)> clone(asBase.Clone(),
                                                                   zel::DestroyException);
  auto* cloned = dynamic_cast<zel::CheckResultFailedException*>(clone.get());
  ASSERT_NE(cloned, nullptr);
  EXPECT_EQ(cloned->code(), Code(0x80010106u));

  try {
    asBase.Rethrow();
  } catch (const zel::CheckResultFailedException& thrown) {
    // Rethrow throws a copy, so the caught object has another address but the same line.
    EXPECT_NE(&thrown, &wait);
    EXPECT_EQ(thrown.line(), 58);
    // Only the expected class returns here. Any other class is swallowed below and, like a Rethrow
    // that simply returns, reaches ADD_FAILURE.
    return;
  } catch (...) {
  }
  ADD_FAILURE() << "Rethrow did not throw the most derived class";
}

TEST(Exceptions, ContractViolationsCloneAsThemselves) {
  zel::contract::EnsureViolation ensure("e.h", 9);
  std::unique_ptr<zel::Exception, void (*)(zel::Exception*)> clone(ensure.Clone(),
                                                                   zel::DestroyException);
  // The cast gives null if Clone returns a base or sibling class, so this covers a violation class
  // that has no result code.
  EXPECT_NE(dynamic_cast<zel::contract::EnsureViolation*>(clone.get()), nullptr);
}

}  // namespace
