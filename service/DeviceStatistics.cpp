/*
 * Keeps per-device counters as in-memory pending adds and merges them into a shared
 * StatisticsStore, then answers the three UnifiedPOS statistics calls from the store. Count and
 * the time adders only touch pending_ and dirty_. Flush, the destructor, Reset and Update all go
 * through Commit, which adds the pending counts to the stored record inside one store update and
 * zeroes them on success. Retrieve flushes first and then reads the record. Both Retrieve and
 * Total report stored plus still-pending counts divided by each statistic's unit, with kStats
 * tying each reported name to its counter slot, store key and unit.
 */
#include "service/DeviceStatistics.h"

#include <string_view>
#include <vector>

#include "common/Opos_h.h"
#include "common/XmlText.h"

namespace ql {

namespace {

// One row per reported statistic; a row's position in kStats is also the index Retrieve uses to
// list it only once.
struct StatDef {
  const char* name;
  bool upos;  // UnifiedPOS-defined, else manufacturer-specific
  StatCounter counter;
  const char* key;     // the name in the store's file
  // Stored raw counts per reported one: 3600000 ms make one HoursPoweredCount, so 5400000 stored
  // reads as 1.
  std::uint64_t unit;  // counts per reported unit
};

// In the order RetrieveStatistics("") lists them.
constexpr StatDef kStats[] = {
    {"HoursPoweredCount", true, StatCounter::PoweredMs, "PoweredMilliseconds", 3600000},
    {"CommunicationErrorCount", true, StatCounter::CommunicationError, "CommunicationErrorCount",
     1},
    {"GoodWeightReadCount", true, StatCounter::GoodWeightRead, "GoodWeightReadCount", 1},
    {"ReadTimeoutCount", false, StatCounter::ReadTimeout, "ReadTimeoutCount", 1},
    {"ReadBadReplyCount", false, StatCounter::ReadBadReply, "ReadBadReplyCount", 1},
    {"ReadScaleErrorCount", false, StatCounter::ReadScaleError, "ReadScaleErrorCount", 1},
    {"ReadOfflineCount", false, StatCounter::ReadOffline, "ReadOfflineCount", 1},
    {"MinutesEnabledCount", false, StatCounter::EnabledMs, "EnabledMilliseconds", 60000},
};

// Reported in <Equipment>; they can be asked for but not reset or updated.
constexpr const char* kEquipmentNames[] = {
    "UnifiedPOSVersion", "DeviceCategory",     "ManufacturerName", "ModelName", "SerialNumber",
    "ManufactureDate",   "MechanicalRevision", "FirmwareRevision", "Interface", "InstallationDate",
};

// ASCII-only case folding; names of different length never match, and bytes outside A-Z compare as
// they are.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const StatDef* FindStat(std::string_view name) {
  for (const StatDef& def : kStats)
    if (SameNoCase(name, def.name)) return &def;
  return nullptr;
}

bool IsEquipmentName(std::string_view name) {
  for (const char* known : kEquipmentNames)
    if (SameNoCase(name, known)) return true;
  return false;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits on every comma and trims each piece, keeping empty pieces: "a, b" gives {"a","b"}, "a,"
// gives {"a",""}, and "" gives one empty entry.
std::vector<std::string_view> SplitList(std::string_view list) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t comma = list.find(',');
    out.push_back(Trim(list.substr(0, comma)));
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

// Which statistics a name-list entry selects: "" all, "U_", "M_", or one
// name (null selection and *known false when the name is not a counter).
template <typename F>
void ForEachSelected(std::string_view entry, F&& f) {
  // Rows come out in kStats order whatever the entry. The group tokens U_ and M_ match only in
  // upper case, while single names match in any case.
  for (const StatDef& def : kStats) {
    bool take = entry.empty() || (entry == "U_" && def.upos) || (entry == "M_" && !def.upos) ||
                SameNoCase(entry, def.name);
    if (take) f(def);
  }
}

bool IsGroup(std::string_view entry) { return entry.empty() || entry == "U_" || entry == "M_"; }

// At most 19 digits, which keeps v below 10^19 and so inside uint64_t; signs, spaces and empty
// text are rejected.
bool ParseValue(std::string_view text, std::uint64_t* out) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

DeviceStatistics::DeviceStatistics(std::unique_ptr<StatisticsStore> store, Notice notice)
    : store_(std::move(store)), notice_(std::move(notice)) {}

// A failed Commit here is only reported through the notice; nothing pending outlives the object.
DeviceStatistics::~DeviceStatistics() { Flush(); }

void DeviceStatistics::Tell(const std::string& what) {
  if (notice_) notice_("Statistics: " + what);
}

// The store calls the lambda with the current record. Pending adds go in first and then also, so a
// reset or update written by also overrides this process's pending counts for the same keys.
bool DeviceStatistics::Commit(const std::function<void(StatisticsRecord&)>& also) {
  if (!store_) return false;
  const auto pending = pending_;
  std::string why;
  StoreStatus status = store_->Update(
      [&](StatisticsRecord& record) {
        for (const StatDef& def : kStats) {
          std::uint64_t add = pending[static_cast<int>(def.counter)];
          // Zero slots leave the record untouched, so keys never counted are not created.
          if (add) record.counters[def.key] += add;
        }
        if (also) also(record);
      },
      &why);
  // On failure pending_ and dirty_ stay as they are, so the next Flush retries the same adds.
  if (status == StoreStatus::Failed) {
    Tell("not saved (" + why + "); kept for the next attempt");
    return false;
  }
  // Recovered still counts as saved; why only goes to the notice.
  if (status == StoreStatus::Recovered) Tell(why);
  pending_.fill(0);
  dirty_ = false;
  return true;
}

// Nothing counted since the last commit means no store access at all.
bool DeviceStatistics::Flush() {
  if (!dirty_) return true;
  return Commit({});
}

// Reads the store afresh on every call; an unknown name, no store or a failed read give 0.
std::uint64_t DeviceStatistics::Total(const std::string& name) {
  const StatDef* def = FindStat(name);
  if (!def || !store_) return 0;
  StatisticsRecord record;
  std::string why;
  if (store_->Read(&record, &why) == StoreStatus::Failed) return 0;
  auto it = record.counters.find(def->key);
  std::uint64_t raw =
      (it == record.counters.end() ? 0 : it->second) + pending_[static_cast<int>(def->counter)];
  // Integer division drops the remainder: 7199999 ms powered report 1 hour.
  return raw / def->unit;
}

std::int32_t DeviceStatistics::Retrieve(const std::string& names,
                                        const StatisticsEquipment& equipment, std::string* xml) {
  // Without a store there is nothing to report, unlike Total, which answers 0.
  if (!store_) return OPOS_E_FAILURE;
  Flush();  // other processes see these counts too, and so does this answer
  StatisticsRecord record;
  std::string why;
  StoreStatus status = store_->Read(&record, &why);
  if (status == StoreStatus::Failed) {
    Tell("cannot be read (" + why + ")");
    return OPOS_E_FAILURE;
  }
  if (status == StoreStatus::Recovered) Tell(why);

  // Pending is added again because a failed Flush above leaves the counts pending, and they still
  // belong in the answer.
  auto value = [&](const StatDef& def) {
    auto it = record.counters.find(def.key);
    std::uint64_t raw =
        (it == record.counters.end() ? 0 : it->second) + pending_[static_cast<int>(def.counter)];
    return std::to_string(raw / def.unit);
  };
  auto entry = [](const char* element, std::string_view name, const std::string& val) {
    return std::string("    <") + element + ">\n      <Name>" + XmlText(name) +
           "</Name>\n      <Value>" + val + "</Value>\n    </" + element + ">\n";
  };

  // Each statistic once, in the order first asked for.
  std::string event;
  // Indexed by row in kStats. take derives the index from the row's address, which works because
  // ForEachSelected only hands out references into kStats.
  bool listed[std::size(kStats)] = {};
  std::vector<std::string> unknown;
  auto take = [&](const StatDef& def) {
    std::size_t i = static_cast<std::size_t>(&def - kStats);
    if (listed[i]) return;
    listed[i] = true;
    event += entry(def.upos ? "Parameter" : "ManufacturerSpecific", def.name, value(def));
  };
  // A list of only blanks or tabs asks for everything, like "".
  if (Trim(names).empty()) {
    ForEachSelected("", take);
  } else {
    for (std::string_view name : SplitList(names)) {
      // Empty entries, as in "a,,b", are skipped here, whereas Reset rejects them.
      if (name.empty()) continue;
      // Equipment names fall through both branches and add nothing to <Event>; their values appear
      // in <Equipment>.
      if (IsGroup(name) || FindStat(name)) {
        ForEachSelected(name, take);
      } else if (!IsEquipmentName(name)) {
        // Not a statistic of this device: named, with an empty value.
        bool seen = false;
        // Unknown names are compared exactly, so the same name in two spellings of case yields two
        // entries.
        for (const std::string& u : unknown) seen = seen || u == name;
        if (!seen) {
          unknown.emplace_back(name);
          event += entry("Parameter", name, "");
        }
      }
    }
  }

  // The caller's installation date wins; the store's is used only when the caller leaves it empty.
  const std::string installed =
      equipment.installationDate.empty() ? record.installationDate : equipment.installationDate;
  std::string out =
      "<?xml version=\"1.0\"?>\n"
      "<UPOSStat version=\"1.8.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns=\"http://www.nrf-arts.org/IXRetail/namespace/\" "
      "xsi:schemaLocation=\"http://www.nrf-arts.org/IXRetail/namespace/ UPOSStat.xsd\">\n"
      "  <Event>\n";
  out += event;
  out += "  </Event>\n  <Equipment>\n";
  auto field = [&](const char* element, const std::string& text) {
    out += std::string("    <") + element + ">" + XmlText(text) + "</" + element + ">\n";
  };
  field("UnifiedPOSVersion", equipment.unifiedPosVersion);
  out += "    <DeviceCategory UPOS=\"" + XmlText(equipment.deviceCategory) + "\"/>\n";
  field("ManufacturerName", equipment.manufacturerName);
  field("ModelName", equipment.modelName);
  field("SerialNumber", equipment.serialNumber);
  field("FirmwareRevision", equipment.firmwareRevision);
  field("Interface", equipment.interfaceName);
  field("InstallationDate", installed);
  out += "  </Equipment>\n</UPOSStat>\n";
  *xml = std::move(out);
  return OPOS_SUCCESS;
}

// Selected rows are gathered first and written in one Commit, so a bad entry anywhere leaves the
// store untouched.
std::int32_t DeviceStatistics::Reset(const std::string& names, std::int32_t* extended) {
  if (extended) *extended = 0;
  std::vector<const StatDef*> chosen;
  auto add = [&](const StatDef& def) { chosen.push_back(&def); };
  if (Trim(names).empty()) {
    ForEachSelected("", add);
  } else {
    // Every name is checked before anything changes: all or nothing.
    for (std::string_view name : SplitList(names)) {
      // An empty entry, as in "A,,B" or a trailing comma, rejects the whole list.
      if (name.empty()) return OPOS_E_ILLEGAL;
      if (IsGroup(name) || FindStat(name)) {
        ForEachSelected(name, add);
      } else if (IsEquipmentName(name)) {
        if (extended) *extended = kOposEstatsError;
        return OPOS_E_EXTENDED;
      } else {
        return OPOS_E_ILLEGAL;
      }
    }
  }
  // Pending counts are merged and then overwritten for the chosen keys, so counts made before the
  // reset do not survive it.
  bool ok = Commit([&](StatisticsRecord& record) {
    for (const StatDef* def : chosen) record.counters[def->key] = 0;
  });
  return ok ? OPOS_SUCCESS : OPOS_E_FAILURE;
}

// Example: "HoursPoweredCount=5" stores 18000000 ms; "=0" sets every statistic to 0; "U_=2" sets
// the three UnifiedPOS ones.
std::int32_t DeviceStatistics::Update(const std::string& nameValues, std::int32_t* extended) {
  if (extended) *extended = 0;
  std::vector<std::pair<const StatDef*, std::uint64_t>> chosen;
  for (std::string_view pair : SplitList(nameValues)) {
    std::size_t eq = pair.find('=');
    // Also catches an empty nameValues, which splits into one entry without '='.
    if (eq == std::string_view::npos) return OPOS_E_ILLEGAL;
    std::string_view name = Trim(pair.substr(0, eq));
    // Checked before the value, so a read-only name is reported as such even when its value is
    // malformed.
    if (IsEquipmentName(name)) {
      if (extended) *extended = kOposEstatsError;
      return OPOS_E_EXTENDED;
    }
    std::uint64_t value = 0;
    if (!ParseValue(Trim(pair.substr(eq + 1)), &value)) return OPOS_E_ILLEGAL;
    if (IsGroup(name) || FindStat(name)) {
      ForEachSelected(name, [&](const StatDef& def) {
        // Multiplies into the stored unit, saturating at UINT64_MAX when the product would
        // overflow.
        chosen.emplace_back(&def, value > UINT64_MAX / def.unit ? UINT64_MAX : value * def.unit);
      });
    } else {
      return OPOS_E_ILLEGAL;
    }
  }
  // Values replace the stored counts rather than adding to them; a name given twice keeps the
  // later value.
  bool ok = Commit([&](StatisticsRecord& record) {
    for (const auto& [def, value] : chosen) record.counters[def->key] = value;
  });
  return ok ? OPOS_SUCCESS : OPOS_E_FAILURE;
}

}  // namespace ql
