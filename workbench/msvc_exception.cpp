/*
 * Puts an MSVC C++ exception record into words by following its addresses from the throw
 * information to the list of catchable types and on to their decorated names. Each step copies
 * memory through ReadPlain, which first asks whether the range is readable, and a failed step
 * shows as false or an empty string instead of a second fault. The names then pass through
 * UndecoratedTypeName, which works on text alone and is built on every platform. The walk itself
 * exists for 32-bit Windows; elsewhere MsvcExceptionWords gives an empty string.
 */
#include "workbench/msvc_exception.h"

#include <string.h>

#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace workbench {
namespace {

// Compared with the names as they stand in memory, before any undecorating.
constexpr const char* kStdException = ".?AVexception@std@@";

struct BasicType {
  const char* code;
  const char* name;
};
// The codes stand without the leading dot of the decorated name and must match all the rest of it:
// ".PAD" gives "char *", while ".PADX" matches nothing and stays decorated.
constexpr BasicType kBasicTypes[] = {
    {"C", "signed char"},
    {"D", "char"},
    {"E", "unsigned char"},
    {"F", "short"},
    {"G", "unsigned short"},
    {"H", "int"},
    {"I", "unsigned int"},
    {"J", "long"},
    {"K", "unsigned long"},
    {"M", "float"},
    {"N", "double"},
    {"_J", "__int64"},
    {"_K", "unsigned __int64"},
    {"_N", "bool"},
    {"_W", "wchar_t"},
    {"PAD", "char *"},
    {"PBD", "const char *"},
    {"PA_W", "wchar_t *"},
    {"PB_W", "const wchar_t *"},
    {"PAX", "void *"},
};

// "name@outer@@" -> "outer::name"; empty when a part is not a plain identifier.
std::string PlainQualifiedName(const std::string& parts) {
  if (parts.size() < 3 || parts.compare(parts.size() - 2, 2, "@@") != 0) return "";
  std::vector<std::string> names;
  size_t at = 0;
  // With "runtime_error@std@@" (19 characters) the parts end at 13 and 17, and at reaches 18, the
  // last '@', where the loop stops.
  while (at < parts.size() - 1) {
    const size_t end = parts.find('@', at);
    // An empty part before the end, as in "a@@b@@", stops the loop early; at is then 2 and not 5,
    // and the check after the loop refuses the name.
    if (end == at) break;
    const std::string name = parts.substr(at, end - at);
    for (char c : name) {
      const bool word =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      // The '?' and '$' of templates and special names end here, so the caller falls back to the
      // decorated name.
      if (!word) return "";
    }
    names.push_back(name);
    at = end + 1;
  }
  if (names.empty() || at != parts.size() - 1) return "";
  std::string qualified;
  // Decoration puts the innermost name first, so the parts are joined from the back.
  for (size_t i = names.size(); i-- > 0;) {
    qualified += names[i];
    if (i != 0) qualified += "::";
  }
  return qualified;
}

}  // namespace

std::string UndecoratedTypeName(const std::string& decorated) {
  if (decorated.compare(0, 4, ".?AV") == 0 || decorated.compare(0, 4, ".?AU") == 0) {
    const std::string plain = PlainQualifiedName(decorated.substr(4));
    return plain.empty() ? decorated : plain;
  }
  if (decorated.compare(0, 1, ".") == 0) {
    for (const BasicType& basic : kBasicTypes) {
      if (decorated.compare(1, std::string::npos, basic.code) == 0) return basic.name;
    }
  }
  return decorated;
}

#if defined(_WIN32) && defined(__i386__)

namespace {

// The thrown object's parts as 32-bit MSVC lays them out: every pointer an address.
struct ThrowInfo {
  // Filled by a plain copy from memory, so the order and width of the fields must stay as they
  // are, here and in CatchableType.
  uint32_t attributes;
  uint32_t destructor;
  uint32_t forwardCompatibility;
  uint32_t catchableTypeArray;
};
struct CatchableType {
  uint32_t properties;
  uint32_t typeDescriptor;
  int32_t memberDisplacement;   // where the base class lies in the object
  int32_t vbtableDisplacement;  // -1: not a virtual base
  int32_t vbDisplacement;
  int32_t size;
  uint32_t copyFunction;
};
constexpr uint32_t kTypeNameOffset = 8;  // past the type_info table and a spare word
// These limits bound the work when the memory holds something other than a real throw record.
constexpr uint32_t kMostCatchableTypes = 64;
constexpr size_t kMostNameLength = 512;
constexpr size_t kMostMessageLength = 300;

bool IsMsvcMagic(uintptr_t magic) {
  return magic == 0x19930520u || magic == 0x19930521u || magic == 0x19930522u;
}

// Every byte of [address, address + size) lies in committed, readable memory.
bool Readable(uintptr_t address, size_t size) {
  // The second test refuses a range that wraps past the top of the address space, which the loop
  // below would otherwise take as empty and call readable.
  if (address == 0 || address + size < address) return false;
  const uintptr_t end = address + size;
  constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                              PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  // Goes region by region, since a range may span several: 4 bytes at 0x1FFE with a region ending
  // at 0x2000 need a second query at 0x2000.
  for (uintptr_t at = address; at < end;) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0) return false;
    // A guard page counts as unreadable although committed, because touching it raises an
    // exception and uses up the guard.
    if (region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0 ||
        (region.Protect & kReadable) == 0) {
      return false;
    }
    at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
  }
  return true;
}

// Copies instead of dereferencing, so the address need not be aligned. *value is untouched on
// failure, and T must be a type that can be copied byte by byte.
template <typename T>
bool ReadPlain(uintptr_t address, T* value) {
  if (!Readable(address, sizeof(T))) return false;
  memcpy(value, reinterpret_cast<const void*>(address), sizeof(T));
  return true;
}

// The zero-ended text at address, of printable characters; empty when unreadable or longer
// than most.
std::string ReadText(uintptr_t address, size_t most) {
  std::string text;
  // Checked byte by byte, so a text that ends just before an unreadable page is still read. The
  // zero must lie within the first most bytes, which allows most - 1 characters.
  for (size_t i = 0; i < most; ++i) {
    char c;
    if (!ReadPlain(address + i, &c)) return "";
    if (c == '\0') return text;
    // Control characters such as line breaks become '?', which keeps the words on one line; bytes
    // from 0x80 up pass unchanged.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = '?';
    text += c;
  }
  return "";
}

// The decorated names of the catchable types with their displacements, the thrown type first.
std::vector<std::pair<std::string, CatchableType>> CatchableTypes(uintptr_t throwInfoAddress) {
  std::vector<std::pair<std::string, CatchableType>> types;
  ThrowInfo info;
  int32_t count = 0;
  // The order matters: the second read takes its address from the info that the first has filled.
  // The array starts with its count.
  if (!ReadPlain(throwInfoAddress, &info) || !ReadPlain(info.catchableTypeArray, &count)) {
    return types;
  }
  if (count <= 0 || static_cast<uint32_t>(count) > kMostCatchableTypes) return types;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t typeAddress = 0;
    CatchableType type;
    // The addresses follow the 4-byte count, so the entry for i = 2 lies at offset 12.
    if (!ReadPlain(info.catchableTypeArray + 4 + 4 * static_cast<uint32_t>(i), &typeAddress) ||
        !ReadPlain(typeAddress, &type)) {
      // Types read so far are kept, so an exception can still be named when a later base class is
      // unreadable.
      break;
    }
    const std::string name = ReadText(type.typeDescriptor + kTypeNameOffset, kMostNameLength);
    if (name.empty()) break;
    types.emplace_back(name, type);
  }
  return types;
}

// MSVC's std::exception: its table, then the message's address.
std::string StdExceptionMessage(uintptr_t object, const CatchableType& base) {
  // A virtual base would have to be located through the object's vbtable, which is not followed
  // here; the type is then told without its message.
  if (base.vbtableDisplacement != -1) return "";
  uint32_t message = 0;
  if (!ReadPlain(object + static_cast<uint32_t>(base.memberDisplacement) + 4, &message)) {
    return "";
  }
  return ReadText(message, kMostMessageLength);
}

}  // namespace

std::string MsvcExceptionWords(uint32_t code, uint32_t parameterCount,
                               const uintptr_t* parameters) {
  // The count is tested before the parameters are touched. Parameter 0 is the magic, 1 the thrown
  // object and 2 its ThrowInfo.
  if (code != kMsvcCppException || parameterCount < 3 || !IsMsvcMagic(parameters[0])) return "";
  const auto types = CatchableTypes(parameters[2]);
  if (types.empty()) return "";
  std::string words = "a C++ exception of type '" + UndecoratedTypeName(types.front().first) + "'";
  for (const auto& type : types) {
    // An exception not derived from std::exception, such as a thrown int, has no such entry and is
    // described by its type alone.
    if (type.first != kStdException) continue;
    const std::string message = StdExceptionMessage(parameters[1], type.second);
    if (!message.empty()) words += " (what(): \"" + message + "\")";
    break;
  }
  return words;
}

#else

// Keeps the same signature, so callers need no platform condition and treat the empty string as
// "not such an exception".
std::string MsvcExceptionWords(uint32_t, uint32_t, const uintptr_t*) {
  return "";
}

#endif

}  // namespace workbench
