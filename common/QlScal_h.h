// Quarlon's extended result codes, direct I/O commands and their results.
#pragma once

#include <cstdint>

// Extended result codes
inline constexpr std::int32_t QL_NOERROR = 0;
// ClassifyReply returns RXDBADPACKET, RXDINVALIDCOMMAND or RXDTIMEOUT for a reply it cannot use,
// and returns 0, the value of QL_NOERROR, for a usable one.
inline constexpr std::int32_t QL_ESCAL_NOTSTABLE = 1;
inline constexpr std::int32_t QL_ESCAL_WEIGHTISZERO = 2;
inline constexpr std::int32_t QL_ESCAL_BELOWZERO = 3;
inline constexpr std::int32_t QL_ESCAL_TXDFAILED = 4;
inline constexpr std::int32_t QL_ESCAL_RXDBADPACKET = 5;
inline constexpr std::int32_t QL_ESCAL_RXDINVALIDCOMMAND = 6;
inline constexpr std::int32_t QL_ESCAL_RXDTIMEOUT = 7;
inline constexpr std::int32_t QL_ESCAL_CALIBRATIONERROR = 8;
inline constexpr std::int32_t QL_ESCAL_INITIALZEROERROR = 9;
inline constexpr std::int32_t QL_ESCAL_READTIMEOUT = 10;
inline constexpr std::int32_t QL_ESCAL_NOTREADY = 11;
// Shares the value 99 with QL_MFG_OTHERERROR below.
inline constexpr std::int32_t QL_ESCAL_OTHERERROR = 99;

// Direct I/O commands
inline constexpr std::int32_t QL_DIO_GETPROTOCOL = 1;
// These are numbered consecutively from 1, so no command has the value 0.
inline constexpr std::int32_t QL_DIO_ACCEPTZERO = 2;
inline constexpr std::int32_t QL_DIO_REJECTZERO = 3;
inline constexpr std::int32_t QL_DIO_LATCHENABLE = 4;
inline constexpr std::int32_t QL_DIO_LATCHDISABLE = 5;
inline constexpr std::int32_t QL_DIO_GETTRANSACTION = 6;

// Direct I/O results
inline constexpr std::int32_t QL_MFG_ECRPROTO = 1;
inline constexpr std::int32_t QL_MFG_OPOSPROTO = 2;
inline constexpr std::int32_t QL_MFG_VALIDLATCHEDVALUE = 80;
inline constexpr std::int32_t QL_MFG_INVALIDLATCHEDVALUE = 81;
inline constexpr std::int32_t QL_MFG_TRANSACTIONLATCHDISABLED = 82;
inline constexpr std::int32_t QL_MFG_TRANSACTIONLATCHENABLED = 83;
inline constexpr std::int32_t QL_MFG_OTHERERROR = 99;
