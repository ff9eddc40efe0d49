/*
 * Implements date values: a packed word with year, month, day, a time flag and a quarter-hour
 * zone, beside a float of seconds. The calendar fields are local, but the seconds are the local
 * time of day minus the zone, so they may be negative or exceed 86400. Arithmetic and field
 * changes unpack a date to a day number, change that and repack it through store(), where
 * normalize_time() first carries whole days. Blocks, strings, Unix seconds, the clock and lexer
 * tokens end in the same cell form. init() hooks the actions, the lexer's loader and the instant
 * reader in.
 */
#include "runtime/datatypes/field_pick.h"
#include "runtime/datatypes/date.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/time.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/float_text.h"
#include "runtime/hashtable.h"
#include "runtime/host/random.h"
#include "runtime/language_error.h"
#include "runtime/lexer/lexer.h"
#include "runtime/ownership.h"
#include "runtime/platform.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/type_traits.h"
#include "runtime/words.h"

namespace kiv::date {

namespace {

// The integer day length serves the split of Unix seconds by floor_div and floor_mod, which take
// whole numbers; the floating-point sums use kSecondsPerDay.
constexpr int64_t kSecondsPerDayInt = 86400;
// The low two bits of a zone count quarter hours and the next four count hours; the sign is a flag
// of its own, kZoneWest. So +05:30 is 5 << 2 | 2, or 22.
constexpr int32_t kZoneHoursShift = 2;
constexpr uint32_t kZoneQuarterMask = 3;
constexpr uint32_t kZoneHoursMask = 15;
constexpr int32_t kSecondsPerQuarter = 900;
// Sixteen hours: a zone given as a time! is taken modulo this.
constexpr double kZoneSpan = 57600.0;
// The field words in field order (yearday and julian both name 11).
constexpr words::Id kFieldWords[] = {words::SYM_DATE,   words::SYM_YEAR,    words::SYM_MONTH,
                                     words::SYM_DAY,    words::SYM_ZONE,    words::SYM_TIME,
                                     words::SYM_HOUR,   words::SYM_MINUTE,  words::SYM_SECOND,
                                     words::SYM_WEEKDAY, words::SYM_YEARDAY, words::SYM_TIMEZONE,
                                     words::SYM_WEEK,   words::SYM_ISOWEEK};

// Rounds the quotient down where C++ division rounds toward zero: -1 / 7 is 0 there and -1 here.
// Without this, instants before 1970 and years before 0 would land a day or a year too late.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
// For a positive b the result lies in 0 to b - 1 even when a is negative: floor_mod(-1, 7) is 6.
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Days before 1 March of the March-based year y.
int64_t year_base(int64_t y) { return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400); }

[[noreturn]] void fire_limit() { fire(ErrorCategory::kScript, "type-limit", datatype_cell(TYPE_DATE)); }
[[noreturn]] void fire_bad_to_arg(const Cell* spec) {
  fire(ErrorCategory::kScript, "bad-to-arg", datatype_cell(TYPE_DATE), *spec);
}

// The local time of day of a date (stored time plus zone; 0 without a time).
double local_time(const Cell* c) {
  uint32_t p = packed_of(c);
  return has_time_q(p) ? cell_float(c) + zone_seconds(p) : 0.0;
}

// Moves whole days between the time and the day number so that the local
// time of day (time + zone) lies in 0 to 86400.
void normalize_time(int64_t* days, double* time, int32_t zone) {
  // With a stored time of 3600 and a zone of -7200 the local time is -3600, so k is -1: the day
  // number drops by one and the stored time becomes 90000, which is 23:00 local on the day before.
  double local = *time + zone;
  // An infinite or NaN time has to stop here, since the conversion of k to an integer below would
  // be undefined for it.
  if (!std::isfinite(local)) fire_limit();
  double k = std::floor(local / kSecondsPerDay);
  // Keeps k well inside the range of int64_t before the cast. Years out of range are caught later,
  // in days_to_date().
  if (std::fabs(k) > 1e10) fire_limit();
  *days += static_cast<int64_t>(k);
  *time -= k * kSecondsPerDay;
  // Rounding may leave the local time a hair outside the day.
  if (*time + zone < 0) {
    *time += kSecondsPerDay;
    *days -= 1;
  } else if (*time + zone >= kSecondsPerDay) {
    *time -= kSecondsPerDay;
    *days += 1;
  }
}

// Repacks a date from a day number and a stored time, normalised against
// its zone; the result replaces the cell.
void store(Cell* c, int64_t days, double time, uint32_t zone, bool has_time) {
  // The time is normalised before packing because it may change the day number that the calendar
  // fields are made from.
  if (has_time) {
    normalize_time(&days, &time, zone_seconds(zone));
  } else {
    // A date without a time holds zero seconds, so code that reads the float without testing the
    // flag, such as instant(), sees a fixed value.
    time = 0.0;
  }
  uint32_t packed = days_to_date(days, zone, has_time);
  init_cell(c, packed, time);
}

// A date's stored time taken as a local time: the zone is subtracted and
// whole days carry into the date.
void store_local(Cell* c, int64_t days, double local, uint32_t zone) {
  // For 12:00 in zone +02:00 the stored time is 43200 - 7200 = 36000. The has-time flag is set
  // whether or not the date had a time before.
  store(c, days, local - zone_seconds(zone), zone, true);
}

// Weekday 0 (Monday) to 6 of a day number.
int32_t weekday0(int64_t days) { return static_cast<int32_t>(floor_mod(days + 2, 7)); }

// The day number of 1 January, from which yearday and both week numberings count.
int64_t days_to_year_start(int64_t year) { return days_from_civil(year, 1, 1); }

// The day number of Monday of ISO week 1 of a year, and 1 January's ISO
// weekday (1 Monday .. 7 Sunday).
int64_t iso_week_start(int64_t year, int32_t* jan1_weekday) {
  // ISO week 1 is the week that holds the year's first Thursday. If 1 January is Friday, Saturday
  // or Sunday (b is 4 to 6), its week still belongs to the old year and week 1 starts on the next
  // Monday. 1 January 2021 was a Friday, b = 4, so week 1 starts at j + 3, on 4 January.
  int64_t j = days_to_year_start(year);
  int32_t b = weekday0(j);
  if (jan1_weekday) *jan1_weekday = b + 1;
  return b >= 4 ? j - b + 7 : j - b;
}

// The ISO week may belong to the year before or after the calendar year, so the day is tested
// against the start of week 1 in both this year and the next.
int32_t iso_week(int64_t days, int64_t year) {
  int32_t b1;
  int64_t s = iso_week_start(year, &b1);
  if (days < s) {
    // These days close the previous year, which has 53 weeks if it ended on a Thursday, or on a
    // Friday after a leap year. So 1 January 2021, a Friday, is in week 53, while 1 January 2022,
    // a Saturday after a common year, is in week 52.
    if (b1 == 5) return 53;
    if (b1 == 6 && leap_year_q(year - 1)) return 53;
    return 52;
  }
  int64_t s2 = iso_week_start(year + 1, nullptr);
  // The last days of December can already lie in week 1 of the next year.
  if (days >= s2) return 1;
  return static_cast<int32_t>((days - s) / 7 + 1);
}

// Weeks run from Sunday, and week 1 is the possibly short one that holds 1 January. In 2021 that
// day is a Friday, so e is 5: 2 January gives (2 + 5 - 1) / 7 + 1 = 1, and Sunday 3 January gives
// 7 / 7 + 1 = 2.
int32_t sunday_week(int64_t days, int64_t year) {
  int64_t start = days_to_year_start(year);
  int64_t e = floor_mod(start + 3, 7);  // 1 January's weekday from Sunday = 0
  int64_t d = days - start + 1;
  return static_cast<int32_t>((d + e - 1) / 7 + 1);
}

}  // namespace

// Takes a full packed date or bare zone bits alike, because it reads just the zone's own bits. The
// result is signed seconds, negative for west: bits 22 give 5 * 3600 + 2 * 900 = 19800.
int32_t zone_seconds(uint32_t packed) {
  int32_t hours = static_cast<int32_t>((packed >> kZoneHoursShift) & kZoneHoursMask);
  int32_t quarters = static_cast<int32_t>(packed & kZoneQuarterMask);
  int32_t s = hours * 3600 + quarters * kSecondsPerQuarter;
  return (packed & kZoneWest) ? -s : s;
}

// The reverse of zone_seconds(), cutting toward zero to a quarter hour: 4800 seconds (1:20)
// becomes 1:15. Code that needs the zone's exact effect must therefore convert the bits back
// rather than use the seconds it passed in.
uint32_t zone_bits(int32_t seconds) {
  uint32_t sign = seconds < 0 ? kZoneWest : 0;
  int32_t m = seconds < 0 ? -seconds : seconds;
  uint32_t hours = static_cast<uint32_t>(m / 3600);
  uint32_t quarters = static_cast<uint32_t>(m % 3600 / kSecondsPerQuarter);
  // The hours have four bits, so a larger count would spill into the neighbouring bits of the
  // packed date.
  if (hours > kZoneHoursMask) hours = kZoneHoursMask;
  // A zone that comes out as zero drops its sign, so that there is one pattern for UTC. For
  // instance, -300 seconds yields plain 0.
  if (hours == 0 && quarters == 0) sign = 0;
  return sign | hours << kZoneHoursShift | quarters;
}

bool leap_year_q(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Counts days from 1 March of year 0, which is day 0. A year that starts in March has its leap day
// at the end, so month offsets don't depend on leap years. The day is not limited to the month and
// simply adds on: 29 February 2023 gives the number of 1 March 2023.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  // Months outside 1-12 carry into the year first.
  year += floor_div(month - 1, 12);
  // Month 14 of 2023 becomes February 2024, and month 0 becomes December of the year before.
  // set_field() relies on this for month values outside 1 to 12.
  month = floor_mod(month - 1, 12) + 1;
  // January and February become months 10 and 11 of the March-based year before, which is why m /
  // 10 is taken off the year. 1 January 1970 has m = 10 and y = 1969, giving 719162 + 306 + 0 =
  // 719468.
  int64_t m = (month + 9) % 12;  // March 0 .. February 11
  int64_t y = year - m / 10;
  return year_base(y) + (m * 306 + 5) / 10 + (day - 1);
}

void civil_from_days(int64_t days, int64_t* year, int32_t* month, int32_t* day) {
  int64_t y = static_cast<int64_t>(std::floor((10000.0 * static_cast<double>(days) + 14780.0) / 3652425.0));
  int64_t ddd = days - year_base(y);
  // The guess can miss near 1 March. A negative offset means the year before; an offset of 365 is
  // valid just in a March-based year of 366 days, otherwise it is the next year's first day.
  if (ddd < 0) {
    --y;
    ddd = days - year_base(y);
  } else if (ddd >= 366 || (ddd == 365 && year_base(y + 1) - year_base(y) == 365)) {
    ++y;
    ddd = days - year_base(y);
  }
  // mi counts months from March = 0, so adding 2 turns it into a January-based month, and values
  // 10 and 11 pass 12 and move the year on by one.
  int64_t mi = (100 * ddd + 52) / 3060;
  *month = static_cast<int32_t>((mi + 2) % 12 + 1);
  *year = y + (mi + 2) / 12;
  *day = static_cast<int32_t>(ddd - (mi * 306 + 5) / 10 + 1);
}

int64_t date_to_days(uint32_t packed) { return days_from_civil(year_of(packed), month_of(packed), day_of(packed)); }

// The calendar fields come from the day number, so month and day are valid whatever was added to
// it. A year outside the literal range raises an error instead of being cut to the bits available.
uint32_t days_to_date(int64_t days, uint32_t zone, bool has_time) {
  int64_t year;
  int32_t month, day;
  civil_from_days(days, &year, &month, &day);
  if (year < kMinLiteralYear || year > kMaxLiteralYear) fire_limit();
  // The year is shifted as a signed number and then taken as unsigned, so a negative year keeps
  // its sign in the upper bits. The mask on zone stops other bits passed with it from reaching the
  // date.
  return static_cast<uint32_t>(static_cast<int32_t>(year) << kYearShift) | static_cast<uint32_t>(month) << 12 |
         static_cast<uint32_t>(day) << 7 | (has_time ? kHasTime : 0) | (zone & kZoneMask);
}

// Writes the parts as given, with no normalising. The caller makes sure that the time is already
// zone-adjusted and agrees with the flag in packed.
Cell* init_cell(Cell* c, uint32_t packed, double time) {
  *c = Cell{TYPE_DATE, packed, 0, 0};
  set_cell_float(c, time);
  return c;
}
Cell* push(uint32_t packed, double time) { return init_cell(stack::push_new_cell(), packed, time); }
Cell* at_tail(const Cell* block, uint32_t packed, double time) {
  return init_cell(alloc_tail(block), packed, time);
}

// Builds a cell straight from calendar fields. Month and day are masked to their bit widths but
// not checked, so they must already form a real date, and local must lie within the day because
// nothing is carried.
Cell* make_in(Cell* c, int32_t year, int32_t month, int32_t day, double local, int32_t zone, bool has_time) {
  uint32_t zbits = zone_bits(zone);
  uint32_t packed = static_cast<uint32_t>(year << kYearShift) | static_cast<uint32_t>(month & 15) << 12 |
                    static_cast<uint32_t>(day & 31) << 7 | zbits;
  if (!has_time) return init_cell(c, packed, 0.0);
  // Subtracts the zone as it was packed, not as it was passed. At 12:00 with 4800 seconds of zone,
  // the bits hold 1:15, so 43200 - 4500 = 38700 is stored and local_time() gives 12:00 back.
  return init_cell(c, packed | kHasTime, local - zone_seconds(zbits));
}

// The fields are taken as a clock reading in zone 0; no offset is applied.
Cell* make_in_from_system_time(Cell* c, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                               int32_t second, int32_t nanoseconds) {
  double time = hour * 3600.0 + minute * 60.0 + second + nanoseconds * 1e-9;
  return make_in(c, year, month, day, time, 0, true);
}

// Second -1 splits into day -1 and 86399 seconds by the floor functions, which is 31 December 1969
// at 23:59:59. The result is in zone 0.
Cell* from_unix_time(Cell* c, int64_t seconds, double fraction) {
  int64_t days = days_from_civil(1970, 1, 1) + floor_div(seconds, kSecondsPerDayInt);
  double time = static_cast<double>(floor_mod(seconds, kSecondsPerDayInt)) + fraction;
  store(c, days, time, 0, true);
  return c;
}

// Gives a zone-free day number and seconds within that day, the form in which dates in different
// zones can be compared. 01:00 in zone +02:00 is stored as -3600, so k is -1 and the instant is
// 82800 seconds into the previous day.
void instant(const Cell* c, int64_t* days, double* seconds) {
  int64_t d = date_to_days(packed_of(c));
  double t = cell_float(c);
  double k = std::floor(t / kSecondsPerDay);
  *days = d + static_cast<int64_t>(k);
  *seconds = t - k * kSecondsPerDay;
}

// The zone needs no handling, since the stored seconds are already relative to UTC. The sum is 64
// bits wide, so it does not wrap where a 32-bit count of seconds would.
int64_t to_unix_time(const Cell* c) {
  int64_t days = date_to_days(packed_of(c)) - days_from_civil(1970, 1, 1);
  // Rounded to the nearest second; the stored time may be negative.
  return days * kSecondsPerDayInt + static_cast<int64_t>(std::floor(cell_float(c) + 0.5));
}

// Gives a minus b in seconds, with a date without a time counted as zero seconds into its day.
// Days and seconds are subtracted apart, so that the small time difference keeps its precision.
double difference(const Cell* a, const Cell* b) {
  int64_t d = date_to_days(packed_of(a)) - date_to_days(packed_of(b));
  return static_cast<double>(d) * kSecondsPerDay + (cell_float(a) - cell_float(b));
}

// ---------------------------------------------------------------------------
// Fields.

int32_t field_index(const Cell* word) {
  // The position in kFieldWords plus one is the field number, so the table's order and the count
  // of 14 here must stay in step with the kField constants.
  for (int32_t i = 0; i < 14; ++i)
    if (word::spells_q(word, kFieldWords[i])) return i + 1;
  // julian is a second word for yearday and so has no place of its own in the table.
  if (word::spells_q(word, words::SYM_JULIAN)) return kFieldYearday;
  return -1;
}

// Time fields are read from the local clock, as the date fields are. Without a time, zone and time
// answer none, while hour, minute and second answer 0.
void get_field(const Cell* c, int32_t field, Cell* out) {
  uint32_t p = packed_of(c);
  int64_t days = date_to_days(p);
  double local = local_time(c);
  switch (field) {
    case kFieldDate:
      // Drops both the time and the zone, leaving the plain calendar day.
      init_cell(out, p & ~(kHasTime | kZoneMask), 0.0);
      return;
    case kFieldYear:
      integer::init_cell(out, year_of(p));
      return;
    case kFieldMonth:
      integer::init_cell(out, month_of(p));
      return;
    case kFieldDay:
      integer::init_cell(out, day_of(p));
      return;
    case kFieldZone:
    case kFieldTimezone:
      if (!has_time_q(p)) *out = none_value;
      else time::init_cell(zone_seconds(p), out);
      return;
    case kFieldTime:
      if (!has_time_q(p)) *out = none_value;
      else time::init_cell(local, out);
      return;
    case kFieldHour:
      integer::init_cell(out, static_cast<int32_t>(std::floor(local / 3600.0)));
      return;
    case kFieldMinute:
      integer::init_cell(out, static_cast<int32_t>(std::floor(std::fmod(local, 3600.0) / 60.0)));
      return;
    case kFieldSecond:
      float_::init_cell(out, std::fmod(local, 60.0));
      return;
    case kFieldWeekday:
      // weekday0() starts at 0 for Monday; the visible field runs from 1 for Monday to 7 for
      // Sunday.
      integer::init_cell(out, weekday0(days) + 1);
      return;
    case kFieldYearday:
      integer::init_cell(out, static_cast<int32_t>(days - days_to_year_start(year_of(p)) + 1));
      return;
    case kFieldWeek:
      integer::init_cell(out, sunday_week(days, year_of(p)));
      return;
    case kFieldIsoweek:
      integer::init_cell(out, iso_week(days, year_of(p)));
      return;
    default:
      {
      Cell n;
      integer::init_cell(&n, field);
      fire(ErrorCategory::kScript, "out-of-range", n);
    }
  }
}

namespace {

// Sets the zone from an integer (hours) or a time!. keep_instant: the same
// instant shown in the new zone; else the local clock is kept.
void set_zone(Cell* c, const Cell* value, bool keep_instant) {
  // Both branches bring the zone to signed seconds below 16 hours, so zone_bits() has no need to
  // clamp the hours. An integer wraps with its sign kept: 17 becomes 1 and -17 becomes -1.
  int32_t seconds;
  if (TYPE_OF(value) == TYPE_INTEGER) {
    seconds = (integer::get(value) % 16) * 3600;
  } else if (TYPE_OF(value) == TYPE_TIME) {
    double t = std::fmod(time::get(value), kZoneSpan);
    // The remainder of an infinite time is NaN, so this rejects infinities as well as NaN.
    if (std::isnan(t)) fire(ErrorCategory::kScript, "invalid-arg", *value);
    double m = std::fabs(t);
    int32_t hours = static_cast<int32_t>(m / 3600.0);
    // Whole minutes are cut to quarters: 5:40 has 40 / 15 = 2 quarters and so becomes 5:30.
    int32_t quarters = static_cast<int32_t>(std::fmod(m, 3600.0) / 60.0) / 15 % 4;
    seconds = hours * 3600 + quarters * kSecondsPerQuarter;
    if (t < 0) seconds = -seconds;
  } else {
    fire(ErrorCategory::kScript, "invalid-arg", *value);
  }
  uint32_t p = packed_of(c);
  uint32_t zone = zone_bits(seconds);
  int64_t days = date_to_days(p);
  if (keep_instant) {
    // For 12:00 in zone 0, a new zone of +02:00 keeps the stored 43200 and shows 14:00; store()
    // moves the calendar day if the new zone crosses midnight. A date without a time counts as
    // local midnight in its old zone.
    double time = has_time_q(p) ? cell_float(c) : -static_cast<double>(zone_seconds(p));
    store(c, days, time, zone, true);
  } else {
    // Here 12:00 in zone 0 stays 12:00 on the clock when the zone becomes +02:00, and the stored
    // time changes to 36000, so the instant moves.
    store_local(c, days, local_time(c), zone);
  }
}

// Replaces the local time of day, keeping the date and zone.
void set_local(Cell* c, double local) {
  uint32_t p = packed_of(c);
  store_local(c, date_to_days(p), local, p & kZoneMask);
}

// A date moved to another day number, keeping its local time and zone.
void set_days(Cell* c, int64_t days) {
  uint32_t p = packed_of(c);
  // Without this branch, changing the day of a plain date would give it a time.
  if (!has_time_q(p)) {
    store(c, days, 0.0, p & kZoneMask, false);
    return;
  }
  store(c, days, cell_float(c), p & kZoneMask, true);
}

int32_t integer_value(const Cell* v) {
  if (TYPE_OF(v) != TYPE_INTEGER) fire(ErrorCategory::kScript, "invalid-arg", *v);
  return integer::get(v);
}

// Values beyond a field's usual range carry over instead of failing, through day-number arithmetic
// or normalize_time(). Values of an unsuitable type raise invalid-arg.
void set_field(Cell* c, int32_t field, const Cell* v) {
  uint32_t p = packed_of(c);
  int64_t days = date_to_days(p);
  int64_t year = year_of(p);
  switch (field) {
    case kFieldDate: {
      if (TYPE_OF(v) != TYPE_DATE) fire(ErrorCategory::kScript, "invalid-arg", *v);
      uint32_t q = packed_of(v);
      bool has_time = has_time_q(q);
      // The given date supplies the day and decides whether there is a time at all; the zone and
      // the clock stay those of the cell. If the cell had no time but the given date has one, the
      // clock is set to local midnight.
      uint32_t packed = (q & ~(kZoneMask | kHasTime)) | (p & kZoneMask) | (has_time ? kHasTime : 0);
      double time = has_time ? (has_time_q(p) ? cell_float(c) : -zone_seconds(p)) : 0.0;
      init_cell(c, packed, time);
      return;
    }
    case kFieldYear:
      // Setting 2023 on 29 February 2024 gives 1 March 2023, because the day runs on past the end
      // of the month.
      set_days(c, days_from_civil(integer_value(v), month_of(p), day_of(p)));
      return;
    case kFieldMonth:
      set_days(c, days_from_civil(year, integer_value(v), day_of(p)));
      return;
    case kFieldDay:
      // Counts from the first of the month, so day 0 is the last day of the month before.
      set_days(c, days_from_civil(year, month_of(p), 1) + integer_value(v) - 1);
      return;
    case kFieldZone:
      set_zone(c, v, false);
      return;
    case kFieldTimezone:
      set_zone(c, v, true);
      return;
    case kFieldTime:
      if (TYPE_OF(v) == TYPE_NONE) {
        // Clears the flag and the seconds but leaves the zone bits, so a later time is set in the
        // same zone.
        init_cell(c, p & ~kHasTime, 0.0);
        return;
      }
      if (TYPE_OF(v) != TYPE_TIME) fire(ErrorCategory::kScript, "invalid-arg", *v);
      set_local(c, time::get(v));
      return;
    case kFieldHour: {
      double local = local_time(c);
      // Replaces the whole hours and keeps minutes and seconds. At 10:30, hour 25 gives 37800 + 15
      // * 3600 = 91800, which becomes 01:30 on the next day.
      set_local(c, local - (std::floor(local / 3600.0) - integer_value(v)) * 3600.0);
      return;
    }
    case kFieldMinute: {
      double local = local_time(c);
      // Works as for the hour: at 10:30, minute 90 gives 37800 + 60 * 60 = 41400, which is 11:30.
      set_local(c, local - (std::floor(std::fmod(local, 3600.0) / 60.0) - integer_value(v)) * 60.0);
      return;
    }
    case kFieldSecond: {
      double s;
      if (TYPE_OF(v) == TYPE_INTEGER) s = integer::get(v);
      else if (TYPE_OF(v) == TYPE_FLOAT) s = cell_float(v);
      else fire(ErrorCategory::kScript, "invalid-arg", *v);
      double local = local_time(c);
      set_local(c, local - std::fmod(local, 60.0) + s);
      return;
    }
    case kFieldWeekday:
      // Goes back to the Monday of the date's week and counts on from there, so 7 is that week's
      // Sunday and 8 the Monday after.
      set_days(c, days - weekday0(days) + integer_value(v) - 1);
      return;
    case kFieldYearday:
      set_days(c, days_to_year_start(year) + integer_value(v) - 1);
      return;
    case kFieldWeek: {
      int32_t n = integer_value(v);
      int64_t start = days_to_year_start(year);
      // Week 1 starts at 1 January itself, not at the Sunday before it, which may lie in the old
      // year.
      if (n <= 1) {
        set_days(c, start);
      } else {
        // The Sunday on or before 1 January. For 2021 it is 27 December 2020, so week 2 starts on
        // 3 January, in agreement with sunday_week().
        int64_t sunday = start - floor_mod(start + 3, 7);
        set_days(c, sunday + static_cast<int64_t>(n - 1) * 7);
      }
      return;
    }
    case kFieldIsoweek:
      // Moves to the Monday of the week; the weekday the date had is not kept.
      set_days(c, iso_week_start(year, nullptr) + (static_cast<int64_t>(integer_value(v)) - 1) * 7);
      return;
    default:
      fire(ErrorCategory::kScript, "invalid-arg", *v);
  }
}

// The field an index value names (integer 1-14 or a field word), -1 if none.
int32_t field_of(const Cell* index) {
  if (TYPE_OF(index) == TYPE_INTEGER) {
    int32_t i = integer::get(index);
    return i >= kFieldDate && i <= kFieldIsoweek ? i : -1;
  }
  if (TYPE_OF(index) == TYPE_WORD) return field_index(index);
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Arithmetic.

void do_math(int32_t op) {
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  uint32_t p = packed_of(left);
  int64_t days = date_to_days(p);
  double time = cell_float(left);
  bool has_time = has_time_q(p);
  double sign = op == OP_SUBTRACT ? -1.0 : 1.0;
  switch (TYPE_OF(right)) {
    case TYPE_INTEGER:
      // The integer is widened before the sign is applied, because negating the smallest 32-bit
      // integer would overflow.
      days += (op == OP_SUBTRACT ? -1 : 1) * static_cast<int64_t>(integer::get(right));
      break;
    case TYPE_TIME: {
      double t = time::get(right);
      if (!std::isfinite(t)) fire_limit();
      if (!has_time) time = 0.0;
      time += sign * t;
      has_time = true;
      break;
    }
    case TYPE_DATE: {
      if (op != OP_SUBTRACT)
        fire(ErrorCategory::kScript, "not-related", *words::cell_of(words::WORD_ADD), datatype_cell(TYPE_DATE));
      days -= date_to_days(packed_of(right));
      time -= cell_float(right);
      // Turns the difference into a whole number of days by carrying the leftover seconds. In zone
      // 0, 3 January 06:00 minus 1 January 12:00 has 2 days and -21600 seconds, which becomes 1
      // day; difference() is the one that gives seconds.
      normalize_time(&days, &time, zone_seconds(p));
      if (days < INT32_MIN || days > INT32_MAX) fire_limit();
      integer::init_cell(left, static_cast<int32_t>(days));
      return;
    }
    default:
      fire(ErrorCategory::kScript, "invalid-type", datatype_cell(TYPE_OF(right)));
  }
  // store() carries a time past midnight into the day and raises type-limit if the year leaves its
  // range.
  store(left, days, time, p & kZoneMask, has_time);
}


// ---------------------------------------------------------------------------
// Make and to.

namespace {

// Names the variable in from_block() that a block item fills. The first and third items keep
// double names, because which of them is the year is known after both have been read.
enum Slot : uint8_t {
  kNoSlot,
  kDayOrYear,
  kMonth,
  kYearOrDay,
  kHour,
  kTimeSlot,
  kZoneHours,
  kZoneTime,
  kZoneMinutes,
  kMinute,
  kSecond,
  kSecondFloat,
};
// Marks an item that may not follow in the current state; it is no state number, so it cannot be
// mistaken for a row.
constexpr uint8_t kEnd = 0xFF;
// One transition of the block grammar. States 0 to 2 read the three date numbers; from state 3 a
// time! leads to 4 and an integer hour to 8, then minute and second. A zone may follow from 4 or
// 10, as a time! or as hours with optional minutes. So [29 2 2024 10 30] ends in state 9 with the
// seconds left at 0.
struct Step {
  uint8_t next;
  Slot slot;
};
// By state and class (integer!, time!, float!).
constexpr Step kBlockSteps[14][3] = {
    {{1, kDayOrYear}, {kEnd, kNoSlot}, {kEnd, kNoSlot}},
    {{2, kMonth}, {kEnd, kNoSlot}, {kEnd, kNoSlot}},
    {{3, kYearOrDay}, {kEnd, kNoSlot}, {kEnd, kNoSlot}},
    {{8, kHour}, {4, kTimeSlot}, {kEnd, kNoSlot}},
    {{6, kZoneHours}, {5, kZoneTime}, {kEnd, kNoSlot}},
    {{kEnd, kNoSlot}, {kEnd, kNoSlot}, {kEnd, kNoSlot}},
    {{7, kZoneMinutes}, {kEnd, kNoSlot}, {kEnd, kNoSlot}},
    {{kEnd, kNoSlot}, {kEnd, kNoSlot}, {kEnd, kNoSlot}},
    {{9, kMinute}, {kEnd, kNoSlot}, {kEnd, kNoSlot}},
    {{10, kSecond}, {kEnd, kNoSlot}, {10, kSecondFloat}},
    {{12, kZoneHours}, {11, kZoneTime}, {kEnd, kNoSlot}},
    {{kEnd, kNoSlot}, {kEnd, kNoSlot}, {kEnd, kNoSlot}},
    {{13, kZoneMinutes}, {kEnd, kNoSlot}, {kEnd, kNoSlot}},
    {{kEnd, kNoSlot}, {kEnd, kNoSlot}, {kEnd, kNoSlot}},
};

// Reads the block through kBlockSteps, sorts out year and day, then builds the date. strict, used
// by make, rejects values out of range; without it, as used by to, they carry over.
Cell* from_block(Cell* out, Cell* spec, bool strict) {
  int32_t count = static_cast<int32_t>(series_length(spec->data2)) - static_cast<int32_t>(spec->data1);
  // With at least three items accepted, the loop ends in state 3 or later, so day, month and year
  // have been filled. The count starts at the block's current index, not at its head.
  if (count < 3) fire_bad_to_arg(spec);
  HeldPtr<const Cell> head = series_head_cell(spec->data2) + spec->data1;
  int64_t first = 0, month = 0, third = 0, hour = 0, minute = 0, isec = 0, zh = 0, zm = 0;
  double fsec = 0, time_value = 0, zone_time = 0;
  bool has_time = false, separate = false, zone_is_time = false, zone_given = false;
  uint8_t state = 0;
  for (int32_t i = 0; i < count; ++i) {
    const Cell* v = head + i;
    int cls;
    switch (TYPE_OF(v)) {
      case TYPE_INTEGER: cls = 0; break;
      case TYPE_TIME: cls = 1; break;
      case TYPE_FLOAT: cls = 2; break;
      default: fire_bad_to_arg(spec);
    }
    Step s = kBlockSteps[state][cls];
    if (s.next == kEnd) fire_bad_to_arg(spec);
    state = s.next;
    switch (s.slot) {
      case kDayOrYear: first = integer::get(v); break;
      case kMonth: month = integer::get(v); break;
      case kYearOrDay: third = integer::get(v); break;
      case kHour: hour = integer::get(v); has_time = separate = true; break;
      case kTimeSlot: time_value = time::get(v); has_time = true; break;
      case kZoneHours: zh = integer::get(v); zone_given = true; break;
      case kZoneTime: zone_time = time::get(v); zone_is_time = zone_given = true; break;
      case kZoneMinutes: zm = integer::get(v); break;
      case kMinute: minute = integer::get(v); break;
      case kSecond: isec = integer::get(v); break;
      case kSecondFloat: fsec = cell_float(v); break;
      default: break;
    }
  }
  int64_t year, day;
  // The first number is the year if it exceeds 99 and the third is smaller: [2024 2 29] starts
  // with the year, [29 2 2024] with the day.
  if (first > 99 && third < first) {
    year = first;
    day = third;
  } else {
    day = first;
    year = third;
  }
  int32_t zone = 0;
  if (zone_given) {
    bool west;
    int64_t hours, minutes;
    if (zone_is_time) {
      if (!std::isfinite(zone_time)) fire_bad_to_arg(spec);
      west = zone_time < 0;
      double m = std::fabs(zone_time);
      hours = static_cast<int64_t>(m / 3600.0);
      minutes = static_cast<int64_t>(std::fmod(m, 3600.0) / 60.0);
    } else {
      // The sign of the hours holds for the whole zone; a sign on the minutes is dropped.
      west = zh < 0;
      hours = zh < 0 ? -zh : zh;
      minutes = zm < 0 ? -zm : zm;
    }
    // A zone beyond the zone bits would be stored as another zone.
    if (hours > 15 || minutes > 59) fire_bad_to_arg(spec);
    zone = static_cast<int32_t>(hours * 3600 + minutes / 15 * kSecondsPerQuarter);
    if (west) zone = -zone;
  }
  if (separate) {
    double seconds = fsec != 0.0 ? fsec : static_cast<double>(isec);
    time_value = static_cast<double>(hour) * 3600.0 + static_cast<double>(minute) * 60.0 + seconds;
    // Each part needs its own test, since the sum can hide a bad one: minute 90 at hour 1 still
    // totals less than a day.
    if (strict && (hour < 0 || hour > 23 || minute < 0 || minute > 59 || seconds < 0 || seconds >= 60))
      fire_bad_to_arg(spec);
  }
  if (!std::isfinite(time_value)) fire_bad_to_arg(spec);
  if (strict && has_time && (time_value < 0 || time_value >= kSecondsPerDay)) fire_bad_to_arg(spec);
  if (year < kMinLiteralYear || year > kMaxLiteralYear) fire_bad_to_arg(spec);
  int64_t days = days_from_civil(year, month, 1) + day - 1;
  uint32_t zbits = zone_bits(zone);
  if (has_time) store_local(out, days, time_value, zbits);
  else store(out, days, 0.0, zbits, false);
  // Compares the finished date with the input to find days or months that rolled over. [31 2 2023]
  // is stored as 3 March, so make raises an error and to returns 3 March.
  if (strict) {
    uint32_t p = packed_of(out);
    if (year_of(p) != year || month_of(p) != month || day_of(p) != day) fire_bad_to_arg(spec);
  }
  return out;
}

// The type cell doubles as the destination. Block and string input is built in a local cell first
// and copied after it has succeeded.
Cell* convert(Cell* type, Cell* spec, bool strict) {
  switch (string_group_type(TYPE_OF(spec))) {
    case TYPE_DATE:
      return copy_cell(spec, type);
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_HASH: {
      Cell out;
      from_block(&out, spec, strict);
      return copy_cell(&out, type);
    }
    case TYPE_INTEGER:
      return from_unix_time(type, integer::get(spec), 0.0);
    case TYPE_STRING: {  // every any-string! kind
      Cell loaded;
      // The mask has just the date bit set, so text that loads as another type is refused.
      if (!float_::load_text_value(spec, uint64_t{1} << TYPE_DATE, &loaded)) fire_bad_to_arg(spec);
      return copy_cell(&loaded, type);
    }
    default:
      fire_bad_to_arg(spec);
  }
}

}  // namespace

Cell* make(Cell* type, Cell* spec) { return convert(type, spec, true); }
Cell* to(Cell* type, Cell* spec) { return convert(type, spec, false); }

// ---------------------------------------------------------------------------
// Form and mold.

namespace {

// Counts what it appends so that form() can report how much of the limit is left; the limit does
// not cut the text.
void put(Cell* buffer, const char* text, int32_t* written) {
  string::append_text(buffer, text);
  *written += static_cast<int32_t>(std::strlen(text));
}

}  // namespace

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  uint32_t p = packed_of(value);
  int32_t year = year_of(p);
  int32_t month = month_of(p);
  // The month's name from the locale: the first three characters.
  uint32_t name[3];
  int32_t name_length = 0;
  {
    Cell* months = error::system_member({"locale", "months"});
    // The block must still hold enough entries after its current index; a months block that was
    // replaced or shortened raises invalid-months instead of being read past its end.
    bool ok = months && (TYPE_OF(months) == TYPE_BLOCK || TYPE_OF(months) == TYPE_HASH) && month >= 1 &&
              static_cast<int64_t>(series_length(months->data2)) - months->data1 >= month;
    Cell entry{};
    if (ok) {
      entry = series_head_cell(months->data2)[months->data1 + month - 1];
      ok = TYPE_OF(&entry) == TYPE_STRING;
    }
    if (!ok) fire(ErrorCategory::kScript, "invalid-months");
    int32_t n = string::length(&entry);
    name_length = n < 3 ? n : 3;
    for (int32_t i = 0; i < name_length; ++i)
      name[i] = string::char_at_index(&entry, string::index_of(&entry) + i);
  }
  // A negative year brings its own "-", so the separator changes to "/", as in 5/Mar/-0044.
  const char* sep = year < 0 ? "/" : "-";
  int32_t written = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%d%s", day_of(p), sep);
  put(buffer, text, &written);
  for (int32_t i = 0; i < name_length; ++i) string::append_char(buffer, name[i]);
  written += name_length;
  int32_t ay = year < 0 ? -year : year;
  // Years below 100 are padded to four digits, because parse_date_text() would take a two-digit 24
  // as 2024 but leaves 0024 alone.
  std::snprintf(text, sizeof text, ay < 100 ? "%s%s%04d" : "%s%s%d", sep, year < 0 ? "-" : "", ay);
  put(buffer, text, &written);
  if (has_time_q(p)) {
    put(buffer, "/", &written);
    int32_t left = time::to_text(local_time(value), buffer, limit - written);
    // to_text() answers what is left of the limit it was given, so the running count is worked
    // back from that.
    written = limit - left;
    int32_t z = zone_seconds(p);
    // Zone 0 is left out, and the text then reads back in zone 0.
    if (z != 0) {
      int32_t m = z < 0 ? -z : z;
      std::snprintf(text, sizeof text, "%c%02d:%02d", z < 0 ? '-' : '+', m / 3600, m % 3600 / 60);
      put(buffer, text, &written);
    }
  }
  return limit - written;
}

int32_t mold(Cell* value, Cell* buffer, MoldFlags, Cell* part, int32_t limit, int32_t) {
  return form(value, buffer, part, limit);
}

// ---------------------------------------------------------------------------
// Compare: dates are equal when they name the same instant, whatever their
// zones; the order is the order of the instants.

int32_t compare(Cell* a, Cell* b, int32_t op) {
  // Another type is simply unequal for the strict, find and same tests; the remaining operations,
  // including plain equality, report that the two cannot be compared.
  if (TYPE_OF(b) != TYPE_DATE) return op == COMP_STRICT_EQUAL || op == COMP_FIND || op == COMP_SAME ? 1 : kNotComparable;
  // same compares the raw words, so one instant written in two zones is equal but not the same.
  if (op == COMP_SAME) return a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3 ? 0 : 1;
  int64_t da, db;
  double ta, tb;
  instant(a, &da, &ta);
  instant(b, &db, &tb);
  // Times a hair apart across midnight compare through their difference.
  double diff = static_cast<double>(da - db) * kSecondsPerDay + (ta - tb);
  // On one day the two times are compared with the float tolerance. Across midnight,
  // 86399.9999999999 and 0 on the next day are far apart as numbers, so the full difference is
  // tested instead.
  bool equal = da == db ? float_::nearly_equal_q(ta, tb) : std::fabs(diff) < 1e-9;
  if (equal) return 0;
  if (op == COMP_EQUAL || op == COMP_NOT_EQUAL || op == COMP_STRICT_EQUAL || op == COMP_FIND) return 1;
  if (da != db) return da < db ? -1 : 1;
  return ta < tb ? -1 : 1;
}

// ---------------------------------------------------------------------------
// Random.

namespace {

// Replaces the date in place with a random one between day 0 and its own day number, or with seed
// set just feeds the generator and returns unset. The has-time flag is kept, and a zone is drawn
// only for a date with a time.
Cell* random(Cell* value, bool seed, bool secure, bool) {
  uint32_t p = packed_of(value);
  if (seed) {
    double t = cell_float(value);
    // Adds the whole seconds to the packed word, wrapping at 32 bits; a time that is not finite
    // counts as 0, since it could not be converted.
    uint32_t s = p + static_cast<uint32_t>(static_cast<int64_t>(std::isfinite(t) ? std::trunc(t) : 0));
    random::seed(s);
    return &unset_value;
  }
  random::Source source = secure ? random::Source::secure : random::Source::generator;
  int64_t days = date_to_days(p);
  int64_t drawn = 0;
  if (days > 0) {
    int32_t bound = days > INT32_MAX ? INT32_MAX : static_cast<int32_t>(days);
    drawn = random::integer(source, bound) - 1;
  }
  if (!has_time_q(p)) {
    store(value, drawn, 0.0, p & kZoneMask, false);
    return value;
  }
  uint32_t zone = static_cast<uint32_t>(random::integer(source, 128) - 1);
  // Seconds past the hour 15 in a zone's bits: keep them within 15 hours.
  double r = static_cast<double>(secure ? random::secure() : random::next()) / 2147483648.0;
  // Cuts the fraction to 1/3600 of a day, so the local time falls on multiples of 24 seconds: r =
  // 0.5 gives 43200, which is 12:00.
  double local = std::floor(r * 3600.0) / 3600.0 * kSecondsPerDay;
  store_local(value, drawn, local, zone);
  return value;
}

// Reads a field into a new stack cell when value is null, otherwise writes the field back into the
// parent cell and returns the value that was assigned.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* grand_parent, Cell*, int32_t,
                PathFlags flags) {
  int32_t field = field_of(element);
  if (field < 0) fire(ErrorCategory::kScript, "invalid-path", path ? *path : *element, *element);
  if (!value) {
    Cell* out = stack::push_new_cell();
    get_field(parent, field, out);
    return out;
  }
  // The change is made on a copy, so an error raised by set_field() leaves the parent as it was.
  Cell changed = *parent;
  set_field(&changed, field, value);
  *parent = changed;
  // A date sits inside its container's cell, so a change to it is reported as a change to the
  // container. Objects are left out of this check.
  if (flags.notify && grand_parent && TYPE_OF(grand_parent) != TYPE_OBJECT)
    ownership::check(grand_parent, words::WORD_SET_PATH, field, 1);
  return value;
}

Cell* pick(Cell* series, int32_t, Cell* index_cell) {
  return datatype::pick_field(index_cell, field_of, [series](int32_t field, Cell* out) { get_field(series, field, out); });
}

}  // namespace

// ---------------------------------------------------------------------------
// The clock.

Cell* now(Cell* c, bool utc, bool precise) {
  platform::ClockReading r = platform::read_clock();
  from_unix_time(c, r.seconds, precise ? r.nanoseconds / 1e9 : 0.0);
  if (!utc) {
    uint32_t p = packed_of(c);
    // from_unix_time() leaves the date in zone 0; storing the same seconds with the local zone
    // keeps the instant and moves the calendar day if needed. An offset that is no multiple of a
    // quarter hour is cut, but the instant stays exact.
    store(c, date_to_days(p), cell_float(c), zone_bits(r.utc_offset), true);
  }
  return c;
}

// ---------------------------------------------------------------------------
// The lexer's date loader.

namespace {

// The parsed text before it becomes a cell. kind tells which fields describe the day: month and
// day, week and weekday, or yearday. time is the local time of day, and zone is in signed seconds.
struct DateText {
  int64_t year = 0;
  int32_t month = 1, day = 1;
  enum Kind { kCalendar, kWeek, kOrdinal } kind = kCalendar;
  int32_t week = 0, weekday = 0, yearday = 0;
  bool has_time = false;
  double time = 0;
  int32_t zone = 0;
};

// A cursor over the token's bytes. Its tests compare p with e first, so they may be called at the
// end of the text.
struct Reader {
  const uint8_t* p;
  const uint8_t* e;
  bool at(char c) const { return p < e && *p == c; }
  bool digit() const { return p < e && *p >= '0' && *p <= '9'; }
  // Up to max digits; answers how many were read.
  int read_digits(int max, int64_t* out) {
    int n = 0;
    int64_t v = 0;
    while (n < max && digit()) {
      v = v * 10 + (*p++ - '0');
      ++n;
    }
    *out = v;
    return n;
  }
  // Digits that were read stay consumed when the count falls short, so a caller has to give up and
  // not try another form.
  bool exact_digits(int count, int64_t* out) { return read_digits(count, out) == count; }
};

// hh:mm[:ss[.fraction]] (or the compact hhmm[ss[.fraction]]), then Z or a
// zone: +hh[:]mm, -hh[:]mm, +hh.
bool read_time(Reader& r, DateText* d, bool compact) {
  int64_t h, m;
  double s = 0;
  if (compact) {
    if (!r.exact_digits(2, &h) || !r.exact_digits(2, &m)) return false;
  } else {
    if (r.read_digits(2, &h) == 0 || !r.at(':')) return false;
    ++r.p;
    if (r.read_digits(2, &m) == 0) return false;
  }
  bool seconds = compact ? r.digit() : r.at(':');
  if (seconds) {
    if (!compact) ++r.p;
    std::string text;
    int n = 0;
    while (r.digit() && n < 2) {
      text += static_cast<char>(*r.p++);
      ++n;
    }
    if (n == 0) return false;
    // A comma is accepted as the decimal sign but written to the copy as a point for
    // string_to_float().
    if (r.at('.') || r.at(',')) {
      ++r.p;
      text += '.';
      size_t before = text.size();
      while (r.digit()) text += static_cast<char>(*r.p++);
      if (text.size() == before) return false;
    }
    ptrdiff_t unread = 0;
    s = string_to_float(text.data(), text.data() + text.size(), 0, &unread);
    if (unread != 0) return false;
  }
  // Seconds are tested as a negated less-than, so that NaN fails too. 24:00 and a leap second of
  // 60 are refused.
  if (h > 23 || m > 59 || !(s < 60.0)) return false;
  d->has_time = true;
  d->time = static_cast<double>(h) * 3600.0 + static_cast<double>(m) * 60.0 + s;
  if (r.at('Z') || r.at('z')) {
    ++r.p;
    return true;
  }
  if (r.at('+') || r.at('-')) {
    bool west = *r.p++ == '-';
    int64_t zh, zm = 0;
    int nh = r.read_digits(2, &zh);
    if (nh == 0) return false;
    if (r.at(':')) {
      ++r.p;
      // After a colon or directly after the hours, the minutes need two digits: +05:30, +0530 and
      // +5 are read, while +530 is refused because 53 is taken as the hours and one digit is left.
      if (!r.exact_digits(2, &zm)) return false;
    } else if (r.digit()) {
      if (nh != 2 || !r.exact_digits(2, &zm)) return false;
    }
    if (zh > 15 || zm > 59) return false;
    // Minutes are cut to a quarter hour, so +05:40 becomes 5 * 3600 + 2 * 900 = 19800, the same as
    // +05:30.
    d->zone = static_cast<int32_t>(zh * 3600 + zm / 15 * kSecondsPerQuarter);
    if (west) d->zone = -d->zone;
  }
  return true;
}

// An optional time after "/" or "T" at the end of the text.
bool read_tail(Reader& r, DateText* d) {
  if (r.p == r.e) return true;
  if (!(r.at('/') || r.at('T') || r.at('t'))) return false;
  ++r.p;
  return read_time(r, d, false) && r.p == r.e;
}

const char* const kMonthNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                   "july",    "august",   "september", "october", "november", "december"};

// Accepts a prefix of three letters or more in either case, so "sep", "Sept" and "September" all
// give 9. Three letters are enough to tell the English months apart; 0 means no match.
int32_t month_by_name(const uint8_t* s, size_t n) {
  if (n < 3 || n > 9) return 0;
  for (int32_t m = 0; m < 12; ++m) {
    const char* name = kMonthNames[m];
    if (std::strlen(name) < n) continue;
    bool match = true;
    for (size_t i = 0; i < n && match; ++i) match = (s[i] | 0x20) == name[i];
    if (match) return m + 1;
  }
  return 0;
}

// The month must be 1 to 12, since it indexes the table; parse_date_text() checks it before
// calling.
int32_t month_length(int64_t year, int32_t month) {
  static const int32_t kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year_q(year) ? 29 : kLengths[month - 1];
}

// Tells the forms apart by what follows the first number: more digits mean the compact form, "-W"
// a week date, "-" with exactly three digits a day of the year, and otherwise a calendar date with
// separators. The branches check syntax, and the year range and calendar day are checked once at
// the end.
bool parse_date_text(const uint8_t* start, const uint8_t* end, DateText* d) {
  Reader r{start, end};
  bool negative = false;
  if (r.at('-')) {
    negative = true;
    ++r.p;
  }
  int64_t first;
  int first_digits = r.read_digits(4, &first);
  if (first_digits == 0) return false;
  if (negative) first = -first;
  if (r.digit()) {
    // yyyymmddThhmm[ss[.fff]][Z or zone]
    if (first_digits != 4 || negative) return false;
    int64_t mo, da;
    if (!r.exact_digits(2, &mo) || !r.exact_digits(2, &da)) return false;
    if (!(r.at('T') || r.at('t'))) return false;
    ++r.p;
    if (!read_time(r, d, true) || r.p != r.e) return false;
    d->year = first;
    d->month = static_cast<int32_t>(mo);
    d->day = static_cast<int32_t>(da);
  } else if (first_digits == 4 && r.at('-') && r.p + 1 < r.e && (r.p[1] == 'W' || r.p[1] == 'w')) {
    // yyyy-Www[-d]
    r.p += 2;
    int64_t week, wd = 1;
    if (!r.exact_digits(2, &week)) return false;
    if (r.at('-')) {
      ++r.p;
      if (!r.exact_digits(1, &wd) || wd < 1 || wd > 7) return false;
    }
    if (week < 1 || week > 53) return false;
    // Week and ordinal dates take a time after "T" alone, whereas read_tail() also allows "/" for
    // calendar dates.
    if (r.p != r.e) {
      if (!(r.at('T') || r.at('t'))) return false;
      ++r.p;
      if (!read_time(r, d, false) || r.p != r.e) return false;
    }
    d->year = first;
    d->kind = DateText::kWeek;
    d->week = static_cast<int32_t>(week);
    d->weekday = static_cast<int32_t>(wd);
  } else if (first_digits == 4 && r.at('-') && r.e - r.p >= 4 && r.p[1] >= '0' && r.p[1] <= '9' &&
             r.p[2] >= '0' && r.p[2] <= '9' && r.p[3] >= '0' && r.p[3] <= '9' &&
             (r.e - r.p == 4 || !(r.p[4] >= '0' && r.p[4] <= '9'))) {
    // yyyy-ddd
    ++r.p;
    int64_t yd;
    r.exact_digits(3, &yd);
    if (yd < 1 || yd > (leap_year_q(first) ? 366 : 365)) return false;
    if (r.p != r.e) {
      if (!(r.at('T') || r.at('t'))) return false;
      ++r.p;
      if (!read_time(r, d, false) || r.p != r.e) return false;
    }
    d->year = first;
    d->kind = DateText::kOrdinal;
    d->yearday = static_cast<int32_t>(yd);
  } else {
    if (!(r.at('-') || r.at('/'))) return false;
    char sep = static_cast<char>(*r.p++);
    int64_t month;
    if (r.digit()) {
      if (r.read_digits(2, &month) == 0) return false;
    } else {
      const uint8_t* name = r.p;
      while (r.p < r.e && ((*r.p | 0x20) >= 'a' && (*r.p | 0x20) <= 'z')) ++r.p;
      month = month_by_name(name, static_cast<size_t>(r.p - name));
      if (month == 0) return false;
    }
    // The second separator must equal the first, so 29-2/2024 is refused.
    if (!r.at(sep)) return false;
    ++r.p;
    bool last_negative = false;
    // A sign is allowed before the last number so that years below 0, as form() writes them, can
    // be read.
    if (r.at('-') || r.at('+')) last_negative = *r.p++ == '-';
    int64_t last;
    int last_digits = r.read_digits(4, &last);
    if (last_digits == 0 || r.digit()) return false;
    if (last_negative) last = -last;
    int64_t year, day;
    int year_digits;
    // The first number is the year if it exceeds 99 and the last could be a day. 2024-2-29 starts
    // with the year; 29-2-2024 and 12-3-24 start with the day.
    if (last < 0 || last > 31 || first <= 99) {
      day = first;
      year = last;
      year_digits = last_negative ? 0 : last_digits;
    } else {
      year = first;
      day = last;
      year_digits = negative ? 0 : first_digits;
    }
    // One or two written digits mean a year from 1950 to 2049: 24 becomes 2024 and 75 becomes
    // 1975. The number of digits counts, not the value, so 0024 stays 24, and a year with a minus
    // sign is left alone.
    if (year_digits != 0 && year_digits <= 2 && year >= 0 && year <= 99) year += year >= 50 ? 1900 : 2000;
    d->year = year;
    d->month = static_cast<int32_t>(month);
    d->day = static_cast<int32_t>(day);
    if (!read_tail(r, d)) return false;
  }
  if (d->year < kMinLiteralYear || d->year > kMaxLiteralYear) return false;
  if (d->kind == DateText::kCalendar) {
    if (d->month < 1 || d->month > 12) return false;
    if (d->day < 1 || d->day > month_length(d->year, d->month)) return false;
  }
  return true;
}

// Returns kLexOk or, for text that is no valid date, the date type's id as the error result. With
// load false the text is checked and no value is stored.
int load_date_token(lexer::Lexer& lx, const lexer::Token& t, bool load) {
  DateText d;
  if (!parse_date_text(t.start, t.end, &d)) return TYPE_DATE;
  if (!load) return lexer::kLexOk;
  Cell c;
  int32_t year = static_cast<int32_t>(d.year);
  switch (d.kind) {
    case DateText::kCalendar:
      make_in(&c, year, d.month, d.day, d.time, d.zone, d.has_time);
      break;
    case DateText::kWeek: {
      make_in(&c, year, 1, 1, d.time, d.zone, d.has_time);
      // For 2024-W09-4, week 1 starts on 1 January 2024; 56 days later is Monday 26 February, and
      // weekday 4 adds 3 days to give 29 February.
      int64_t monday = iso_week_start(year, nullptr) + static_cast<int64_t>(d.week - 1) * 7;
      int64_t target = monday + d.weekday - 1;
      uint32_t p = packed_of(&c);
      // Only the day is replaced. The stored seconds are relative to the local day and that clock
      // time was below 24 hours, so they fit the new day without normalising.
      uint32_t packed = days_to_date(target, p & kZoneMask, has_time_q(p));
      init_cell(&c, packed, cell_float(&c));
      break;
    }
    case DateText::kOrdinal: {
      make_in(&c, year, 1, 1, d.time, d.zone, d.has_time);
      uint32_t p = packed_of(&c);
      // Yearday 1 is 1 January, hence the -1: 2024-060 is 59 days after it, on 29 February.
      uint32_t packed = days_to_date(days_to_year_start(year) + d.yearday - 1, p & kZoneMask, has_time_q(p));
      init_cell(&c, packed, cell_float(&c));
      break;
    }
  }
  lexer::store_value(lx, c);
  return lexer::kLexOk;
}

}  // namespace

// Besides the action table this sets two hooks: the lexer's loader for date tokens, and the
// function through which other code reads a date as an instant. Add and subtract share do_math(),
// which tells them apart by its op argument.
void init() {
  lexer::default_loaders()[lexer::kFinalDate] = load_date_token;
  set_date_instant_reader(instant);
  datatype::register_type(TYPE_DATE, 0, "date!", {
      own<ACT_MAKE>(make), own<ACT_RANDOM>(random), own<ACT_TO>(to), own<ACT_FORM>(form),
      own<ACT_MOLD>(mold), own<ACT_EVAL_PATH>(eval_path), own<ACT_COMPARE>(compare),
      own_math<ACT_ADD, do_math>(), own_math<ACT_SUBTRACT, do_math>(), own<ACT_PICK>(pick),
  });
}

}  // namespace kiv::date
