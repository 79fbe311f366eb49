// What the workbench reads from a file offered as a subscriber module: each kind of file it
// must tell apart, and the DLL names of an import table, from images laid out here byte by
// byte.
#include "workbench/pe_image.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using workbench::PeImage;
using workbench::ReadPeImage;

// A PE image of one section (file offset 0x200, address 0x1000) whose import table, if any,
// names imports.
struct ImageLayout {
  uint16_t machine = 0x014c;
  uint16_t magic = 0x010b;
  uint16_t characteristics = 0x2102;  // a 32-bit DLL
  std::vector<std::string> imports;
};

void Put(std::vector<uint8_t>& bytes, size_t at, uint32_t value, size_t size) {
  if (bytes.size() < at + size) bytes.resize(at + size);
  for (size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> Image(const ImageLayout& layout) {
  std::vector<uint8_t> bytes(0x400, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  constexpr size_t pe = 0x40, optional = pe + 24, optionalSize = 224;
  Put(bytes, 0x3c, pe, 4);
  Put(bytes, pe, 0x00004550u, 4);
  Put(bytes, pe + 4, layout.machine, 2);
  Put(bytes, pe + 6, 1, 2);  // one section
  Put(bytes, pe + 20, optionalSize, 2);
  Put(bytes, pe + 22, layout.characteristics, 2);
  Put(bytes, optional, layout.magic, 2);
  Put(bytes, optional + 92, 16, 4);  // data directories
  const size_t section = optional + optionalSize;
  Put(bytes, section + 8, 0x200, 4);    // virtual size
  Put(bytes, section + 12, 0x1000, 4);  // address
  Put(bytes, section + 16, 0x200, 4);   // raw size
  Put(bytes, section + 20, 0x200, 4);   // file offset
  if (layout.imports.empty()) return bytes;
  Put(bytes, optional + 104, 0x1000, 4);  // the import directory at the section's start
  size_t name = 0x200 + 20 * (layout.imports.size() + 1);
  for (size_t i = 0; i < layout.imports.size(); ++i) {
    Put(bytes, 0x200 + 20 * i + 12, static_cast<uint32_t>(0x1000 + name - 0x200), 4);
    memcpy(&bytes[name], layout.imports[i].c_str(), layout.imports[i].size() + 1);
    name += layout.imports[i].size() + 1;
  }
  return bytes;
}

std::vector<uint8_t> Bytes(const char* text) {
  return std::vector<uint8_t>(text, text + strlen(text));
}

TEST(PeImage, NamesWhatAFileIsInsteadOfA32BitDll) {
  ImageLayout x64, arm64, pe32Plus, program, dll;
  x64.machine = 0x8664;
  x64.magic = 0x020b;
  arm64.machine = 0xaa64;
  arm64.magic = 0x020b;
  pe32Plus.magic = 0x020b;
  program.characteristics = 0x0102;
  std::vector<uint8_t> mzOnly = Image(dll);
  Put(mzOnly, 0x40, 0, 4);  // no PE signature where e_lfanew points
  std::vector<uint8_t> cut = Image(dll);
  cut.resize(0x50);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* problem;  // "" for none
  } cases[] = {
      {"empty", {}, "not a DLL: the file is empty"},
      {"text", Bytes("# a scenario\nmessage 0x31 1\n"), "not a DLL but a text file"},
      {"ELF",
       Bytes("\x7f"
             "ELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00"),
       "not a Windows DLL but an ELF file"},
      {"binary", {0x00, 0x01, 0x02, 0xff}, "not a DLL: the file is no PE image (no MZ header)"},
      {"MZ without PE", mzOnly, "not a DLL: an MZ file without a PE header"},
      {"cut short", cut, "not a DLL: its PE header is cut short"},
      {"x64", Image(x64), "a 64-bit image (x64 (64-bit))"},
      {"ARM64", Image(arm64), "a DLL for another machine (ARM64 (64-bit))"},
      {"PE32+ for i386", Image(pe32Plus), "a 64-bit image"},
      {"a program", Image(program), "a program (.exe), not a DLL"},
      {"a 32-bit DLL", Image(dll), ""},
  };
  for (const auto& entry : cases) {
    const PeImage image = ReadPeImage(entry.bytes);
    if (entry.problem[0] == '\0') {
      EXPECT_EQ(image.problem, "") << entry.name;
    } else {
      EXPECT_EQ(image.problem.rfind(entry.problem, 0), 0u) << entry.name << ": " << image.problem;
    }
  }
}

TEST(PeImage, ReadsTheDllNamesOfTheImportTable) {
  ImageLayout layout;
  layout.imports = {"KERNEL32.dll", "libstdc++-6.dll", "libgcc_s_dw2-1.dll"};
  const PeImage image = ReadPeImage(Image(layout));
  EXPECT_EQ(image.problem, "");
  EXPECT_EQ(image.imports, layout.imports);
  EXPECT_TRUE(ReadPeImage(Image(ImageLayout{})).imports.empty());
}

}  // namespace
