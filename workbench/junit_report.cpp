#include "workbench/junit_report.h"

#include <stdint.h>
#include <stdio.h>

#include <memory>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace workbench {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The length of the UTF-8 sequence at text[i] and its code point; 0 for no valid sequence.
size_t DecodeUtf8(const std::string& text, size_t i, uint32_t* code) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  if (length == 0 || i + length > text.size()) return 0;
  uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || value > 0x10FFFF) return 0;  // overlong or beyond Unicode
  *code = value;
  return length;
}

bool AllowedInXml(uint32_t code) {
  if (code < 0x20) return code == 0x9 || code == 0xA || code == 0xD;
  if (code >= 0xD800 && code <= 0xDFFF) return false;
  return code != 0xFFFE && code != 0xFFFF;
}

const char* Escaped(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    default:
      return nullptr;
  }
}

std::string Attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + XmlText(value) + "\"";
}

void AppendCase(const JunitCase& test, std::string& xml) {
  xml += "    <testcase" + Attribute("name", test.name) + Attribute("classname", test.classname);
  if (test.failures.empty() && test.output.empty()) {
    xml += "/>\n";
    return;
  }
  xml += ">\n";
  for (const JunitFailure& failure : test.failures) {
    xml += "      <failure" + Attribute("message", failure.message) +
           Attribute("type", failure.type) + ">" + XmlText(failure.text) + "</failure>\n";
  }
  if (!test.output.empty()) xml += "      <system-out>" + XmlText(test.output) + "</system-out>\n";
  xml += "    </testcase>\n";
}

}  // namespace

std::string XmlText(const std::string& text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    const size_t length = DecodeUtf8(text, i, &code);
    if (length == 0 || !AllowedInXml(code)) {
      cleaned += kReplacement;
      i += length == 0 ? 1 : length;
      continue;
    }
    const char* escaped = length == 1 ? Escaped(text[i]) : nullptr;
    if (escaped != nullptr) {
      cleaned += escaped;
    } else {
      cleaned.append(text, i, length);
    }
    i += length;
  }
  return cleaned;
}

std::string JunitXml(const std::vector<JunitSuite>& suites) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  for (const JunitSuite& suite : suites) {
    size_t failures = 0;
    for (const JunitCase& test : suite.cases) failures += test.failures.empty() ? 0 : 1;
    xml += "  <testsuite" + Attribute("name", suite.name) +
           Attribute("tests", std::to_string(suite.cases.size())) +
           Attribute("failures", std::to_string(failures)) + ">\n";
    for (const JunitCase& test : suite.cases) AppendCase(test, xml);
    xml += "  </testsuite>\n";
  }
  return xml + "</testsuites>\n";
}

bool WriteWholeFile(const std::string& path, const std::string& content, std::string* why) {
  const std::string part = path + ".part";
  {
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(part.c_str(), "wb"), &fclose);
    if (!file) {
      *why = "cannot create " + part;
      return false;
    }
    if (fwrite(content.data(), 1, content.size(), file.get()) != content.size() ||
        fflush(file.get()) != 0) {
      *why = "cannot write " + part;
      return false;
    }
  }
#if defined(_WIN32)
  const bool renamed = MoveFileExA(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  const bool renamed = rename(part.c_str(), path.c_str()) == 0;
#endif
  if (!renamed) {
    remove(part.c_str());
    *why = "cannot rename " + part + " to " + path;
  }
  return renamed;
}

}  // namespace workbench
