// The profile file reader (REGEDIT4 text): any text is refused with
// RegistryStoreError or read into a tree; a tree written out reads back into
// the same text, so a profile survives every rewrite.
#include <cstdint>
#include <memory>
#include <string>

#include "common/Registry.h"
#include "common/posix/RegFileRegistry.h"
#include "fuzz/ScriptedScale.h"

using ql::RegFileRegistry;
using ql::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<ql::RegKeyNode> tree;
  try {
    tree = RegFileRegistry::Parse(text, "fuzz.reg");
  } catch (const ql::RegistryStoreError&) {
    return 0;
  }
  Check(tree != nullptr, "a text that reads gives a tree");
  const std::string written = RegFileRegistry::Format(*tree);
  std::unique_ptr<ql::RegKeyNode> again;
  try {
    again = RegFileRegistry::Parse(written, "rewritten.reg");
  } catch (const ql::RegistryStoreError& e) {
    std::fprintf(stderr, "%s\n--- written ---\n%s\n", e.what(), written.c_str());
    Check(false, "a file the reader wrote reads back");
  }
  Check(RegFileRegistry::Format(*again) == written, "a rewritten file reads back unchanged");
  return 0;
}
