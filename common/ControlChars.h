// Visible forms of the characters of a scale reply.
#pragma once

#include <string>

// The display form of one character: <LF>, <SP>, the character itself, or "|".
std::string ControlCharName(const std::string& ch);
std::string ControlCharName(char ch);
// The display forms of every character of s, joined.
std::string RenderControlChars(const std::string& s);
