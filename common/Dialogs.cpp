/*
 * Holds the parts of the dialog layer shared by every platform: the environment switch that
 * silences boxes, the fallback that writes a box to stderr, and the default Notice.
 */
#include "common/Dialogs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ql {

bool DialogsSuppressedByEnvironment() {
  const char* v = std::getenv("QLBALANCE_NO_DIALOGS");
  // Only the exact text "1" counts; "true", "yes" or "01" leave dialogs on.
  return v != nullptr && std::strcmp(v, "1") == 0;
}

MsgAnswer ReportToStderr(const MessageBoxRequest& request) {
  std::fprintf(stderr, "%s: %s\n", request.title.c_str(), request.text.c_str());
  std::fflush(stderr);
  return request.defaultAnswer;
}

void Dialogs::Notice(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace ql
