// What the workbench reads from an MSVC C++ exception's record: the thrown type's name from
// the ThrowInfo's catchable types, and the message of a std::exception, from records laid out
// here as 32-bit MSVC lays them out; and records it must not trust.
#include "workbench/msvc_exception.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

namespace {

using workbench::kMsvcCppException;
using workbench::MsvcExceptionWords;
using workbench::UndecoratedTypeName;

TEST(UndecoratedTypeName, ReadsPlainNamesAndKeepsTheOthers) {
  const struct {
    const char* decorated;
    const char* expected;
  } cases[] = {
      {".?AVruntime_error@std@@", "std::runtime_error"},
      {".?AUfault@mine@outer@@", "outer::mine::fault"},
      {".?AVplain@@", "plain"},
      {".H", "int"},
      {".PBD", "const char *"},
      {".?AV?$box@H@@", ".?AV?$box@H@@"},    // a template: left decorated
      {".?AVbroken@std", ".?AVbroken@std"},  // no closing @@
      {".Q", ".Q"},                          // no basic type of that letter
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UndecoratedTypeName(c.decorated), c.expected) << c.decorated;
  }
}

#if defined(_WIN32) && defined(__i386__)

uint32_t Address(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// A type descriptor: the type_info table, a spare word, the decorated name.
struct Descriptor {
  uint32_t table = 0;
  uint32_t spare = 0;
  char name[64] = {};
  explicit Descriptor(const char* decorated) { strncpy(name, decorated, sizeof name - 1); }
};

struct Catchable {
  uint32_t properties = 0;
  uint32_t type = 0;
  int32_t memberDisplacement = 0;
  int32_t vbtableDisplacement = -1;
  int32_t vbDisplacement = 0;
  int32_t size = 0;
  uint32_t copy = 0;
};

// A thrown runtime_error-like object: MSVC's std::exception layout (table, message, owned) at
// offset base within it.
struct Thrown {
  uint32_t before[2] = {};  // a first base class the exception part lies after
  uint32_t table = 0;
  uint32_t message = 0;
  uint32_t owned = 0;
};

struct Record {
  Descriptor thrown{".?AVruntime_error@std@@"};
  Descriptor base{".?AVexception@std@@"};
  Catchable thrownType, baseType;
  struct {
    int32_t count = 2;
    uint32_t types[2] = {};
  } array;
  struct {
    uint32_t attributes = 0, destructor = 0, forward = 0, array = 0;
  } info;
  Thrown object;
  uintptr_t parameters[3] = {};

  Record() {
    thrownType.type = Address(&thrown);
    baseType.type = Address(&base);
    baseType.memberDisplacement = 8;
    array.types[0] = Address(&thrownType);
    array.types[1] = Address(&baseType);
    info.array = Address(&array);
    object.message = Address("not handled here");
    parameters[0] = 0x19930520u;
    parameters[1] = reinterpret_cast<uintptr_t>(&object);
    parameters[2] = reinterpret_cast<uintptr_t>(&info);
  }
  std::string Words(uint32_t code = kMsvcCppException, uint32_t count = 3) const {
    return MsvcExceptionWords(code, count, parameters);
  }
};

TEST(MsvcExceptionWords, NamesTheTypeAndTheMessageOfAStdException) {
  Record record;
  EXPECT_EQ(record.Words(),
            "a C++ exception of type 'std::runtime_error' (what(): \"not handled here\")");
}

TEST(MsvcExceptionWords, NamesTheTypeAloneWhereNoMessageCanBeRead) {
  Record notStd;
  notStd.array.count = 1;  // caught as itself only: no std::exception
  EXPECT_EQ(notStd.Words(), "a C++ exception of type 'std::runtime_error'");
  Record unreadableMessage;
  unreadableMessage.object.message = 0x10;  // below the first page
  EXPECT_EQ(unreadableMessage.Words(), "a C++ exception of type 'std::runtime_error'");
  Record virtualBase;
  virtualBase.baseType.vbtableDisplacement = 0;  // a virtual base: not followed
  EXPECT_EQ(virtualBase.Words(), "a C++ exception of type 'std::runtime_error'");
  Record thrownInt;
  thrownInt.thrown = Descriptor(".H");
  thrownInt.array.count = 1;
  EXPECT_EQ(thrownInt.Words(), "a C++ exception of type 'int'");
}

TEST(MsvcExceptionWords, TrustsNoOtherRecord) {
  Record record;
  EXPECT_EQ(record.Words(0xC0000005u), "");           // another code
  EXPECT_EQ(record.Words(kMsvcCppException, 2), "");  // too few parameters
  Record wrongMagic;
  wrongMagic.parameters[0] = 0x12345678u;
  EXPECT_EQ(wrongMagic.Words(), "");
  Record unreadableInfo;
  unreadableInfo.parameters[2] = 0x10;
  EXPECT_EQ(unreadableInfo.Words(), "");
  Record tooMany;
  tooMany.array.count = 100000;
  EXPECT_EQ(tooMany.Words(), "");
  Record unendedName;
  memset(unendedName.thrown.name, 'x', sizeof unendedName.thrown.name);
  unendedName.array.count = 1;
  // The name runs on to the zero that begins the next descriptor: read as far as that zero.
  EXPECT_EQ(unendedName.Words(), "a C++ exception of type '" + std::string(64, 'x') + "'");
}

#endif

}  // namespace
