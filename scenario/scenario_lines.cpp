/*
 * Splits scenario text into numbered lines of tokens and converts single tokens into numbers,
 * names, bytes and expectations. SplitLines cuts the text and passes each line to Tokenize, which
 * uses ReadQuoted and ReadWord; these move a shared position forward past what they have read. A
 * token keeps its spelling as written, its decoded UTF-16 text and whether it was quoted, and the
 * number readers refuse quoted ones. No state is kept between calls, and bad input ends in a
 * ScenarioError with the line number.
 */
#include "scenario/scenario_lines.h"

#include <map>

namespace scenarios::parsing {

// Because this never returns, callers can use an optional right after a check that fails through
// here.
[[noreturn]] void Fail(int line, const std::string& message) {
  throw ScenarioError(line, message);
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

namespace {

// Decodes one UTF-8 sequence at text[at]; rejects overlong forms, surrogates and values
// past U+10FFFF.
bool DecodeUtf8(const std::string& text, size_t* at, uint32_t* codePoint) {
  // The caller must make sure that *at is inside the text. When the sequence is refused, neither
  // *at nor *codePoint has been changed.
  const unsigned char lead = static_cast<unsigned char>(text[*at]);
  int extra = 0;
  uint32_t value = 0, minimum = 0;
  if (lead < 0x80) {
    ++*at;
    *codePoint = lead;
    return true;
  } else if ((lead & 0xe0) == 0xc0) {
    // The lead byte gives the number of bytes to follow, its own payload bits and the smallest
    // value that needs this length. For C3 A9 the payload is 3, and the next byte makes it (3 <<
    // 6) | 0x29 = 0xE9.
    extra = 1, value = lead & 0x1f, minimum = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    extra = 2, value = lead & 0x0f, minimum = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    // Reached by a continuation byte standing first (0x80 to 0xbf) and by 0xf8 and above.
    return false;
  }
  // The lead and its extra bytes must all be there, so a sequence cut off by the end of the text
  // is refused before anything past it is read.
  if (text.size() - *at <= static_cast<size_t>(extra)) return false;
  for (int i = 1; i <= extra; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[*at + i]);
    if ((next & 0xc0) != 0x80) return false;
    value = (value << 6) | (next & 0x3f);
  }
  // The minimum catches overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return false;
  *at += static_cast<size_t>(extra) + 1;
  *codePoint = value;
  return true;
}

void AppendUtf16(uint32_t codePoint, Text16* text) {
  if (codePoint < 0x10000) {
    text->push_back(static_cast<zel::char16>(codePoint));
    return;
  }
  // Values past 0xffff become a surrogate pair. For U+1F600 the rest is 0xF600, whose upper bits
  // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
  codePoint -= 0x10000;
  text->push_back(static_cast<zel::char16>(0xd800 + (codePoint >> 10)));
  text->push_back(static_cast<zel::char16>(0xdc00 + (codePoint & 0x3ff)));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// digits hexadecimal digits at text[at]; -1 when they are not there.
long ReadHexDigits(const std::string& text, size_t at, int digits) {
  // The subtraction needs at to be no greater than the text's size, or it would wrap round.
  // ReadEscape keeps to this by calling only after it has found the x or u.
  if (text.size() - at < static_cast<size_t>(digits)) return -1;
  long value = 0;
  for (int i = 0; i < digits; ++i) {
    const int digit = HexValue(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The escape after a backslash at text[*at]: \0 \t \n \r \\ \" \xHH \uHHHH.
zel::char16 ReadEscape(const std::string& text, size_t* at, int line) {
  // A backslash at the end of the text yields the NUL character, which is not among the names (the
  // key there is the digit '0'), so it ends as an unknown escape.
  const char name = *at + 1 < text.size() ? text[*at + 1] : '\0';
  static const std::map<char, zel::char16> named = {{'0', 0},    {'t', '\t'},  {'n', '\n'},
                                                    {'r', '\r'}, {'\\', '\\'}, {'"', '"'}};
  auto found = named.find(name);
  if (found != named.end()) {
    *at += 2;
    return found->second;
  }
  const int digits = name == 'x' ? 2 : name == 'u' ? 4 : 0;
  const long value = digits == 0 ? -1 : ReadHexDigits(text, *at + 2, digits);
  if (value < 0) {
    Fail(line, "unknown escape in a quoted string (use \\0 \\t \\n \\r \\\\ \\\" \\xHH \\uHHHH)");
  }
  *at += 2 + static_cast<size_t>(digits);
  return static_cast<zel::char16>(value);
}

Token ReadQuoted(const std::string& text, size_t* at, int line) {
  const size_t start = *at;
  Token token{"", {}, true};
  ++*at;
  for (;;) {
    if (*at >= text.size()) Fail(line, "a quoted string is not closed on its line");
    const char c = text[*at];
    if (c == '"') break;
    // Escapes are taken before decoding, so an escaped quote is added to the text and does not
    // close the string.
    if (c == '\\') {
      token.text.push_back(ReadEscape(text, at, line));
      continue;
    }
    uint32_t codePoint = 0;
    if (!DecodeUtf8(text, at, &codePoint)) Fail(line, "the line is not valid UTF-8");
    AppendUtf16(codePoint, &token.text);
  }
  ++*at;
  if (*at < text.size() && !IsSpace(text[*at])) {
    Fail(line, "a quoted string must be followed by a blank or the end of the line");
  }
  // The spelling kept includes the quotes and the escapes, while token.text holds the decoded
  // content.
  token.written = text.substr(start, *at - start);
  return token;
}

}  // namespace

Token ReadWord(const std::string& text, size_t* at, int line) {
  const size_t start = *at;
  while (*at < text.size() && !IsSpace(text[*at])) {
    if (text[*at] == '"') Fail(line, "a quote inside a word (quote the whole token)");
    ++*at;
  }
  Token token{text.substr(start, *at - start), {}, false};
  // DecodeUtf8 moves i past each sequence, so the loop has no step of its own.
  for (size_t i = 0; i < token.written.size();) {
    uint32_t codePoint = 0;
    if (!DecodeUtf8(token.written, &i, &codePoint)) Fail(line, "the line is not valid UTF-8");
    AppendUtf16(codePoint, &token.text);
  }
  return token;
}

std::string Trimmed(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && IsSpace(text[first])) ++first;
  while (last > first && IsSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

namespace {

Line Tokenize(const std::string& text, int number) {
  Line line{number, {}, std::nullopt};
  // This covers the whole line, comments included, before any token is read. Tabs pass because
  // they count as blanks.
  for (char c : text) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
      Fail(number, "a control character in the line");
    }
  }
  size_t at = 0;
  for (;;) {
    while (at < text.size() && IsSpace(text[at])) ++at;
    // A # starts a comment only where a token could begin; inside a word, as in a#b, it is an
    // ordinary character.
    if (at == text.size() || text[at] == '#') break;
    if (text[at] == '"') {
      line.tokens.push_back(ReadQuoted(text, &at, number));
      continue;
    }
    Token word = ReadWord(text, &at, number);
    // Only a bare arrow standing alone counts; "->" in quotes is a token like others. The rest of
    // the line is kept untokenized, because its meaning depends on the step, and it is set even
    // when empty, so a missing result can be told from a missing arrow.
    if (word.written == "->") {
      line.expectation = Trimmed(text.substr(at));
      break;
    }
    line.tokens.push_back(word);
  }
  return line;
}

}  // namespace

std::vector<Line> SplitLines(const std::string& text) {
  std::vector<Line> lines;
  size_t start = 0;
  // The number goes up for blank lines too, so it matches the file. Text that ends in a newline
  // gives one more empty line, which is dropped below.
  for (int number = 1; start <= text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string content = text.substr(start, end - start);
    if (!content.empty() && content.back() == '\r') content.pop_back();
    Line line = Tokenize(content, number);
    // A line with nothing but an arrow and its text is kept, so it is not silently passed over.
    if (!line.tokens.empty() || line.expectation) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::optional<Integer> ReadInteger(const std::string& word) {
  Integer number{false, 0};
  size_t at = 0;
  // A lone "-" is not taken as a sign; it then fails as a digit.
  if (word.size() > 1 && word[0] == '-') number.negative = true, at = 1;
  const bool hex = word.compare(at, 2, "0x") == 0 || word.compare(at, 2, "0X") == 0;
  const unsigned base = hex ? 16 : 10;
  if (hex) at += 2;
  if (at == word.size()) return std::nullopt;
  for (; at < word.size(); ++at) {
    const int digit = HexValue(word[at]);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
    // Tests before multiplying, so the magnitude cannot overflow. With 1844674407370955161 read so
    // far, a next digit 5 gives exactly UINT64_MAX and passes, while 6 is refused.
    if (number.magnitude > (UINT64_MAX - static_cast<unsigned>(digit)) / base) return std::nullopt;
    number.magnitude = number.magnitude * base + static_cast<unsigned>(digit);
  }
  return number;
}

uint32_t Unsigned32(const Token& token, const char* what, int line) {
  std::optional<Integer> number = token.quoted ? std::nullopt : ReadInteger(token.written);
  // The sign alone is enough to refuse, so "-0" fails as well.
  if (!number || number->negative || number->magnitude > UINT32_MAX) {
    Fail(line, std::string(what) + " must be a number from 0 to 0xffffffff, not " + token.written);
  }
  return static_cast<uint32_t>(number->magnitude);
}

int64_t Bits(const Token& token, unsigned bits, const char* what, int line) {
  std::optional<Integer> number = token.quoted ? std::nullopt : ReadInteger(token.written);
  // 64 bits are handled apart because shifting a 64-bit value by 64 is undefined; bits must be
  // from 1 to 64. For 8 bits the accepted range is -128 to 255.
  const uint64_t unsignedMax = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  const uint64_t negativeMax = uint64_t{1} << (bits - 1);
  if (!number ||
      (number->negative ? number->magnitude > negativeMax : number->magnitude > unsignedMax)) {
    Fail(line, std::string(what) + " must be a " + std::to_string(bits) +
                   "-bit number (signed or unsigned), not " + token.written);
  }
  // Negating in unsigned arithmetic gives the two's complement pattern without overflow, even for
  // the lowest 64-bit value. A positive number is not sign-extended: 0xffffffff read as 32 bits
  // returns 4294967295 and becomes -1 only when the caller narrows it.
  const uint64_t value = number->negative ? 0 - number->magnitude : number->magnitude;
  return static_cast<int64_t>(value);
}

std::string Name(const Token& token, const char* what, int line) {
  std::string name;
  // The decoded text is checked, not the spelling, so an escape cannot bring in a character
  // outside the range.
  for (zel::char16 unit : token.text) {
    if (unit < 0x20 || unit > 0x7e) Fail(line, std::string(what) + " must be printable ASCII");
    name += static_cast<char>(unit);
  }
  return name;
}

std::vector<uint8_t> ByteList(const std::vector<Token>& tokens, size_t first, int line) {
  std::vector<uint8_t> bytes;
  for (size_t i = first; i < tokens.size(); ++i) {
    const std::string& word = tokens[i].written;
    // The length test comes first because ReadHexDigits looks at two digits only and would accept
    // a longer word such as 007.
    const long value = tokens[i].quoted || word.size() != 2 ? -1 : ReadHexDigits(word, 0, 2);
    if (value < 0) Fail(line, "bytes are written as two hexadecimal digits each, not " + word);
    bytes.push_back(static_cast<uint8_t>(value));
  }
  return bytes;
}

Expectation ReadExpectation(const std::string& text, int line) {
  // Text without a leading 0x is a Variant description as a whole, with result 0. "0x80000001
  // unchanged" gives that code and the description "unchanged".
  Expectation expected{0, text};
  if (text.compare(0, 2, "0x") == 0) {
    size_t end = 0;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    std::optional<Integer> code = ReadInteger(text.substr(0, end));
    if (!code || code->magnitude > UINT32_MAX) Fail(line, "the expected result is not a code");
    expected.result = static_cast<int32_t>(static_cast<uint32_t>(code->magnitude));
    expected.variant = Trimmed(text.substr(end));
  }
  // A code alone is not enough: "0x80000001" with nothing after it fails here, as does an empty
  // text.
  if (expected.variant.empty()) Fail(line, "after \"->\" the expected Variant is missing");
  return expected;
}

}  // namespace scenarios::parsing
