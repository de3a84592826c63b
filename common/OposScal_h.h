// OPOS scale constants.
#pragma once

#include <cstdint>

// The weight units 1 to 4, named by GetWeightUnitName.
inline constexpr std::int32_t SCAL_WU_GRAM = 1;
inline constexpr std::int32_t SCAL_WU_KILOGRAM = 2;
inline constexpr std::int32_t SCAL_WU_OUNCE = 3;
inline constexpr std::int32_t SCAL_WU_POUND = 4;

// The only code in GetScaleExtendedName's table.
inline constexpr std::int32_t OPOS_ESCAL_OVERWEIGHT = 201;

inline constexpr std::int32_t SCAL_SN_DISABLED = 1;
inline constexpr std::int32_t SCAL_SN_ENABLED = 2;

// The status update codes run from 11 to 16 without gaps; GetStatusUpdateWords gives words for
// each of them.
inline constexpr std::int32_t SCAL_SUE_STABLE_WEIGHT = 11;
inline constexpr std::int32_t SCAL_SUE_WEIGHT_UNSTABLE = 12;
inline constexpr std::int32_t SCAL_SUE_WEIGHT_ZERO = 13;
inline constexpr std::int32_t SCAL_SUE_WEIGHT_OVERWEIGHT = 14;
inline constexpr std::int32_t SCAL_SUE_NOT_READY = 15;
inline constexpr std::int32_t SCAL_SUE_WEIGHT_UNDER_ZERO = 16;
