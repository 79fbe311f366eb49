#include "tests/soak/runtime_check_observer.h"

#include "tests/support/check_reports.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <vector>
#endif

namespace soak {

#if defined(_WIN32)

namespace {
uint32_t reportsAtStart = 0;
}  // namespace

bool ObserveRuntimeCheckReports(const std::string&, hdcorvid::GetObjectFactoryProc, std::string*) {
  testsupport::InstallRuntimeCheckObserver();
  reportsAtStart = testsupport::RuntimeCheckReports();
  return true;
}

uint32_t RuntimeCheckReportsSeen() {
  return testsupport::RuntimeCheckReports() - reportsAtStart;
}

#else

namespace {

// zel::platform::testing::SetRuntimeCheckReportHook(void (*)()), as the compiler names it.
constexpr char kSetHookSymbol[] = "_ZN3zel8platform7testing25SetRuntimeCheckReportHookEPFvvE";
constexpr char kExportSymbol[] = "zelGetObjectFactory";

std::atomic<uint32_t> reports{0};

void CountReport() {
  reports.fetch_add(1);
}

// The values of the named function symbols in the static symbol table of an ELF file of
// this program's class, by name; false with why set when the file cannot be read as one.
bool ReadSymbolValues(const std::string& path, const std::vector<std::string>& names,
                      std::vector<ElfW(Addr)>* values, std::string* why) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (image.size() < sizeof(ElfW(Ehdr))) {
    *why = "cannot read " + path + " as an ELF file";
    return false;
  }
  ElfW(Ehdr) header;
  memcpy(&header, image.data(), sizeof header);
  if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_shentsize != sizeof(ElfW(Shdr)) ||
      header.e_shoff + uint64_t{header.e_shnum} * sizeof(ElfW(Shdr)) > image.size()) {
    *why = path + " is not an ELF file of this program's class";
    return false;
  }
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  memcpy(sections.data(), image.data() + header.e_shoff, sections.size() * sizeof(ElfW(Shdr)));
  values->assign(names.size(), 0);
  for (const ElfW(Shdr) & section : sections) {
    if (section.sh_type != SHT_SYMTAB || section.sh_link >= sections.size()) continue;
    const ElfW(Shdr)& strings = sections[section.sh_link];
    if (section.sh_offset + section.sh_size > image.size() ||
        strings.sh_offset + strings.sh_size > image.size()) {
      continue;
    }
    for (size_t at = 0; at + sizeof(ElfW(Sym)) <= section.sh_size; at += sizeof(ElfW(Sym))) {
      ElfW(Sym) symbol;
      memcpy(&symbol, image.data() + section.sh_offset + at, sizeof symbol);
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_name >= strings.sh_size) {
        continue;
      }
      const char* name = image.data() + strings.sh_offset + symbol.st_name;
      size_t room = strings.sh_size - symbol.st_name;
      for (size_t i = 0; i < names.size(); ++i) {
        if (strnlen(name, room) == names[i].size() && names[i] == name) {
          (*values)[i] = symbol.st_value;
        }
      }
    }
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if ((*values)[i] == 0) {
      *why = path + " has no symbol " + names[i] + " in its symbol table (stripped?)";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ObserveRuntimeCheckReports(const std::string& path,
                                hdcorvid::GetObjectFactoryProc getObjectFactory, std::string* why) {
  Dl_info info;
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(getObjectFactory), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    *why = "dladdr1 found no library for the export " + std::string(kExportSymbol);
    return false;
  }
  std::vector<ElfW(Addr)> values;
  if (!ReadSymbolValues(path, {kExportSymbol, kSetHookSymbol}, &values, why)) return false;
  // The export, where dlsym found it, proves the load address applies to these values.
  if (map->l_addr + values[0] != reinterpret_cast<ElfW(Addr)>(getObjectFactory)) {
    *why = path + " is not the file loaded at the export's address";
    return false;
  }
  typedef void (*ReportHook)();
  auto setHook = reinterpret_cast<void (*)(ReportHook)>(map->l_addr + values[1]);
  setHook(&CountReport);
  return true;
}

uint32_t RuntimeCheckReportsSeen() {
  return reports.load();
}

#endif

}  // namespace soak
