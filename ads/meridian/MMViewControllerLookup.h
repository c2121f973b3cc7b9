#pragma once
// Which view controller owns a view: the first one met walking the responder
// chain up from the view. Something that is neither a view nor a view
// controller ends the walk with nothing.

namespace platform::ui {
class View;
class ViewController;
}  // namespace platform::ui

namespace ads::meridian {

platform::ui::ViewController* MMTraverseResponderChainForUIViewController(const platform::ui::View& view);

}  // namespace ads::meridian
