#pragma once
// Changing a picture with ComfyUI: the edit modes, reading a picture the page sends as a data
// URL, the sentence that says what an edit will do, the upload to ComfyUI's input folder, the
// three edit graphs and the edit_image command.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commands/args.hpp"
#include "host/app.hpp"
#include "images/comfy.hpp"

namespace images {

enum class EditMode { edit, inpaint, upscale };

// The mode of its wire name ("edit", "inpaint", "upscale"); nothing for any other text.
std::optional<EditMode> edit_mode_named(std::string_view name);

// A picture read from a data URL: the decoded bytes (never empty) and the media type as
// written (always beginning "image/").
struct DecodedImage {
  std::string bytes;
  std::string mime;
};

// The picture of a "data:image/…;base64,…" text, or the sentence saying why it is refused.
std::variant<DecodedImage, std::string> check_edit_image_data(std::string_view data_url);

// The edit graph's denoise: 0.55 for a value that is not finite, else clamped to
// [0.05, 0.95]. The upscale graph's scale: 2.0 when not finite, else clamped to [1.5, 4.0].
double normalised_strength(double strength);
double normalised_factor(double factor);

// What an edit with these settings will do, in one sentence.
std::string describe_image_edit(EditMode mode, double strength, double factor);

// The name ComfyUI's input folder gives an upload of this media type.
std::string upload_file_name(std::string_view base_name, std::string_view mime);

// Where ComfyUI stored an upload, as its LoadImage node names it.
struct StoredImage {
  std::string reference;
};
using UploadDone = std::function<void(std::variant<StoredImage, std::string>)>;
void upload_image_to_comfy(const ComfyClient& client, const DecodedImage& image, std::string_view base_name,
                           UploadDone done);
// The reference of an /upload/image answer: "subfolder/name", or the name alone; or the
// sentence for an answer that is not one.
std::variant<StoredImage, std::string> read_upload_reply(const ComfyReply& reply);

inline constexpr std::string_view kNoLocalImageBackend = "This hardware profile has no local image backend.";
inline constexpr std::string_view kMaskMissing = "Paint over the part you want changed first.";
std::string mask_missing_error();

nlohmann::json build_edit_workflow(const std::string& checkpoint, const std::string& styled_prompt,
                                   const std::string& source, double strength, unsigned steps, double cfg,
                                   std::uint64_t seed);
nlohmann::json build_inpaint_workflow(const std::string& checkpoint, const std::string& styled_prompt,
                                      const std::string& source, const std::string& mask, unsigned steps, double cfg,
                                      std::uint64_t seed);
nlohmann::json build_upscale_workflow(const std::string& source, double factor);

struct EditRequest {
  EditMode mode = EditMode::edit;
  std::string prompt;
  std::string image_url;
  std::optional<std::string> mask_url;
  double strength = 0;
  double factor = 0;
};

// The command's work after the hardware profile: `backend` is its visual back end.
void edit_image(host::App& app, const ComfyClient& client, const std::string& backend, EditRequest request,
                ComfyImageDone done);

// Edits run one at a time, in the order they arrive: the uploads use fixed names, and a
// later edit's upload must not replace a picture an earlier one is still using.
void queue_edit(std::function<void(std::function<void()> finished)> job);

// The commands.
void edit_image_command(host::App& app, const commands::Args& args, host::Reply reply);
host::CommandResult describe_image_edit_command(host::App& app, const commands::Args& args);

}  // namespace images
