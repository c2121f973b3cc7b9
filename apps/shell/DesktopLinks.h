#pragma once
// What the window says when a web or mail address handed to the desktop did
// not open: xdg-open fails without a word when no browser or mail program
// is installed, and a button ("Upgrade Now", a song's store link, an ad's
// page) would otherwise seem to do nothing.

#include <string>

namespace shell {

// The alert's text for an address that did not open.
std::string UnopenedAddressMessage(const std::string& url);

// From now on every such address is said in an alert on the main run loop
// (platform::ui::DesktopPrograms::setOpenFailedHandler).
void SayWhenAddressesDoNotOpen();

}  // namespace shell
