/*
 * Finds test functions that a loaded module contains but does not export. The path of the module's
 * file comes from the address of its exported entry point, and the file is read again from disk
 * for its full symbol table. Comparing the entry point's address in memory with its value in that
 * table gives the load address, which turns the other symbol values into callable pointers. On
 * Windows the search reports failure at once. The pointers found are valid only while the module
 * stays loaded.
 */
#include "sim/module_controls.h"

#if defined(_WIN32)

namespace sim {

// Writes why without a check, so it must not be null; the same holds for the other build below.
bool FindModuleControls(const ModuleLibrary&, ModuleControls*, std::string* why) {
  *why = "the Windows build has no POSIX stand-in";
  return false;
}

}  // namespace sim

#else

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/testing.h"

namespace sim {
namespace {

namespace testing = zel::platform::testing;

// The file's bytes; empty when it cannot be read.
std::vector<char> ReadWhole(const char* path) {
  std::vector<char> bytes;
  // The deleter closes the file on each way out and is not run for a null pointer.
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path, "rb"), &fclose);
  if (!file) return bytes;
  char buffer[65536];
  for (size_t count; (count = fread(buffer, 1, sizeof buffer, file.get())) != 0;) {
    // Appends just the count bytes read, as the last chunk is usually shorter than the buffer.
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  return bytes;
}

// "zel::platform::testing::FailHeapAllocation" for the mangled name of that function: the
// demangled name up to its parameter list, so that parameter types need not be spelt here.
std::string QualifiedName(const char* mangled) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence free as the deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &free);
  if (status != 0 || !demangled) return mangled;
  std::string name = demangled.get();
  // Cuts "zel::platform::testing::FailHeapAllocation(unsigned long)" at the parenthesis. A name
  // without one is kept whole, since find then returns npos.
  return name.substr(0, name.find('('));
}

// The mangled names of the controls begin so: zel::platform::testing::
constexpr char kControlsPrefix[] = "_ZN3zel8platform7testing";

// The file's zelGetObjectFactory and the functions in zel::platform::testing, by qualified
// name, at their offsets in the file's symbol table.
bool ReadFunctionSymbols(const std::vector<char>& file, std::map<std::string, uintptr_t>* found,
                         std::string* why) {
  const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(file.data());
  // The size test must come first: it stops the header from being read when the file is shorter
  // than one, for example empty.
  if (file.size() < sizeof *header || memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
      header->e_shoff == 0 || header->e_shentsize != sizeof(ElfW(Shdr)) ||
      header->e_shoff + header->e_shnum * sizeof(ElfW(Shdr)) > file.size()) {
    *why = "not an ELF file with section headers";
    return false;
  }
  const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(file.data() + header->e_shoff);
  for (unsigned i = 0; i < header->e_shnum; ++i) {
    // SHT_SYMTAB is the full table, which also lists functions that are not exported and that
    // dlsym therefore cannot find. Its sh_link is the index of the section holding the names, so
    // it is checked before it is used as an index.
    if (sections[i].sh_type != SHT_SYMTAB || sections[i].sh_link >= header->e_shnum) continue;
    const ElfW(Shdr)& table = sections[i];
    const ElfW(Shdr)& names = sections[table.sh_link];
    if (table.sh_offset + table.sh_size > file.size() ||
        names.sh_offset + names.sh_size > file.size()) {
      break;
    }
    const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(file.data() + table.sh_offset);
    const size_t count = table.sh_size / sizeof(ElfW(Sym));
    for (size_t s = 0; s < count; ++s) {
      const ElfW(Sym)& symbol = symbols[s];
      // Skips data symbols, and undefined ones, which are imports without an address in this file.
      // st_name is an offset into the names section and must lie inside it.
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF ||
          symbol.st_name >= names.sh_size) {
        continue;
      }
      const char* name = file.data() + names.sh_offset + symbol.st_name;
      // The name must end within its section, or strcmp and the demangler would read past it.
      if (memchr(name, 0, names.sh_size - symbol.st_name) == nullptr) continue;
      // The entry point is compared as a whole name. The controls are matched by prefix, so the
      // terminating zero is left out of the length compared.
      if (strcmp(name, "zelGetObjectFactory") == 0) {
        (*found)[name] = symbol.st_value;
      } else if (strncmp(name, kControlsPrefix, sizeof kControlsPrefix - 1) == 0) {
        (*found)[QualifiedName(name)] = symbol.st_value;
      }
    }
    // The first usable table settles the search, even if nothing matched; the caller reports names
    // that are absent.
    return true;
  }
  *why = "no symbol table (a stripped library?)";
  return false;
}

}  // namespace

bool FindModuleControls(const ModuleLibrary& module, ModuleControls* controls, std::string* why) {
  void* entry = reinterpret_cast<void*>(module.getObjectFactory());
  Dl_info info{};
  // dladdr returns 0 when the address belongs to no loaded object.
  if (entry == nullptr || dladdr(entry, &info) == 0 || info.dli_fname == nullptr) {
    *why = "the module's file is unknown";
    return false;
  }
  const std::vector<char> file = ReadWhole(info.dli_fname);
  std::map<std::string, uintptr_t> functions;
  if (!ReadFunctionSymbols(file, &functions, why)) {
    *why = std::string(info.dli_fname) + ": " + *why;
    return false;
  }
  // The load address follows from the exported entry point's own symbol.
  auto exported = functions.find("zelGetObjectFactory");
  if (exported == functions.end()) {
    *why = std::string(info.dli_fname) + ": zelGetObjectFactory is not in its symbol table";
    return false;
  }
  // For example, an entry point at 0x7f0000001200 with symbol value 0x1200 gives base
  // 0x7f0000000000. A control with value 0x3400 is then at 0x7f0000003400.
  const uintptr_t base = reinterpret_cast<uintptr_t>(entry) - exported->second;
  // Fills one field, casting to the field's own function type as deduced from the argument. A
  // missing name is added to why and leaves the field as it was, so one run reports all the
  // missing controls.
  auto locate = [&](const char* name, auto*& function) {
    auto found = functions.find(std::string("zel::platform::testing::") + name);
    if (found == functions.end()) {
      *why += std::string(why->empty() ? "" : "; ") + "no " + name + " in the module";
      return;
    }
    function = reinterpret_cast<std::remove_reference_t<decltype(function)> >(base + found->second);
  };
  // From here an empty why means success, so text left by the caller has to go first.
  why->clear();
  // The types are those of platform/testing.h, the declarations the module was built with.
  static_assert(std::is_same_v<decltype(controls->outstandingHeapBlocks),
                               decltype(&testing::OutstandingHeapBlocks)>);
  static_assert(std::is_same_v<decltype(controls->heapAllocationCount),
                               decltype(&testing::HeapAllocationCount)>);
  static_assert(std::is_same_v<decltype(controls->failHeapAllocation),
                               decltype(&testing::FailHeapAllocation)>);
  static_assert(std::is_same_v<decltype(controls->setRuntimeCheckReportHook),
                               decltype(&testing::SetRuntimeCheckReportHook)>);
  locate("OutstandingHeapBlocks", controls->outstandingHeapBlocks);
  locate("HeapAllocationCount", controls->heapAllocationCount);
  locate("FailHeapAllocation", controls->failHeapAllocation);
  locate("SetRuntimeCheckReportHook", controls->setRuntimeCheckReportHook);
  return why->empty();
}

}  // namespace sim

#endif
