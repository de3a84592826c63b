/*
 * Plays the test panel without a window. Captions and label visibility live in maps preset to the
 * form's design-time values, and the modal show pumps messages until Hide clears visible_.
 */
#include "service/InteractiveTestPanel.h"

#include "common/MessagePump.h"

namespace ql {

HeadlessInteractiveTestPanel::HeadlessInteractiveTestPanel(MessagePump* pump) : pump_(pump) {
  // The design-time captions and visibility of formITPANEL.
  captions_ = {{Label::WeightDisplay, "     88888"},
               {Label::CenterZero, ">0<"},
               {Label::Stable, "STABLE"},
               {Label::Overcapacity, "OVERCAPACITY"},
               {Label::UOM, "KG"},
               {Label::Undercapacity, "UNDERCAPACITY"},
               {Label::Capacity, "  XXXXX   "}};
  labelVisible_ = {{Label::WeightDisplay, true}, {Label::CenterZero, false},
                   {Label::Stable, true},        {Label::Overcapacity, false},
                   {Label::UOM, true},           {Label::Undercapacity, false},
                   {Label::Capacity, true}};
}

void HeadlessInteractiveTestPanel::ShowModal() {
  // Counted even when no pump lets the panel show, so a test can see that a show was asked for.
  ++shows_;
  if (!pump_) return;
  // Only ClickClose, a close handler calling Hide, or other code run by the pump can end this
  // loop.
  visible_ = true;
  while (visible_) pump_->WaitForEvents(nullptr);
}

std::string HeadlessInteractiveTestPanel::Caption(Label label) const {
  auto it = captions_.find(label);
  return it == captions_.end() ? std::string() : it->second;
}

bool HeadlessInteractiveTestPanel::LabelVisible(Label label) const {
  auto it = labelVisible_.find(label);
  // A label missing from the map reads as hidden.
  return it != labelVisible_.end() && it->second;
}

}  // namespace ql
