#include "installer/records.h"

#include <cstdio>
#include <chrono>

namespace tavro::installer {

std::string write_meta_file_text(const InstalledProductMeta& meta) {
  return json::to_pretty_json(meta);
}

std::string write_custom_fields_text(const std::map<std::string, std::string>& values) {
  return json::to_pretty_json(values);
}

std::string rfc3339_utc(int64_t unix_nanos) {
  int64_t secs = unix_nanos / 1'000'000'000;
  int64_t frac = unix_nanos % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  using namespace std::chrono;
  sys_seconds moment{seconds{secs}};
  auto day = floor<days>(moment);
  year_month_day ymd{day};
  hh_mm_ss<seconds> time{moment - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  std::string out = buf;
  if (frac != 0) {
    if (frac % 1'000'000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(frac / 1'000'000));
    } else if (frac % 1'000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(frac / 1'000));
    } else {
      std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(frac));
    }
    out += buf;
  }
  out += "+00:00";
  return out;
}

}  // namespace tavro::installer
