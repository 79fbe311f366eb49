/*
 * Decides from a file's bytes whether it is a 32-bit x86 DLL and, if so, which DLLs it imports.
 * ReadPeImage takes the headers first, then judges the machine, and walks the import table when
 * neither step found a problem; the first problem found is the one told. Fields are fetched
 * through Read, which checks the bounds and records a failure in a shared flag, so a truncated
 * file is noticed without a test at each field. A damaged import table shortens or empties the
 * list but is not reported as a problem.
 */
#include "workbench/pe_image.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <optional>

namespace workbench {
namespace {

constexpr uint16_t kMachineI386 = 0x014c;
constexpr uint16_t kMagicPe32 = 0x010b;
constexpr uint16_t kCharacteristicDll = 0x2000;

struct Machine {
  uint16_t code;
  const char* name;
};
// Used for the wording alone: a machine missing here is shown by its number.
constexpr Machine kMachines[] = {
    {0x8664, "x64 (64-bit)"},     {0xaa64, "ARM64 (64-bit)"}, {0x01c4, "ARM (32-bit Thumb-2)"},
    {0x0200, "Itanium (64-bit)"}, {0x01c0, "ARM (32-bit)"},   {0xa641, "ARM64EC (64-bit)"},
};

// Reads up to 4 bytes, lowest first: 4c 01 gives 0x014c. A failed read clears *ok and gives 0, and
// a good one does not set it again, so callers can read several fields and test once.
uint32_t Read(const std::vector<uint8_t>& bytes, size_t at, size_t size, bool* ok) {
  if (at + size > bytes.size() || at + size < at) {
    *ok = false;
    return 0;
  }
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
  return text;
}

// What the first bytes of a file that is no PE image look like.
std::string NotPe(const std::vector<uint8_t>& bytes) {
  // The literal is split because the E would otherwise be taken as another digit of the \x escape.
  if (bytes.size() >= 4 && memcmp(bytes.data(),
                                  "\x7f"
                                  "ELF",
                                  4) == 0) {
    return "not a Windows DLL but an ELF file (a Linux shared object or program): build the module "
           "for 32-bit Windows";
  }
  bool text = !bytes.empty();
  // Judges the first 512 bytes. One control byte other than 0x09 to 0x0d or 0x1b, such as a zero,
  // makes the file binary; bytes from 0x80 up count as text, so UTF-8 passes.
  for (size_t i = 0; i < bytes.size() && i < 512; ++i) {
    const uint8_t byte = bytes[i];
    if (byte < 0x09 || (byte > 0x0d && byte < 0x20 && byte != 0x1b)) text = false;
  }
  if (bytes.empty()) return "not a DLL: the file is empty";
  return text ? "not a DLL but a text file" : "not a DLL: the file is no PE image (no MZ header)";
}

struct Section {
  uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

// The file offset of an address of the loaded image, or 0 when no section holds it.
size_t OffsetOf(const std::vector<Section>& sections, uint32_t rva) {
  for (const Section& section : sections) {
    // A section whose virtual size is 0 is measured by its size in the file instead.
    const uint32_t size = section.virtualSize != 0 ? section.virtualSize : section.rawSize;
    if (rva >= section.virtualAddress && rva < section.virtualAddress + size) {
      // With a section at address 0x2000 and file offset 0x600, address 0x2010 gives 0x610.
      return section.rawOffset + (rva - section.virtualAddress);
    }
  }
  // 0 can stand for "none" because the file begins with its MZ header, where no import data lies.
  return 0;
}

std::string NameAt(const std::vector<uint8_t>& bytes, size_t at) {
  std::string name;
  // Stops at the zero, the end of the file or 260 characters, so a name without an end cannot run
  // on.
  while (at < bytes.size() && bytes[at] != 0 && name.size() < 260)
    name += static_cast<char>(bytes[at++]);
  return name;
}

// The fields of the COFF and optional headers the workbench looks at.
struct Headers {
  uint16_t machine, sectionCount, optionalSize, characteristics, magic;
  size_t optional;  // the optional header's offset
};

// The headers of a PE image; empty after setting *problem when the bytes hold none.
std::optional<Headers> ReadHeaders(const std::vector<uint8_t>& bytes, std::string* problem) {
  bool ok = true;
  // 64 bytes is the whole DOS header, whose last field, at 0x3c, holds the offset of the PE
  // signature.
  if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') {
    *problem = NotPe(bytes);
    return std::nullopt;
  }
  const uint32_t pe = Read(bytes, 0x3c, 4, &ok);
  if (!ok || Read(bytes, pe, 4, &ok) != 0x00004550u || !ok) {
    *problem = "not a DLL: an MZ file without a PE header (a DOS program?)";
    return std::nullopt;
  }
  Headers headers;
  // The COFF header follows the 4-byte signature and is 20 bytes long, so the optional header
  // begins at pe + 24. These reads share ok, which is tested once after the last.
  headers.machine = static_cast<uint16_t>(Read(bytes, pe + 4, 2, &ok));
  headers.sectionCount = static_cast<uint16_t>(Read(bytes, pe + 6, 2, &ok));
  headers.optionalSize = static_cast<uint16_t>(Read(bytes, pe + 20, 2, &ok));
  headers.characteristics = static_cast<uint16_t>(Read(bytes, pe + 22, 2, &ok));
  headers.optional = pe + 24;
  headers.magic = static_cast<uint16_t>(Read(bytes, headers.optional, 2, &ok));
  if (!ok) {
    *problem = "not a DLL: its PE header is cut short";
    return std::nullopt;
  }
  return headers;
}

// Empty for a 32-bit x86 DLL; else what the image is instead.
std::string MachineProblem(const Headers& headers) {
  std::string machineName = "machine " + Hex(headers.machine);
  for (const Machine& known : kMachines) {
    if (known.code == headers.machine) machineName = known.name;
  }
  // Tested before the general machine check so that x64 gets its own advice; ARM64 falls through
  // to the next message.
  if (headers.machine == 0x8664 ||
      (headers.machine == kMachineI386 && headers.magic != kMagicPe32)) {
    return "a 64-bit image (" + machineName + "): the workbench and the hdcorvid " +
           "module are 32-bit, so build the subscriber module as a 32-bit x86 DLL " +
           "(mingw i686-w64-mingw32, MSVC x86, clang --target=i686-pc-windows-msvc)";
  }
  if (headers.machine != kMachineI386) {
    return "a DLL for another machine (" + machineName + "): build the subscriber " +
           "module for 32-bit x86 Windows (i386)";
  }
  // Reached for i386 images alone, so a 64-bit program is reported for its width and not for being
  // an .exe.
  if ((headers.characteristics & kCharacteristicDll) == 0) return "a program (.exe), not a DLL";
  return "";
}

// The DLL names of the import table, in order.
std::vector<std::string> Imports(const std::vector<uint8_t>& bytes, const Headers& headers) {
  bool ok = true;
  std::vector<Section> sections;
  // The section table starts where the optional header ends, and that header's length varies, so
  // its recorded size is used. Each section header takes 40 bytes.
  const size_t sectionTable = headers.optional + headers.optionalSize;
  for (uint16_t i = 0; i < headers.sectionCount; ++i) {
    const size_t at = sectionTable + 40u * i;
    // The values follow the order of Section's fields, not of the file, where the virtual size (8)
    // comes before the address (12) and the raw size (16) before the raw offset (20).
    sections.push_back({Read(bytes, at + 12, 4, &ok), Read(bytes, at + 8, 4, &ok),
                        Read(bytes, at + 20, 4, &ok), Read(bytes, at + 16, 4, &ok)});
  }
  // The import directory: the second data directory of a PE32 optional header.
  const uint32_t directories = Read(bytes, headers.optional + 92, 4, &ok);
  // The directories start at offset 96 with 8 bytes each, which puts entry 1 at 104. It exists
  // when the count is at least 2.
  const uint32_t importRva = directories > 1 ? Read(bytes, headers.optional + 104, 4, &ok) : 0;
  std::vector<std::string> imports;
  // ok also covers the section headers read above, so one that lies past the end of the file
  // empties the list.
  if (!ok || importRva == 0) return imports;
  size_t descriptor = OffsetOf(sections, importRva);
  // Descriptors are 20 bytes apart and end with one whose name address is 0. The guard bounds the
  // walk in a file that lacks that end.
  for (int guard = 0; descriptor != 0 && guard < 1024; ++guard, descriptor += 20) {
    const uint32_t nameRva = Read(bytes, descriptor + 12, 4, &ok);
    if (!ok || nameRva == 0) break;
    const size_t name = OffsetOf(sections, nameRva);
    // A name outside every section is skipped, and the walk goes on with the next descriptor.
    if (name != 0) imports.push_back(NameAt(bytes, name));
  }
  return imports;
}

}  // namespace

PeImage ReadPeImage(const std::vector<uint8_t>& bytes) {
  PeImage image;
  const std::optional<Headers> headers = ReadHeaders(bytes, &image.problem);
  if (!headers) return image;
  image.problem = MachineProblem(*headers);
  // Imports relies on the PE32 offsets, so it runs after MachineProblem has ruled out other
  // layouts.
  if (image.problem.empty()) image.imports = Imports(bytes, *headers);
  return image;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  // The pointer closes the file on every way out. If the file cannot be opened, *bytes keeps its
  // old content; an empty file gives true and no bytes, which NotPe then words as empty.
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), &fclose);
  if (!file) return false;
  uint8_t buffer[65536];
  size_t count;
  bytes->clear();
  while ((count = fread(buffer, 1, sizeof buffer, file.get())) > 0)
    bytes->insert(bytes->end(), buffer, buffer + count);
  return true;
}

}  // namespace workbench
