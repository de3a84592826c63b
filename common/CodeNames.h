// Display names of the numeric codes, as the administrator shows them: the
// table's name, or the value as decimal text when the table does not list it.
#pragma once

#include <cstdint>
#include <string>

std::string GetResultCodeName(std::int32_t code);
std::string GetOpenResultName(std::int32_t code);
std::string GetPowerStateName(std::int32_t code);
std::string GetPowerReportingName(std::int32_t code);
std::string GetScaleExtendedName(std::int32_t code);
std::string GetVendorExtendedName(std::int32_t code);
std::string GetDirectIOResultName(std::int32_t code);
std::string GetStateName(std::int32_t code);
std::string GetWeightUnitName(std::int32_t code);
// A scale's status event (SCAL_SUE_*) in words ("stable weight", "unstable",
// ...); empty for any other code.
std::string GetStatusUpdateWords(std::int32_t code);
