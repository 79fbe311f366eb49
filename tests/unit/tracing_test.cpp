// Trace records and the conversion of exceptions into results and trace lines.
#include <gtest/gtest.h>

#include <limits.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/exception_to_result.h"
#include "module/trace_record.h"
#include "sim/host.h"
#include "tests/support/check_reports.h"
#include "tests/support/result_code.h"
#include "tests/support/wide_text.h"
#include "zel/rtl/error_handling/exceptions.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/rtl/error_handling/standard_exceptions.h"
#include "zel/rtl/string/conversion.h"

#if !defined(_WIN32)
#include "platform/testing.h"
#endif

namespace {

using hdcorvid::TraceRecord;
using zel::ResultCode;
namespace result = zel::result;

using testsupport::Code;
using testsupport::Wide;

// Keeps the texts only; tests that care about a line's level read it from the tracer.
std::vector<std::string> Texts(const sim::RecordingTracer& tracer) {
  std::vector<std::string> texts;
  for (const sim::TraceLine& line : tracer.Lines()) texts.push_back(line.text);
  return texts;
}

// A framework exception of no class the mapping knows by name.
class OtherException : public zel::ExceptionBase<OtherException, zel::Exception> {
 public:
  using ExceptionBase::ExceptionBase;
};

// Stands for a standard exception without any text. The mapping table expects the line to show
// "(null)" for it.
class NullMessage : public std::exception {
 public:
  const char* what() const noexcept override { return nullptr; }
};

// What() is not valid text in the C locale's encoding on glibc.
class UndecodableMessage : public zel::ExceptionBase<UndecodableMessage, zel::Exception> {
 public:
  using ExceptionBase::ExceptionBase;
  // The space after \xff ends the hex escape, which would otherwise take in following hex digits.
  // The text is 10 bytes long, the length that the probe in
  // FailedWideningShortensTheLineAndIsTheResult passes.
  const char* what() const noexcept override { return "bad \xff byte"; }
};

// ---- trace records -------------------------------------------------------------------

TEST(TraceRecord, IntegersInBothBasesAndNullText) {
  // Hexadecimal shows the 32-bit two's complement pattern without prefix or padding: -1 gives
  // ffffffff, 255 gives ff and INT_MIN gives 80000000, with no minus sign.
  struct Case {
    bool hex;
    int32_t value;
    const char* expected;
  };
  const Case cases[] = {
      {false, 0, "0"},
      {false, -5, "-5"},
      {false, INT_MIN, "-2147483648"},
      {false, INT_MAX, "2147483647"},
      {true, 0, "0"},
      {true, -1, "ffffffff"},
      {true, 255, "ff"},
      {true, INT_MIN, "80000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    sim::RecordingTracer tracer;
    TraceRecord record;
    record.Open(&tracer, 300);
    // The base is chosen after Open and before the Append it is meant for.
    if (c.hex) record.SetHex();
    record.Append(c.value);
    record.Commit();
    record.Close();
    EXPECT_EQ(Texts(tracer), std::vector<std::string>{c.expected});
  }
  sim::RecordingTracer tracer;
  TraceRecord record;
  record.Open(&tracer, 300);
  // The cast selects the text overload; a bare nullptr names no particular pointer type.
  record.Append(static_cast<const char*>(nullptr));
  record.Commit();
  record.Close();
  EXPECT_EQ(Texts(tracer), std::vector<std::string>{"(null)"});
  EXPECT_EQ(tracer.Lines()[0].level, 300);
}

// One run of appends with the reservations it should cause. The two reserve lists run in parallel,
// one entry per request, refused requests included.
struct GrowthCase {
  const char* name;
  std::vector<uint32_t> appends;  // lengths of 'a' runs, then "tail" if tail
  uint64_t refuseNth;             // 0: every reservation granted
  std::vector<uint32_t> reserveSizes;
  std::vector<int32_t> reserveLevels;
  size_t committedLength;
};

// The first buffer is 512. When text does not fit, the record asks for 1024, or for the needed
// length if that is larger: 300 + 300 = 600 asks for 1024, while 1500 asks for 1500. A text of
// exactly 512 fits, so no terminator is counted. Growth requests carry level 1000 in place of the
// record's own 300.
TEST(TraceRecord, GrowthRequestsAndRefusals) {
  const std::vector<GrowthCase> cases = {
      {"fits the first buffer", {512}, 0, {512}, {300}, 512},
      {"one growth to 1024", {300, 300}, 0, {512, 1024}, {300, 1000}, 600},
      {"one growth exactly to 1024", {1024}, 0, {512, 1024}, {300, 1000}, 1024},
      {"growth to what is needed", {1500}, 0, {512, 1500}, {300, 1000}, 1500},
      {"refused growth drops the text, later appends grow from 0",
       {300, 300, 4},
       2,
       {512, 1024, 4},
       {300, 1000, 1000},
       4},
  };
  for (const GrowthCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::RecordingTracer tracer;
    // Counts reservations from the one made by Open. With 2, Open gets its 512 and the growth to
    // 1024 is refused; the 300 characters already written are dropped, and the next append of 4
    // asks for exactly 4.
    tracer.RefuseReservation(c.refuseNth);
    TraceRecord record;
    record.Open(&tracer, 300);
    for (uint32_t length : c.appends) record.Append(std::string(length, 'a').c_str());
    record.Commit();
    record.Close();
    std::vector<uint32_t> sizes;
    std::vector<int32_t> levels;
    for (const sim::ReserveCall& call : tracer.ReserveCalls()) {
      sizes.push_back(call.size);
      levels.push_back(call.level);
    }
    EXPECT_EQ(sizes, c.reserveSizes);
    EXPECT_EQ(levels, c.reserveLevels);
    // Even after a refused growth the record still commits one line, with whatever was appended
    // since.
    ASSERT_EQ(tracer.Lines().size(), 1u);
    EXPECT_EQ(tracer.Lines()[0].text, std::string(c.committedLength, 'a'));
    // Growth replaces the buffer, so this covers the outgrown and dropped buffers as well as the
    // committed one.
    EXPECT_EQ(tracer.OutstandingBuffers(), 0);
  }
}

TEST(TraceRecord, InactiveRecordsCommitNothing) {
  sim::RecordingTracer tracer;
  tracer.RefuseReservations(true);
  TraceRecord refused;
  refused.Open(&tracer, 300);
  refused.Append("text");
  refused.Commit();
  refused.Close();
  EXPECT_TRUE(tracer.Lines().empty());
  // The one request is from Open. A record whose first reservation was refused stays inactive and
  // Append does not ask again, unlike a record that was refused a growth.
  EXPECT_EQ(tracer.ReserveCalls().size(), 1u);

  TraceRecord withoutTracer;
  withoutTracer.Open(nullptr, 300);
  withoutTracer.Append("text");
  withoutTracer.Commit();
  EXPECT_FALSE(withoutTracer.active());
  // AddRef is used to read the count: 2 means that only the tracer's own reference existed before,
  // so the refused record kept none. The Release takes the probe back.
  EXPECT_EQ(tracer.AddRef(), 2u);
  EXPECT_EQ(tracer.Release(), 1u);
}

TEST(TraceRecord, ChainOfTwoIsJoinedBySemicolon) {
  // Declared before the outer exception, which is given its address, so that it outlives the outer
  // one.
  zel::GetInterfaceException cause(0x9CCA5603u, Code(0x80000001u));
  // The description is empty, so "(Unspecified error)" is followed directly by ". At". The outer
  // exception is written first and its cause after the semicolon.
  zel::ResultCodeException outer("o.h", 4, Code(0x8000004Bu), zel::wstring_t(), &cause);
  sim::RecordingTracer tracer;
  TraceRecord record;
  record.Open(&tracer, 300);
  record.WriteException(outer);
  record.Commit();
  record.Close();
  EXPECT_EQ(Texts(tracer),
            std::vector<std::string>{
                "ResultCodeException - 0x8000004b (Unspecified error). At o.h(4) ;"
                "GetInterfaceException - 0x80000001 (Interface not supported): iid = 0x9cca5603. "
                "At include/zel/rtl/error_handling/objclient.h(110) "});
}

// ---- exception to result -------------------------------------------------------------

struct MappingCase {
  const char* name;
  // A callable, so that each row throws its own concrete type inside the try block.
  std::function<void()> raise;
  ResultCode expected;
  std::string line;  // empty: no line
  // Failed checks counted over both conversions of the row together.
  uint32_t checkReports;
};

// The text of std::exception's what() is left to the library, so the expected lines are put
// together from it at run time.
TEST(ExceptionToResult, MappingTableInItsOrder) {
  // A framework exception other than the three concrete classes keeps the standard what().
  const std::string standard = std::string("P: ") + std::exception().what() + " - ";
  // Exceptions that carry a result code pass it on, except 0: that would tell the caller of
  // success, so it becomes kUnexpected while the line still shows 0x00000000. A length_error
  // counts as out of memory. A thrown int has no text and therefore no line.
  const std::vector<MappingCase> cases = {
      {"require", [] { throw zel::contract::RequireViolation("r.h", 1); }, Code(0x80000073u),
       standard + ". At r.h(1) ", 0},
      {"invariant", [] { throw zel::contract::InvariantViolation("i.h", 2); }, Code(0x80000074u),
       standard + ". At i.h(2) ", 0},
      {"ensure", [] { throw zel::contract::EnsureViolation("e.h", 3); }, Code(0x80000075u),
       standard + ". At e.h(3) ", 0},
      {"result code", [] { throw zel::ResultCodeException("a.h", 3, Code(0x8000004Cu)); },
       Code(0x8000004Cu), "P: ResultCodeException - 0x8000004c (Not found). At a.h(3) ", 0},
      {"lookup", [] { throw zel::GetInterfaceException(0x6EF3329Bu, Code(0x80000001u)); },
       Code(0x80000001u),
       "P: GetInterfaceException - 0x80000001 (Interface not supported): iid = 0x6ef3329b. At "
       "include/zel/rtl/error_handling/objclient.h(110) ",
       0},
      {"failed wait", [] { throw zel::CheckResultFailedException(58, Code(0x80010106u)); },
       Code(0x80010106u),
       "P: CheckResultFailedException - 0x80010106 (Wait abandoned). At "
       "include/zel/system/sync/lock_traits.h(58) ",
       0},
      {"result code 0", [] { throw zel::ResultCodeException("z.h", 8, 0); }, result::kUnexpected,
       "P: ResultCodeException - 0x00000000 (No error). At z.h(8) ", 1},
      {"other framework exception", [] { throw OtherException("x.h", 5, Wide("why"), nullptr); },
       result::kUnknownException, standard + "why. At x.h(5) ", 0},
      {"bad_alloc", [] { throw zel::BadAllocation(); }, result::kOutOfMemory, "P: bad allocation",
       0},
      {"length_error", [] { throw std::length_error("too long"); }, result::kOutOfMemory,
       "P: too long", 0},
      {"std::exception", [] { throw std::runtime_error("boom"); }, result::kUnknownException,
       "P: boom", 0},
      {"null what", [] { throw NullMessage(); }, result::kUnknownException, "P: (null)", 0},
      {"int", [] { throw 7; }, result::kUnknownException, "", 1},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::RecordingTracer tracer;
    testsupport::CheckReportScope reports;
    ResultCode traced = 0;
    ResultCode untraced = 0;
    try {
      c.raise();
    } catch (...) {
      // Both conversions work on the exception being handled, so they must be called inside the
      // handler. Calling the second after the first also shows that tracing leaves that exception
      // current.
      traced = hdcorvid::CurrentExceptionToResultTraced(&tracer, "P: ", 300);
      untraced = hdcorvid::CurrentExceptionToResult();
    }
    EXPECT_EQ(traced, c.expected);
    EXPECT_EQ(untraced, c.expected);
    EXPECT_EQ(reports.reports(), c.checkReports);
    std::vector<std::string> lines = Texts(tracer);
    // An empty expectation means no line at all, not a blank one, so the checks that index the
    // first line have to be skipped.
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(tracer.Lines()[0].level, 300);
    EXPECT_EQ(lines[0], c.line);
  }
}

// A null prefix adds nothing: the line starts with the standard what() text. The level of 700 must
// arrive unchanged.
TEST(ExceptionToResult, ContractViolationLineCarriesItsDisplayText) {
  sim::RecordingTracer tracer;
  ResultCode code = 0;
  try {
    throw zel::contract::RequireViolation("r.h", 11, Wide("key set"), nullptr);
  } catch (...) {
    code = hdcorvid::CurrentExceptionToResultTraced(&tracer, nullptr, 700);
  }
  EXPECT_EQ(code, Code(0x80000073u));
  EXPECT_EQ(Texts(tracer), std::vector<std::string>{std::string(std::exception().what()) +
                                                    " - key set. At r.h(11) "});
  EXPECT_EQ(tracer.Lines()[0].level, 700);
}

TEST(ExceptionToResult, UnencodableDisplayTextIsReplacedNotLost) {
  // The C locale cannot encode U+20AC.
  zel::wstring_t description = Wide("price ");
  // Only the last character cannot be encoded, yet the whole display text gives way to the fixed
  // message. The prefix and the result code are unaffected.
  description.append(1, static_cast<zel::char16>(0x20AC));
  sim::RecordingTracer tracer;
  ResultCode code = 0;
  try {
    throw zel::ResultCodeException("a.h", 1, Code(0x8000004Cu), description, nullptr);
  } catch (...) {
    code = hdcorvid::CurrentExceptionToResultTraced(&tracer, "P: ", 300);
  }
  EXPECT_EQ(code, Code(0x8000004Cu));
  EXPECT_EQ(Texts(tracer),
            std::vector<std::string>{"P: <Exception display text conversion error>"});
}

// The bad cast out of the widening decides the result: an unknown exception.
TEST(ExceptionToResult, FailedWideningShortensTheLineAndIsTheResult) {
  zel::wstring_t probe;
  // Keeping the pointer is sound although the temporary is gone at the end of the statement,
  // because what() returns a string literal.
  const char* what = UndecodableMessage("u.h", 1).what();
  // Tries the conversion that the tracing depends on. Where it succeeds there is no failure to
  // observe, so the test is skipped.
  if (zel::Succeeded(zel::NarrowToWide(what, what + 10, probe))) {
    GTEST_SKIP() << "the C runtime's C locale decodes every byte";
  }
  sim::RecordingTracer tracer;
  ResultCode code = 0;
  try {
    throw UndecodableMessage("u.h", 1);
  } catch (...) {
    code = hdcorvid::CurrentExceptionToResultTraced(&tracer, "P: ", 300);
  }
  EXPECT_EQ(code, result::kUnknownException);
  // The prefix was appended before the widening failed, and the record is still committed with
  // what it had.
  EXPECT_EQ(Texts(tracer), std::vector<std::string>{"P: "});
  EXPECT_EQ(tracer.OutstandingBuffers(), 0);
}

#if !defined(_WIN32)
// The failure of the tracing decides the result: out of memory while the display text is
// widened raises the bad cast, an unknown exception.
TEST(ExceptionToResult, OutOfMemoryWhileComposingShortensTheLineAndDecidesTheResult) {
  sim::RecordingTracer tracer;
  ResultCode code = 0;
  try {
    throw zel::GetInterfaceException(0x9CCA5603u, Code(0x80000001u));
  } catch (...) {
    // Armed inside the handler, after the exception has been built and thrown, so that the first
    // allocation to fail belongs to the conversion.
    zel::platform::testing::FailHeapAllocation(1);
    code = hdcorvid::CurrentExceptionToResultTraced(&tracer, "P: ", 300);
    zel::platform::testing::FailHeapAllocation(0);
  }
  // The exception itself carries 0x80000001, but the failure raised while tracing it replaces that
  // code.
  EXPECT_EQ(code, result::kUnknownException);
  EXPECT_EQ(Texts(tracer), std::vector<std::string>{"P: "});
  EXPECT_EQ(tracer.OutstandingBuffers(), 0);
}
#endif

// The function is given only the services and gets its tracer from them. Without one the code
// still comes back, and merely the line is missing.
TEST(ExceptionToResult, ConstructionFormTracesOnlyWithATracer) {
  for (bool withTracer : {true, false}) {
    SCOPED_TRACE(withTracer ? "with tracer" : "without tracer");
    sim::Host host;
    // Makes the lookup of the tracer interface fail, which stands for a host that offers none.
    if (!withTracer) host.services.FailLookup(zel::iid::kTracer, result::kNotFound);
    ResultCode code = 0;
    try {
      throw zel::ResultCodeException("c.h", 2, Code(0x8000004Cu));
    } catch (...) {
      code = hdcorvid::ConstructionExceptionToResult(&host.services);
    }
    EXPECT_EQ(code, Code(0x8000004Cu));
    std::vector<std::string> expected;
    if (withTracer) {
      expected.push_back(
          "Exception during object construction: ResultCodeException - 0x8000004c (Not found). "
          "At c.h(2) ");
    }
    EXPECT_EQ(Texts(host.tracer), expected);
    std::string why;
    // References taken during the lookup must have been returned, in the failing case too.
    EXPECT_TRUE(host.Balanced(&why)) << why;
  }
}

}  // namespace
