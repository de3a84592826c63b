// Arguments passed by reference, as control objects pass DirectIO's data
// and string and ReadWeight's weight to a service object's IDispatch.
#pragma once

// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"

#include <cstdint>
#include <string>
// clang-format on

namespace ql::com {

// A VT_I4|VT_BYREF argument over a Long this object holds; the callee may
// write it.
class LongByReference {
 public:
  explicit LongByReference(std::int32_t value) : value_(value) {
    VariantInit(&arg_);
    V_VT(&arg_) = VT_I4 | VT_BYREF;
    V_I4REF(&arg_) = &value_;
  }
  // The argument points into this object.
  LongByReference(const LongByReference&) = delete;
  LongByReference& operator=(const LongByReference&) = delete;

  const VARIANT& Arg() const { return arg_; }
  std::int32_t Value() const { return value_; }

 private:
  LONG value_;
  VARIANT arg_;
};

// A VT_CY|VT_BYREF argument over a currency this object holds.
class CurrencyByReference {
 public:
  explicit CurrencyByReference(std::int64_t value) {
    value_.int64 = value;
    VariantInit(&arg_);
    V_VT(&arg_) = VT_CY | VT_BYREF;
    V_CYREF(&arg_) = &value_;
  }
  CurrencyByReference(const CurrencyByReference&) = delete;
  CurrencyByReference& operator=(const CurrencyByReference&) = delete;

  const VARIANT& Arg() const { return arg_; }
  std::int64_t Value() const { return value_.int64; }

 private:
  CY value_;
  VARIANT arg_;
};

// A VT_BSTR|VT_BYREF argument over a string this object holds; the callee
// may replace it. Whatever string it holds last is freed with it.
class TextByReference {
 public:
  explicit TextByReference(const std::string& text) : text_(ToBstr(text)) {
    VariantInit(&arg_);
    V_VT(&arg_) = VT_BSTR | VT_BYREF;
    V_BSTRREF(&arg_) = &text_;
  }
  ~TextByReference() { SysFreeString(text_); }
  TextByReference(const TextByReference&) = delete;
  TextByReference& operator=(const TextByReference&) = delete;

  const VARIANT& Arg() const { return arg_; }
  std::string Value() const { return FromBstr(text_); }

 private:
  BSTR text_;
  VARIANT arg_;
};

}  // namespace ql::com
