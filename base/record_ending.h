// The close of every record line: the time the run ended, in UTC, and its
// exit status. A record that a signal cuts short gets it from the signal
// handler, so everything here works on a caller's buffer, with no
// allocation, locale or lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr90 {

/// The longest ending FormatRecordEnding writes.
inline constexpr size_t kRecordEndingMax = 64;

/// "2026-03-02T10:00:05.250Z" into out (24 characters, no terminator).
inline constexpr size_t kUtcTextLength = 24;
constexpr void FormatUtc(int64_t utcMs, char* out) {
  if (utcMs < 0) utcMs = 0;
  const int64_t days = utcMs / 86'400'000;
  const int64_t msOfDay = utcMs % 86'400'000;
  // Days since 1970-01-01 to a date of the proleptic Gregorian calendar, in
  // 400-year eras that start on March 1st.
  const int64_t shifted = days + 719'468;
  const int64_t era = shifted / 146'097;
  const int64_t dayOfEra = shifted - era * 146'097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  const int64_t fields[] = {year, month, day, msOfDay / 3'600'000, msOfDay / 60'000 % 60, msOfDay / 1000 % 60,
                            msOfDay % 1000};
  const int widths[] = {4, 2, 2, 2, 2, 2, 3};
  const char after[] = {'-', '-', 'T', ':', ':', '.', 'Z'};
  size_t at = 0;
  for (size_t i = 0; i < 7; ++i) {
    int64_t value = fields[i] % 10'000;
    for (int digit = widths[i] - 1; digit >= 0; --digit) {
      out[at + static_cast<size_t>(digit)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    at += static_cast<size_t>(widths[i]);
    out[at++] = after[i];
  }
}

/// ,"ended_utc":"...","exit_status":N}\n into out; returns its length.
inline size_t FormatRecordEnding(int64_t endedUtcMs, int exitStatus, char (&out)[kRecordEndingMax]) {
  constexpr char kEnded[] = ",\"ended_utc\":\"";
  constexpr char kStatus[] = "\",\"exit_status\":";
  size_t at = 0;
  for (const char c : kEnded) {
    if (c != '\0') out[at++] = c;
  }
  FormatUtc(endedUtcMs, out + at);
  at += kUtcTextLength;
  for (const char c : kStatus) {
    if (c != '\0') out[at++] = c;
  }
  if (exitStatus < 0) exitStatus = 0;
  char digits[12] = {};
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + exitStatus % 10);
    exitStatus /= 10;
  } while (exitStatus != 0 && count < sizeof digits);
  while (count > 0) out[at++] = digits[--count];
  out[at++] = '}';
  out[at++] = '\n';
  return at;
}

}  // namespace zr90
