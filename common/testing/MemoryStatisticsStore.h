// A statistics store in memory for tests: several instances may share one
// record (as processes share a file), and a test can make the next
// operations fail or read as recovered.
#pragma once

#include <memory>
#include <string>

#include "common/StatisticsStore.h"

namespace ql {

class MemoryStatisticsStore final : public StatisticsStore {
 public:
  struct Shared {
    StatisticsRecord record;
    std::string today = "2026-01-02";
    int failNext = 0;         // operations to fail, counting down
    std::string recoverNext;  // reported once as a recovered read
    int commits = 0;
  };

  explicit MemoryStatisticsStore(std::shared_ptr<Shared> shared = std::make_shared<Shared>())
      : shared_(std::move(shared)) {}
  const std::shared_ptr<Shared>& shared() const { return shared_; }

  StoreStatus Update(const Change& change, std::string* why) override {
    if (StoreStatus failed; Fails(&failed, why)) return failed;
    StatisticsRecord copy = shared_->record;
    change(copy);
    if (copy.installationDate.empty()) copy.installationDate = shared_->today;
    shared_->record = std::move(copy);
    ++shared_->commits;
    return Recovered(why);
  }

  StoreStatus Read(StatisticsRecord* out, std::string* why) override {
    if (StoreStatus failed; Fails(&failed, why)) return failed;
    *out = shared_->record;
    return Recovered(why);
  }

 private:
  bool Fails(StoreStatus* status, std::string* why) {
    if (shared_->failNext <= 0) return false;
    --shared_->failNext;
    if (why) *why = "test failure";
    *status = StoreStatus::Failed;
    return true;
  }
  StoreStatus Recovered(std::string* why) {
    if (shared_->recoverNext.empty()) return StoreStatus::Ok;
    if (why) *why = shared_->recoverNext;
    shared_->recoverNext.clear();
    return StoreStatus::Recovered;
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace ql
