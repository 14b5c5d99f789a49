// Every command of the program, one line each: name, sync or task, parameters in reading
// order (shared states included), reply, owning module, and the function that implements
// it (null until its body lands: the command then answers like an unknown name).
// scripts/list-unbuilt-commands lists the entries still without a body.

#include "ai/hardware.hpp"
#include "ai/inference/commands.hpp"
#include "ai/inference/keys.hpp"
#include "ai/inference/model_list.hpp"
#include "ai/inference/module_content.hpp"
#include "ai/inference/probe.hpp"
#include "ai/inference/short_generation.hpp"
#include "ai/inference/vision.hpp"
#include "ai/inference/streaming.hpp"
#include "images/comfy.hpp"
#include "images/image_edit.hpp"
#include "library/course_search.hpp"
#include "library/embeddings.hpp"
#include "library/manuals.hpp"
#include "library/memory.hpp"
#include "library/scholar.hpp"
#include "library/search.hpp"
#include "library/study.hpp"
#include "library/webpage.hpp"
#include "shell/commands/dispatcher.hpp"
#include "shell/export/documents.hpp"
#include "shell/export/files.hpp"
#include "shell/lib/app.hpp"
#include "shell/persist/workspace_mirror.hpp"
#include "workspace/audit.hpp"
#include "workspace/devmode.hpp"
#include "workspace/mcp.hpp"
#include "workspace/scan.hpp"
#include "workspace/workspace_exec.hpp"
#include "workspace/workspace_picker.hpp"

namespace shell::commands {

namespace {

// The second column of a row is one of these two names, which reads better than a bare false or
// true. A kSync row names its function in the first of the two function columns, except
// save_workspace, load_workspace and set_aside_damaged_library, which leave it null and use the
// second.
constexpr bool kSync = false;
// A kTask row leaves the first function column null and names its function in the second. None of
// them names a lane, because lanes put synchronous calls in order.
constexpr bool kTask = true;

// These helpers pair a parameter's name with its kind, so a row spells out only what differs. The
// kind has to suit what the function in the same row reads. Text covers long contents too, such as
// the base64 image of save_manual_page.
constexpr Param text(const char* n) { return arg(n, ArgKind::Text); }
// For a text the call can do without, such as the jobId of cancel_generation or the maskUrl of
// edit_image.
constexpr Param opt_text(const char* n) { return arg(n, ArgKind::OptText); }
// Several rows carry a flag named "confirmed": run_command, write_workspace_file,
// connect_mcp_server and call_mcp_tool. The rows that answer a LineVerdict take no such flag.
constexpr Param flag(const char* n) { return arg(n, ArgKind::Bool); }
// Used for version ids, page counts and page numbers. The kind is signed and states no range, so a
// negative page number fits the declaration, and any limit is a matter for the function.
constexpr Param i64(const char* n) { return arg(n, ArgKind::I64); }
// Used for the limit of search_course_text, which is required. The limit of read_audit_log has the
// same name but another kind, so the two are not interchangeable.
constexpr Param u64(const char* n) { return arg(n, ArgKind::U64); }
// Both optional and narrower than u64: the largest value it can hold is 4294967295.
constexpr Param opt_u32(const char* n) { return arg(n, ArgKind::OptU32); }
// Used for strength and factor. edit_image and describe_image_edit declare these and the mode
// alike, so the values meant for an edit can be passed unchanged to get its description.
constexpr Param f64(const char* n) { return arg(n, ArgKind::F64); }
// Raw contents for save_exported_bytes, save_beside_original and share_exported_bytes.
// save_exported_file takes its contents as text instead, and so do the parameters named
// imageBase64.
constexpr Param bytes(const char* n) { return arg(n, ArgKind::Bytes); }
// Carries a whole list in one call, as for the ids of mark_memories_used, so that the caller need
// not make a call for each item.
constexpr Param texts(const char* n) { return arg(n, ArgKind::TextList); }
// Only save_export_packet uses this kind: one folder name and all the files for it arrive together
// in a single call.
constexpr Param files(const char* n) { return arg(n, ArgKind::PacketFiles); }
// The arguments of call_mcp_tool depend on the tool being called, so the table cannot declare
// their fields and takes them as one JSON value.
constexpr Param json_value(const char* n) { return arg(n, ArgKind::Json); }
// A kind of its own, which sets the tier of record_decision apart from the free texts beside it,
// decision and detail.
constexpr Param tier(const char* n) { return arg(n, ArgKind::Tier); }
// Shared by edit_image and describe_image_edit, so a mode added to the kind concerns both
// functions.
constexpr Param edit_mode(const char* n) { return arg(n, ArgKind::EditMode); }
// Shared states are constants instead of helpers because their name and kind do not vary from row
// to row. They stand in the same list as the arguments, and the rows put them ahead of all
// arguments; a new row should keep to that.
constexpr Param kApp = state("app", StateKind::App);
// Rows with this state run on the command thread, in several lanes and, with embed_texts, as a
// task. Calls that use the database can therefore overlap, and a function that receives it must
// not count on being its only user.
constexpr Param kDb = state("db", StateKind::AppDb);
// The same kind of state as kDev under another name. The rows for developer mode, workspace files
// and running commands use this one.
constexpr Param kDevState = state("state", StateKind::DevMode);
// Used by scan_codebase and by tool-server rows. Where a row also takes kMcp, this name keeps the
// two apart: connect_mcp_server lists "db", "dev" and "state". With kDevState in its place, two
// parameters would both be called "state".
constexpr Param kDev = state("dev", StateKind::DevMode);
// Apart from the tool-server rows, clear_all_data takes this state as well. That row names no
// lane, so it does not wait for tool-server calls and can run while one is under way.
constexpr Param kMcp = state("state", StateKind::McpState);

// The lanes of synchronous commands that can take long. Each lane runs its calls one at a
// time in call order, after every call that came before on the command thread; every other
// synchronous command stays on the command thread and never waits for them. A file save and
// a run share a lane, so a line run after a save sees the saved file; the study files keep
// one order among themselves.
constexpr const char* kRunner = "runner";
// Listing, connecting, disconnecting, removing and calling share this lane, so a tool call made
// after a connect starts only when the connect has ended. A slow tool holds up the later calls
// here but not a run_command. add_mcp_server and the two classify_mcp rows do not take kMcp and
// stay on the command thread.
constexpr const char* kToolServers = "tool servers";
// Holds scan_codebase alone, so two scans follow one another. A scan can overlap with the runner
// lane, and so may meet files that a command or a save is changing at that moment.
constexpr const char* kScan = "scan";
// Covers the shell/export rows that save, share or read a file, while open_doc and
// open_extras_guide stay on the command thread. When one of these calls is held up, the later ones
// in the lane wait and the other commands go on.
constexpr const char* kFileDialogs = "file dialogs";
// Every library/study row belongs here, even a quick one such as get_study_root: left on the
// command thread, it could overtake an earlier set_study_root that is still running. With the
// shared lane, list_study_versions called after write_study_file sees what that write left behind.
// A new command that touches the study files needs this lane too.
constexpr const char* kStudyFiles = "study files";

}  // namespace

// The columns are name, sync or task, parameters, reply, module, first function, second function
// and lane. Columns left out at the end take their defaults, so get_api_key stops after its
// function. A row with a lane has to write nullptr for the second function to reach the last
// column: run_command gives its function, nullptr and kRunner. Each row fills exactly one of the
// two function columns. Lane constants must be used as they are declared above, so that rows meant
// to wait for each other name the same lane.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      // Application shell, commands and storage
      {"save_workspace", kSync, {kDb, text("json")}, "null", "shell/persist", nullptr, &shell::persist::save_workspace_command},
      {"load_workspace", kSync, {kDb}, "optional text", "shell/persist", nullptr, &shell::persist::load_workspace_command},
      {"set_aside_damaged_library", kSync, {kApp, kDb}, "optional text", "shell/persist", nullptr, &shell::persist::set_aside_damaged_library_command},
      {"clear_all_data", kSync, {kApp, kDb, kMcp}, "null", "shell/persist", &shell::persist::clear_all_data_command},
      {"open_doc", kSync, {kApp, text("name")}, "true/false", "shell/export", &shell::exporting::open_doc_command},
      {"open_extras_guide", kSync, {kApp}, "true/false", "shell/export", &shell::exporting::open_extras_guide_command},
      {"open_learning_app", kSync, {kApp}, "null", "shell/lib", &shell::open_learning_app_command},
      {"save_exported_file", kSync, {text("defaultName"), text("contents")}, "true/false", "shell/export", &shell::exporting::save_exported_file_command, nullptr, kFileDialogs},
      {"save_exported_bytes", kSync, {text("defaultName"), bytes("contents")}, "optional text", "shell/export", &shell::exporting::save_exported_bytes_command, nullptr, kFileDialogs},
      {"save_export_packet", kSync, {text("folderName"), files("files")}, "optional text", "shell/export", &shell::exporting::save_export_packet_command, nullptr, kFileDialogs},
      {"read_dropped_file", kSync, {text("path")}, "DroppedFile", "shell/export", &shell::exporting::read_dropped_file_command, nullptr, kFileDialogs},
      {"save_beside_original", kSync, {text("originalPath"), text("name"), bytes("contents")}, "text", "shell/export", &shell::exporting::save_beside_original_command, nullptr, kFileDialogs},
      {"share_exported_bytes", kSync, {text("defaultName"), bytes("contents")}, "text", "shell/export", &shell::exporting::share_exported_bytes_command, nullptr, kFileDialogs},
      // AI models, prompts and generation
      {"probe_ai_services", kTask, {}, "AiServiceStatus", "ai/inference", nullptr, &ai::inference::probe_ai_services_command},
      {"list_available_models", kTask, {kApp}, "list of texts", "ai/inference", nullptr, &ai::inference::list_available_models_command},
      {"list_ollama_models", kTask, {kApp}, "list of texts", "ai/inference", nullptr, &ai::inference::list_ollama_models_command},
      {"generate_short", kTask, {text("model"), text("prompt"), opt_text("system")}, "text", "ai/inference", nullptr, &ai::inference::generate_short_command},
      {"generate_module_content", kTask, {kApp, text("prompt"), text("model")}, "text", "ai/inference", nullptr, &ai::inference::generate_module_content_command},
      {"generate_lesson_stream", kTask, {kApp, text("prompt"), text("model"), opt_text("jobId")}, "null", "ai/inference", nullptr, &ai::inference::generate_lesson_stream_command},
      {"generate_vision_answer", kTask, {kApp, text("model"), text("prompt"), text("system"), text("imageBase64")}, "text", "ai/inference", nullptr, &ai::inference::generate_vision_answer_command},
      {"cancel_generation", kSync, {kApp, opt_text("jobId")}, "null", "ai/inference", &ai::inference::cancel_generation_command},
      {"save_api_key", kSync, {text("provider"), text("key")}, "null", "ai/inference", &ai::inference::save_api_key_command},
      {"get_api_key", kSync, {text("provider")}, "optional text", "ai/inference", &ai::inference::get_api_key_command},
      {"delete_api_key", kSync, {text("provider")}, "null", "ai/inference", &ai::inference::delete_api_key_command},
      {"save_account_session", kSync, {text("session")}, "null", "ai/inference", &ai::inference::save_account_session_command},
      {"get_account_session", kSync, {}, "optional text", "ai/inference", &ai::inference::get_account_session_command},
      {"delete_account_session", kSync, {}, "null", "ai/inference", &ai::inference::delete_account_session_command},
      {"detect_hardware_profile", kSync, {kApp}, "HardwareProfile", "ai/hardware", &ai::hardware::detect_hardware_profile_command},
      // Learning library and research
      {"set_study_root", kSync, {kDb, text("path")}, "text", "library/study", &library::set_study_root_command, nullptr, kStudyFiles},
      {"get_study_root", kSync, {kDb}, "optional text", "library/study", &library::get_study_root_command, nullptr, kStudyFiles},
      {"list_study_files", kSync, {kDb}, "list of StudyFileInfo", "library/study", &library::list_study_files_command, nullptr, kStudyFiles},
      {"read_study_file", kSync, {kDb, text("path")}, "text", "library/study", &library::read_study_file_command, nullptr, kStudyFiles},
      {"write_study_file", kSync, {kDb, text("path"), text("contents"), flag("snapshot")}, "signed integer", "library/study", &library::write_study_file_command, nullptr, kStudyFiles},
      {"create_study_file", kSync, {kDb, text("name"), text("contents")}, "text", "library/study", &library::create_study_file_command, nullptr, kStudyFiles},
      {"rename_study_file", kSync, {kDb, text("path"), text("name")}, "text", "library/study", &library::rename_study_file_command, nullptr, kStudyFiles},
      {"delete_study_file", kSync, {kDb, text("path")}, "null", "library/study", &library::delete_study_file_command, nullptr, kStudyFiles},
      {"list_study_versions", kSync, {kDb, text("id")}, "list of StudyVersionInfo", "library/study", &library::list_study_versions_command, nullptr, kStudyFiles},
      {"read_study_version", kSync, {kDb, i64("versionId")}, "text", "library/study", &library::read_study_version_command, nullptr, kStudyFiles},
      {"migrate_documents_to_folder", kSync, {kDb}, "unsigned integer", "library/study", &library::migrate_documents_to_folder_command, nullptr, kStudyFiles},
      {"search_course_text", kSync, {kDb, text("query"), u64("limit")}, "list of CourseTextHit", "library/course_search", &library::search_course_text_command},
      {"list_memories", kSync, {kDb, opt_text("kind")}, "list of Memory", "library/memory", &library::list_memories_command},
      {"save_memory", kSync, {kDb, text("kind"), text("content"), text("topic"), text("source")}, "optional text", "library/memory", &library::save_memory_command},
      {"delete_memory", kSync, {kDb, text("id")}, "null", "library/memory", &library::delete_memory_command},
      {"clear_memories", kSync, {kDb, opt_text("kind")}, "null", "library/memory", &library::clear_memories_command},
      {"mark_memories_used", kSync, {kDb, texts("ids")}, "null", "library/memory", &library::mark_memories_used_command},
      {"create_manual", kSync, {kDb, text("title"), text("filename"), i64("pageCount")}, "text", "library/manuals", &library::create_manual_command},
      {"save_manual_page", kSync, {kApp, kDb, text("manualId"), i64("pageNumber"), text("imageBase64"), text("extractedText")}, "null", "library/manuals", &library::save_manual_page_command},
      {"list_manuals", kSync, {kDb}, "list of Manual", "library/manuals", &library::list_manuals_command},
      {"list_manual_pages", kSync, {kDb, text("manualId")}, "list of ManualPage", "library/manuals", &library::list_manual_pages_command},
      {"find_manual_pages", kSync, {kDb, text("manualId"), text("query")}, "list of ManualPage", "library/manuals", &library::find_manual_pages_command},
      {"read_manual_page_image", kSync, {kDb, text("manualId"), i64("pageNumber")}, "text", "library/manuals", &library::read_manual_page_image_command},
      {"delete_manual", kSync, {kApp, kDb, text("manualId")}, "null", "library/manuals", &library::delete_manual_command},
      {"embedding_stats", kSync, {kDb}, "EmbeddingStats", "library/embeddings", &library::embedding_stats_command},
      {"embed_texts", kTask, {kApp, kDb, texts("texts"), text("chatModel")}, "EmbeddingResult", "library/embeddings", nullptr, &library::embed_texts_command},
      {"search_web", kTask, {text("query"), text("context")}, "list of WebResult", "library/search", nullptr, &library::search_web_command},
      {"fetch_web_page", kTask, {text("url")}, "FetchedPage", "library/webpage", nullptr, &library::fetch_web_page_command},
      {"search_scholar", kTask, {text("query"), flag("includeBooks")}, "list of ScholarResult", "library/scholar", nullptr, &library::search_scholar_command},
      // Developer mode, workspace and tool servers
      {"dev_mode_status", kSync, {kDevState}, "DevModeStatus", "workspace/devmode", &workspace::dev_mode_status_command},
      {"dev_mode_arm", kSync, {kDevState, kDb, flag("armed"), opt_text("root")}, "DevModeStatus", "workspace/devmode", &workspace::dev_mode_arm_command},
      {"open_workspace", kSync, {kDevState, kDb, text("root")}, "DevModeStatus", "workspace/devmode", &workspace::open_workspace_command},
      {"close_workspace", kSync, {kDevState, kDb}, "DevModeStatus", "workspace/devmode", &workspace::close_workspace_command},
      {"set_auto_apply", kSync, {kDevState, kDb, flag("enabled")}, "DevModeStatus", "workspace/devmode", &workspace::set_auto_apply_command},
      {"trust_command", kSync, {kDevState, kDb, text("command")}, "DevModeStatus", "workspace/devmode", &workspace::trust_command_command},
      {"set_workspace_rule", kSync, {kDevState, kDb, text("command"), text("rule"), text("scope")}, "DevModeStatus", "workspace/devmode", &workspace::set_workspace_rule_command},
      {"classify_command", kSync, {kDevState, kDb, text("command"), opt_text("actor")}, "LineVerdict", "workspace/devmode", &workspace::classify_command_command},
      {"run_command", kSync, {kDevState, kDb, text("command"), flag("confirmed")}, "CommandRunResult", "workspace/workspace_exec", &workspace::run_command_command, nullptr, kRunner},
      {"record_decision", kSync, {kDb, text("command"), tier("tier"), text("decision"), text("detail"), opt_text("actor")}, "null", "workspace/audit", &workspace::record_decision_command},
      {"read_audit_log", kSync, {kDb, opt_u32("limit")}, "list of AuditEntry", "workspace/audit", &workspace::read_audit_log_command},
      {"list_workspace_dir", kSync, {kDevState, kDb, opt_text("path")}, "list of WorkspaceEntry", "workspace/workspace_picker", &workspace::list_workspace_dir_command},
      {"read_workspace_file", kSync, {kDevState, kDb, text("path")}, "WorkspaceFileText", "workspace/workspace_exec", &workspace::read_workspace_file_command},
      {"write_workspace_file", kSync, {kDevState, kDb, text("path"), text("content"), flag("confirmed"), opt_text("root")}, "FileWriteResult", "workspace/workspace_exec", &workspace::write_workspace_file_command, nullptr, kRunner},
      {"browse_folders", kSync, {opt_text("path")}, "FolderListing", "workspace/workspace_picker", &workspace::browse_folders_command},
      {"list_recent_projects", kSync, {kDb}, "list of RecentWorkspace", "workspace/workspace_picker", &workspace::list_recent_projects_command},
      {"forget_recent_project", kSync, {kDb, text("root")}, "null", "workspace/workspace_picker", &workspace::forget_recent_project_command},
      {"scan_codebase", kSync, {kDev}, "CodebaseScan", "workspace/scan", &workspace::scan_codebase_command, nullptr, kScan},
      {"list_mcp_servers", kSync, {kDb, kMcp}, "list of McpServerStatus", "workspace/mcp", &workspace::list_mcp_servers_command, nullptr, kToolServers},
      {"add_mcp_server", kSync, {kDb, text("name"), text("command")}, "text", "workspace/mcp", &workspace::add_mcp_server_command},
      {"remove_mcp_server", kSync, {kDb, kMcp, text("id")}, "null", "workspace/mcp", &workspace::remove_mcp_server_command, nullptr, kToolServers},
      {"connect_mcp_server", kSync, {kDb, kDev, kMcp, text("id"), flag("confirmed")}, "McpServerStatus", "workspace/mcp", &workspace::connect_mcp_server_command, nullptr, kToolServers},
      {"disconnect_mcp_server", kSync, {kMcp, text("id")}, "null", "workspace/mcp", &workspace::disconnect_mcp_server_command, nullptr, kToolServers},
      {"classify_mcp_launch", kSync, {kDev, text("command")}, "LineVerdict", "workspace/mcp", &workspace::classify_mcp_launch_command},
      {"classify_mcp_tool", kSync, {kDb, kDev, text("id"), text("tool")}, "LineVerdict", "workspace/mcp", &workspace::classify_mcp_tool_command},
      {"call_mcp_tool", kSync, {kDb, kDev, kMcp, text("id"), text("tool"), json_value("arguments"), flag("confirmed")}, "ToolCallResult", "workspace/mcp", &workspace::call_mcp_tool_command, nullptr, kToolServers},
      // Image generation and editing
      {"generate_comfy_image", kTask, {kApp, text("prompt")}, "ComfyImage", "images/comfy", nullptr, &images::generate_comfy_image_command},
      {"edit_image", kTask, {kApp, edit_mode("mode"), text("prompt"), text("imageUrl"), opt_text("maskUrl"), f64("strength"), f64("factor")}, "ComfyImage", "images/image_edit", nullptr, &images::edit_image_command},
      {"describe_image_edit", kSync, {edit_mode("mode"), f64("strength"), f64("factor")}, "text", "images/image_edit", &images::describe_image_edit_command},
  };
  // The vector is built by the first call, and the language makes sure this happens once even when
  // threads arrive together. Later calls get the same object, which never changes, so references
  // to its rows stay valid until the program's static objects are destroyed. Nothing here checks
  // for duplicates, so a new row needs a name that no other row has.
  return table;
}

}  // namespace shell::commands
