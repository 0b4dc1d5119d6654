// Tokenizing and the syntax checks of TCustomExpressionParser.
//
// Tokens, by their first character:
//
//   $          hexadecimal number ($1F); $ and a name when no digit follows
//   .          with letters and a closing ".": a dotted word (.AND., .T.)
//   . 0-9      number: digits [. digits] [e [+|-] digits]; a "." that a
//              letter follows ends the number (1.AND.)
//   ' "        text up to the same quote (no escapes; an unclosed literal
//              runs to the end and keeps its opening quote)
//   A-Z a-z _  name: letters, digits, _
//   < > =      with a following < = or >: <= <> >= == =< => << >> ><
//   ! :        with a following =
//   & |        doubled: && ||
//   + -        doubled only when the word table has ++ or --
//   other      one character
#include <cstdint>

#include "dbf/Dbf_Common.h"
#include "dbf/Dbf_PrsCore.h"
#include "dbf/Dbf_Str.h"
#include "platform/number.h"

namespace pagorix::dbf {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDecimalDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool IsNameChar(char c) { return IsLetter(c) || IsDecimalDigit(c) || c == '_'; }

// Only the space character counts as a blank: a tab is kept and reaches the tokenizer as a token
// of its own.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

[[noreturn]] void ThrowInvalidInteger(std::string_view token) {
  throw EConvertError(FormatMessage(str::kInvalidInteger, token));
}

// "$" and hexadecimal digits; up to 32 bits, which wrap to a signed value.
int32_t ParseHex(std::string_view token) {
  std::string_view digits = token.substr(1);
  if (digits.empty()) ThrowInvalidInteger(token);
  uint64_t value = 0;
  for (char c : digits) {
    // The tokenizer also takes a fraction after hexadecimal digits, so $1F.5 arrives as one token
    // and is refused here at its point.
    if (!IsHexDigit(c)) ThrowInvalidInteger(token);
    // Setting bit 0x20 turns A-F into a-f, so both F and f give 'f' - 'a' + 10 = 15.
    const int digit = IsDecimalDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * 16 + static_cast<uint64_t>(digit);
    // Testing after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit sum cannot overflow however long the token is. $FFFFFFFF passes and is returned
    // as -1.
    if (value > UINT32_MAX) ThrowInvalidInteger(token);
  }
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

int32_t ParseDecimal(std::string_view token) {
  int64_t value = 0;
  // Unlike the hexadecimal form, a decimal number does not wrap: 2147483648 is refused, while
  // $80000000 gives -2147483648.
  if (!platform::ParseInt64(token, value) || value < INT32_MIN || value > INT32_MAX) ThrowInvalidInteger(token);
  return static_cast<int32_t>(value);
}

bool IsKind(const TExprWord* word, TValueKind kind) { return word->ValueType() == kind; }
bool IsBinaryOperator(const TExprWord* word) { return word->IsInfixOperator() && word->MaxFunctionArg() == 2; }
bool IsSign(const TExprWord* word) { return word->Name() == "-" || word->Name() == "+"; }
bool IsNamedFunction(const TExprWord* word) { return word->IsFunctionWord() && !word->IsInfixOperator(); }

}  // namespace

TExprCollection TCustomExpressionParser::Tokenize(std::string_view text) {
  text = TrimBlanks(text);
  const size_t length = text.size();
  const auto at = [&](size_t i) { return i < length ? text[i] : '\0'; };
  TExprCollection tokens;
  tokens.reserve(10);
  size_t pos = 0;
  while (pos < length) {
    while (pos < length && text[pos] == ' ') ++pos;
    if (pos >= length) break;
    const size_t start = pos;
    const char c = text[pos];
    bool constant = false;
    // Digits, a fraction and an exponent; returns the number of leading digits.
    const auto read_number = [&](bool hex) {
      const auto is_digit = hex ? IsHexDigit : IsDecimalDigit;
      const size_t first = pos;
      while (pos < length && is_digit(text[pos])) ++pos;
      const size_t leading = pos - first;
      if (hex && leading == 0) return leading;
      constant = true;
      if (at(pos) == decimal_point_ && !IsLetter(at(pos + 1))) {
        ++pos;
        while (pos < length && is_digit(text[pos])) ++pos;
      }
      if (at(pos) == 'e') {
        ++pos;
        if (at(pos) == '+' || at(pos) == '-') ++pos;
        while (pos < length && IsDecimalDigit(text[pos])) ++pos;
      }
      return leading;
    };

    size_t dotted_end = pos + 1;
    if (c == '.')
      while (dotted_end < length && IsLetter(text[dotted_end])) ++dotted_end;
    if (c == '.' && dotted_end > pos + 1 && at(dotted_end) == '.') {
      pos = dotted_end + 1;
    } else if (c == hex_prefix_) {
      ++pos;
      if (read_number(true) == 0)
        while (pos < length && IsNameChar(text[pos])) ++pos;
    } else if (c == decimal_point_ || IsDecimalDigit(c)) {
      read_number(false);
      // A "." that a letter follows, and no closing ".": a token of its own.
      if (pos == start) ++pos;
    } else if (c == '"' || c == '\'') {
      const size_t close = text.find(c, pos + 1);
      pos = close == std::string_view::npos ? length : close + 1;
      constant = true;
    } else if (IsLetter(c) || c == '_') {
      while (pos < length && IsNameChar(text[pos])) ++pos;
    } else if (c == '<' || c == '>' || c == '=') {
      ++pos;
      if (at(pos) == '<' || at(pos) == '=' || at(pos) == '>') ++pos;
    } else if (c == '!' || c == ':') {
      ++pos;
      if (at(pos) == '=') ++pos;
    } else if (c == '&' || c == '|') {
      ++pos;
      if (at(pos) == c) ++pos;
    } else if (c == '+' || c == '-') {
      ++pos;
      if (at(pos) == c && FindWord(c == '+' ? "++" : "--")) ++pos;
    } else {
      ++pos;
    }

    const std::string_view token = TrimBlanks(text.substr(start, pos - start));
    if (token.empty()) continue;
    tokens.push_back(constant ? MakeConstant(token) : LookUpName(token));
  }
  return tokens;
}

TExprWord* TCustomExpressionParser::MakeConstant(std::string_view token) {
  if (token.front() == hex_prefix_) return owned_constants_.Add(std::make_unique<TIntegerConstant>(ParseHex(token)));
  // Tested before the search for a decimal point, since a quoted text such as '1.5' may contain
  // one and must stay text.
  if (token.front() == '"' || token.front() == '\'') return owned_constants_.Add(std::make_unique<TStringConstant>(token));
  const size_t point = token.find(decimal_point_);
  // The point alone decides the type: 2.0 becomes a float and 2 an integer. The number text always
  // gets a '.', while the token is passed on as written; with a comma as separator, 1,5 is handed
  // over together with 1.5.
  if (point != std::string_view::npos) {
    std::string text(token);
    text[point] = '.';
    return owned_constants_.Add(std::make_unique<TFloatConstant>(token, text));
  }
  return owned_constants_.Add(std::make_unique<TIntegerConstant>(ParseDecimal(token)));
}

TExprWord* TCustomExpressionParser::LookUpName(std::string_view token) {
  if (TExprWord* word = FindWord(token)) return word;
  // This gets one chance to make the name known. Only a word that the second search finds counts;
  // otherwise the name is reported as unknown.
  ResolveUnknownName(token);
  if (TExprWord* word = FindWord(token)) return word;
  throw EParserException(FormatMessage(str::kUnknownVariable, token));
}

// Besides the checks, prefix signs and repeated "not"s are folded into one
// token, and "^" before an integer becomes "^@", when the word table has
// the words these stand for.
void TCustomExpressionParser::CheckSyntax(TExprCollection& tokens) const {
  int balance = 0;
  for (const TExprWord* token : tokens) {
    if (IsKind(token, vkLeftBracket)) ++balance;
    if (IsKind(token, vkRightBracket)) --balance;
  }
  // Only the totals are compared here. Which tokens may stand side by side is judged in the loop
  // below, which refuses ")(" for instance.
  if (balance != 0) throw EParserException(str::kUnequalBrackets);

  // The header does not advance i, because a removed pair of "not" puts a new token at the same
  // index that must be examined too.
  for (size_t i = 0; i < tokens.size();) {
    const TExprWord* previous = i > 0 ? tokens[i - 1] : nullptr;
    if (IsSign(tokens[i]) &&
        (!previous || IsKind(previous, vkComma) || IsKind(previous, vkLeftBracket) || IsBinaryOperator(previous))) {
      bool negative = tokens[i]->Name() == "-";
      // The whole run shrinks into its first token, and each further minus flips the result: in -
      // - + 5 the signs end up as one plus.
      while (i + 1 < tokens.size() && IsSign(tokens[i + 1]) && IsBinaryOperator(tokens[i])) {
        if (tokens[i + 1]->Name() == "-") negative = !negative;
        tokens.erase(tokens.begin() + static_cast<ptrdiff_t>(i) + 1);
      }
      if (TExprWord* sign = FindWord(negative ? "-@" : "+@")) tokens[i] = sign;
    }
    if (tokens[i]->Name() == "not" && (!previous || IsKind(previous, vkLeftBracket) || previous->IsInfixOperator())) {
      int count = 1;
      while (i + 1 < tokens.size() && tokens[i + 1]->Name() == "not" &&
             (IsKind(tokens[i], vkLeftBracket) || tokens[i]->IsInfixOperator())) {
        tokens.erase(tokens.begin() + static_cast<ptrdiff_t>(i) + 1);
        ++count;
      }
      // An even number of "not" cancels out, so the last one is removed too; an odd number leaves
      // one.
      if (count % 2 == 0) {
        tokens.erase(tokens.begin() + static_cast<ptrdiff_t>(i));
        continue;
      }
    }

    // Read only now, since the folding above may have replaced the token at i or erased those
    // behind it.
    const TExprWord* token = tokens[i];
    const TExprWord* next = i + 1 < tokens.size() ? tokens[i + 1] : nullptr;
    if (next && token->IsOperandWord() && next->IsOperandWord())
      throw EParserException(FormatMessage(str::kMissingOperatorBetween, token->Name(), next->Name()));
    // A named function takes no left operand; the tree builder would drop one.
    if (next && IsNamedFunction(next) && (token->IsOperandWord() || IsKind(token, vkRightBracket)))
      throw EParserException(FormatMessage(str::kMissingOperatorBetween, token->Name(), next->Name()));
    // This also refuses a call without arguments, such as f().
    if (IsKind(token, vkLeftBracket) && (!next || IsKind(next, vkRightBracket)))
      throw EParserException(str::kEmptyBrackets);
    if (next && IsKind(token, vkRightBracket) && IsKind(next, vkLeftBracket))
      throw EParserException(str::kMissingOperatorBrackets);
    if (next && IsKind(token, vkRightBracket) && next->IsOperandWord())
      throw EParserException(str::kMissingOperatorAfterBracket);
    if (next && token->IsOperandWord() && IsKind(next, vkLeftBracket))
      throw EParserException(str::kMissingOperatorBeforeBracket);
    // Only an integer literal directly behind the operator qualifies: x^2 is changed, while x^2.0,
    // x^-2 and x^n keep the general "^".
    if (next && token->Name() == "^" && dynamic_cast<const TIntegerConstant*>(next))
      if (TExprWord* power = FindWord("^@")) tokens[i] = power;
    ++i;
  }
}

}  // namespace pagorix::dbf
