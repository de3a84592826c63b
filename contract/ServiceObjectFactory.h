// Service objects by programmatic identifier: what COM creation does on
// Windows, a plain table in native builds.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/AsciiText.h"
#include "contract/ServiceObject.h"

namespace ql {

class ServiceObjectFactory {
 public:
  using Creator = std::function<std::unique_ptr<ServiceObject>()>;

  // Makes progId (compared without case) create through creator, in place
  // of any earlier creator.
  void Register(const std::string& progId, Creator creator) {
    creators_[ToLowerAscii(progId)] = std::move(creator);
  }
  // Whether Create would find a creator for progId.
  bool Knows(const std::string& progId) const { return creators_.count(ToLowerAscii(progId)) != 0; }
  // A new service object: nullptr for an unknown ProgID; a creator's
  // exception (VersionOverflowError) passes through.
  std::unique_ptr<ServiceObject> Create(const std::string& progId) const {
    // ProgIDs are looked up without case, as the registry does.
    auto it = creators_.find(ToLowerAscii(progId));
    if (it == creators_.end()) return nullptr;
    return it->second();
  }

 private:
  std::map<std::string, Creator> creators_;
};

}  // namespace ql
