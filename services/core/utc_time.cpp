#include "services/core/utc_time.h"

#include "platform/clock.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/text.h"

namespace {

constexpr char kFallback[] = "Time Not Available";
// "65535-12-31T23:59:59.999Z" and its NUL
constexpr std::uint32_t kTextCapacity = 26;

// Appends `value` as decimal text, zero-padded to `width` digits.
int AppendNumber(char* text, std::uint32_t* length, std::uint32_t value, std::uint32_t width,
                 ErrorRecord* err) {
  char digits[12];
  std::uint32_t size = sizeof digits;
  if (!PlatIntToDecimal(digits, &size, static_cast<std::int32_t>(value), err)) return 0;
  for (std::uint32_t n = size - 1; n < width; ++n) text[(*length)++] = '0';
  PlatMemCpy(text + *length, digits, size - 1);
  *length += size - 1;
  return 1;
}

int FormatFields(const UtcTimeFields& t, char (&text)[kTextCapacity], ErrorRecord* err) {
  const struct {
    std::uint16_t value;
    std::uint32_t width;
    char after;
  } parts[] = {{t.year, 1, '-'},   {t.month, 2, '-'},  {t.day, 2, 'T'},         {t.hour, 2, ':'},
               {t.minute, 2, ':'}, {t.second, 2, '.'}, {t.milliseconds, 3, 'Z'}};
  std::uint32_t length = 0;
  for (const auto& part : parts) {
    if (!AppendNumber(text, &length, part.value, part.width, err)) return 0;
    text[length++] = part.after;
  }
  text[length] = '\0';
  return 1;
}

}  // namespace

int NowUtcFields(UtcTimeFields* out) {
  if (out == nullptr) return 1;
  plat::SystemTime now;
  plat::GetSystemTimeUtc(&now);
  *out = {now.year, now.month, now.day, now.hour, now.minute, now.second, now.milliseconds};
  return 1;
}

int TimeFormatUtcNow(char** out, ErrorRecord* err) {
  if (out == nullptr) return ErrSet(err, err::kBadParameter, 0, unit::kProduct, 57);
  *out = nullptr;
  UtcTimeFields now;
  NowUtcFields(&now);
  // Failures on the way to the fallback stay out of the caller's record: a stale error there
  // would win over the next real one.
  ErrorRecord scratch{};
  char text[kTextCapacity];
  const bool built = FormatFields(now, text, &scratch) && PlatStrDup(text, out, &scratch);
  ErrClear(&scratch);
  return built || PlatStrDup(kFallback, out, err);
}
