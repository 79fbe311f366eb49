// Reads the version resource of a shipped binary back through version.dll and compares it
// with the project's version, names and copyright holder, which the build passes in, and
// with the file's own name, type and description from the command line. Prints one line per
// value read; exits 1 on any mismatch or failed read.
//   library_version FILE ORIGINAL_FILENAME dll|exe DESCRIPTION
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

// Two levels are needed because an operand of ## is not macro-expanded. Given HDCORVID_VERSION,
// the outer macro expands it to its string literal first and the inner one then adds the L; a
// single level would paste the unknown name LHDCORVID_VERSION.
#define HDCORVID_WIDEN2(text) L##text
#define HDCORVID_WIDEN(text) HDCORVID_WIDEN2(text)

namespace {

constexpr DWORD kFixedSignature = 0xFEEF04BD;

std::string Narrow(const std::wstring& text) {
  // With a length of -1 the size includes the terminator: "DLL" gives 4, and the resize below cuts
  // the string back to 3. If the conversion fails, the size is 0, the buffer holds one null
  // character and the result is empty.
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(size > 0 ? size : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &narrow[0], size, nullptr, nullptr);
  narrow.resize(narrow.size() - 1);
  return narrow;
}

std::wstring VersionText(DWORD high, DWORD low) {
  wchar_t text[64];
  swprintf(text, 64, L"%u.%u.%u.%u", HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low));
  return text;
}

class Check {
 public:
  void Value(const char* name, const std::wstring& read, const std::wstring& expected) {
    printf("%s: %s", name, Narrow(read).c_str());
    if (read != expected) {
      printf("  MISMATCH, expected %s", Narrow(expected).c_str());
      ok_ = false;
    }
    printf("\n");
  }
  void Fail(const char* what) {
    printf("FAILED: %s\n", what);
    ok_ = false;
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = true;
};

// The version resource of one file, and lookups in it.
class VersionResource {
 public:
  explicit VersionResource(const wchar_t* path) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return;
    data_.resize(size);
    // A failed read empties the buffer again, so loaded() covers both failures. Fixed and String
    // expect a loaded resource.
    if (!GetFileVersionInfoW(path, 0, size, data_.data())) data_.clear();
  }
  bool loaded() const { return !data_.empty(); }

  const VS_FIXEDFILEINFO* Fixed() {
    void* block = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), L"\\", &block, &length) ||
        length < sizeof(VS_FIXEDFILEINFO)) {
      return nullptr;
    }
    // Points into data_, so it is valid only while this object lives.
    return static_cast<const VS_FIXEDFILEINFO*>(block);
  }

  // A value of the string table of the first translation; false when there is none.
  bool String(const wchar_t* name, std::wstring* value) {
    struct Translation {
      WORD language;
      WORD codePage;
    };
    void* block = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &block, &length) ||
        length < sizeof(Translation)) {
      return false;
    }
    const auto* translation = static_cast<const Translation*>(block);
    wchar_t query[128];
    // The table's key is language and code page as eight hex digits, zero-padded: 0x0409 and
    // 0x04b0 give \StringFileInfo\040904b0\FileVersion.
    swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
             translation->codePage, name);
    if (!VerQueryValueW(data_.data(), query, &block, &length)) return false;
    // Copies up to the terminator, so the caller's string does not depend on the resource buffer.
    value->assign(static_cast<const wchar_t*>(block));
    return true;
  }

 private:
  std::vector<unsigned char> data_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    printf("usage: library_version FILE ORIGINAL_FILENAME dll|exe DESCRIPTION\n");
    return 2;
  }
  const std::wstring originalFilename = argv[2];
  const bool isDll = std::wstring(argv[3]) == L"dll";
  const std::wstring description = argv[4];
  Check check;
  VersionResource resource(argv[1]);
  if (!resource.loaded()) {
    check.Fail("GetFileVersionInfoSizeW/GetFileVersionInfoW");
    return 1;
  }

  const std::wstring version = HDCORVID_WIDEN(HDCORVID_VERSION);
  const std::wstring fourPartVersion = version + L".0";
  const VS_FIXEDFILEINFO* fixed = resource.Fixed();
  if (fixed == nullptr || fixed->dwSignature != kFixedSignature) {
    check.Fail("VerQueryValueW \\ (the fixed part)");
  } else {
    check.Value("fixed FileVersion", VersionText(fixed->dwFileVersionMS, fixed->dwFileVersionLS),
                fourPartVersion);
    check.Value("fixed ProductVersion",
                VersionText(fixed->dwProductVersionMS, fixed->dwProductVersionLS), fourPartVersion);
    const wchar_t* fileType = fixed->dwFileType == VFT_DLL   ? L"DLL"
                              : fixed->dwFileType == VFT_APP ? L"application"
                                                             : L"neither DLL nor application";
    check.Value("fixed FileType", fileType, isDll ? L"DLL" : L"application");
  }

  const struct {
    const wchar_t* name;
    std::wstring expected;
  } strings[] = {
      {L"FileVersion", version},
      {L"ProductVersion", version},
      {L"FileDescription", description},
      {L"OriginalFilename", originalFilename},
      {L"ProductName", HDCORVID_WIDEN(HDCORVID_PRODUCT_NAME)},
      {L"CompanyName", HDCORVID_WIDEN(HDCORVID_COPYRIGHT_HOLDER)},
      {L"LegalCopyright", L"Copyright (c) " HDCORVID_WIDEN(HDCORVID_COPYRIGHT_HOLDER)},
  };
  for (const auto& entry : strings) {
    std::wstring value;
    const std::string name = Narrow(entry.name);
    if (!resource.String(entry.name, &value)) {
      check.Fail(("string table value " + name).c_str());
      continue;
    }
    check.Value(name.c_str(), value, entry.expected);
  }
  return check.ok() ? 0 : 1;
}
