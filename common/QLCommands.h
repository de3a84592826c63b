// The scale protocol's command characters and frame characters.
#pragma once

// The control characters that frames are built from; ClassifyReply looks for QL_LF at a frame's
// start and for the frame end made of QL_CR and QL_ETX.
inline constexpr char QL_LF = '\n';
inline constexpr char QL_CR = '\r';
inline constexpr char QL_ETX = '\x03';
inline constexpr char QL_ENQ = '\x05';
inline constexpr char QL_ACK = '\x06';

// ClassifyReply expects replies to W and t to have two <LF> lines and ten other commands to have
// one; Z, the enquiry and X have no fixed count.
inline constexpr char QL_CMD_WEIGHT = 'W';
inline constexpr char QL_CMD_STATUS = 'S';
inline constexpr char QL_CMD_ZERO = 'Z';
inline constexpr char QL_CMD_ENQUIRY = QL_ENQ;
inline constexpr char QL_CMD_ATTRIBUTES = 'A';
inline constexpr char QL_CMD_MAXWEIGHT = 'm';
inline constexpr char QL_CMD_UNITS = 'u';
inline constexpr char QL_CMD_MAXDISPLAYCHARS = 'C';
inline constexpr char QL_CMD_SETUNITPRICE = 'P';
inline constexpr char QL_CMD_GETUNITPRICE = 'p';
inline constexpr char QL_CMD_GETSALESPRICE = 's';
inline constexpr char QL_CMD_GETTARE = 't';
inline constexpr char QL_CMD_SETTARE = 'T';
inline constexpr char QL_CMD_DISPLAYTEXT = 'D';
inline constexpr char QL_CMD_TRANSACTION = 'X';

// Frame pieces as text
inline constexpr const char* QL_FRAME_END = "\r\x03";         // <CR><ETX>
inline constexpr const char* QL_LINE_BREAK = "\r\n";          // <CR><LF>
// When a frame holds this text, ClassifyReply reports an unrecognised command for every command
// but the enquiry.
inline constexpr const char* QL_REPLY_UNKNOWN = "\n?\r\x03";  // <LF>?<CR><ETX>
inline constexpr const char* QL_REPLY_ACK = "\n\x06\r\x03";   // <LF><ACK><CR><ETX>
