#pragma once
// Pictures from the ComfyUI server on this machine: the client, a workflow's run from queueing
// to the saved copy, the checkpoint choice and sampler settings, and the text-to-image
// command. The server is polled through its history; no event stream is opened.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/args.hpp"
#include "host/app.hpp"
#include "net/http.hpp"

namespace images {

// The client id sent with every queued graph.
inline constexpr std::string_view kComfyClientId = "quillmoor";
// A reply is held in memory whole, and any local process can answer on the port: reading
// stops past this many bytes.
inline constexpr std::size_t kComfyReplyCap = std::size_t{256} << 20;
inline constexpr std::string_view kComfyReplyTooLarge = "ComfyUI sent more than 256 MB.";
// Tries of the history before giving up, each after a pause.
inline constexpr int kComfyHistoryTries = 90;
inline constexpr std::chrono::milliseconds kComfyHistoryPause{1000};

// COMFY_BASE: "http://127.0.0.1:8188" unless TESSELLON_ENDPOINT_COMFYUI redirects it.
std::string comfy_base();

// The ComfyUI HTTP client of one command call: the engine, the base address and the limits
// of every request it makes (connect 4 s, 20 s a request, one attempt).
struct ComfyClient {
  net::Engine* engine = nullptr;
  std::string base;
  std::chrono::milliseconds connect_timeout{4000};
  std::chrono::milliseconds request_timeout{20000};
};

// The program's engine and COMFY_BASE unless a test gives others.
ComfyClient comfy_http_client(net::Engine& engine = net::Engine::shared(), std::string base = comfy_base());

// One picture named in a history entry.
struct ComfyOutputImage {
  std::string filename;
  std::string subfolder;  // "" when the history gives no string
  std::string type;       // "output" when the history gives no string
  bool operator==(const ComfyOutputImage&) const = default;
};

// The reply record of generate_comfy_image and edit_image.
struct ComfyImage {
  std::string dataUrl;
  std::string checkpoint;
  std::string backend;
  std::optional<std::string> filePath;  // null when the copy could not be saved
};
nlohmann::ordered_json to_json(const ComfyImage& image);

using ComfyImageDone = std::function<void(std::variant<ComfyImage, std::string>)>;

// The picture of a history entry: the first "images" element of the first output node (in
// the byte order of node keys) that has a non-empty "images" array; nothing when there is
// none or that element has no string "filename".
std::optional<ComfyOutputImage> parse_comfy_history(const nlohmann::json& entry);

// "image/jpeg", "image/webp" or "image/png" from the lower-cased file name's ending.
std::string comfy_mime_type(std::string_view filename);

// The address /view is asked for one picture, each value percent-encoded.
std::string comfy_view_url(const std::string& base, const ComfyOutputImage& image);

// Queues the graph, polls the history (a pause on the engine's clock before each try),
// fetches the picture, saves a copy in the visuals folder with its row of kind "comfy", and
// answers with the picture as a data URL. `done` runs once, on the engine thread or on a
// pool worker.
void run_comfy_workflow(host::App& app, const ComfyClient& client, nlohmann::json graph, std::string checkpoint,
                        std::string backend, ComfyImageDone done);

// A collected ComfyUI reply: its result and body, the cap applied.
struct ComfyReply {
  net::Result result;
  std::string body;
  bool too_large = false;  // the body passed kComfyReplyCap and the read was stopped
  // The client's text for a request that did not complete.
  std::string failure_text() const;
  // The body as JSON, or the decoding failure's text.
  std::variant<nlohmann::json, std::string> json() const;
};
void comfy_request(const ComfyClient& client, net::Request request, std::function<void(ComfyReply)> done);

// ---- checkpoints and sampler settings ----

using CheckpointsDone = std::function<void(std::variant<std::vector<std::string>, std::string>)>;

// /models/checkpoints, or /object_info/CheckpointLoaderSimple when that gives no usable list.
void list_comfy_checkpoints(const ComfyClient& client, CheckpointsDone done);

// The strings among the items, in order.
std::vector<std::string> json_string_list(const nlohmann::json& items);
// The answer of /models/checkpoints when it is a non-empty array of strings only.
std::optional<std::vector<std::string>> read_checkpoint_list(std::string_view body);
// The names at /CheckpointLoaderSimple/input/required/ckpt_name/0 of an object_info answer.
std::vector<std::string> read_object_info_checkpoints(const nlohmann::json& info);

unsigned score_checkpoint(std::string_view name, std::string_view backend);
// The highest score; the last of equal ones. The list is not empty.
std::string pick_checkpoint(const std::vector<std::string>& names, std::string_view backend);

struct SamplerSettings {
  unsigned steps;
  double cfg;
};
SamplerSettings fast_sampler_settings(std::string_view backend);

// Milliseconds since the epoch modulo 1,000,000,000; 1 while the clock reads earlier.
std::uint64_t seed_from_clock(std::chrono::system_clock::time_point now);
std::uint64_t time_seed();

// ---- text to image ----

inline constexpr std::string_view kNoComfyBackend = "This hardware profile uses Wikipedia and Mermaid, not ComfyUI.";

// The description cleaned of control characters (line feeds stay), cut to 800 characters,
// trimmed, with the illustration suffix; the default text when nothing remains.
std::string style_image_prompt(std::string_view description);

// The seven-node text-to-image graph, sized and tuned for the back end.
nlohmann::json build_comfy_workflow(const std::string& checkpoint, const std::string& styled_prompt,
                                    std::string_view backend, std::uint64_t seed);
nlohmann::json build_comfy_workflow(const std::string& checkpoint, const std::string& styled_prompt,
                                    std::string_view backend);

// The command's work after the hardware profile: `backend` is its visual back end.
void generate_comfy_image(host::App& app, const ComfyClient& client, const std::string& backend,
                          const std::string& prompt, ComfyImageDone done);

// Replies to the page: the record, or the error text.
void reply_with_image(const host::Reply& reply, std::variant<ComfyImage, std::string> outcome);

// The command (a task).
void generate_comfy_image_command(host::App& app, const commands::Args& args, host::Reply reply);

}  // namespace images
