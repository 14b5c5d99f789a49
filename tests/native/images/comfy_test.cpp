/*
 * Runs the ComfyUI client against a scripted local server: queueing a graph, polling the history,
 * fetching the picture, and saving a copy with a database row. The pauses between polls follow a
 * clock that the test moves, so long waits take no real time. The other tests cover the parts
 * around a run: reading history entries and checkpoint listings, choosing a checkpoint and its
 * sampler settings, styling the prompt and building the graph. The last test joins these by
 * running the whole command.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "images/comfy.hpp"
#include "images/images_fixture.hpp"
#include "net/base64.hpp"

using namespace images_test;

namespace {

// An engine whose pauses move only when the test moves its clock.
struct ManualEngine {
  // Declared before the engine, which takes it at construction. The test and the engine share the
  // one clock, so moving it here ends a pause there.
  std::shared_ptr<net::ManualClock> clock = std::make_shared<net::ManualClock>();
  net::Engine engine{clock};
  ComfyClient client(const tessellon::fakes::FakeServer& server) { return comfy_http_client(engine, server.base_url()); }
};

// The picture the server hands out by default, kept as raw bytes so that the saved copy can be
// compared with it exactly.
const std::string kPng = read_file(TESSELLON_FIXTURES_DIR "/pictures/comfy-768x512.png");

// One node is enough, because the scripted server does not run the graph. The test only needs
// something to recognise in the queued body.
const json kGraph = {{"9", {{"class_type", "SaveImage"}, {"inputs", {{"filename_prefix", "quillmoor"}}}}}};

// The id given here is the one the history route is built with, so a client that polled under
// another id would miss the scripted replies.
json queued_reply() { return reply(200, {{"prompt_id", kPromptId}, {"number", 3}, {"node_errors", json::object()}}); }

// A server that queues, answers the history with `history` replies, and serves `picture`.
std::string run_script(const json& history, const std::string& picture = kPng) {
  return script_of({route("POST", "/prompt", json::array({queued_reply()})),
                    route("GET", std::string("/history/") + kPromptId, history),
                    route("GET", "/view", json::array({picture_reply(picture)}))});
}

// Wraps an entry under its prompt id, the shape in which a history reply names the finished
// prompt.
json keyed(const json& entry) { return {{kPromptId, entry}}; }

// Runs one workflow to its end. The call returns before the work is done, so the clock is then
// driven until the outcome is ready; without that the first pause between polls would never
// finish.
ImageOutcome run(ManualEngine& m, Data& data, const tessellon::fakes::FakeServer& server, json graph = kGraph) {
  Awaited<ImageOutcome> outcome;
  run_comfy_workflow(*data.app, m.client(server), std::move(graph), "sd_xl_turbo_1.0_fp16.safetensors", "sdxl-turbo",
                     outcome.callback());
  // Waiting for zero seconds only asks whether the outcome has arrived and does not block.
  drive(*m.clock, [&] { return outcome.future.wait_for(0s) == std::future_status::ready; });
  return outcome.get();
}

// Matches the path alone, as the query is recorded separately, and keeps the order in which the
// server lists its requests.
std::vector<tessellon::fakes::RecordedRequest> requests_to(const tessellon::fakes::FakeServer& server,
                                                           const std::string& path) {
  std::vector<tessellon::fakes::RecordedRequest> found;
  for (auto& r : server.requests())
    if (r.path == path) found.push_back(std::move(r));
  return found;
}

// Asks ImageMagick for the format and size, so the picture is judged by a program other than the
// code under test. Error output is joined in, so a failure of the tool appears in the failed
// comparison.
std::string identify(const fs::path& file) {
  FILE* pipe = ::popen(("identify -format '%m %wx%h' '" + file.string() + "' 2>&1").c_str(), "r");
  std::string out;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

}  // namespace

// The first node with a non-empty image list decides, and only its first image counts. In the case
// without a file name, a good image follows in the same node and another in the next node, yet
// neither is taken. A missing subfolder becomes empty and a missing type becomes "output", while a
// type that is present but empty is kept.
TEST(ComfyHistory, ThePictureOfAnEntry) {
  auto images = [](const json& list) { return json{{"images", list}}; };
  const json first = {{"filename", "a.png"}, {"subfolder", "s"}, {"type", "temp"}};
  struct Case {
    const char* name;
    json entry;
    std::optional<ComfyOutputImage> expected;
  } cases[] = {
      {"an entry that is not an object", json::array({1}), std::nullopt},
      {"outputs that are not an object", {{"outputs", json::array()}}, std::nullopt},
      {"node 10 comes before node 9 (byte order of keys)",
       {{"outputs", {{"9", images(json::array({{{"filename", "nine.png"}}}))},
                     {"10", images(json::array({{{"filename", "ten.png"}}}))}}}},
       ComfyOutputImage{"ten.png", "", "output"}},
      {"nodes without a non-empty images array are passed over",
       {{"outputs", {{"1", json::object()}, {"2", images(json::array())}, {"3", images("x")}, {"4", images(json::array({first}))}}}},
       ComfyOutputImage{"a.png", "s", "temp"}},
      {"a first image without a file name ends the search",
       {{"outputs", {{"1", images(json::array({{{"subfolder", "s"}}, first}))}, {"2", images(json::array({first}))}}}},
       std::nullopt},
      {"a file name that is not a string", {{"outputs", {{"1", images(json::array({{{"filename", 5}}}))}}}}, std::nullopt},
      {"subfolder and type that are not strings",
       {{"outputs", {{"1", images(json::array({{{"filename", "b.png"}, {"subfolder", 1}, {"type", nullptr}}}))}}}},
       ComfyOutputImage{"b.png", "", "output"}},
      {"an empty type stays empty",
       {{"outputs", {{"1", images(json::array({{{"filename", "c.png"}, {"type", ""}}}))}}}},
       ComfyOutputImage{"c.png", "", ""}},
      {"no outputs yet", json::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_comfy_history(c.entry), c.expected) << c.name;
}

TEST(ComfyHistory, MediaTypeByNameAndTheViewAddress) {
  struct Case { const char* name; const char* mime; } cases[] = {
      {"Result.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"}, {"x.webp", "image/webp"}, {"x.WEBP", "image/webp"},
      {"x.bmp", "image/png"},       {"noextension", "image/png"},
      {"x.jpg.png", "image/png"},   // only the ending counts
      {"\xC3\x89T\xC3\x89.JPG", "image/jpeg"},  // ÉTÉ.JPG, lower-cased as Unicode
  };
  // The ending is compared without regard to case, and anything other than JPEG or WebP counts as
  // PNG, including a name with no ending at all.
  for (const auto& c : cases) EXPECT_EQ(comfy_mime_type(c.name), c.mime) << c.name;

  // A space becomes %20 and not a plus sign, and the empty fields are still sent.
  EXPECT_EQ(comfy_view_url("http://h", {"my pic.png", "", ""}), "http://h/view?filename=my%20pic.png&subfolder=&type=");
  // Encoded slashes keep the dots inside the query value, so they cannot change the path of the
  // request.
  EXPECT_EQ(comfy_view_url("http://h", {"../../escape.png", "../..", "output"}),
            "http://h/view?filename=..%2F..%2Fescape.png&subfolder=..%2F..&type=output");
  // Without encoding, the ampersand would end the file name and start a parameter called x.
  EXPECT_EQ(comfy_view_url("http://h", {"caf\xC3\xA9&x=1.png", "a/b", "output"}),
            "http://h/view?filename=caf%C3%A9%26x%3D1.png&subfolder=a%2Fb&type=output");
}

TEST(ComfyRun, QueuesPollsFetchesSavesAndRecords) {
  Data data;
  ManualEngine m;
  // The first history reply is an empty object, meaning the prompt has not finished, so the run
  // has to pause once and ask again.
  auto& server = stand_in(run_script(json::array({reply(200, json::object()), reply(200, keyed(history_entry("quillmoor_00001_.png")))})));
  auto outcome = run(m, data, server);
  ASSERT_TRUE(std::holds_alternative<ComfyImage>(outcome)) << error_of(outcome);
  const auto& image = std::get<ComfyImage>(outcome);

  // The queued body: the graph under "prompt" and the client id, keys sorted.
  auto queued = requests_to(server, "/prompt");
  ASSERT_EQ(queued.size(), 1u);
  // Compared as text and not as parsed JSON, so a change in the order of keys or in spacing fails
  // too.
  EXPECT_EQ(queued[0].body, R"({"client_id":"quillmoor","prompt":{"9":{"class_type":"SaveImage","inputs":{"filename_prefix":"quillmoor"}}}})");
  EXPECT_EQ(queued[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests_to(server, std::string("/history/") + kPromptId).size(), 2u);  // {} (still queued), then the entry
  auto viewed = requests_to(server, "/view");
  ASSERT_EQ(viewed.size(), 1u);
  EXPECT_EQ(viewed[0].query, "filename=quillmoor_00001_.png&subfolder=&type=output");

  // The reply record, keys in field order.
  nlohmann::ordered_json record = to_json(image);
  std::vector<std::string> keys;
  for (const auto& [k, v] : record.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"dataUrl", "checkpoint", "backend", "filePath"}));
  EXPECT_EQ(image.checkpoint, "sd_xl_turbo_1.0_fp16.safetensors");
  EXPECT_EQ(image.backend, "sdxl-turbo");
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(image.dataUrl.starts_with(prefix));
  // The data URL is decoded back into a file and identified, which shows that the text after the
  // prefix is a whole picture and not merely valid base64.
  const auto decoded = net::base64_decode(std::string_view(image.dataUrl).substr(prefix.size()));
  ASSERT_TRUE(decoded);
  const fs::path decoded_file = data.dir.path() / "decoded.png";
  std::ofstream(decoded_file, std::ios::binary) << *decoded;
  EXPECT_EQ(identify(decoded_file), "PNG 768x512");

  // The copy, and its row of kind "comfy" read back with sqlite3.
  auto saved = data.saved();
  ASSERT_EQ(saved.size(), 1u);
  // Stops here when no path was returned, because the next line reads the optional.
  ASSERT_TRUE(image.filePath);
  EXPECT_EQ(fs::path(*image.filePath), saved[0]);
  EXPECT_TRUE(saved[0].filename().string().starts_with("tes-"));
  EXPECT_EQ(saved[0].extension(), ".png");
  // The copy holds the bytes as they were received, without encoding the picture again.
  EXPECT_EQ(read_file(saved[0]), kPng);
  // The row's id is the file name without its extension, so the row and the file can be matched
  // from either side.
  EXPECT_EQ(data.rows(), saved[0].stem().string() + "|" + saved[0].string() + "|comfy|1\n");
}

// Each case gives the history replies in order, together with the expected error and number of
// polls. Failed or unreadable replies use up a try but do not end the run.
TEST(ComfyRun, HistoryShapesAndStatuses) {
  const json entry = history_entry("quillmoor_00002_.png");
  json error_entry = {{"status", {{"status_str", "error"}, {"completed", false}}}, {"outputs", json::object()}};
  // A picture wins over the status: an entry marked as an error that still names an image gives
  // that image.
  json error_with_picture = entry;
  error_with_picture["status"]["status_str"] = "error";
  // An image without a file name is not a picture yet. Polling goes on until the status says
  // error, and only then does the run fail.
  json nameless = history_entry("x.png");
  nameless["outputs"]["9"]["images"][0].erase("filename");
  struct Case {
    const char* name;
    json history;
    std::string error;  // "" for a picture
    std::size_t tries;
  } cases[] = {
      {"an entry at the top level", json::array({reply(200, entry)}), "", 1},
      {"a 500 and a body that is not JSON are tried again",
       json::array({reply(500, {{"error", "boom"}}), {{"status", 200}, {"body", "<html>"}}, reply(200, keyed(entry))}), "", 3},
      {"status error without a picture", json::array({reply(200, json::object()), reply(200, keyed(error_entry))}),
       "ComfyUI failed to run that workflow.", 2},
      {"status error that names a picture returns it", json::array({reply(200, keyed(error_with_picture))}), "", 1},
      {"a first image without a file name keeps waiting until the status is error",
       json::array({reply(200, keyed(nameless)), reply(200, keyed(nameless)),
                    reply(200, keyed(json{{"outputs", nameless["outputs"]}, {"status", {{"status_str", "error"}}}}))}),
       "ComfyUI failed to run that workflow.", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Data data;
    ManualEngine m;
    auto& server = stand_in(run_script(c.history));
    auto outcome = run(m, data, server);
    // error_of gives "(a picture)" for a successful outcome, so one comparison covers both kinds
    // of result.
    EXPECT_EQ(c.error.empty() ? "(a picture)" : c.error, error_of(outcome));
    // The count shows that polling stopped as soon as the outcome was known and did not stop
    // before.
    EXPECT_EQ(requests_to(server, std::string("/history/") + kPromptId).size(), c.tries);
  }
}

TEST(ComfyRun, GivesUpAfterNinetyTriesOnTheEnginesClock) {
  Data data;
  ManualEngine m;
  // The history has nothing but an empty object to offer, so only the limit on tries can end this
  // run.
  auto& server = stand_in(run_script(json::array({reply(200, json::object())})));
  Awaited<ImageOutcome> outcome;
  run_comfy_workflow(*data.app, m.client(server), kGraph, "c", "sdxl-turbo", outcome.callback());
  // Called directly and not through the helper, because drive returns the pauses it stepped over
  // and they are checked below.
  auto pauses = drive(*m.clock, [&] { return outcome.future.wait_for(0s) == std::future_status::ready; });
  EXPECT_EQ(error_of(outcome.get()), "ComfyUI timed out waiting for the image.");
  // Ninety pauses of 1000 ms make 90 seconds on the engine's clock, with one history request for
  // each pause.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(90, 1000ms));
  EXPECT_EQ(requests_to(server, std::string("/history/") + kPromptId).size(), 90u);
  // A run that gives up must not ask for a picture.
  EXPECT_TRUE(requests_to(server, "/view").empty());
}

// The texts differ by step. A refused prompt carries the status and the server's own body, while a
// failed picture fetch carries only the status. A status with no known phrase, such as 599, gets a
// placeholder in its place.
TEST(ComfyRun, FailureTexts) {
  const json done = json::array({reply(200, keyed(history_entry("p.png")))});
  struct Case {
    const char* name;
    std::string script;
    std::string error;  // the whole text, or its beginning when `prefix`
    bool prefix = false;
  } cases[] = {
      {"a prompt ComfyUI refuses", test_support::script_file("comfyui_prompt_rejected.json"),
       "ComfyUI rejected the prompt (400 Bad Request): " +
           json::parse(test_support::script_file("comfyui_prompt_rejected.json"))["routes"][0]["responses"][0]["body"].get<std::string>()},
      {"a status without a reason phrase",
       script_of({route("POST", "/prompt", json::array({{{"status", 599}, {"body", "odd"}}}))}),
       "ComfyUI rejected the prompt (599 <unknown status code>): odd"},
      {"a prompt id that is not a string",
       script_of({route("POST", "/prompt", json::array({reply(200, {{"prompt_id", 7}, {"number", 1}})}))}),
       "ComfyUI did not return a prompt id."},
      {"a queue reply that is not JSON",
       script_of({route("POST", "/prompt", json::array({{{"status", 200}, {"body", "queued"}}}))}),
       "The reply from ", true},
      {"the picture is gone", script_of({route("POST", "/prompt", json::array({queued_reply()})),
                                         route("GET", std::string("/history/") + kPromptId, done),
                                         route("GET", "/view", json::array({reply(404, {{"error", "not found"}})}))}),
       "ComfyUI image fetch failed (404 Not Found)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Data data;
    ManualEngine m;
    auto& server = stand_in(c.script);
    const std::string error = error_of(run(m, data, server));
    // The rest of this message depends on the server's address and the parser, so only its
    // beginning is fixed.
    if (c.prefix) {
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    // No failure may leave a file behind, wherever in the run it happened.
    EXPECT_TRUE(data.saved().empty());
  }

  // Nothing listens: the queue request fails at once.
  Data data;
  ManualEngine m;
  Awaited<ImageOutcome> outcome;
  // The clock is never moved in this part, so the failure has to arrive without any pause or
  // retry.
  run_comfy_workflow(*data.app, comfy_http_client(m.engine, refused_address()), kGraph, "c", "b", outcome.callback());
  const std::string error = error_of(outcome.get());
  EXPECT_TRUE(error.starts_with("Could not queue ComfyUI prompt: ")) << error;
  // The client's own explanation must follow the prefix, or the user would not learn why queueing
  // failed.
  EXPECT_NE(error.find("Couldn't connect"), std::string::npos) << error;
}

// The script describes the body as "xxxx" repeated 67108864 times, which is 268435456 bytes, and
// then one more letter. The script stays small while the reply goes just past the limit.
TEST(ComfyRun, AReplyPastTheCapIsNotHeld) {
  Data data;
  ManualEngine m;
  // 256 MiB and one byte more.
  const json big = {{"status", 200},
                    {"headers", {{"Content-Type", "image/png"}}},
                    {"body", json::array({{{"text", "xxxx"}, {"repeat", 67108864}}, {{"text", "y"}}})}};
  auto& server = stand_in(script_of({route("POST", "/prompt", json::array({queued_reply()})),
                                     route("GET", std::string("/history/") + kPromptId,
                                           json::array({reply(200, keyed(history_entry("big.png")))})),
                                     route("GET", "/view", json::array({big}))}));
  // Moving 256 MB can outlast the 20-second limit on a loaded machine; the cap is the subject.
  auto client = m.client(server);
  // This is why the test does not use the run helper, which would make a client of its own with
  // the ordinary limit.
  client.request_timeout = std::chrono::minutes(10);
  Awaited<ImageOutcome> outcome;
  run_comfy_workflow(*data.app, client, kGraph, "c", "b", outcome.callback());
  drive(*m.clock, [&] { return outcome.future.wait_for(0s) == std::future_status::ready; });
  EXPECT_EQ(error_of(outcome.get()), "ComfyUI sent more than 256 MB.");
  EXPECT_TRUE(data.saved().empty());
}

// Checks that names from the server reach only the query of the view request. The extension of the
// copy follows the media type, so Result.JPG is saved as .jpeg.
TEST(ComfyRun, NamesTypesAndTheCopy) {
  struct Case {
    const char* name;
    json entry;
    std::string query;
    std::string mime;
    std::string extension;
  } cases[] = {
      {"a name with a space and an empty type", history_entry("my pic.png", "", ""), "filename=my%20pic.png&subfolder=&type=",
       "image/png", ".png"},
      {"a missing type is asked as output", json{{"outputs", {{"9", {{"images", json::array({{{"filename", "Result.JPG"}}})}}}}}},
       "filename=Result.JPG&subfolder=&type=output", "image/jpeg", ".jpeg"},
      {"a name that climbs out of folders", history_entry("../../escape.png", "../..", "output"),
       "filename=..%2F..%2Fescape.png&subfolder=..%2F..&type=output", "image/png", ".png"},
      {"webp", history_entry("x.webp"), "filename=x.webp&subfolder=&type=output", "image/webp", ".webp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Data data;
    ManualEngine m;
    auto& server = stand_in(run_script(json::array({reply(200, keyed(c.entry))})));
    auto outcome = run(m, data, server);
    ASSERT_TRUE(std::holds_alternative<ComfyImage>(outcome)) << error_of(outcome);
    EXPECT_EQ(requests_to(server, "/view").at(0).query, c.query);
    EXPECT_TRUE(std::get<ComfyImage>(outcome).dataUrl.starts_with("data:" + c.mime + ";base64,"));
    // Whatever the history names, the copy is visuals/tes-<n>.<extension> and nothing else.
    std::vector<fs::path> everything;
    for (const auto& e : fs::recursive_directory_iterator(data.dir.path().parent_path() / data.dir.path().filename()))
      if (e.is_regular_file()) everything.push_back(e.path());
    const auto saved = data.saved();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].extension(), c.extension);
    // The two places the climbing name could reach: two levels above the visuals folder, which is
    // beside the data folder, and one level above, which is inside it.
    EXPECT_FALSE(fs::exists(data.dir.path().parent_path() / "escape.png"));
    EXPECT_FALSE(fs::exists(data.dir.path() / "escape.png"));
    for (const auto& file : everything) {
      const std::string name = file.filename().string();
      // The database is matched by the start of its name because SQLite may keep journal files
      // next to it.
      EXPECT_TRUE(file.parent_path() == data.visuals() || name.starts_with("tessellon.db") || name == "settings.json") << file;
    }
  }
}

TEST(ComfyRun, AnUnwritableVisualsFolderStillGivesThePicture) {
  Data data;
  // A plain file at this path means the folder cannot be created, so saving fails even for a user
  // with full rights.
  std::ofstream(data.visuals()) << "a file where the folder should be";
  ManualEngine m;
  auto& server = stand_in(run_script(json::array({reply(200, keyed(history_entry("p.png")))})));
  auto outcome = run(m, data, server);
  ASSERT_TRUE(std::holds_alternative<ComfyImage>(outcome)) << error_of(outcome);
  // Saving is an extra. The user still gets the picture, and the missing path tells the caller
  // that no copy exists.
  EXPECT_FALSE(std::get<ComfyImage>(outcome).filePath);
  EXPECT_EQ(to_json(std::get<ComfyImage>(outcome))["filePath"], nullptr);
  // A row without a file would point at nothing, so none is written.
  EXPECT_EQ(data.rows(), "");
}

TEST(ComfyCheckpoints, ReadersOfTheTwoListings) {
  // This listing is taken whole or not at all. One wrong item or an empty list gives no value,
  // which is the sign to try the other listing.
  struct ListCase { const char* body; std::optional<std::vector<std::string>> names; } lists[] = {
      {R"(["a.safetensors","b.ckpt"])", std::vector<std::string>{"a.safetensors", "b.ckpt"}},
      {R"(["a", "a", ""])", std::vector<std::string>{"a", "a", ""}},  // duplicates and empty names stay
      {R"(["a", 3])", std::nullopt},                                  // one item that is not a string
      {"[]", std::nullopt},
      {R"({"a": 1})", std::nullopt},
      {"404: Not Found", std::nullopt},
  };
  for (const auto& c : lists) EXPECT_EQ(read_checkpoint_list(c.body), c.names) << c.body;

  // The names are the first element of ckpt_name, and options may follow them. This reader is more
  // lenient than the one above: it skips items that are not strings, and any unexpected shape
  // gives an empty list and not an error.
  struct InfoCase { json info; std::vector<std::string> names; } infos[] = {
      {json::parse(R"({"CheckpointLoaderSimple":{"input":{"required":{"ckpt_name":[["a","b"],{"tooltip":"t"}]}}}})"), {"a", "b"}},
      {json::parse(R"({"CheckpointLoaderSimple":{"input":{"required":{"ckpt_name":[["a",3,null,"b"]]}}}})"), {"a", "b"}},
      {json::parse(R"({"CheckpointLoaderSimple":{"input":{"required":{"ckpt_name":["a"]}}}})"), {}},  // not a list of names
      {json::parse(R"({"CheckpointLoaderSimple":{"input":"none"}})"), {}},
      {json::parse(R"([1,2])"), {}},
      {json::object(), {}},
  };
  for (const auto& c : infos) EXPECT_EQ(read_object_info_checkpoints(c.info), c.names) << c.info.dump();
  EXPECT_EQ(json_string_list(json::array({"x", 1, json::object(), json::array(), true, nullptr, "y"})),
            (std::vector<std::string>{"x", "y"}));
}

TEST(ComfyCheckpoints, ListingAndItsFallback) {
  // Builds the object_info reply around the names, with an empty options object after them.
  auto info = [](const json& names) {
    return reply(200, {{"CheckpointLoaderSimple", {{"input", {{"required", {{"ckpt_name", json::array({names, json::object()})}}}}}}}});
  };
  struct Case {
    const char* name;
    json first;     // the /models/checkpoints reply
    json fallback;  // the object_info reply, or null when it must not be asked
    std::variant<std::vector<std::string>, std::string> expected;
  } cases[] = {
      {"a usable list", reply(200, json::array({"a.safetensors"})), nullptr, std::vector<std::string>{"a.safetensors"}},
      {"a server without the endpoint", {{"status", 404}, {"body", "404: Not Found"}}, info(json::array({"x", "y"})),
       std::vector<std::string>{"x", "y"}},
      {"a list with a number, then two strings around a number", reply(200, json::array({"a", 3})),
       info(json::array({"x", 3, "y"})), std::vector<std::string>{"x", "y"}},
      {"two empty lists", reply(200, json::array()), info(json::array()), std::string("ComfyUI has no checkpoints loaded.")},
      {"a fallback that fails", reply(200, json::array()), reply(500, {{"error", "x"}}),
       std::string("ComfyUI returned 500 Internal Server Error")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<json> routes = {route("GET", "/models/checkpoints", json::array({c.first}))};
    // When the second listing must not be asked, it gets no route at all, and the request count
    // below would show an attempt.
    if (!c.fallback.is_null()) routes.push_back(route("GET", "/object_info/CheckpointLoaderSimple", json::array({c.fallback})));
    auto& server = stand_in(script_of(routes));
    Awaited<std::variant<std::vector<std::string>, std::string>> listed;
    list_comfy_checkpoints(client_of(server), listed.callback());
    EXPECT_EQ(listed.get(), c.expected);
    // A usable first list has to save the second request; otherwise there are exactly two.
    EXPECT_EQ(server.requests().size(), c.fallback.is_null() ? 1u : 2u);
  }

  // Both requests refused: the base address and the client's text.
  const std::string base = refused_address();
  Awaited<std::variant<std::vector<std::string>, std::string>> listed;
  // No pause is involved in listing, so the shared engine will do and there is no clock to drive.
  list_comfy_checkpoints(comfy_http_client(net::Engine::shared(), base), listed.callback());
  auto outcome = listed.get();
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_TRUE(std::get<std::string>(outcome).starts_with("ComfyUI is not reachable at " + base + ": "))
      << std::get<std::string>(outcome);
}

TEST(ComfyCheckpoints, ScoresAndChoice) {
  // The points of the words found in a name add up. With sdxl-turbo, "xl" gives 6, "turbo" brings
  // it to 18, and "lightning" brings it to 26. The back end must match exactly, while the
  // checkpoint's name is compared in lower case.
  struct Case { const char* name; const char* backend; unsigned score; } scores[] = {
      {"sd_xl_base_1.0.safetensors", "sdxl-turbo", 6},
      {"sd_xl_turbo_1.0_fp16.safetensors", "sdxl-turbo", 18},
      {"SDXL_Turbo.safetensors", "sdxl-turbo", 18},  // upper case counts as lower case
      {"turbo-lightning-xl", "sdxl-turbo", 26},
      {"sdxl-xl.safetensors", "sdxl-turbo", 6},     // "sdxl" and "xl" count once
      {"flux1-schnell-fp8.safetensors", "flux-fp8", 24},
      {"flux1-dev.safetensors", "flux-fp8", 12},
      {"flux1-schnell-fp8.safetensors", "flux-schnell", 24},
      {"v1-5-pruned-emaonly.safetensors", "mermaid-sd15", 11},
      {"dreamshaper_8.safetensors", "mermaid-sd15", 1},
      {"model-1.5.ckpt", "mermaid-sd15", 11},
      {"SD_Turbo", "SDXL-Turbo", 0},  // another back end: nothing scores
      {"flux", "mermaid-wiki", 0},
  };
  for (const auto& c : scores) EXPECT_EQ(score_checkpoint(c.name, c.backend), c.score) << c.name << " " << c.backend;

  // The turbo file scores 18 and the base file 6, so the order of the list does not decide here.
  EXPECT_EQ(pick_checkpoint({"sd_xl_base_1.0.safetensors", "sd_xl_turbo_1.0_fp16.safetensors"}, "sdxl-turbo"),
            "sd_xl_turbo_1.0_fp16.safetensors");
  EXPECT_EQ(pick_checkpoint({"flux1-schnell-fp8.safetensors", "flux1-dev.safetensors"}, "flux-fp8"), "flux1-schnell-fp8.safetensors");
  EXPECT_EQ(pick_checkpoint({"v1-5-pruned-emaonly.safetensors", "dreamshaper_8.safetensors"}, "mermaid-sd15"),
            "v1-5-pruned-emaonly.safetensors");
  EXPECT_EQ(pick_checkpoint({"a.ckpt", "b.ckpt"}, "mermaid-sd15"), "b.ckpt");          // equal scores: the last
  EXPECT_EQ(pick_checkpoint({"turbo.ckpt", "b.ckpt"}, "Sdxl-turbo"), "b.ckpt");        // case differs: every score 0
  EXPECT_EQ(pick_checkpoint({"x-turbo", "y-turbo", "xl"}, "sdxl-turbo"), "y-turbo");   // a tie for the best

  // The unlisted names show the fallback: an unknown, differently cased or empty back end gets 12
  // steps and a cfg of 6.0.
  struct Sampler { const char* backend; unsigned steps; double cfg; } samplers[] = {
      {"sdxl-turbo", 4, 1.4}, {"flux-schnell", 4, 1.0}, {"flux-fp8", 4, 1.0},
      {"mermaid-sd15", 12, 6.0}, {"Sdxl-turbo", 12, 6.0}, {"", 12, 6.0},
  };
  for (const auto& c : samplers) {
    EXPECT_EQ(fast_sampler_settings(c.backend).steps, c.steps) << c.backend;
    EXPECT_EQ(fast_sampler_settings(c.backend).cfg, c.cfg) << c.backend;
  }
}

TEST(ComfyCheckpoints, SeedFromTheClock) {
  using std::chrono::system_clock;
  // The seed is the time in milliseconds modulo 1,000,000,000. So 1,700,000,000,123 leaves 123,
  // and exactly 1,000,000,000 wraps to 0. A time before the epoch has no such count and gives 1.
  struct Case { system_clock::time_point at; std::uint64_t seed; } cases[] = {
      {system_clock::time_point{}, 0},
      {system_clock::time_point{} + std::chrono::milliseconds(1'700'000'000'123), 123},
      {system_clock::time_point{} + std::chrono::milliseconds(999'999'999), 999'999'999},
      {system_clock::time_point{} + std::chrono::milliseconds(1'000'000'000), 0},
      {system_clock::time_point{} - std::chrono::hours(1), 1},  // before the epoch
  };
  for (const auto& c : cases) EXPECT_EQ(seed_from_clock(c.at), c.seed);
  // The present time is not fixed, so only the upper bound can be checked.
  EXPECT_LT(time_seed(), 1'000'000'000u);
}

// Control characters are removed before the length is counted, and the suffix is added after the
// cut, so a styled prompt can be longer than 800 characters. Length is counted in characters: é
// and 799 letters make 800 characters but 801 bytes. A description with nothing left gets the
// default text without the suffix.
TEST(TextToImage, PromptStyling) {
  const std::string kSuffix = ", educational illustration, clean infographic, no watermark";
  const std::string kDefault = "educational illustration, simple labeled diagram, clean background";
  struct Case { const char* name; std::string description; std::string styled; } cases[] = {
      {"empty", "", kDefault},
      {"spaces, tabs and carriage returns only", " \t\r \r\n ", kDefault},
      {"a trailing line break is trimmed", "A cell\n", "A cell" + kSuffix},
      {"CR LF becomes LF; tabs go", "two\r\nlines\there", "two\nlineshere" + kSuffix},
      {"1,000 letters are cut to 800", std::string(1000, 'a'), std::string(800, 'a') + kSuffix},
      {"tabs do not count towards the 800", std::string(10, '\t') + std::string(1000, 'b'), std::string(800, 'b') + kSuffix},
      {"800 characters, not bytes", std::string(900, 'x').replace(0, 1, "\xC3\xA9"), "\xC3\xA9" + std::string(799, 'x') + kSuffix},
      {"C1 controls go; Unicode spaces are trimmed", "\xC2\xA0\xC2\x85moon\xE2\x80\x83", "moon" + kSuffix},
      {"DEL goes", "a\x7f" "b", "ab" + kSuffix},
  };
  for (const auto& c : cases) EXPECT_EQ(style_image_prompt(c.description), c.styled) << c.name;
}

TEST(TextToImage, GraphsByteForByte) {
  // cfg is passed as text because the dump writes 1.0 with its decimal, while denoise is a whole
  // number and is written as 1. Formatting a number here could hide that difference.
  auto expected = [](const char* ckpt, int width, int steps, const char* cfg) {
    // snprintf never writes past the buffer. Text that did not fit would be cut short and fail the
    // comparison.
    char text[2048];
    std::snprintf(text, sizeof text,
                  R"({"3":{"class_type":"KSampler","inputs":{"cfg":%s,"denoise":1,"latent_image":["5",0],"model":["4",0],)"
                  R"("negative":["7",0],"positive":["6",0],"sampler_name":"euler","scheduler":"normal","seed":123456789,"steps":%d}},)"
                  R"("4":{"class_type":"CheckpointLoaderSimple","inputs":{"ckpt_name":"%s"}},)"
                  R"("5":{"class_type":"EmptyLatentImage","inputs":{"batch_size":1,"height":512,"width":%d}},)"
                  R"("6":{"class_type":"CLIPTextEncode","inputs":{"clip":["4",1],"text":"a cell, educational illustration, clean infographic, no watermark"}},)"
                  R"("7":{"class_type":"CLIPTextEncode","inputs":{"clip":["4",1],"text":"blurry, watermark, unreadable text, low quality, cropped"}},)"
                  R"("8":{"class_type":"VAEDecode","inputs":{"samples":["3",0],"vae":["4",2]}},)"
                  R"("9":{"class_type":"SaveImage","inputs":{"filename_prefix":"quillmoor","images":["8",0]}}})",
                  cfg, steps, ckpt, width);
    return std::string(text);
  };
  // Only the mermaid-sd15 back end works at 512 wide; the other three use 768. The height is 512
  // for all four.
  struct Case { const char* backend; int width; int steps; const char* cfg; } cases[] = {
      {"sdxl-turbo", 768, 4, "1.4"}, {"flux-schnell", 768, 4, "1.0"}, {"flux-fp8", 768, 4, "1.0"}, {"mermaid-sd15", 512, 12, "6.0"},
  };
  const std::string styled = style_image_prompt("a cell");
  for (const auto& c : cases)
    EXPECT_EQ(build_comfy_workflow("m.safetensors", styled, c.backend, 123456789).dump(),
              expected("m.safetensors", c.width, c.steps, c.cfg))
        << c.backend;
  // A fresh seed at each build.
  const auto seed = build_comfy_workflow("m", styled, "sdxl-turbo")["3"]["inputs"]["seed"].get<std::uint64_t>();
  // Without a seed argument the graph takes one itself, so only its range can be checked.
  EXPECT_LT(seed, 1'000'000'000u);
}

// The command, through its real body, against the stand-in at TESSELLON_ENDPOINT_COMFYUI.
TEST(TextToImage, TheCommandMakesAPicture) {
  auto& server = extra_stand_in(0, test_support::script_file("comfyui_generate.json"));
  // Has to be set before anything asks for the base address, because the first answer is kept for
  // the rest of the process. The next check fails if some earlier test got there first.
  ASSERT_EQ(::setenv("TESSELLON_ENDPOINT_COMFYUI", server.base_url().c_str(), 1), 0);
  ASSERT_EQ(comfy_base(), server.base_url());  // read once, here first

  struct Case { const char* profile; std::string error; } cases[] = {
      {"cloud-only", std::string(kNoComfyBackend)},  // no request at all
      {"mid-tier", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    server.reset();
    Data data(c.profile);
    commands::Args args;
    // The trailing tab shows that the command styles the prompt itself: the queued text below has
    // lost it and gained the suffix.
    args.set("prompt", std::string("A plant cell\t"));
    Awaited<host::CommandResult> result;
    // The callback refers to locals of this loop, and the wait on the next line keeps them alive
    // until it has run. No manual clock is used here, so the pause between the two history tries
    // takes real time.
    generate_comfy_image_command(*data.app, args, [&](const host::CommandResult& r) { result.promise.set_value(r); });
    auto answer = result.get();
    if (!c.error.empty()) {
      EXPECT_EQ(answer.error, c.error);
      // The profile has no back end for pictures, so the refusal must come before any request is
      // sent.
      EXPECT_TRUE(server.requests().empty());
      continue;
    }
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value["backend"], "sdxl-turbo");
    EXPECT_EQ(answer.value["checkpoint"], "sd_xl_turbo_1.0_fp16.safetensors");
    EXPECT_TRUE(answer.value["dataUrl"].get<std::string>().starts_with("data:image/png;base64,"));
    auto queued = requests_to(server, "/prompt");
    ASSERT_EQ(queued.size(), 1u);
    const json graph = json::parse(queued[0].body)["prompt"];
    // The width and steps belong to sdxl-turbo, which shows that the profile's back end reached
    // the graph and not only the reply.
    EXPECT_EQ(graph["5"]["inputs"]["width"], 768);
    EXPECT_EQ(graph["3"]["inputs"]["steps"], 4);
    EXPECT_EQ(graph["6"]["inputs"]["text"], "A plant cell, educational illustration, clean infographic, no watermark");
    EXPECT_EQ(data.rows().find("|comfy|1") != std::string::npos, true) << data.rows();
    // Listing (404, then the node's list), queue, two history tries, the picture.
    std::vector<std::string> paths;
    for (const auto& r : server.requests()) paths.push_back(r.path);
    // The full list in order also shows that nothing was asked twice, apart from the history.
    EXPECT_EQ(paths, (std::vector<std::string>{"/models/checkpoints", "/object_info/CheckpointLoaderSimple", "/prompt",
                                               std::string("/history/") + kPromptId, std::string("/history/") + kPromptId,
                                               "/view"}));
  }
}
