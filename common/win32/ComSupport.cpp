// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"
// clang-format on

namespace ql::com {

// Null and empty BSTRs both give an empty string. A first WideCharToMultiByte call with no buffer
// measures the output, and the second fills a string of exactly that size. The length comes from
// SysStringLen, so embedded nulls are kept and no terminator is copied.
std::string FromBstr(BSTR text) {
  if (!text) return {};
  int wideLength = static_cast<int>(SysStringLen(text));
  if (wideLength == 0) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, text, wideLength, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, wideLength, out.data(), n, nullptr, nullptr);
  return out;
}

BSTR ToBstr(const std::string& text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // SysAllocStringLen with a null source gives n uninitialized characters plus a terminator, which
  // the second call fills in; empty text gives a zero-length BSTR.
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (out && n > 0)
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out, n);
  return out;
}

HRESULT AnswerQuery(REFIID riid, void** out, std::initializer_list<Answer> answers) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (answers.size() == 0) return E_NOINTERFACE;
  // IUnknown is settled before the loop so that it always maps to the first answer; the loop keeps
  // the first match only.
  IUnknown* found = IsEqualIID(riid, IID_IUnknown) ? answers.begin()->as : nullptr;
  for (const Answer& a : answers)
    if (!found && IsEqualIID(riid, a.iid)) found = a.as;
  if (!found) return E_NOINTERFACE;
  found->AddRef();
  *out = found;
  return S_OK;
}

HRESULT SetComError(HRESULT hr, const std::string& description, REFIID iid, const wchar_t* source) {
  Ref<ICreateErrorInfo> create;
  // If CreateErrorInfo fails, hr is still returned, just without error info. The temporary BSTR is
  // freed once SetDescription has it.
  if (SUCCEEDED(CreateErrorInfo(create.Put()))) {
    BSTR text = ToBstr(description);
    create->SetDescription(text);
    SysFreeString(text);
    create->SetGUID(iid);
    create->SetSource(const_cast<LPOLESTR>(source));
    Ref<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(info.Put()))))
      SetErrorInfo(0, info.Get());
  }
  return hr;
}

}  // namespace ql::com
