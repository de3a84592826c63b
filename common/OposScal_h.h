// OPOS scale constants.
#pragma once

#include <cstdint>

inline constexpr std::int32_t SCAL_WU_GRAM = 1;
inline constexpr std::int32_t SCAL_WU_KILOGRAM = 2;
inline constexpr std::int32_t SCAL_WU_OUNCE = 3;
inline constexpr std::int32_t SCAL_WU_POUND = 4;

inline constexpr std::int32_t OPOS_ESCAL_OVERWEIGHT = 201;
