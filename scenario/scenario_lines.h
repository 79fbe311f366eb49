// The words of a scenario's text: its lines split into tokens (words, and quoted strings with
// their escapes decoded), and the numbers, names and bytes they are read as. Every failure is
// a ScenarioError naming the line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "scenario/scenario.h"

namespace scenarios::parsing {

// One token of a line: a word, or a quoted string with its escapes decoded.
struct Token {
  std::string written;  // as it stands in the line, quotes included
  Text16 text;          // the characters it means, UTF-16
  bool quoted;
};

struct Line {
  int number;
  std::vector<Token> tokens;
  std::optional<std::string> expectation;  // what follows "->", trimmed
};

// Integers: decimal with an optional '-', or hexadecimal after "0x".
struct Integer {
  bool negative;
  uint64_t magnitude;
};

[[noreturn]] void Fail(int line, const std::string& message);
bool IsSpace(char c);
std::string Trimmed(const std::string& text);
// A word at text[*at], up to the next blank.
Token ReadWord(const std::string& text, size_t* at, int line);
// The lines that hold a token or an arrow, numbered from 1.
std::vector<Line> SplitLines(const std::string& text);

std::optional<Integer> ReadInteger(const std::string& word);
// An unsigned number of at most 32 bits.
uint32_t Unsigned32(const Token& token, const char* what, int line);
// Any value of bits bits, written signed or unsigned: -2^(bits-1) to 2^bits - 1. Returns
// the value's bits sign-extended to 64.
int64_t Bits(const Token& token, unsigned bits, const char* what, int line);
// Printable ASCII, as Corvid's field names are compared byte for byte; quoted names may
// be empty or hold blanks.
std::string Name(const Token& token, const char* what, int line);
std::vector<uint8_t> ByteList(const std::vector<Token>& tokens, size_t first, int line);
// "[0xCODE ]DESCRIPTION": the result defaults to 0.
Expectation ReadExpectation(const std::string& text, int line);

}  // namespace scenarios::parsing
