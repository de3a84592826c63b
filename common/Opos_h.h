// OPOS constants common to every device class.
#pragma once

#include <cstdint>

// Result codes
inline constexpr std::int32_t OPOS_SUCCESS = 0;
// The error results run from 101 to 114 without gaps; GetResultCodeName names each of them, along
// with OPOS_SUCCESS.
inline constexpr std::int32_t OPOS_E_CLOSED = 101;
inline constexpr std::int32_t OPOS_E_CLAIMED = 102;
inline constexpr std::int32_t OPOS_E_NOTCLAIMED = 103;
inline constexpr std::int32_t OPOS_E_NOSERVICE = 104;
inline constexpr std::int32_t OPOS_E_DISABLED = 105;
inline constexpr std::int32_t OPOS_E_ILLEGAL = 106;
inline constexpr std::int32_t OPOS_E_NOHARDWARE = 107;
inline constexpr std::int32_t OPOS_E_OFFLINE = 108;
inline constexpr std::int32_t OPOS_E_NOEXIST = 109;
inline constexpr std::int32_t OPOS_E_EXISTS = 110;
inline constexpr std::int32_t OPOS_E_FAILURE = 111;
inline constexpr std::int32_t OPOS_E_TIMEOUT = 112;
inline constexpr std::int32_t OPOS_E_BUSY = 113;
inline constexpr std::int32_t OPOS_E_EXTENDED = 114;

// Open results
inline constexpr std::int32_t OPOS_OR_ALREADYOPEN = 301;
// The open results run from 301 to 307, then a second group holds 401 to 403 and 450;
// GetOpenResultName lists all of them and 0.
inline constexpr std::int32_t OPOS_OR_REGBADNAME = 302;
inline constexpr std::int32_t OPOS_OR_REGPROGID = 303;
inline constexpr std::int32_t OPOS_OR_CREATE = 304;
inline constexpr std::int32_t OPOS_OR_BADIF = 305;
inline constexpr std::int32_t OPOS_OR_FAILEDOPEN = 306;
inline constexpr std::int32_t OPOS_OR_BADVERSION = 307;
inline constexpr std::int32_t OPOS_ORS_NOPORT = 401;
inline constexpr std::int32_t OPOS_ORS_NOTSUPPORTED = 402;
inline constexpr std::int32_t OPOS_ORS_CONFIG = 403;
inline constexpr std::int32_t OPOS_ORS_SPECIFIC = 450;

// Device states
inline constexpr std::int32_t OPOS_S_CLOSED = 1;
// The device states 1 to 4, each named by GetStateName.
inline constexpr std::int32_t OPOS_S_IDLE = 2;
inline constexpr std::int32_t OPOS_S_BUSY = 3;
inline constexpr std::int32_t OPOS_S_ERROR = 4;

// Power reporting, notification and state
inline constexpr std::int32_t OPOS_PR_NONE = 0;
// The reporting levels 0 to 2 and the notification values 0 and 1 overlap, so a number alone does
// not show which property it belongs to. The power states start at 2000 and stay clear of both.
inline constexpr std::int32_t OPOS_PR_STANDARD = 1;
inline constexpr std::int32_t OPOS_PR_ADVANCED = 2;
inline constexpr std::int32_t OPOS_PN_DISABLED = 0;
inline constexpr std::int32_t OPOS_PN_ENABLED = 1;
inline constexpr std::int32_t OPOS_PS_UNKNOWN = 2000;
inline constexpr std::int32_t OPOS_PS_ONLINE = 2001;
inline constexpr std::int32_t OPOS_PS_OFF = 2002;
inline constexpr std::int32_t OPOS_PS_OFFLINE = 2003;
inline constexpr std::int32_t OPOS_PS_OFF_OFFLINE = 2004;

// Binary conversion
inline constexpr std::int32_t OPOS_BC_NONE = 0;
// The binary conversion settings run from 0 to 2.
inline constexpr std::int32_t OPOS_BC_NIBBLE = 1;
inline constexpr std::int32_t OPOS_BC_DECIMAL = 2;

// Health-check levels
inline constexpr std::int32_t OPOS_CH_INTERNAL = 1;
// The health-check levels run from 1 to 3.
inline constexpr std::int32_t OPOS_CH_EXTERNAL = 2;
inline constexpr std::int32_t OPOS_CH_INTERACTIVE = 3;

// Time-out, error locus and error response
inline constexpr std::int32_t OPOS_FOREVER = -1;
// OPOS_FOREVER above is -1, a value no count of milliseconds takes. The locus and response have
// one value each here.
inline constexpr std::int32_t OPOS_EL_INPUT = 2;
inline constexpr std::int32_t OPOS_ER_CLEAR = 12;

// Booleans as they cross the OPOS interfaces
inline constexpr std::int16_t OPOS_TRUE = -1;
// OPOS_TRUE above is -1, all sixteen bits set, not 1, so comparing a flag with 1 does not detect
// true.
inline constexpr std::int16_t OPOS_FALSE = 0;
