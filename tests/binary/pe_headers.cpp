// Reads the PE headers of a shipped binary (hdcorvid.dll, hostsim.exe, hdcorvid-workbench.exe)
// and checks what makes
// it hardened, stripped and reproducible: ASLR and DEP on, SEH allowed, relocations kept, no
// section both writable and executable, no link time stamp, no COFF symbols, no DWARF, the
// project's image version, and a debug link naming FILE.debug beside it with that file's CRC.
// Prints one table row per value; exits 1 on any mismatch.
//   pe_headers FILE dll|exe MAJOR MINOR
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

constexpr uint16_t kRelocsStripped = 0x0001;
constexpr uint16_t kDll = 0x2000;
constexpr uint16_t kDynamicBase = 0x0040;
constexpr uint16_t kNxCompat = 0x0100;
constexpr uint16_t kNoSeh = 0x0400;
constexpr uint32_t kMemExecute = 0x20000000;
constexpr uint32_t kMemWrite = 0x80000000;
constexpr int kBaseRelocationDirectory = 5;

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  uint8_t buffer[65536];
  size_t read;
  while ((read = fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes->insert(bytes->end(), buffer, buffer + read);
  }
  fclose(file);
  return true;
}

// The CRC-32 of .gnu_debuglink (the one of zlib and gdb).
uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Little-endian reads that fail (and say so) past the end of the file.
class Image {
 public:
  explicit Image(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool ok() const { return ok_; }
  uint32_t U32(size_t at) { return static_cast<uint32_t>(U16(at)) | (uint32_t{U16(at + 2)} << 16); }
  uint16_t U16(size_t at) {
    if (at + 2 > bytes_.size()) {
      ok_ = false;
      return 0;
    }
    return static_cast<uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
  }
  std::string Text(size_t at, size_t most) {
    std::string text;
    for (size_t i = at; i < bytes_.size() && i < at + most && bytes_[i] != 0; ++i) {
      text += static_cast<char>(bytes_[i]);
    }
    return text;
  }

 private:
  std::vector<uint8_t> bytes_;
  bool ok_ = true;
};

struct Section {
  std::string name;
  uint32_t characteristics;
  uint32_t rawSize;
  uint32_t rawOffset;
};

class Report {
 public:
  void Row(const char* what, const std::string& seen, bool ok) {
    printf("| %-40s | %-28s | %s |\n", what, seen.c_str(), ok ? "ok" : "WRONG");
    ok_ = ok_ && ok;
  }
  void Flag(const char* name, uint32_t value, uint32_t flag, bool wanted) {
    bool set = (value & flag) != 0;
    Row(name, set ? "set" : "clear", set == wanted);
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = true;
};

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    printf("usage: pe_headers FILE dll|exe MAJOR MINOR\n");
    return 2;
  }
  const std::string path = argv[1];
  const bool isDll = strcmp(argv[2], "dll") == 0;
  const std::string imageVersion = std::string(argv[3]) + "." + argv[4];
  std::vector<uint8_t> bytes;
  if (!ReadFile(path, &bytes)) {
    printf("FAILED: cannot read %s\n", path.c_str());
    return 1;
  }
  Image image(bytes);
  const uint32_t pe = image.U32(0x3C);
  if (image.U16(0) != 0x5A4D || image.U32(pe) != 0x00004550) {
    printf("FAILED: %s is no PE image\n", path.c_str());
    return 1;
  }
  const size_t fileHeader = pe + 4;
  const uint16_t machine = image.U16(fileHeader);
  const uint16_t sectionCount = image.U16(fileHeader + 2);
  const uint32_t timeDateStamp = image.U32(fileHeader + 4);
  const uint32_t symbolTable = image.U32(fileHeader + 8);
  const uint32_t symbolCount = image.U32(fileHeader + 12);
  const uint16_t optionalSize = image.U16(fileHeader + 16);
  const uint16_t characteristics = image.U16(fileHeader + 18);
  const size_t optional = fileHeader + 20;
  const uint16_t magic = image.U16(optional);
  const std::string readVersion =
      std::to_string(image.U16(optional + 44)) + "." + std::to_string(image.U16(optional + 46));
  const uint16_t dllCharacteristics = image.U16(optional + 70);
  const uint32_t directoryCount = image.U32(optional + 92);
  const size_t relocationEntry = optional + 96 + 8 * kBaseRelocationDirectory;
  const uint32_t relocationRva = image.U32(relocationEntry);
  const uint32_t relocationSize = image.U32(relocationEntry + 4);

  std::vector<Section> sections;
  const size_t sectionTable = optional + optionalSize;
  // Names longer than 8 bytes are "/offset" into the string table after the symbols.
  const size_t stringTable = symbolTable + 18 * static_cast<size_t>(symbolCount);
  for (size_t i = 0; i < sectionCount; ++i) {
    const size_t at = sectionTable + 40 * i;
    std::string name = image.Text(at, 8);
    if (name.size() > 1 && name[0] == '/')
      name = image.Text(stringTable + stoul(name.substr(1)), 256);
    sections.push_back({name, image.U32(at + 36), image.U32(at + 16), image.U32(at + 20)});
  }
  if (!image.ok()) {
    printf("FAILED: %s is cut short\n", path.c_str());
    return 1;
  }

  Report report;
  printf("%s\n", path.c_str());
  printf("| %-40s | %-28s | %s |\n|---|---|---|\n", "header value", "seen", "");
  report.Row("Machine", Hex(machine), machine == 0x14C);
  report.Row("Optional header magic (PE32)", Hex(magic), magic == 0x10B);
  report.Row("Characteristics", Hex(characteristics), true);
  report.Flag("  IMAGE_FILE_DLL", characteristics, kDll, isDll);
  report.Flag("  IMAGE_FILE_RELOCS_STRIPPED", characteristics, kRelocsStripped, false);
  report.Row("DllCharacteristics", Hex(dllCharacteristics), true);
  report.Flag("  DYNAMIC_BASE", dllCharacteristics, kDynamicBase, true);
  report.Flag("  NX_COMPAT", dllCharacteristics, kNxCompat, true);
  report.Flag("  NO_SEH", dllCharacteristics, kNoSeh, false);
  report.Row("Base relocation directory (RVA, size)",
             Hex(relocationRva) + ", " + std::to_string(relocationSize),
             directoryCount > kBaseRelocationDirectory && relocationRva != 0 && relocationSize > 0);
  report.Row("TimeDateStamp", Hex(timeDateStamp), timeDateStamp == 0);
  report.Row("COFF symbols (NumberOfSymbols)", std::to_string(symbolCount), symbolCount == 0);
  report.Row("Image version", readVersion, readVersion == imageVersion);

  std::string writableCode, dwarf;
  const Section* debugLink = nullptr;
  for (const Section& section : sections) {
    if ((section.characteristics & kMemWrite) && (section.characteristics & kMemExecute)) {
      writableCode += section.name + " ";
    }
    if (section.name.compare(0, 7, ".debug_") == 0) dwarf += section.name + " ";
    if (section.name == ".gnu_debuglink") debugLink = &section;
  }
  report.Row("Sections writable and executable", writableCode.empty() ? "none" : writableCode,
             writableCode.empty());
  report.Row("DWARF sections (.debug_*)", dwarf.empty() ? "none" : dwarf, dwarf.empty());

  const std::string base = path.substr(path.find_last_of("/\\") + 1);
  if (debugLink == nullptr) {
    report.Row(".gnu_debuglink", "missing", false);
  } else {
    // The file name, NUL-padded to 4 bytes, then the CRC-32 of that file.
    const std::string linked = image.Text(debugLink->rawOffset, debugLink->rawSize);
    const uint32_t crc = image.U32(debugLink->rawOffset + ((linked.size() + 4) & ~size_t{3}));
    report.Row(".gnu_debuglink file", linked, linked == base + ".debug");
    std::vector<uint8_t> debugFile;
    const bool read = ReadFile(path + ".debug", &debugFile);
    report.Row(".gnu_debuglink CRC-32 of that file", Hex(crc), read && Crc32(debugFile) == crc);
  }
  return report.ok() ? 0 : 1;
}
