#pragma once
// Scripts the host injects at document start into the top frame of its own pages.

#include <string>

namespace host {

// Name of the web view's script message handler that carries page calls.
inline constexpr const char* kChannelHandler = "tessellon";

// The channel (the invoke key stays inside the script's closure), event delivery, the link
// opener and the drag region, for the window `label`.
std::string channel_script(const std::string& invoke_key, const std::string& label);

}  // namespace host
