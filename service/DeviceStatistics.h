// The statistics of one scale (UnifiedPOS 1.8): counters kept per device
// across sessions and processes, reported as UnifiedPOS statistics XML.
//
// Statistics, by the names RetrieveStatistics, ResetStatistics and
// UpdateStatistics take:
//   UnifiedPOS-defined ("U_"), in <Parameter> elements:
//     HoursPoweredCount        whole hours the device was powered (open)
//     CommunicationErrorCount  exchanges with the scale that failed
//     GoodWeightReadCount      weights returned with success
//   Manufacturer-specific ("M_"), in <ManufacturerSpecific> elements:
//     ReadTimeoutCount         reads failed: the scale did not answer in time
//     ReadBadReplyCount        reads failed: the answer could not be decoded
//     ReadScaleErrorCount      reads failed: the scale answered not ready,
//                              in motion, over/under capacity or in error
//     ReadOfflineCount         reads failed: port closed, missing or offline
//     MinutesEnabledCount      whole minutes the device was enabled
//   The equipment block's names (UnifiedPOSVersion, DeviceCategory,
//   ManufacturerName, ModelName, SerialNumber, ManufactureDate,
//   MechanicalRevision, FirmwareRevision, Interface, InstallationDate) are
//   known but read-only.
//
// Counting is in memory (an add); Flush merges the counts into the store,
// which every process of the device shares. One thread, like the service
// object that owns it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/StatisticsStore.h"

namespace ql {

// ResultCodeExtended with OPOS_E_EXTENDED: a statistic could not be reset or
// updated (OPOS_ESTATS_ERROR of UnifiedPOS 1.8).
inline constexpr std::int32_t kOposEstatsError = 280;

enum class StatCounter : int {
  CommunicationError,
  GoodWeightRead,
  ReadTimeout,
  ReadBadReply,
  ReadScaleError,
  ReadOffline,
  PoweredMs,  // milliseconds; reported as HoursPoweredCount
  EnabledMs,  // milliseconds; reported as MinutesEnabledCount
};
inline constexpr int kStatCounterCount = 8;

// What the <Equipment> block says. An empty installation date is filled in
// from the store (the day the device's file was first written).
struct StatisticsEquipment {
  std::string unifiedPosVersion = "1.8";
  std::string deviceCategory = "Scale";
  std::string manufacturerName;
  std::string modelName;
  std::string serialNumber;
  std::string firmwareRevision;
  std::string interfaceName = "RS232";
  std::string installationDate;
};

class DeviceStatistics {
 public:
  // Told what went wrong with the store (a damaged file read as the last
  // good copy or zeros, a commit that failed), for the trace log.
  using Notice = std::function<void(const std::string&)>;

  explicit DeviceStatistics(std::unique_ptr<StatisticsStore> store, Notice notice = {});
  // Commits what is still pending.
  ~DeviceStatistics();

  void Count(StatCounter counter, std::uint64_t n = 1) {
    pending_[static_cast<int>(counter)] += n;
    dirty_ = true;
  }
  void AddPoweredTime(std::uint64_t ms) { Count(StatCounter::PoweredMs, ms); }
  void AddEnabledTime(std::uint64_t ms) { Count(StatCounter::EnabledMs, ms); }

  // Merges this instance's counts into the store; cheap when nothing was
  // counted. On failure the counts stay pending for the next Flush.
  bool Flush();

  // RetrieveStatistics: names is "" (all), "U_", "M_" or a comma-separated
  // list; a name the device does not know is answered with an empty value.
  // OPOS_SUCCESS, or OPOS_E_FAILURE when the store cannot be read.
  std::int32_t Retrieve(const std::string& names, const StatisticsEquipment& equipment,
                        std::string* xml);
  // ResetStatistics: all or nothing. OPOS_E_ILLEGAL for an unknown name or
  // an empty list entry; OPOS_E_EXTENDED with *extended = kOposEstatsError
  // for a read-only name; OPOS_E_FAILURE when the store cannot be written.
  std::int32_t Reset(const std::string& names, std::int32_t* extended);
  // UpdateStatistics: "name=value,..."; the name may be "" (all), "U_" or
  // "M_"; values are whole numbers in the statistic's unit. Results as for
  // Reset, and OPOS_E_ILLEGAL for a pair without '=' or a bad value.
  std::int32_t Update(const std::string& nameValues, std::int32_t* extended);

  // Totals as the XML reports them (store plus pending), by statistic name;
  // 0 for a name the device does not count.
  std::uint64_t Total(const std::string& name);

 private:
  bool Commit(const std::function<void(StatisticsRecord&)>& also);
  void Tell(const std::string& what);

  std::unique_ptr<StatisticsStore> store_;
  Notice notice_;
  std::array<std::uint64_t, kStatCounterCount> pending_{};
  bool dirty_ = false;
};

}  // namespace ql
