#include "writing/counts.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>

#include "support/regex.h"
#include "support/unicode.h"

namespace counts {
namespace {

// Counters of items in Chinese and Japanese. One that begins a measure or
// another word is no counter there: 个月 and 個月 (months), 个小时 (hours),
// 个星期 (weeks), 部作 (a trilogy), 条件 (conditions), 家族 (a family), 大学
// (a university); nor is one with 目 after it, an ordinal ("3つ目", the
// third). 人, 名, 位, 点, 着 and 段 are left out: they as often read a rank, a
// score or a word of their own ("1位", "100点", "名言", "3段階").
constexpr std::string_view HAN_KANA_COUNTERS =
    "(?:種類|通り|項目|品目|店舗|[ヶケヵカか箇](?:所|国|条|條)"
    "|[個个箇](?!月|小[时時]|[钟鐘][头頭]|星期|[礼禮]拜|工作日|半)"
    "|部(?!作)|条(?!件)|家(?![族庭具電电事])|大(?![学學人小])"
    "|[つ選件本枚匹頭羽冊台曲品種例話首句軒店社作組粒种款道张張只隻篇则則幅套份招座处處])"
    "(?!目)";
// After the digits: a number sign ("1万"), then "more than" (多, 余), then
// the counter, "or more" and the particle; or the particle alone ("100の").
const std::string& han_kana_count() {
  static const std::string p =
      "([千万萬億亿兆])?[多余餘]?(?:(" + std::string(HAN_KANA_COUNTERS) +
      ")(?:以上|超|余り|あまり|ほど|近く)?([の的])?|(?:以上|超|余り)?(の))";
  return p;
}
// Korean counters of items, which end their word (with the particle 의):
// "3개월" (months) and "명언" (a saying) hold no counter.
constexpr std::string_view HANGUL_COUNT =
    "([천만억조])?여?(가지|마리|켤레|송이|그루|문장|구절|개국|개|권|곡|편|장|잔|곳|종|명|줄|선|건|벌|채)"
    "(의)?(?!\\p{Hangul})";

// Measures of Thai, Lao, Khmer and Myanmar, as their first word after the
// digits: days, weeks, months, years, hours, minutes, seconds, ages, money,
// weights, lengths, per cent, degrees and times.
const std::set<std::string, std::less<>>& joined_measures() {
  static const std::set<std::string, std::less<>> words = {
      // Thai
      "วัน", "คืน", "สัปดาห์", "อาทิตย์", "เดือน", "ปี", "ศตวรรษ", "ชั่วโมง", "ชม", "นาที", "วินาที", "โมง",
      "ทุ่ม", "ขวบ", "บาท", "ดอลลาร์", "กิโล", "กิโลกรัม", "กรัม", "เมตร", "เซนติเมตร", "ซม", "ลิตร",
      "เปอร์เซ็นต์", "องศา", "เท่า", "ครั้ง", "แคลอรี่",
      // Lao
      "ມື້", "ວັນ", "ອາທິດ", "ເດືອນ", "ປີ", "ຊົ່ວໂມງ", "ນາທີ", "ວິນາທີ", "ກີບ", "ເທື່ອ",
      // Khmer
      "ថ្ងៃ", "សប្តាហ៍", "ខែ", "ឆ្នាំ", "ម៉ោង", "នាទី", "វិនាទី", "រៀល", "ដុល្លារ", "ដង",
      // Myanmar
      "ရက်", "ပတ်", "လ", "နှစ်", "နာရီ", "မိနစ်", "စက္ကန့်", "ကျပ်", "ကြိမ်"};
  return words;
}

std::int64_t sign_factor(std::string_view sign) {
  if (sign == "千" || sign == "천") return 1'000;
  if (sign == "万" || sign == "萬" || sign == "만") return 10'000;
  if (sign == "億" || sign == "亿" || sign == "억") return 100'000'000;
  if (sign == "兆" || sign == "조") return CAP;
  return 1;
}

std::int64_t scale_value(std::string_view word) {
  const std::string w = unicode::lower(word);
  if (w == "dozen") return 12;
  if (w == "hundred") return 100;
  if (w == "thousand") return 1'000;
  if (w == "million") return 1'000'000;
  if (w == "billion") return 1'000'000'000;
  return 1;
}

}  // namespace

std::optional<Joined> joined_counter(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const std::string_view rest = text.substr(pos);
  if (rx::cached("^[\\p{Han}\\p{Hiragana}\\p{Katakana}]").test(rest)) {
    const auto m = rx::cached(han_kana_count()).match(text, pos);
    if (!m) return std::nullopt;
    const std::string joint = m->matched(2) ? m->str(2) + m->str(3) : m->str(4);
    return Joined{m->end(), joint, sign_factor(m->group(1))};
  }
  if (rx::cached("^\\p{Hangul}").test(rest)) {
    const auto m = rx::cached(HANGUL_COUNT).match(text, pos);
    if (!m) return std::nullopt;
    return Joined{m->end(), m->str(2) + m->str(3), sign_factor(m->group(1))};
  }
  if (rx::cached("^[\\p{Thai}\\p{Lao}\\p{Khmer}\\p{Myanmar}]").test(rest)) {
    // These scripts are segmented by their dictionaries; a word is far
    // shorter than the text read for it.
    const auto words = unicode::word_break(unicode::prefix(rest, 32));
    if (!words.empty() && joined_measures().contains(words.front())) return std::nullopt;
    return Joined{pos, "", 1};
  }
  return std::nullopt;
}

std::optional<Leading> leading(std::string_view text) {
  static const std::string pattern = "^\\s*(" + std::string(GROUPED_DIGITS) +
                                     "|\\d++)(?:\\s+((?i:" + std::string(SCALE_WORDS) +
                                     "))(?=[\\s+\\x{FF0B}]|$))?";
  const auto m = rx::cached(pattern).match(text);
  if (!m) return std::nullopt;
  Leading out;
  for (char32_t c : unicode::to_u32(m->group(1)))
    if (unicode::is_decimal(c)) ++out.digits;
  out.value = digits_value(m->group(1));
  out.number_end = m->end(1);
  if (m->matched(2)) {
    out.value = std::min(CAP, out.value * scale_value(m->group(2)));
    out.number_end = m->end(2);
  }
  const auto& blanks = rx::cached("\\s*");
  if (auto apart =
          rx::cached("(?:\\s+|(?=[+\\x{FF0B}])|$)[+\\x{FF0B}]?\\s*").match(text, m->end())) {
    out.end = apart->end();
    return out;
  }
  if (m->matched(2) || !rx::cached(JOINED_SCRIPT_LETTERS).match(text, m->end()))
    return std::nullopt;
  const auto joined = joined_counter(text, m->end());
  if (!joined) return std::nullopt;
  out.value = std::min(CAP, out.value * joined->factor);
  out.end = blanks.match(text, joined->end)->end();
  out.joined = true;
  out.joint = joined->joint;
  return out;
}

std::int64_t digits_value(std::string_view digits) {
  std::int64_t v = 0;
  for (char32_t c : unicode::to_u32(digits)) {
    const int d = u_charDigitValue(static_cast<UChar32>(c));
    if (d >= 0) v = std::min(CAP, v * 10 + d);
  }
  return v;
}

}  // namespace counts
