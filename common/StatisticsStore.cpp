/*
 * Turns one device's totals into a text that carries its own check, reads that text back, and
 * places two such texts in the fixed slots of the device's file. EncodeStatistics writes a header,
 * name=value lines and a check line that hashes everything above it. DecodeStatistics accepts a
 * text only when that check matches. EncodeStatisticsSlot pads an encoded record to the slot size.
 * ReadStatisticsSlots decodes both slots, keeps the copy with the higher sequence, and names the
 * other slot as the one the next commit writes.
 */
#include "common/StatisticsStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace ql {

namespace {

constexpr std::string_view kHeader = "QLBalance statistics 1\n";
constexpr std::string_view kCheck = "Check=";

// A 64-bit hash of the text: each byte is XORed in and the state is then multiplied, so a changed,
// missing or extra byte almost surely changes the result.
std::uint64_t Fnv1a(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Always 16 lower-case hex digits, zero-padded, so the check line has one fixed length.
std::string Hex64(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// At most 20 digits. Dividing by ten after each step catches a wrap past 2^64-1: for
// "18446744073709551616" the last step wraps to 0, 0/10 differs from v, and the text is refused.
bool ParseCount(std::string_view text, std::uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    std::uint64_t next = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (next / 10 != v) return false;
    v = next;
  }
  *out = v;
  return true;
}

// Checks only the NNNN-NN-NN shape, not that the month or day exists.
bool IsDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Names are written by us; a name with '=' or a line end could not be read
// back, and the file must stay readable whatever a caller passes.
bool IsSafeName(std::string_view name) {
  if (name.empty() || name == "InstallationDate" || name == "Sequence" || name == "Check")
    return false;
  for (char c : name)
    if (c == '=' || c == '\n' || c == '\r' || c == '\0') return false;
  return true;
}

}  // namespace

std::string EncodeStatistics(const StatisticsRecord& record) {
  std::string text(kHeader);
  // A date of any other shape is left out, and the reader then gets none.
  if (IsDate(record.installationDate)) text += "InstallationDate=" + record.installationDate + "\n";
  text += "Sequence=" + std::to_string(record.sequence) + "\n";
  for (const auto& [name, value] : record.counters)
    if (IsSafeName(name)) text += name + "=" + std::to_string(value) + "\n";
  // The hash covers the header and every line above, so the reader can recompute it from the bytes
  // before "Check=".
  text += std::string(kCheck) + Hex64(Fnv1a(text)) + "\n";
  return text;
}

bool DecodeStatistics(std::string_view text, StatisticsRecord* out, std::string* why) {
  auto fail = [why](const std::string& what) {
    if (why) *why = what;
    return false;
  };
  if (text.substr(0, kHeader.size()) != kHeader) return fail("not a statistics file");
  // The check line is last and covers every byte before it: a file cut
  // short or altered anywhere fails here.
  std::size_t checkAt = text.rfind(kCheck);
  // The last "Check=" must start a line and the text must end in a line end; the stated hash is
  // what lies between the two, without that final '\n'.
  if (checkAt == std::string_view::npos || checkAt == 0 || text[checkAt - 1] != '\n' ||
      text.back() != '\n')
    return fail("incomplete (no check line)");
  std::string_view stated = text.substr(checkAt + kCheck.size());
  stated.remove_suffix(1);
  if (stated != Hex64(Fnv1a(text.substr(0, checkAt)))) return fail("damaged (check mismatch)");

  StatisticsRecord record;
  // The byte before "Check=" is a line end, so every line in this body ends in '\n' and find never
  // returns npos inside the loop.
  std::string_view body = text.substr(kHeader.size(), checkAt - kHeader.size());
  while (!body.empty()) {
    std::size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    body.remove_prefix(end + 1);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("damaged (line without '=')");
    std::string_view name = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    if (name == "InstallationDate") {
      if (!IsDate(value)) return fail("damaged (installation date)");
      record.installationDate = value;
      continue;
    }
    if (name == "Sequence") {
      if (!ParseCount(value, &record.sequence)) return fail("damaged (sequence)");
      continue;
    }
    // Any other name, known or not, becomes a counter; a repeated name keeps its last value.
    std::uint64_t count = 0;
    if (!ParseCount(value, &count)) return fail("damaged (value of " + std::string(name) + ")");
    record.counters[std::string(name)] = count;
  }
  *out = std::move(record);
  return true;
}

// Example: "Scale 1" becomes "device-scale%201", with the space written as %20 and the capital
// lowered.
std::string StatisticsFileBase(std::string_view device) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : device) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      encoded += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      encoded += static_cast<char>(c - 'A' + 'a');
    } else {
      encoded += '%';
      encoded += kDigits[c >> 4];
      encoded += kDigits[c & 15];
    }
  }
  // Well inside the 255 characters of a file name, with room for the
  // extensions; the hash keeps long names that share a beginning apart.
  constexpr std::size_t kMaxEncoded = 160;
  // An encoding over 160 characters keeps its first 143, then "~" and the 16-digit hash of the
  // lower-cased name: 143 + 1 + 16 = 160.
  if (encoded.size() > kMaxEncoded) {
    std::string lower;
    for (unsigned char c : device)
      lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    encoded = encoded.substr(0, kMaxEncoded - 17) + "~" + Hex64(Fnv1a(lower));
  }
  return "device-" + encoded;
}

std::string StatisticsToday() {
  using namespace std::chrono;
  // Flooring the system clock to whole days gives the UTC date.
  const year_month_day day{floor<days>(system_clock::now())};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return buf;
}

StoreStatus ReadStatisticsSlots(std::string_view file, StatisticsRecord* out, int* nextSlot,
                                std::string* why) {
  StatisticsRecord copies[2];
  bool intact[2] = {false, false};
  std::string problems;
  for (int i = 0; i < 2; ++i) {
    // Slot i is the bytes from i*kStatisticsSlotSize up to the next slot, cut at the first NUL
    // because slots are padded with NULs; a short file gives an empty or partial slot.
    std::string_view slot = file.substr(std::min(file.size(), i * kStatisticsSlotSize));
    slot = slot.substr(0, kStatisticsSlotSize);
    slot = slot.substr(0, slot.find('\0'));
    if (slot.empty()) continue;  // never written
    std::string slotWhy;
    intact[i] = DecodeStatistics(slot, &copies[i], &slotWhy);
    if (!intact[i])
      problems += (problems.empty() ? "copy " : "; copy ") + std::to_string(i + 1) + " " + slotWhy;
  }
  // With both copies intact the higher sequence wins, and slot 0 on a tie; with one intact, that
  // one; with none, slot 0. The "missing" report gives the other slot's 1-based number, so newest
  // 0 reports copy 2.
  int newest = intact[0] && intact[1] ? (copies[1].sequence > copies[0].sequence ? 1 : 0)
               : intact[1]            ? 1
                                      : 0;
  // Commit 2 onwards always leaves both slots written: one missing then
  // means the file was cut short.
  if (intact[newest] && copies[newest].sequence >= 2 && !intact[1 - newest] && problems.empty())
    problems = "copy " + std::to_string(2 - newest) + " missing";
  *nextSlot = 1 - newest;
  // With no intact copy the totals restart at zero and the next commit writes slot 0.
  if (intact[newest]) {
    *out = std::move(copies[newest]);
  } else {
    *out = {};
    *nextSlot = 0;
  }
  // Recovered still hands back the chosen copy; why names each failed copy and says whether the
  // other one was used.
  if (problems.empty()) return StoreStatus::Ok;
  if (why)
    *why = problems +
           (intact[newest] ? "; the other copy was used" : "; the totals start again from zero");
  return StoreStatus::Recovered;
}

bool EncodeStatisticsSlot(const StatisticsRecord& record, std::string* slot) {
  *slot = EncodeStatistics(record);
  // A text longer than the slot is refused, so it never runs over into the second slot.
  if (slot->size() > kStatisticsSlotSize) return false;
  slot->resize(kStatisticsSlotSize, '\0');
  return true;
}

}  // namespace ql
