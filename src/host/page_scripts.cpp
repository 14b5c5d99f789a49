#include "host/page_scripts.hpp"

namespace host {

namespace {

// Everything the channel needs is captured before any page script runs, so later changes
// to JSON, Function.prototype or the message handlers cannot observe the key.
constexpr const char* kChannel = R"JS((() => {
  const key = "@KEY@";
  const handler = window.webkit.messageHandlers["@HANDLER@"];
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const then = Promise.prototype.then;
  let next = 1;
  const invoke = (cmd, args) => {
    const id = next++;
    const message = stringify({ id, cmd: String(cmd), args: args == null ? {} : args, key });
    return then.call(post(message), (text) => {
      const reply = parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  };
  Object.defineProperty(window, "__TESSELLON__", {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });

  // Links that would open a new tab go to the system's default program instead.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const start = event.target instanceof Element ? event.target : null;
    const link = start && start.closest("a[href]");
    if (!link) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    const url = link.href;
    if (!/^(https?:|mailto:|tel:)/i.test(url)) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url }).catch(() => {});
  });
})();
)JS";

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

std::string channel_script(const std::string& invoke_key) {
  std::string script = kChannel;
  replace_all(script, "@KEY@", invoke_key);
  replace_all(script, "@HANDLER@", kChannelHandler);
  return script;
}

}  // namespace host
