// Small COM helpers for every Windows program: the service object's server,
// the control-object side, the tool and the demo. String conversion, error
// info, reference holders, variants.
#pragma once

// The order matters: the Windows macros are settled before OLE headers.
// clang-format off
#include <windows.h>
#include <winsvc.h>
// Interface members, not the ANSI/wide macros of the same names.
#undef OpenService
#undef GetClassInfo
#include <ole2.h>
#include <ocidl.h>
#include <oleauto.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>
// clang-format on

namespace ql::com {

// The core's strings are ANSI text, one byte per character.
std::string FromBstr(BSTR text);
// A new BSTR the caller owns; nullptr only when memory runs out.
BSTR ToBstr(const std::string& text);

// Sets the thread's error info (description, source, interface) and returns hr.
HRESULT SetComError(HRESULT hr, const std::string& description, REFIID iid, const wchar_t* source);

// HRESULTs for the errors the core raises, in the form a Visual Basic
// component reports its run-time errors (facility control, error number).
inline constexpr HRESULT kTypeMismatch = static_cast<HRESULT>(0x800A000DL);  // error 13
inline constexpr HRESULT kOverflow = static_cast<HRESULT>(0x800A0006L);      // error 6

// Holds one reference to a COM interface.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p, bool addRef = true) : p_(p) {
    if (p_ && addRef) p_->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { Reset(); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases the held reference first.
  T** Put() {
    Reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// An interface a COM object answers to, and the pointer it answers with.
struct Answer {
  const IID& iid;
  IUnknown* as;
};
// QueryInterface over answers: the first one's pointer also answers
// IUnknown, so that every query for it gives the same identity. The pointer
// handed out carries a new reference.
HRESULT AnswerQuery(REFIID riid, void** out, std::initializer_list<Answer> answers);

// AddRef and Release of an object on the heap that deletes itself on its
// last Release; it starts with the one reference of its creator.
template <typename... Interfaces>
class RefCounted : public Interfaces... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    long n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 protected:
  virtual ~RefCounted() = default;
  long References() const { return refs_; }

 private:
  long refs_ = 1;
};

// One member of an interface that callers reach by name.
struct DispatchMember {
  const wchar_t* name;
  DISPID id;
};

// An IDispatch without type information whose members are found by name
// (without regard to case) in a fixed table; what they do is Invoke's.
class NamedDispatch : public RefCounted<IDispatch> {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  // Only the member's own name is known, never its arguments'.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    for (const DispatchMember& m : members_) {
      if (lstrcmpiW(names[0], m.name) == 0) {
        ids[0] = m.id;
        return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
      }
    }
    return DISP_E_UNKNOWNNAME;
  }

 protected:
  explicit NamedDispatch(std::initializer_list<DispatchMember> members) : members_(members) {}

 private:
  std::vector<DispatchMember> members_;
};

// A VARIANT cleared on scope exit.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

// A Long out of whatever a caller passes, by value or by reference.
inline bool ReadLong(const VARIANT& in, LONG* out) {
  Variant v;
  if (FAILED(VariantCopyInd(&v.v, const_cast<VARIANT*>(&in)))) return false;
  if (FAILED(VariantChangeType(&v.v, &v.v, 0, VT_I4))) return false;
  *out = V_I4(&v.v);
  return true;
}

// Writes a by-reference Long argument back (VT_I4|VT_BYREF, or a
// VT_VARIANT|VT_BYREF whose variant takes the Long); a value argument has no
// home.
inline void WriteLong(VARIANT& arg, LONG value) {
  if (V_VT(&arg) == (VT_I4 | VT_BYREF) && V_I4REF(&arg)) {
    *V_I4REF(&arg) = value;
  } else if (V_VT(&arg) == (VT_VARIANT | VT_BYREF) && V_VARIANTREF(&arg)) {
    VARIANT* target = V_VARIANTREF(&arg);
    if (V_VT(target) == (VT_I4 | VT_BYREF) && V_I4REF(target)) {
      *V_I4REF(target) = value;
    } else {
      VariantClear(target);
      V_VT(target) = VT_I4;
      V_I4(target) = value;
    }
  }
}

}  // namespace ql::com
