#include "platform/Format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/Clock.h"
#include "platform/ErrorCodes.h"
#include "platform/Fatal.h"

namespace {

// The decimal digits of a whole, non-negative value.
std::string WholeDigits(double magnitude) {
  if (!std::isfinite(magnitude)) return std::isnan(magnitude) ? "0" : "inf";
  if (magnitude < 1e18) {
    uint64_t whole = static_cast<uint64_t>(magnitude);
    char digits[24];
    int at = sizeof digits;
    do {
      digits[--at] = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole != 0);
    return std::string(digits + at, sizeof digits - at);
  }
  char digits[400];
  std::snprintf(digits, sizeof digits, "%.0f", magnitude);
  return digits;
}

std::string GroupThousands(const std::string& digits) {
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  size_t leading = digits.size() % 3;
  if (leading == 0) leading = 3;
  grouped.append(digits, 0, leading);
  for (size_t at = leading; at < digits.size(); at += 3) {
    grouped += ',';
    grouped.append(digits, at, 3);
  }
  return grouped;
}

void AppendTwoDigits(std::string& text, int value) {
  text += static_cast<char>('0' + (value / 10) % 10);
  text += static_cast<char>('0' + value % 10);
}

bool IsBlankInNumber(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

// Exact powers of ten a double holds.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// mantissa * 10^exponent, correctly rounded.
double ScaleByTen(uint64_t mantissa, int exponent) {
  if (mantissa == 0) return 0.0;
  if (mantissa <= (uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
    double value = static_cast<double>(mantissa);
    return exponent >= 0 ? value * kPowersOfTen[exponent] : value / kPowersOfTen[-exponent];
  }
  char text[48];
  int length = std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(mantissa), exponent);
  double value = 0.0;
  std::from_chars_result result = std::from_chars(text, text + length, value);
  if (result.ec == std::errc::result_out_of_range) return exponent > 0 ? HUGE_VAL : 0.0;
  return value;
}

// A rounded value outside the range of the integer that receives it ends the
// run; NaN fails every comparison and ends it too.
void CheckRange(double rounded, double low, double high) {
  if (!(rounded >= low && rounded <= high)) FatalRunErrorAt(kOverflow, kSiteRound);
}

}  // namespace

namespace {

// The field of the mask filled with the sign and the decimal digits.
std::string FillField(bool negative, const std::string& digits, std::string_view mask) {
  size_t first = mask.find('#');
  if (first == std::string_view::npos) return std::string(mask);
  size_t end = first;
  bool grouping = false;
  while (end < mask.size() && (mask[end] == '#' || mask[end] == ',')) {
    grouping = grouping || mask[end] == ',';
    ++end;
  }
  size_t positions = end - first;

  std::string text = negative ? "-" : "";
  text += grouping ? GroupThousands(digits) : digits;

  std::string result(mask.substr(0, first));
  if (text.size() <= positions) {
    result.append(positions - text.size(), ' ');
    result += text;
  } else {
    // Too wide: the mark and the whole text, however far it overflows.
    result += '%';
    result += text;
  }
  result += mask.substr(end);
  return result;
}

}  // namespace

std::string FormatField(double value, std::string_view mask) {
  // Halves go away from zero; the program passes whole numbers anyway.
  double magnitude = std::round(std::fabs(value));
  return FillField(value < 0 && magnitude != 0, WholeDigits(magnitude), mask);
}

std::string FormatField(int64_t value, std::string_view mask) {
  // The magnitude as unsigned, so the most negative value has one too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return FillField(value < 0, std::to_string(magnitude), mask);
}

std::string DateText() {
  ClockReading now = ReadClock();
  std::string text;
  AppendTwoDigits(text, now.Month);
  text += '-';
  AppendTwoDigits(text, now.Day);
  text += '-';
  AppendTwoDigits(text, now.Year / 100);
  AppendTwoDigits(text, now.Year % 100);
  return text;
}

std::string TimeText() {
  ClockReading now = ReadClock();
  int hour = now.Hour, minute = now.Minute, second = now.Second;
  if (now.Hundredths >= 50) ++second;
  if (second >= 60) {
    second = 0;
    ++minute;
  }
  if (minute >= 60) {
    minute = 0;
    ++hour;  // not wrapped: 23:59:59.50 reads 24:00:00
  }
  std::string text;
  AppendTwoDigits(text, hour);
  text += ':';
  AppendTwoDigits(text, minute);
  text += ':';
  AppendTwoDigits(text, second);
  return text;
}

std::string HexText(uint16_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  char digits[4];
  int count = 0;
  do {
    digits[count++] = kDigits[value & 0xF];
    value = static_cast<uint16_t>(value >> 4);
  } while (value != 0);
  std::string text;
  while (count > 0) text += digits[--count];
  return text;
}

std::string NumberText(int32_t value) {
  int64_t wide = value;
  std::string text = wide < 0 ? "-" : " ";
  text += WholeDigits(static_cast<double>(wide < 0 ? -wide : wide));
  return text;
}

// True when `c` may continue a number after its leading digits: a digit, a
// blank inside the number, the decimal point or an exponent mark.
bool ContinuesNumber(char c) {
  return (c >= '0' && c <= '9') || IsBlankInNumber(c) || c == '.' || c == 'E' || c == 'e' || c == 'D' ||
         c == 'd';
}

double ParseNumber(std::string_view text) {
  const char* s = text.data();
  size_t size = text.size();
  size_t at = 0;
  while (at < size && s[at] == ' ') ++at;
  // The common case, a field of blanks and plain digits (a size, or the
  // month of a date): up to 15 digits are exact in a double.
  if (at < size && s[at] >= '0' && s[at] <= '9') {
    size_t first = at;
    uint64_t whole = 0;
    while (at < size && at - first < 15 && s[at] >= '0' && s[at] <= '9') {
      whole = whole * 10 + static_cast<uint64_t>(s[at] - '0');
      ++at;
    }
    if (at == size || !ContinuesNumber(s[at])) return static_cast<double>(whole);
    at = 0;
  }
  while (at < size && IsBlankInNumber(s[at])) ++at;
  if (at < size && s[at] == '&') {
    ++at;
    int base = 8;
    if (at < size && (s[at] == 'H' || s[at] == 'h')) {
      base = 16;
      ++at;
    } else if (at < size && (s[at] == 'O' || s[at] == 'o')) {
      ++at;
    }
    double value = 0.0;
    for (; at < size; ++at) {
      int digit = DigitValue(s[at]);
      if (digit >= base) break;
      value = value * base + digit;
    }
    return value;
  }

  bool negative = false;
  if (at < size && (s[at] == '+' || s[at] == '-')) {
    negative = s[at] == '-';
    ++at;
  }
  // Up to 19 significant digits are kept; later ones only scale the value.
  constexpr uint64_t kKeepLimit = 1000000000000000000ull;
  uint64_t mantissa = 0;
  int scale = 0;
  for (; at < size; ++at) {
    char c = s[at];
    if (c >= '0' && c <= '9') {
      if (mantissa < kKeepLimit) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      } else {
        ++scale;
      }
    } else if (!IsBlankInNumber(c)) {
      break;
    }
  }
  if (at < size && s[at] == '.') {
    for (++at; at < size; ++at) {
      char c = s[at];
      if (c >= '0' && c <= '9') {
        if (mantissa < kKeepLimit) {
          mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
          --scale;
        }
      } else if (!IsBlankInNumber(c)) {
        break;
      }
    }
  }
  if (at < size && (s[at] == 'E' || s[at] == 'e' || s[at] == 'D' || s[at] == 'd')) {
    ++at;
    while (at < size && IsBlankInNumber(s[at])) ++at;
    bool exponentNegative = false;
    if (at < size && (s[at] == '+' || s[at] == '-')) {
      exponentNegative = s[at] == '-';
      ++at;
    }
    int exponent = 0;
    for (; at < size; ++at) {
      char c = s[at];
      if (c >= '0' && c <= '9') {
        if (exponent < 100000) exponent = exponent * 10 + (c - '0');
      } else if (!IsBlankInNumber(c)) {
        break;
      }
    }
    scale += exponentNegative ? -exponent : exponent;
  }
  double value = ScaleByTen(mantissa, scale);
  return negative && value != 0.0 ? -value : value;
}

double RoundHalfEvenValue(double value) {
  if (!std::isfinite(value)) return value;
  double below = std::floor(value);
  double fraction = value - below;
  if (fraction > 0.5) return below + 1.0;
  if (fraction < 0.5) return below;
  return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

namespace {

// True when `value` is a whole number from `low` to `high` (both within 2^53
// of zero), the common case that needs no rounding; `whole` receives it.
bool IsWholeWithin(double value, double low, double high, int64_t& whole) {
  if (!(value >= low && value <= high)) return false;
  whole = static_cast<int64_t>(value);
  return static_cast<double>(whole) == value;
}

}  // namespace

int16_t RoundHalfEven16(double value) {
  int64_t whole;
  if (IsWholeWithin(value, -32768.0, 32767.0, whole)) return static_cast<int16_t>(whole);
  double rounded = RoundHalfEvenValue(value);
  CheckRange(rounded, -32768.0, 32767.0);
  return static_cast<int16_t>(rounded);
}

int32_t RoundHalfEven32(double value) {
  double rounded = RoundHalfEvenValue(value);
  CheckRange(rounded, -2147483648.0, 2147483647.0);
  return static_cast<int32_t>(rounded);
}

int64_t RoundHalfEven64(double value) {
  int64_t whole;
  if (IsWholeWithin(value, -9007199254740992.0, 9007199254740992.0, whole)) return whole;
  double rounded = RoundHalfEvenValue(value);
  // 2^63 itself is one beyond the largest 64-bit value.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) {
    FatalRunErrorAt(kOverflow, kSiteRound);
  }
  return static_cast<int64_t>(rounded);
}

double FloorWhole(double value) { return std::floor(value); }
