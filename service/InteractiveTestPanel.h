// The interactive test panel (formITPANEL) as the service object drives it:
// seven labels, two buttons and a modal show. The Win32 window implements it
// in the COM server; natively the panel is headless.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ql {

class MessagePump;

class InteractiveTestPanel {
 public:
  static constexpr const char* kCaption = "Scale Interactive Test Panel";

  // The labels the polling loop updates.
  enum class Label {
    WeightDisplay,
    CenterZero,
    Stable,
    Overcapacity,
    UOM,
    Undercapacity,
    Capacity
  };

  virtual ~InteractiveTestPanel() = default;

  // A click on cmdZero / cmdClose. Closing the panel by any other means
  // (title bar, system menu) must raise the Close handler too.
  virtual void OnZeroClick(std::function<void()> handler) = 0;
  virtual void OnCloseClick(std::function<void()> handler) = 0;

  // Shows the panel and returns once it is hidden again, letting the
  // thread's messages run meanwhile. Returns at once when the panel cannot
  // be shown (no desktop).
  virtual void ShowModal() = 0;
  virtual void Hide() = 0;
  virtual bool Visible() const = 0;

  virtual void SetCaption(Label label, const std::string& text) = 0;
  virtual void SetVisible(Label label, bool visible) = 0;
};

// A panel without a window. Given a pump it can be "shown": ShowModal then
// pumps until something hides it, and ClickZero / ClickClose play the
// operator. Without a pump no one could close it, so ShowModal returns at
// once, as the Win32 panel does without a desktop.
class HeadlessInteractiveTestPanel : public InteractiveTestPanel {
 public:
  explicit HeadlessInteractiveTestPanel(MessagePump* pump = nullptr);

  void OnZeroClick(std::function<void()> handler) override { onZero_ = std::move(handler); }
  void OnCloseClick(std::function<void()> handler) override { onClose_ = std::move(handler); }
  void ShowModal() override;
  void Hide() override { visible_ = false; }
  bool Visible() const override { return visible_; }
  void SetCaption(Label label, const std::string& text) override { captions_[label] = text; }
  void SetVisible(Label label, bool visible) override { labelVisible_[label] = visible; }
  std::string Caption(Label label) const;
  bool LabelVisible(Label label) const;

  void ClickZero() {
    if (onZero_) onZero_();
  }
  void ClickClose() {
    if (onClose_)
      onClose_();
    else
      Hide();
  }
  int ShowCount() const { return shows_; }

 private:
  MessagePump* pump_;
  bool visible_ = false;
  int shows_ = 0;
  std::map<Label, std::string> captions_;
  std::map<Label, bool> labelVisible_;
  std::function<void()> onZero_, onClose_;
};

}  // namespace ql
