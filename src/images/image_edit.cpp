/*
 * Changes an existing picture through ComfyUI in one of three ways: redrawing all of it, redrawing
 * a masked part, or enlarging it by resampling. The picture arrives as a data URL, is checked and
 * decoded, and is uploaded; the graph then loads it by the reference the server returned, and
 * run_comfy_workflow takes over from there. Inpainting uploads its mask as a second picture before
 * its graph is built. Edit commands pass through one process-wide queue that runs a single job at
 * a time, and a job holds its place until it calls the finished callback it was given.
 */
#include "images/image_edit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "ai/hardware.hpp"
#include "host/task_pool.hpp"
#include "net/base64.hpp"

namespace images {

namespace {

using nlohmann::json;

json link(const char* node, int output) { return json::array({node, output}); }

constexpr const char* kEditNegative = "blurry, watermark, low quality, distorted";

// Compares with six fixed ASCII characters, so neither the locale nor a negative char value
// matters, as they would with std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Reads its starting latent from node "10", so the graph has to define that node. The result
// belongs under "3", where the decoder looks for it.
json sampler_node(std::uint64_t seed, unsigned steps, double cfg, json denoise) {
  return {{"class_type", "KSampler"},
          {"inputs",
           {{"seed", seed},
            {"steps", steps},
            {"cfg", cfg},
            {"sampler_name", "euler"},
            {"scheduler", "normal"},
            {"denoise", std::move(denoise)},
            {"model", link("4", 0)},
            {"positive", link("6", 0)},
            {"negative", link("7", 0)},
            {"latent_image", link("10", 0)}}}};
}

// The nodes the edit and inpaint graphs share: model, prompts, decoding and the source.
json redraw_graph(const std::string& checkpoint, const std::string& styled_prompt, const std::string& source,
                  const char* prefix) {
  // Not runnable by itself: node 8 reads node 3, and the sampler placed there reads node 10. The
  // caller adds both, and node 10 is where the two kinds of graph differ.
  json graph;
  graph["4"] = {{"class_type", "CheckpointLoaderSimple"}, {"inputs", {{"ckpt_name", checkpoint}}}};
  graph["6"] = {{"class_type", "CLIPTextEncode"}, {"inputs", {{"text", styled_prompt}, {"clip", link("4", 1)}}}};
  graph["7"] = {{"class_type", "CLIPTextEncode"}, {"inputs", {{"text", kEditNegative}, {"clip", link("4", 1)}}}};
  graph["8"] = {{"class_type", "VAEDecode"}, {"inputs", {{"samples", link("3", 0)}, {"vae", link("4", 2)}}}};
  graph["9"] = {{"class_type", "SaveImage"}, {"inputs", {{"filename_prefix", prefix}, {"images", link("8", 0)}}}};
  graph["11"] = {{"class_type", "LoadImage"}, {"inputs", {{"image", source}}}};
  return graph;
}

using Job = std::function<void(std::function<void()> finished)>;

// The mutex guards both fields. Jobs wait only while running is true, so an idle queue is always
// empty.
struct EditQueue {
  std::mutex mu;
  std::deque<Job> waiting;
  bool running = false;
};

EditQueue& edit_queue() {
  static auto* queue = new EditQueue;  // never destroyed: a job may end while the program exits
  return *queue;
}

void run_edit_job(Job job);

// Taking the next job and going idle happen under one lock, so a job queued at the same moment
// either is found here or sees running as false and starts itself. During a handover running stays
// true, which keeps a newcomer from starting alongside the next job.
void edit_job_finished() {
  auto& queue = edit_queue();
  Job next;
  {
    std::lock_guard lock(queue.mu);
    if (queue.waiting.empty()) {
      queue.running = false;
      return;
    }
    next = std::move(queue.waiting.front());
    queue.waiting.pop_front();
  }
  // Not on the thread that ended the previous edit, which may be the HTTP engine's.
  host::spawn_task([next = std::move(next)]() mutable { run_edit_job(std::move(next)); });
}

// However often a job calls finished, only the first call counts; a second would start another job
// beside the one already running. The flag is shared because a std::function can be copied. A job
// that never calls it keeps all later edits waiting.
void run_edit_job(Job job) {
  auto once = std::make_shared<std::once_flag>();
  job([once] { std::call_once(*once, edit_job_finished); });
}

}  // namespace

// Names match exactly, case included. For an unknown one the edit command falls back to a plain
// edit, while the describing command answers with an error.
std::optional<EditMode> edit_mode_named(std::string_view name) {
  if (name == "edit") return EditMode::edit;
  if (name == "inpaint") return EditMode::inpaint;
  if (name == "upscale") return EditMode::upscale;
  return std::nullopt;
}

// Works from the outside in, from scheme to comma, encoding, type and payload, so the message
// names the first thing that is wrong. "data:image/png;base64,AAAA" passes with the type
// "image/png" and three bytes.
std::variant<DecodedImage, std::string> check_edit_image_data(std::string_view data_url) {
  if (data_url.size() < 5 || !data_url.starts_with("data:")) return std::string("That is not an image this app produced.");
  std::string_view rest = data_url.substr(5);
  const auto comma = rest.find(',');
  if (comma == std::string_view::npos) return std::string("That image is malformed.");
  const std::string_view header = rest.substr(0, comma);
  constexpr std::string_view kBase64 = ";base64";
  if (header.size() < 7 || !header.ends_with(kBase64)) return std::string("Only base64 image data can be edited.");
  // Each trailing ";base64" is removed, so "image/png;base64;base64" also leaves "image/png".
  // Other parameters stay part of the type.
  std::string_view mime = header;
  while (mime.ends_with(kBase64)) mime.remove_suffix(kBase64.size());
  if (mime.size() < 6 || !mime.starts_with("image/")) return std::string("That attachment is not an image.");
  // White space around the payload, such as a final line break, is removed before decoding.
  auto bytes = net::base64_decode(trim(rest.substr(comma + 1)));
  if (!bytes) return std::string("That image could not be read.");
  if (bytes->empty()) return std::string("That image is empty.");
  return DecodedImage{std::move(*bytes), std::string(mime)};
}

double normalised_strength(double strength) {
  // Clamping would hand NaN straight through. Infinity takes the default as well instead of the
  // nearest limit: 1.2 becomes 0.95, but infinity becomes 0.55.
  if (!std::isfinite(strength)) return 0.55;
  return std::clamp(strength, 0.05, 0.95);
}

double normalised_factor(double factor) {
  // The same treatment as for the strength: 9 becomes 4.0 and NaN becomes 2.0.
  if (!std::isfinite(factor)) return 2.0;
  return std::clamp(factor, 1.5, 4.0);
}

std::string describe_image_edit(EditMode mode, double strength, double factor) {
  switch (mode) {
    case EditMode::edit: {
      // Uses the same normalised value as the graph, so the text matches what will run. The limits
      // belong to the higher band: 0.35 already reads as redrawing the detail, and 0.7 as keeping
      // little more than the layout.
      const double s = normalised_strength(strength);
      const char* phrase = s < 0.35  ? "keeping most of the original"
                           : s < 0.7 ? "keeping the composition but redrawing the detail"
                                     : "keeping little more than the layout";
      return std::string("Redraws the whole image towards your description, ") + phrase + ".";
    }
    case EditMode::inpaint:
      return "Redraws only what you painted over. Everything outside the mask is left alone.";
    case EditMode::upscale: {
      char f[32];
      // After clamping the number lies between 1.5 and 4.0, so one decimal fits the buffer easily.
      // A requested 9 is described as 4.0.
      std::snprintf(f, sizeof f, "%.1f", normalised_factor(factor));
      return std::string("Enlarges by ") + f +
             "\u00d7 using plain resampling. Nothing is invented \u2014 it will not add detail that was not there.";
    }
  }
  return {};
}

std::string upload_file_name(std::string_view base_name, std::string_view mime) {
  const char* extension = mime == "image/jpeg" ? "jpg" : mime == "image/webp" ? "webp" : "png";
  return std::string(base_name) + "." + extension;
}

// Meant for a complete 2xx reply. The name in the answer is used rather than the one sent, as the
// server decides where the file ends up.
std::variant<StoredImage, std::string> read_upload_reply(const ComfyReply& reply) {
  auto parsed = reply.json();
  if (auto* error = std::get_if<std::string>(&parsed)) return *error;
  const json& doc = std::get<json>(parsed);
  auto member = [&](const char* key) -> const std::string* {
    if (!doc.is_object()) return nullptr;
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* name = member("name");
  if (name == nullptr) return std::string("ComfyUI did not say where it stored the image.");
  const std::string* subfolder = member("subfolder");
  // "masks" and "a.png" give "masks/a.png"; a missing or empty subfolder gives just "a.png",
  // without a leading slash.
  if (subfolder != nullptr && !subfolder->empty()) return StoredImage{*subfolder + "/" + *name};
  return StoredImage{*name};
}

void upload_image_to_comfy(const ComfyClient& client, const DecodedImage& image, std::string_view base_name,
                           UploadDone done) {
  net::Request request;
  request.method = "POST";
  request.url = client.base + "/upload/image";
  request.form = {net::FormPart{"image", image.bytes, upload_file_name(base_name, image.mime), image.mime},
                  net::FormPart{"overwrite", "true", std::nullopt, ""}};
  comfy_request(client, std::move(request), [done = std::move(done)](ComfyReply reply) {
    if (reply.too_large) return done(std::string(kComfyReplyTooLarge));
    // A content type the header check refuses: that refusal, alone.
    if (reply.result.end == net::Result::End::refused) return done(reply.result.error);
    const bool answered = reply.result.status != 0;
    // A 2xx answer that broke off is treated like no answer, since the stored name may be missing
    // from it.
    if (!answered || (!reply.result.ok() && reply.result.status >= 200 && reply.result.status <= 299))
      return done("Could not send the image to ComfyUI: " + reply.result.error);
    if (reply.result.status < 200 || reply.result.status > 299)
      return done("ComfyUI rejected the image (" + net::status_text(reply.result.status) + ").");
    done(read_upload_reply(reply));
  });
}

std::string mask_missing_error() { return std::string(kMaskMissing); }

nlohmann::json build_edit_workflow(const std::string& checkpoint, const std::string& styled_prompt,
                                   const std::string& source, double strength, unsigned steps, double cfg,
                                   std::uint64_t seed) {
  json graph = redraw_graph(checkpoint, styled_prompt, source, "tessellon-edit");
  // The strength becomes the sampler's denoise value: the lower it is, the more of the encoded
  // source survives. Normalising keeps it at 0.05 or more, so some redrawing always takes place.
  graph["3"] = sampler_node(seed, steps, cfg, normalised_strength(strength));
  graph["10"] = {{"class_type", "VAEEncode"}, {"inputs", {{"pixels", link("11", 0)}, {"vae", link("4", 2)}}}};
  return graph;
}

nlohmann::json build_inpaint_workflow(const std::string& checkpoint, const std::string& styled_prompt,
                                      const std::string& source, const std::string& mask, unsigned steps, double cfg,
                                      std::uint64_t seed) {
  json graph = redraw_graph(checkpoint, styled_prompt, source, "tessellon-inpaint");
  // Full denoising: the mask, not a strength, decides what is redrawn, so the request's strength
  // has no effect in this mode.
  graph["3"] = sampler_node(seed, steps, cfg, 1.0);
  graph["10"] = {{"class_type", "VAEEncodeForInpaint"},
                 {"inputs", {{"pixels", link("11", 0)}, {"vae", link("4", 2)}, {"mask", link("12", 0)}, {"grow_mask_by", 6}}}};
  // The mask is an ordinary picture whose red channel is read as the mask. Its transparency is
  // ignored, so painted areas have to be bright in red.
  graph["12"] = {{"class_type", "ImageToMask"}, {"inputs", {{"image", link("13", 0)}, {"channel", "red"}}}};
  graph["13"] = {{"class_type", "LoadImage"}, {"inputs", {{"image", mask}}}};
  return graph;
}

// Needs no checkpoint, prompt or sampler: the loaded picture goes straight through the scaler, 11
// to 14 to 9, with no trip through the VAE.
nlohmann::json build_upscale_workflow(const std::string& source, double factor) {
  json graph;
  graph["11"] = {{"class_type", "LoadImage"}, {"inputs", {{"image", source}}}};
  graph["14"] = {{"class_type", "ImageScaleBy"},
                 {"inputs", {{"image", link("11", 0)}, {"upscale_method", "lanczos"}, {"scale_by", normalised_factor(factor)}}}};
  graph["9"] = {{"class_type", "SaveImage"}, {"inputs", {{"filename_prefix", "tessellon-upscale"}, {"images", link("14", 0)}}}};
  return graph;
}

void edit_image(host::App& app, const ComfyClient& client, const std::string& backend, EditRequest request,
                ComfyImageDone done) {
  if (backend == "mermaid-wiki") return done(std::string(kNoLocalImageBackend));
  auto source = check_edit_image_data(request.image_url);
  if (auto* error = std::get_if<std::string>(&source)) return done(std::move(*error));
  // The request may hold two large data URLs, so the nested callbacks share one copy. The source
  // is decoded before this move empties the request.
  auto edit = std::make_shared<EditRequest>(std::move(request));
  upload_image_to_comfy(
      client, std::get<DecodedImage>(source), "tessellon-source",
      [&app, client, backend, edit, done = std::move(done)](std::variant<StoredImage, std::string> uploaded) mutable {
        if (auto* error = std::get_if<std::string>(&uploaded)) return done(std::move(*error));
        const std::string source_ref = std::get<StoredImage>(uploaded).reference;
        if (edit->mode == EditMode::upscale) {
          // Branching off before the checkpoint listing lets enlarging work on a server without
          // checkpoints. The empty name ends up in the result's checkpoint field.
          return run_comfy_workflow(app, client, build_upscale_workflow(source_ref, edit->factor), "", backend,
                                    std::move(done));
        }
        list_comfy_checkpoints(client, [&app, client, backend, edit, source_ref, done = std::move(done)](auto listed) mutable {
          if (auto* error = std::get_if<std::string>(&listed)) return done(std::move(*error));
          std::string checkpoint = pick_checkpoint(std::get<std::vector<std::string>>(listed), backend);
          const SamplerSettings sampler = fast_sampler_settings(backend);
          const std::uint64_t seed = time_seed();
          const std::string styled = style_image_prompt(edit->prompt);
          if (edit->mode == EditMode::edit) {
            json graph = build_edit_workflow(checkpoint, styled, source_ref, edit->strength, sampler.steps, sampler.cfg, seed);
            return run_comfy_workflow(app, client, std::move(graph), std::move(checkpoint), backend, std::move(done));
          }
          // The mask is looked at only after the source upload and the listing, so a failure in
          // either of those is reported first.
          if (!edit->mask_url) return done(mask_missing_error());
          auto mask = check_edit_image_data(*edit->mask_url);
          if (auto* error = std::get_if<std::string>(&mask)) return done(std::move(*error));
          upload_image_to_comfy(
              client, std::get<DecodedImage>(mask), "tessellon-mask",
              [&app, client, backend, source_ref, checkpoint, styled, sampler, seed,
               done = std::move(done)](std::variant<StoredImage, std::string> uploaded) mutable {
                if (auto* error = std::get_if<std::string>(&uploaded)) return done(std::move(*error));
                json graph = build_inpaint_workflow(checkpoint, styled, source_ref, std::get<StoredImage>(uploaded).reference,
                                                    sampler.steps, sampler.cfg, seed);
                run_comfy_workflow(app, client, std::move(graph), std::move(checkpoint), backend, std::move(done));
              });
        });
      });
}

// The first job runs on the caller's thread; those that had to wait run on a pool worker once
// their turn comes.
void queue_edit(Job job) {
  auto& queue = edit_queue();
  {
    std::lock_guard lock(queue.mu);
    if (queue.running) {
      queue.waiting.push_back(std::move(job));
      return;
    }
    queue.running = true;
  }
  // Started outside the lock on purpose. A job that fails early can call finished before
  // returning, and edit_job_finished takes the same mutex, which would deadlock.
  run_edit_job(std::move(job));
}

void edit_image_command(host::App& app, const commands::Args& args, host::Reply reply) {
  // All arguments are copied out now, because the job may wait in the queue long after args is
  // gone.
  EditRequest request;
  request.mode = edit_mode_named(args.text("mode")).value_or(EditMode::edit);
  request.prompt = args.text("prompt");
  request.image_url = args.text("imageUrl");
  request.mask_url = args.opt_text("maskUrl");
  request.strength = args.f64("strength");
  request.factor = args.f64("factor");
  queue_edit([&app, request = std::move(request), reply = std::move(reply)](std::function<void()> finished) mutable {
    // The hardware profile is read when the job's turn comes, not when it is queued, so a change
    // made in between is picked up.
    const std::string backend = ai::hardware::resolve_hardware_profile(app).visualBackend;
    // Moves the request out of the job, which can therefore run only once.
    edit_image(app, comfy_http_client(), backend, std::move(request),
               [reply = std::move(reply), finished = std::move(finished)](auto outcome) {
                 // The page gets its answer before the queue moves on. Error paths in edit_image
                 // end in this callback too, and without that call to finished the next edit would
                 // not start.
                 reply_with_image(reply, std::move(outcome));
                 finished();
               });
  });
}

host::CommandResult describe_image_edit_command(host::App&, const commands::Args& args) {
  const auto mode = edit_mode_named(args.text("mode"));
  if (!mode) return host::CommandResult::failure("invalid args `mode` for command `describe_image_edit`: unknown variant");
  return host::CommandResult::success(describe_image_edit(*mode, args.f64("strength"), args.f64("factor")));
}

}  // namespace images
