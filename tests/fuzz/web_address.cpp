// Pasted addresses: check_web_address never fails on any text, and never accepts an address
// whose host is_private_host refuses, nor one whose serialised form reads back to such a host
// or to another scheme than http or https.

#include "fuzz_support.hpp"
#include "library/webpage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto checked = library::check_web_address(text);
  if (const auto* address = std::get_if<library::WebAddress>(&checked)) {
    fuzz::check(address->scheme == "http" || address->scheme == "https", "http or https only", address->url);
    fuzz::check(!library::is_private_host(address->host), "no private host accepted", address->host);
    const auto again = library::check_web_address(address->url);
    const auto* reread = std::get_if<library::WebAddress>(&again);
    fuzz::check(reread != nullptr, "the serialised address is accepted again", address->url);
    fuzz::check(reread->host == address->host, "and names the same host",
                address->url + " (host " + address->host + ", read again " + reread->host + ")");
  }
  return 0;
}
