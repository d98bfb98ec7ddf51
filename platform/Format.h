// Conversions of numbers, dates and times to and from text.
#ifndef DORIK_PLATFORM_FORMAT_H
#define DORIK_PLATFORM_FORMAT_H

#include <cstdint>
#include <string>
#include <string_view>

// The four field masks the outputs use.
inline constexpr std::string_view kMaskListNumber = "####";
inline constexpr std::string_view kMaskCount = "#####";
inline constexpr std::string_view kMaskListBytes = "############, ";
inline constexpr std::string_view kMaskPanel = "############,        ";

// The text of `value` in the mask's field, followed by the mask's literal
// text. A value too wide for the field is written as "%" and its digits.
std::string FormatField(double value, std::string_view mask);
// The same for a 64-bit whole number, exact in every digit.
std::string FormatField(int64_t value, std::string_view mask);

// The current local date as MM-DD-YYYY and time as HH:MM:SS (hundredths
// rounded, up to 24:00:00). Each reads the clock itself.
std::string DateText();
std::string TimeText();

// Upper-case hexadecimal digits of an unsigned 16-bit value, no leading zeros.
std::string HexText(uint16_t value);

// A sign position (blank or "-") followed by the decimal digits.
std::string NumberText(int32_t value);

// The number at the start of `text` (0 when there is none): leading blanks,
// tabs, CR and LF skipped; &H hexadecimal, &O or & octal; sign, digits,
// fraction, E or D exponent, with blanks inside the number ignored.
double ParseNumber(std::string_view text);

// The nearest whole number, halves to the even neighbour.
double RoundHalfEvenValue(double value);
// As above, stored in a 16-bit or 32-bit integer; a value outside the range
// ends the run with "Overflow".
int16_t RoundHalfEven16(double value);
int32_t RoundHalfEven32(double value);
// As above for the 64-bit byte sums.
int64_t RoundHalfEven64(double value);

// The greatest whole number not above the value.
double FloorWhole(double value);

// `text` without its trailing blanks (only blanks: NUL bytes and tabs stay).
inline std::string_view TrimTrailingBlanks(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}

#endif
