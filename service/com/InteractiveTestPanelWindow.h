// The interactive test panel (formITPANEL) as a Win32 dialog: the controls,
// captions, colours, fonts and positions, and the two button events. The
// polling loop that drives it lives in the portable service object.
#pragma once

// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"

#include <functional>
#include <memory>
#include <string>

#include "service/InteractiveTestPanel.h"
// clang-format on

namespace ql::com {

// The window that the service object's own windows (its boxes and the test
// panel) belong to: the calling thread's active window, which is the host
// application's, else its frontmost enabled top-level window; nullptr when
// the thread has none.
HWND CallerWindow();

class InteractiveTestPanelWindow : public InteractiveTestPanel {
 public:
  // Creates the panel hidden; without a desktop it stays without a window.
  // A click holds what hold() returns until its handler has returned: the
  // handlers belong to the panel's owner, which the hold keeps alive.
  explicit InteractiveTestPanelWindow(std::function<std::shared_ptr<void>()> hold = {});
  ~InteractiveTestPanelWindow() override;
  InteractiveTestPanelWindow(const InteractiveTestPanelWindow&) = delete;
  InteractiveTestPanelWindow& operator=(const InteractiveTestPanelWindow&) = delete;

  // Closing from the title bar or with Escape counts as Close. Without a
  // handler, Close hides the panel itself.
  void OnZeroClick(std::function<void()> handler) override { onZero_ = std::move(handler); }
  void OnCloseClick(std::function<void()> handler) override { onClose_ = std::move(handler); }

  // Centres the panel on the screen, disables the thread's other windows,
  // shows it owned by CallerWindow() and returns once it is hidden again.
  void ShowModal() override;
  void Hide() override;
  bool Visible() const override;

  void SetCaption(Label label, const std::string& text) override;
  void SetVisible(Label label, bool visible) override;
  std::string Caption(Label label) const;

  HWND Window() const { return hwnd_; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  INT_PTR Handle(UINT msg, WPARAM wp, LPARAM lp);
  void CreateControls();
  HWND Control(Label label) const;

  HWND hwnd_ = nullptr;
  HFONT fontBold_ = nullptr, fontDisplay_ = nullptr, fontCapacity_ = nullptr, fontNormal_ = nullptr;
  HBRUSH brushDisplay_ = nullptr, brushCapacity_ = nullptr;
  HBITMAP image_ = nullptr;
  std::function<void()> onZero_, onClose_;
  std::function<std::shared_ptr<void>()> hold_;
};

}  // namespace ql::com
