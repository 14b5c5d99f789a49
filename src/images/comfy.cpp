/*
 * Gets a picture out of a ComfyUI server by a chain of HTTP requests: list the checkpoints, pick
 * the best-scoring one, build a node graph, queue it, poll the history until an output appears,
 * then fetch the bytes and turn them into a data URL. Each step starts from the completion
 * callback of the one before, so no thread sits waiting, and a shared run object carries the state
 * from queueing to delivery. The requests pass through one collector that applies the time limits
 * and the size cap. Outcomes travel as variants whose string alternative is an error text, and a
 * failure that ends the work goes to the completion callback instead of starting another request.
 */
#include "images/comfy.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "ai/hardware.hpp"
#include "ai/inference/providers.hpp"
#include "commands/records.hpp"
#include "host/database.hpp"
#include "host/task_pool.hpp"
#include "host/visuals.hpp"
#include "net/base64.hpp"
#include "net/streams.hpp"
#include "net/url_text.hpp"

namespace images {

namespace {

using nlohmann::json;

// Status 0, which stands for no answer at all, falls outside the range, so callers test for it
// separately when they want another message.
bool is_success(int status) { return status >= 200 && status <= 299; }

// A reference to another node's output: link("4", 1) gives ["4", 1], the second output of node
// "4", as outputs count from 0.
json link(const char* node, int output) { return json::array({node, output}); }

// The state of one run, kept alive by the callbacks that carry it.
struct WorkflowRun : std::enable_shared_from_this<WorkflowRun> {
  // A bare pointer, so the app must outlive the run, including its last step on a pool worker.
  host::App* app;
  ComfyClient client;
  std::string checkpoint;
  std::string backend;
  ComfyImageDone done;
  std::string prompt_id;
  int tries = 0;

  // The callback's shared_ptr is what keeps the run alive after run_comfy_workflow has returned.
  // shared_from_this needs the object to be owned by a shared_ptr already, so a run must never be
  // a plain local.
  void queue(json graph) {
    net::Request request;
    request.method = "POST";
    request.url = client.base + "/prompt";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = json{{"client_id", kComfyClientId}, {"prompt", std::move(graph)}}.dump();
    comfy_request(client, std::move(request), [self = shared_from_this()](ComfyReply reply) { self->queued(reply); });
  }

  void queued(const ComfyReply& reply) {
    if (reply.too_large) return done(std::string(kComfyReplyTooLarge));
    // A 2xx status with a failed result means the answer began but did not complete. That counts
    // as a failure to queue, because the prompt id may be cut off.
    if (reply.result.status == 0 || (!reply.result.ok() && is_success(reply.result.status)))
      return done("Could not queue ComfyUI prompt: " + reply.result.error);
    if (!is_success(reply.result.status)) {
      // A body that broke off reads as empty.
      const std::string body = reply.result.ok() ? reply.body : std::string();
      return done("ComfyUI rejected the prompt (" + net::status_text(reply.result.status) + "): " + body);
    }
    auto parsed = reply.json();
    if (auto* error = std::get_if<std::string>(&parsed)) return done(*error);
    const json& doc = std::get<json>(parsed);
    // find is used on objects only; for other JSON the end iterator stands in, and the next line
    // tests is_object first so that the iterator is never dereferenced.
    auto id = doc.is_object() ? doc.find("prompt_id") : doc.end();
    if (!doc.is_object() || id == doc.end() || !id->is_string()) return done("ComfyUI did not return a prompt id.");
    prompt_id = id->get<std::string>();
    next_try();
  }

  // The try is counted before its pause, so even the first request waits. With 90 tries of 1000 ms
  // each, the run gives up after at least 90 seconds plus the time the requests took.
  void next_try() {
    if (tries >= kComfyHistoryTries) return done("ComfyUI timed out waiting for the image.");
    ++tries;
    client.engine->after(kComfyHistoryPause, [self = shared_from_this()] { self->ask_history(); });
  }

  void ask_history() {
    net::Request request;
    request.url = client.base + "/history/" + prompt_id;  // as ComfyUI gave it
    comfy_request(client, std::move(request), [self = shared_from_this()](ComfyReply reply) { self->history(reply); });
  }

  // Chooses between a picture, a reported failure and another try. A refused status only means
  // "not yet", while an oversized reply or a broken connection ends the run at once.
  void history(const ComfyReply& reply) {
    if (reply.too_large) return done(std::string(kComfyReplyTooLarge));
    if (reply.result.status == 0 || (!reply.result.ok() && is_success(reply.result.status)))
      return done(reply.failure_text());
    if (!is_success(reply.result.status)) return next_try();
    // Parsing without exceptions turns a bad body into a discarded value. It becomes null below,
    // has neither outputs nor status, and so leads to another try instead of an error.
    const json doc = json::parse(reply.body, nullptr, false);
    const bool keyed = doc.is_object() && doc.contains(prompt_id);
    // An object holding the prompt id is unwrapped; other JSON is taken as the entry itself. An
    // empty object therefore passes through unchanged and leads to another try.
    const json entry = keyed ? doc.at(prompt_id) : (doc.is_discarded() ? json(nullptr) : doc);
    // Outputs are looked at before the status, so an entry that names a picture is fetched even
    // when its status says "error".
    if (auto image = parse_comfy_history(entry)) return fetch(*image);
    const json* status = nullptr;
    if (entry.is_object()) {
      auto s = entry.find("status");
      if (s != entry.end() && s->is_object()) {
        auto text = s->find("status_str");
        if (text != s->end()) status = &*text;
      }
    }
    if (status != nullptr && status->is_string() && status->get_ref<const std::string&>() == "error")
      return done("ComfyUI failed to run that workflow.");
    next_try();
  }

  void fetch(const ComfyOutputImage& image) {
    net::Request request;
    request.url = comfy_view_url(client.base, image);
    comfy_request(client, std::move(request), [self = shared_from_this(), name = image.filename](ComfyReply reply) {
      if (reply.too_large) return self->done(std::string(kComfyReplyTooLarge));
      if (reply.result.status == 0) return self->done(reply.failure_text());
      // The status is tested before ok() so that a refusal is reported by its status even if its
      // body broke off. The ok() test after it catches a 2xx reply cut short, which would
      // otherwise be saved as a damaged picture.
      if (!is_success(reply.result.status))
        return self->done("ComfyUI image fetch failed (" + net::status_text(reply.result.status) + ")");
      if (!reply.result.ok()) return self->done(reply.failure_text());
      // Saving and encoding a large picture is work for a pool worker, not the engine thread.
      host::spawn_task([self, name, body = std::move(reply.body)]() mutable { self->deliver(name, std::move(body)); });
    });
  }

  // The last step, run on a pool worker, so done is called there and not on the engine thread.
  void deliver(const std::string& filename, std::string bytes) {
    const std::string mime = comfy_mime_type(filename);
    const auto slash = mime.rfind('/');
    // The extension comes from the type, not from the server's file name: "photo.jpg" gives
    // "image/jpeg" and so the extension "jpeg".
    const std::string extension = slash == std::string::npos ? "png" : mime.substr(slash + 1);
    ComfyImage image;
    // The strings are moved out of the run, so this step can happen only once and nothing may read
    // them afterwards.
    image.checkpoint = std::move(checkpoint);
    image.backend = std::move(backend);
    // A view without a copy: bytes has to stay unchanged until the save returns, and it is read
    // again for the data URL.
    const auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    auto saved = host::save_visual_file(app->data_dir(), span, extension);
    // A failed save only leaves filePath empty. The picture still reaches the caller, and no row
    // is written for a file that does not exist.
    if (auto* file = std::get_if<host::SavedVisual>(&saved)) {
      // The copy is kept whether or not its row can be written.
      if (auto db = app->state<host::AppDb>()) (void)host::record_visual(*db, file->path, "comfy");
      image.filePath = file->path;
    }
    // Base64 makes 4 characters of every 3 bytes, so this string is about a third larger than the
    // picture, and both are in memory at this point.
    image.dataUrl = "data:" + mime + ";base64," + net::base64_encode(std::string_view(bytes));
    done(std::move(image));
  }
};

// Each byte of the lower-cased name: full Unicode lower-casing.
std::string lower(std::string_view text) { return commands::lower_case(text); }

}  // namespace

std::string comfy_base() { return std::string(ai::inference::endpoint_base("comfyui")); }

// The engine is kept as a bare pointer and must outlive the client, its copies and the requests
// they start.
ComfyClient comfy_http_client(net::Engine& engine, std::string base) {
  ComfyClient client;
  client.engine = &engine;
  client.base = std::move(base);
  return client;
}

// The ordered type keeps the keys in the order they are set here, and filePath is written as null
// rather than left out.
nlohmann::ordered_json to_json(const ComfyImage& image) {
  nlohmann::ordered_json out;
  out["dataUrl"] = image.dataUrl;
  out["checkpoint"] = image.checkpoint;
  out["backend"] = image.backend;
  out["filePath"] = image.filePath ? nlohmann::ordered_json(*image.filePath) : nlohmann::ordered_json(nullptr);
  return out;
}

std::string ComfyReply::failure_text() const {
  if (too_large) return std::string(kComfyReplyTooLarge);
  // "Could not reach {address}: {error}" when nothing answered, else the library's text.
  return result.message();
}

// Parses with exceptions on, so that the parser's own message can go into the error text. The JSON
// type is spelled in full because a bare json names this method here.
std::variant<nlohmann::json, std::string> ComfyReply::json() const {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return "The reply from " + result.address + " is not JSON: " + e.what();
  }
}

// Starts the request with the client's limits, replacing whatever the request carried, and returns
// at once. The reply is handed over however the request ended, so receivers have to look at
// too_large and the result before they use the body.
void comfy_request(const ComfyClient& client, net::Request request, std::function<void(ComfyReply)> done) {
  request.connect_timeout = client.connect_timeout;
  request.total_timeout = client.request_timeout;
  // Shared by both handlers and the starting thread. The mutex covers id and cancel_when_started;
  // reply is used without it, so the handlers of one request must not overlap.
  struct Collect {
    std::mutex mu;
    net::RequestId id = 0;
    bool cancel_when_started = false;
    ComfyReply reply;
  };
  auto state = std::make_shared<Collect>();
  net::Engine* engine = client.engine;
  net::Handlers handlers;
  handlers.on_data = [state, engine](std::string_view bytes) {
    // Data that still arrives after the cap was passed is dropped, which keeps the emptied body
    // empty.
    if (state->reply.too_large) return;
    // Tested before appending, so the body never grows past the cap. Exactly 268,435,456 bytes are
    // accepted; one more stops the read.
    if (state->reply.body.size() + bytes.size() > kComfyReplyCap) {
      state->reply.too_large = true;
      state->reply.body.clear();
      // clear alone would keep the capacity, up to 256 MB, until the request has wound down.
      state->reply.body.shrink_to_fit();
      std::lock_guard lock(state->mu);
      // Data can arrive before start has returned the id to the calling thread. An id of 0 means
      // it is not known yet, so the flag asks that thread to cancel instead.
      if (state->id != 0) {
        engine->cancel(state->id);
      } else {
        state->cancel_when_started = true;
      }
      return;
    }
    state->reply.body.append(bytes);
  };
  handlers.on_done = [state, done = std::move(done)](const net::Result& result) {
    state->reply.result = result;
    done(std::move(state->reply));
  };
  const net::RequestId id = engine->start(std::move(request), std::move(handlers));
  // The other half of the handshake. Since both sides take the same lock, whichever comes second
  // sees what the first one wrote, and the cancel is not lost.
  std::lock_guard lock(state->mu);
  state->id = id;
  if (state->cancel_when_started) engine->cancel(id);
}

// Key order decides between several output nodes: with "9" and "10" both holding images, "10" is
// taken, because '1' sorts before '9'.
std::optional<ComfyOutputImage> parse_comfy_history(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto outputs = entry.find("outputs");
  if (outputs == entry.end() || !outputs->is_object()) return std::nullopt;
  // nlohmann::json keeps object members in the byte order of their keys.
  for (const auto& [node, value] : outputs->items()) {
    if (!value.is_object()) continue;
    auto list = value.find("images");
    if (list == value.end() || !list->is_array() || list->empty()) continue;
    const json& first = list->front();
    // Nodes without a usable list are passed over, but the first list found is final. A malformed
    // first element ends the search, and the history step then treats the entry as not ready.
    if (!first.is_object()) return std::nullopt;
    // Returns a pointer into the entry, or null when the member is missing or not a string, so one
    // test covers both cases.
    auto text = [&](const char* key) -> const std::string* {
      auto it = first.find(key);
      return it != first.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* filename = text("filename");
    if (filename == nullptr) return std::nullopt;
    ComfyOutputImage image;
    image.filename = *filename;
    image.subfolder = text("subfolder") ? *text("subfolder") : "";
    image.type = text("type") ? *text("type") : "output";
    return image;
  }
  return std::nullopt;
}

// Every other ending, or none, counts as PNG. The saved copy's extension follows from this answer
// too, so a new type here also changes the file on disk.
std::string comfy_mime_type(std::string_view filename) {
  const std::string name = lower(filename);
  if (name.ends_with(".jpg") || name.ends_with(".jpeg")) return "image/jpeg";
  if (name.ends_with(".webp")) return "image/webp";
  return "image/png";
}

// Unencoded, an '&' or '#' in a file name would end the value early and ask for another picture.
std::string comfy_view_url(const std::string& base, const ComfyOutputImage& image) {
  return base + "/view?filename=" + net::encode_url_component(image.filename) +
         "&subfolder=" + net::encode_url_component(image.subfolder) + "&type=" + net::encode_url_component(image.type);
}

void run_comfy_workflow(host::App& app, const ComfyClient& client, nlohmann::json graph, std::string checkpoint,
                        std::string backend, ComfyImageDone done) {
  // All fields are set before queue starts the first request, because its callbacks may already
  // run on another thread. This pointer goes away on return; the callbacks hold the run from then
  // on.
  auto run = std::make_shared<WorkflowRun>();
  run->app = &app;
  run->client = client;
  run->checkpoint = std::move(checkpoint);
  run->backend = std::move(backend);
  run->done = std::move(done);
  run->queue(std::move(graph));
}

// ---- checkpoints and sampler settings ----

std::vector<std::string> json_string_list(const nlohmann::json& items) {
  std::vector<std::string> names;
  // A value that is not an array gives an empty list, which callers read as no names.
  if (!items.is_array()) return names;
  for (const auto& item : items)
    if (item.is_string()) names.push_back(item.get<std::string>());
  return names;
}

std::optional<std::vector<std::string>> read_checkpoint_list(std::string_view body) {
  const json doc = json::parse(body, nullptr, false);
  if (!doc.is_array() || doc.empty()) return std::nullopt;
  // Stricter than json_string_list, which skips other items: one element that is not a string
  // rejects the whole answer, so ["a", 3] sends the caller to the fallback listing.
  if (!std::all_of(doc.begin(), doc.end(), [](const json& item) { return item.is_string(); })) return std::nullopt;
  return json_string_list(doc);
}

std::vector<std::string> read_object_info_checkpoints(const nlohmann::json& info) {
  // The final 0 picks the list inside the input's description: from "ckpt_name": [["a", "b"], {}]
  // it takes ["a", "b"].
  static const json::json_pointer kNames("/CheckpointLoaderSimple/input/required/ckpt_name/0");
  // A pointer through a value of another shape ("input" a string, say) finds nothing.
  try {
    if (!info.contains(kNames)) return {};
    return json_string_list(info.at(kNames));
  } catch (const json::exception&) {
    return {};
  }
}

void list_comfy_checkpoints(const ComfyClient& client, CheckpointsDone done) {
  net::Request first;
  first.url = client.base + "/models/checkpoints";
  // The client is captured by value because the caller's may be gone when the reply comes. The
  // lambda is mutable so that done can be moved on into the second request's callback.
  comfy_request(client, std::move(first), [client, done = std::move(done)](ComfyReply reply) mutable {
    if (reply.result.ok() && is_success(reply.result.status)) {
      if (auto names = read_checkpoint_list(reply.body)) return done(std::move(*names));
    }
    // Anything else is set aside without a word, and the node's own listing is asked.
    net::Request fallback;
    fallback.url = client.base + "/object_info/CheckpointLoaderSimple";
    comfy_request(client, std::move(fallback), [base = client.base, done = std::move(done)](ComfyReply reply) {
      if (reply.too_large) return done(std::string(kComfyReplyTooLarge));
      if (reply.result.status == 0 || (!reply.result.ok() && is_success(reply.result.status)))
        return done("ComfyUI is not reachable at " + base + ": " + reply.result.error);
      if (!is_success(reply.result.status)) return done("ComfyUI returned " + net::status_text(reply.result.status));
      auto parsed = reply.json();
      if (auto* error = std::get_if<std::string>(&parsed)) return done(*error);
      auto names = read_object_info_checkpoints(std::get<json>(parsed));
      // An empty listing is an error, and the first route rejects empty arrays as well, so a
      // successful answer holds at least one name.
      if (names.empty()) return done(std::string("ComfyUI has no checkpoints loaded."));
      done(std::move(names));
    });
  });
}

// Points add up within a back end: for "sdxl-turbo", "sdxl_lightning" scores 8 + 6 = 14 and
// "sdxl_turbo" 12 + 6 = 18. For a back end not named here every name scores 0.
unsigned score_checkpoint(std::string_view name, std::string_view backend) {
  const std::string n = lower(name);
  auto has = [&](std::string_view fragment) { return n.find(fragment) != std::string::npos; };
  unsigned score = 0;
  if (backend == "sdxl-turbo") {
    if (has("turbo")) score += 12;
    if (has("lightning")) score += 8;
    if (has("sdxl") || has("xl")) score += 6;
  } else if (backend == "flux-schnell" || backend == "flux-fp8") {
    if (has("flux")) score += 12;
    if (has("schnell")) score += 8;
    if (has("fp8")) score += 4;
  } else if (backend == "mermaid-sd15") {
    // The three tests are joined before the choice is made: any one of them gives 11, none gives
    // 1.
    score = has("1.5") || has("sd15") || has("v1-5") ? 11 : 1;
  }
  return score;
}

std::string pick_checkpoint(const std::vector<std::string>& names, std::string_view backend) {
  std::size_t best = 0;
  unsigned best_score = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const unsigned score = score_checkpoint(names[i], backend);
    // Using >= lets a later equal score win: scores of 6, 18 and 18 pick the third name, and a
    // list of zeros picks its last.
    if (i == 0 || score >= best_score) {
      best = i;
      best_score = score;
    }
  }
  // For an empty list best is still 0, which is no valid index, hence the separate answer.
  return names.empty() ? std::string() : names[best];
}

SamplerSettings fast_sampler_settings(std::string_view backend) {
  if (backend == "sdxl-turbo") return {4, 1.4};
  if (backend == "flux-schnell" || backend == "flux-fp8") return {4, 1.0};
  return {12, 6.0};
}

std::uint64_t seed_from_clock(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  // A negative count would turn into a huge number in the unsigned cast, so clocks before the
  // epoch get a fixed seed. Otherwise 1,700,000,123,456 ms gives the seed 123,456.
  if (since.count() < 0) return 1;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) %
         1'000'000'000u;
}

std::uint64_t time_seed() { return seed_from_clock(std::chrono::system_clock::now()); }

// ---- text to image ----

std::string style_image_prompt(std::string_view description) {
  constexpr std::size_t kMaxChars = 800;
  std::string taken;
  std::size_t count = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(description.data());
  const auto length = static_cast<std::int32_t>(description.size());
  // Only kept characters are counted, so removed ones do not use up the 800. The limit is in code
  // points, which can mean up to 3200 bytes.
  for (std::int32_t i = 0; i < length && count < kMaxChars;) {
    UChar32 c;
    // U8_NEXT moves i past the character it reads, which is why the loop has no increment.
    // Malformed UTF-8 gives a negative value and is replaced by U+FFFD.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    // Tabs and carriage returns are dropped, not turned into spaces: "a\tb" becomes "ab".
    if ((c <= 0x1F && c != 0x0A) || (c >= 0x7F && c <= 0x9F)) continue;
    char buf[4];
    std::int32_t n = 0;
    // This macro checks no bounds. Four bytes are enough because c is a valid code point by now.
    U8_APPEND_UNSAFE(buf, n, c);
    taken.append(buf, static_cast<std::size_t>(n));
    ++count;
  }
  // Trimming comes after the cut, so the result may be shorter than 800 characters. The view
  // points into taken, which must live until the text is copied below.
  const std::string_view view = net::trim_white_space_view(taken);
  if (view.empty()) return "educational illustration, simple labeled diagram, clean background";
  return std::string(view) + ", educational illustration, clean infographic, no watermark";
}

nlohmann::json build_comfy_workflow(const std::string& checkpoint, const std::string& styled_prompt,
                                    std::string_view backend, std::uint64_t seed) {
  const SamplerSettings sampler = fast_sampler_settings(backend);
  const bool fast = backend == "sdxl-turbo" || backend == "flux-schnell" || backend == "flux-fp8";
  json graph;
  // The keys are the ids that links refer to, so renumbering a node means changing each link to
  // it. Node 4 supplies model, text encoder and VAE as outputs 0, 1 and 2; 6 and 7 encode the
  // wanted and unwanted text; 3 samples from the blank latent of 5; 8 decodes and 9 saves.
  graph["3"] = {{"class_type", "KSampler"},
                {"inputs",
                 {{"seed", seed},
                  {"steps", sampler.steps},
                  {"cfg", sampler.cfg},
                  {"sampler_name", "euler"},
                  {"scheduler", "normal"},
                  {"denoise", 1},
                  {"model", link("4", 0)},
                  {"positive", link("6", 0)},
                  {"negative", link("7", 0)},
                  {"latent_image", link("5", 0)}}}};
  graph["4"] = {{"class_type", "CheckpointLoaderSimple"}, {"inputs", {{"ckpt_name", checkpoint}}}};
  // The fast back ends draw 768 by 512, the others 512 by 512.
  graph["5"] = {{"class_type", "EmptyLatentImage"},
                {"inputs", {{"width", fast ? 768 : 512}, {"height", 512}, {"batch_size", 1}}}};
  graph["6"] = {{"class_type", "CLIPTextEncode"}, {"inputs", {{"text", styled_prompt}, {"clip", link("4", 1)}}}};
  graph["7"] = {{"class_type", "CLIPTextEncode"},
                {"inputs", {{"text", "blurry, watermark, unreadable text, low quality, cropped"}, {"clip", link("4", 1)}}}};
  graph["8"] = {{"class_type", "VAEDecode"}, {"inputs", {{"samples", link("3", 0)}, {"vae", link("4", 2)}}}};
  graph["9"] = {{"class_type", "SaveImage"}, {"inputs", {{"filename_prefix", "quillmoor"}, {"images", link("8", 0)}}}};
  return graph;
}

nlohmann::json build_comfy_workflow(const std::string& checkpoint, const std::string& styled_prompt,
                                    std::string_view backend) {
  return build_comfy_workflow(checkpoint, styled_prompt, backend, time_seed());
}

void generate_comfy_image(host::App& app, const ComfyClient& client, const std::string& backend,
                          const std::string& prompt, ComfyImageDone done) {
  if (backend == "mermaid-wiki") return done(std::string(kNoComfyBackend));
  // The app is captured by reference and must outlive the request, while client, back end and
  // prompt are copied because the caller's may be gone by then.
  list_comfy_checkpoints(client, [&app, client, backend, prompt, done = std::move(done)](auto listed) mutable {
    if (auto* error = std::get_if<std::string>(&listed)) return done(std::move(*error));
    std::string checkpoint = pick_checkpoint(std::get<std::vector<std::string>>(listed), backend);
    json graph = build_comfy_workflow(checkpoint, style_image_prompt(prompt), backend);
    run_comfy_workflow(app, client, std::move(graph), std::move(checkpoint), backend, std::move(done));
  });
}

void reply_with_image(const host::Reply& reply, std::variant<ComfyImage, std::string> outcome) {
  if (auto* error = std::get_if<std::string>(&outcome)) return reply(host::CommandResult::failure(std::move(*error)));
  reply(host::CommandResult::success(to_json(std::get<ComfyImage>(outcome))));
}

void generate_comfy_image_command(host::App& app, const commands::Args& args, host::Reply reply) {
  const std::string backend = ai::hardware::resolve_hardware_profile(app).visualBackend;
  // args is read before this function returns; after that the pending work holds only copies and
  // the reply.
  generate_comfy_image(app, comfy_http_client(), backend, args.text("prompt"),
                       [reply = std::move(reply)](auto outcome) { reply_with_image(reply, std::move(outcome)); });
}

}  // namespace images
