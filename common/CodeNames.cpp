/*
 * Turns the numeric codes of OPOS and of the scale's own extended results into display names. Each
 * Get...Name function holds a static map from code to the constant's spelled-out name, built on
 * the first call through the QL_NAME macro. It hands that map to Lookup, which falls back to the
 * decimal value for any code the map does not hold. GetStatusUpdateWords differs: a switch that
 * gives plain words, and an empty string rather than digits for a code it does not know.
 */
#include "common/CodeNames.h"

#include <map>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"

namespace {

using NameTable = std::map<std::int32_t, const char*>;

// A code missing from the table comes back as its decimal text, so 999 gives "999". A listed code
// whose name is empty gives empty text, not digits.
std::string Lookup(const NameTable& table, std::int32_t code) {
  auto it = table.find(code);
  return it != table.end() ? std::string(it->second) : std::to_string(code);
}

// The # operator turns the argument's spelling into a string literal, so QL_NAME(OPOS_E_BUSY)
// becomes {OPOS_E_BUSY, "OPOS_E_BUSY"}. Name and value therefore come from one token and cannot
// disagree.
#define QL_NAME(c) \
  { c, #c }

}  // namespace

std::string GetResultCodeName(std::int32_t code) {
  // The language initialises a function-local static once, on the first call, even when several
  // threads make that first call together; later calls reuse the map.
  static const NameTable table = {
      QL_NAME(OPOS_SUCCESS),      QL_NAME(OPOS_E_CLOSED),     QL_NAME(OPOS_E_CLAIMED),
      QL_NAME(OPOS_E_NOTCLAIMED), QL_NAME(OPOS_E_NOSERVICE),  QL_NAME(OPOS_E_DISABLED),
      QL_NAME(OPOS_E_ILLEGAL),    QL_NAME(OPOS_E_NOHARDWARE), QL_NAME(OPOS_E_OFFLINE),
      QL_NAME(OPOS_E_NOEXIST),    QL_NAME(OPOS_E_EXISTS),     QL_NAME(OPOS_E_FAILURE),
      QL_NAME(OPOS_E_TIMEOUT),    QL_NAME(OPOS_E_BUSY),       QL_NAME(OPOS_E_EXTENDED),
  };
  return Lookup(table, code);
}

std::string GetOpenResultName(std::int32_t code) {
  // Zero is written as a literal with the text OPOS_SUCCESS, the same entry QL_NAME(OPOS_SUCCESS)
  // would make, because the open results begin at 301.
  static const NameTable table = {
      {0, "OPOS_SUCCESS"},         QL_NAME(OPOS_OR_ALREADYOPEN),
      QL_NAME(OPOS_OR_REGBADNAME), QL_NAME(OPOS_OR_REGPROGID),
      QL_NAME(OPOS_OR_CREATE),     QL_NAME(OPOS_OR_BADIF),
      QL_NAME(OPOS_OR_FAILEDOPEN), QL_NAME(OPOS_OR_BADVERSION),
      QL_NAME(OPOS_ORS_NOPORT),    QL_NAME(OPOS_ORS_NOTSUPPORTED),
      QL_NAME(OPOS_ORS_CONFIG),    QL_NAME(OPOS_ORS_SPECIFIC),
  };
  return Lookup(table, code);
}

std::string GetPowerStateName(std::int32_t code) {
  static const NameTable table = {
      QL_NAME(OPOS_PS_UNKNOWN), QL_NAME(OPOS_PS_ONLINE),      QL_NAME(OPOS_PS_OFF),
      QL_NAME(OPOS_PS_OFFLINE), QL_NAME(OPOS_PS_OFF_OFFLINE),
  };
  return Lookup(table, code);
}

std::string GetPowerReportingName(std::int32_t code) {
  static const NameTable table = {QL_NAME(OPOS_PR_NONE), QL_NAME(OPOS_PR_STANDARD),
                                  QL_NAME(OPOS_PR_ADVANCED)};
  return Lookup(table, code);
}

std::string GetScaleExtendedName(std::int32_t code) {
  static const NameTable table = {QL_NAME(OPOS_ESCAL_OVERWEIGHT)};
  return Lookup(table, code);
}

std::string GetVendorExtendedName(std::int32_t code) {
  static const NameTable table = {
      QL_NAME(QL_NOERROR),
      QL_NAME(QL_ESCAL_NOTSTABLE),
      QL_NAME(QL_ESCAL_WEIGHTISZERO),
      QL_NAME(QL_ESCAL_BELOWZERO),
      QL_NAME(QL_ESCAL_TXDFAILED),
      QL_NAME(QL_ESCAL_RXDBADPACKET),
      QL_NAME(QL_ESCAL_RXDINVALIDCOMMAND),
      QL_NAME(QL_ESCAL_RXDTIMEOUT),
      QL_NAME(QL_ESCAL_CALIBRATIONERROR),
      QL_NAME(QL_ESCAL_INITIALZEROERROR),
      QL_NAME(QL_ESCAL_READTIMEOUT),
      {QL_ESCAL_NOTREADY, ""},
      QL_NAME(QL_ESCAL_OTHERERROR),
  };
  return Lookup(table, code);
}

std::string GetDirectIOResultName(std::int32_t code) {
  // A result of 0 is listed with empty text, so it displays as nothing rather than as "0".
  static const NameTable table = {
      {0, ""},
      QL_NAME(QL_MFG_ECRPROTO),
      QL_NAME(QL_MFG_OPOSPROTO),
      QL_NAME(QL_MFG_VALIDLATCHEDVALUE),
      QL_NAME(QL_MFG_INVALIDLATCHEDVALUE),
      QL_NAME(QL_MFG_TRANSACTIONLATCHDISABLED),
      QL_NAME(QL_MFG_TRANSACTIONLATCHENABLED),
      QL_NAME(QL_MFG_OTHERERROR),
  };
  return Lookup(table, code);
}

std::string GetStateName(std::int32_t code) {
  // The device states 1 to 4; a code outside that range shows as its number.
  static const NameTable table = {QL_NAME(OPOS_S_CLOSED), QL_NAME(OPOS_S_IDLE),
                                  QL_NAME(OPOS_S_BUSY), QL_NAME(OPOS_S_ERROR)};
  return Lookup(table, code);
}

std::string GetStatusUpdateWords(std::int32_t code) {
  // The code is matched against the SCAL_SUE_* constants 11 to 16. Any other value, 0 included,
  // reaches default.
  switch (code) {
    case SCAL_SUE_STABLE_WEIGHT:
      return "stable weight";
    case SCAL_SUE_WEIGHT_UNSTABLE:
      return "unstable";
    case SCAL_SUE_WEIGHT_ZERO:
      return "zero";
    case SCAL_SUE_WEIGHT_OVERWEIGHT:
      return "over capacity";
    case SCAL_SUE_NOT_READY:
      return "not ready";
    case SCAL_SUE_WEIGHT_UNDER_ZERO:
      return "under zero";
    default:
      // Empty text, unlike the table-based functions, which return digits for an unknown code.
      return {};
  }
}

std::string GetWeightUnitName(std::int32_t code) {
  // The units 1 to 4. Any other value, such as 0, shows as its decimal text.
  static const NameTable table = {QL_NAME(SCAL_WU_GRAM), QL_NAME(SCAL_WU_KILOGRAM),
                                  QL_NAME(SCAL_WU_OUNCE), QL_NAME(SCAL_WU_POUND)};
  return Lookup(table, code);
}
