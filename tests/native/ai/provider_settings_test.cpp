/*
 * Pins down how stored provider settings are read, how keys get into them and which values
 * generation ends up with. Reading is all or nothing, so one mistyped key gives a default record.
 * Loading then takes the keys from a KeySource rather than from the stored JSON, and migration
 * moves old keys out of that JSON into a key store. The record keeps values as stored; trimming,
 * clamping and defaults are applied by the accessors, such as provider_key and num_ctx, when a
 * value is asked for.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ai/inference/provider_settings.hpp"
#include "host/settings_store.hpp"

using namespace ai::inference;
using nlohmann::json;

namespace {

// An object that reads without error, so a test that changes one key knows what caused a
// rejection. The null key and the unknown "useStructuralSlm" are there because both must be
// tolerated.
json valid_stored() {
  return json{{"mode", "local"},
              {"openaiKey", ""},
              {"anthropicKey", nullptr},
              {"profileOverride", "workstation"},
              {"cloudKeys", {{"xai", "from-file"}}},
              {"modelPrompts", {{"llama3", "Be brief."}}},
              {"numCtx", 20000},
              {"useStructuralSlm", "not read"}};
}

TEST(ProviderSettings, OneMistypedKeyVoidsTheWholeObject) {
  struct Case {
    const char* key;
    json value;
    bool readable;
  };
  // A null at the top level reads as absent, but a null or a number inside a map is a wrong type.
  // numCtx must be a whole number that fits 32 unsigned bits: 4294967295 passes and 4294967296
  // does not. 16384.0 fails because JSON holds it as a floating-point number. Zero is readable
  // here; num_ctx raises it later.
  const Case cases[] = {
      {"mode", 5, false},
      {"mode", nullptr, true},
      {"openaiKey", true, false},
      {"anthropicKey", json::array(), false},
      {"geminiKey", json::object(), false},
      {"profileOverride", 1, false},
      {"cloudKeys", "xai", false},
      {"cloudKeys", {{"xai", 1}}, false},
      {"cloudKeys", nullptr, true},
      {"modelPrompts", json::array({"a"}), false},
      {"modelPrompts", {{"m", nullptr}}, false},
      {"modelPrompts", nullptr, true},
      {"numCtx", 1.5, false},
      {"numCtx", 16384.0, false},
      {"numCtx", -1, false},
      {"numCtx", 4294967296ull, false},
      {"numCtx", "16384", false},
      {"numCtx", 4294967295ull, true},
      {"numCtx", 0, true},
      {"numCtx", nullptr, true},
      {"structuralModel", 7, true},  // not a key of the record
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one bad value from reaching the next. The dump writes
    // 16384.0 with its decimal point, so that value is still a float after parsing.
    json stored = valid_stored();
    stored[c.key] = c.value;
    // Parsed as the store holds a file's contents.
    ProviderSettings got = read_provider_settings(json::parse(stored.dump()));
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    if (!c.readable) {
      // The untouched, valid entries such as profileOverride must be gone too, hence the
      // comparison with a whole default record.
      EXPECT_EQ(got, ProviderSettings{});
      continue;
    }
    if (std::string(c.key) != "profileOverride") {
      EXPECT_EQ(got.profileOverride, "workstation");
    }
    // A null modelPrompts leaves the optional empty, and dereferencing it below would be
    // undefined.
    if (std::string(c.key) != "modelPrompts") {
      EXPECT_EQ(got.modelPrompts->at("llama3"), "Be brief.");
    }
    EXPECT_FALSE(got.anthropicKey) << "null reads as absent";
  }
}

TEST(ProviderSettings, UnreadableStoredValues) {
  // Nothing stored, a string, an array and a null: none is an object, so each gives the default
  // record.
  for (const auto& stored : {std::optional<json>(), std::optional<json>(json("text")),
                             std::optional<json>(json::array()), std::optional<json>(json(nullptr))})
    EXPECT_EQ(read_provider_settings(stored), ProviderSettings{});
  // An empty object is readable. The mode and context length then come from the accessors' own
  // defaults.
  ProviderSettings got = read_provider_settings(json::object());
  EXPECT_EQ(provider_mode(got), ProviderMode::Auto);
  EXPECT_EQ(num_ctx(got), 16384u);
}

TEST(ProviderSettings, LoadTakesKeysOnlyFromTheKeySource) {
  int reads = 0;
  // The first reader is asked for one provider at a time, the second returns the whole cloud map
  // at once. Both count their calls, so the end of the test can show that neither ran.
  KeySource keys{[&](const std::string& provider) -> std::optional<std::string> {
                   ++reads;
                   if (provider == "anthropic") return " ant ";
                   return std::nullopt;
                 },
                 [&] {
                   ++reads;
                   return std::map<std::string, std::string>{{"deepseek", "d"}};
                 }};

  json stored = valid_stored();
  stored["openaiKey"] = "sk-from-file";
  host::Store store("unused.json", json{{"providerSettings", stored}});
  ProviderSettings got = load_provider_settings(&store, keys);
  EXPECT_FALSE(got.openaiKey) << "the settings file's key is dropped";
  // Loading leaves the key untrimmed; provider_key trims it on use.
  EXPECT_EQ(got.anthropicKey, " ant ");
  EXPECT_FALSE(got.geminiKey);
  // The source's map replaces the stored one and is not merged with it: the "xai" entry from the
  // file is gone.
  EXPECT_EQ(got.cloudKeys, (std::map<std::string, std::string>{{"deepseek", "d"}}));
  EXPECT_EQ(got.profileOverride, "workstation");

  // A voided object still gets its keys.
  stored["mode"] = 3;
  store.set("providerSettings", stored);
  got = load_provider_settings(&store, keys);
  EXPECT_FALSE(got.modelPrompts);
  EXPECT_EQ(got.anthropicKey, " ant ");
  EXPECT_EQ(provider_key(got, "deepseek"), "d");

  // The two loads above have already counted up, so the counter must restart before zero can prove
  // anything.
  reads = 0;
  EXPECT_EQ(load_provider_settings(static_cast<const host::Store*>(nullptr), keys), ProviderSettings{});
  EXPECT_EQ(reads, 0) << "no store, no credential reads";
}

TEST(ProviderSettings, DefaultObject) {
  json defaults = default_provider_settings();
  // The text includes structuralModel and useStructuralSlm, which the reader ignores, so reading
  // the object back cannot cover them.
  EXPECT_EQ(defaults.dump(),
            R"({"anthropicKey":"","geminiKey":"","mode":"auto","modelPrompts":{},"numCtx":16384,"openaiKey":"",)"
            R"("profileOverride":"","structuralModel":"llama3.2:1b","useStructuralSlm":false})");
  // What set-up writes must read back, before and after a trip through the file.
  for (const json& stored : {defaults, json::parse(defaults.dump())}) {
    // A number may be held as signed in memory, yet a non-negative one is unsigned once parsed.
    // The reader has to accept either form.
    ProviderSettings got = read_provider_settings(stored);
    EXPECT_EQ(got.numCtx, 16384u);
    EXPECT_EQ(got.mode, "auto");
  }
}

TEST(ProviderSettings, MigrateProviderKeys) {
  struct Case {
    const char* name;
    json stored;
    std::vector<std::string> failing;  // providers whose store fails
    bool want_moved;
    // The calls expected in order, failed ones included, with the keys already trimmed.
    std::vector<std::pair<std::string, std::string>> want_stored;
    json want_after;
  };
  // A key is blanked in the JSON once its store succeeds, so a failure leaves the only copy in
  // place. The result is true if at least one key moved, even when another failed. Blank, null and
  // non-string keys are neither stored nor changed, and cloudKeys is left alone.
  const Case cases[] = {
      {"moves and blanks",
       {{"openaiKey", " sk-1 "}, {"anthropicKey", ""}, {"geminiKey", "\u00a0g\u3000"}, {"mode", "auto"}},
       {},
       true,
       {{"openai", "sk-1"}, {"gemini", "g"}},
       {{"openaiKey", ""}, {"anthropicKey", ""}, {"geminiKey", ""}, {"mode", "auto"}}},
      {"a failing store keeps its key",
       {{"openaiKey", "o"}, {"anthropicKey", "a"}},
       {"anthropic"},
       true,
       {{"openai", "o"}, {"anthropic", "a"}},
       {{"openaiKey", ""}, {"anthropicKey", "a"}}},
      {"every store fails",
       {{"geminiKey", "g"}},
       {"gemini"},
       false,
       {{"gemini", "g"}},
       {{"geminiKey", "g"}}},
      {"nothing to move",
       {{"openaiKey", "  "}, {"anthropicKey", nullptr}, {"geminiKey", 5}, {"cloudKeys", {{"xai", "x"}}}},
       {},
       false,
       {},
       {{"openaiKey", "  "}, {"anthropicKey", nullptr}, {"geminiKey", 5}, {"cloudKeys", {{"xai", "x"}}}}},
      {"not an object", json::array({"sk"}), {}, false, {}, json::array({"sk"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> stored;
    // Records the call before deciding its outcome, and reports success unless the provider is
    // listed as failing.
    StoreKey store_key = [&](const std::string& provider, const std::string& key) {
      stored.emplace_back(provider, key);
      return std::find(c.failing.begin(), c.failing.end(), provider) == c.failing.end();
    };
    // Migration edits its argument in place, so it gets a copy of the row's value.
    json value = c.stored;
    EXPECT_EQ(migrate_provider_keys(value, store_key), c.want_moved);
    EXPECT_EQ(stored, c.want_stored);
    EXPECT_EQ(value, c.want_after);
  }
}

TEST(ProviderSettings, ModelPromptFor) {
  ProviderSettings settings;
  // The id as given is looked up first, and a blank entry found there ends the search. That is why
  // "spaces" gives an empty text although "ollama/spaces" has one.
  settings.modelPrompts = std::map<std::string, std::string>{
      {"ollama/llama3", " Use metric units. "},
      {"mistral", "Mistral text"},
      {"spaces", "   "},
      {"ollama/spaces", "never reached"},
      {"openai/gpt-4o", "GPT text"},
  };
  struct Case {
    const char* id;
    const char* want;
  };
  const Case cases[] = {
      {"ollama/llama3", "Use metric units."},
      {"llama3", "Use metric units."},  // a prompt under "ollama/" serves the bare name too
      {"mistral", "Mistral text"},
      {"ollama/mistral", ""},  // but not the other way round
      {"openai/gpt-4o", "GPT text"},
      {"gpt-4o", ""},
      {"spaces", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(model_prompt_for(settings, c.id), c.want) << c.id;
  EXPECT_EQ(model_prompt_for(ProviderSettings{}, "llama3"), "");
}

TEST(ProviderSettings, NumCtx) {
  // An absent value gives 16384; a stored one is held between 12288 and 32768. So 8192 and 0
  // become 12288, while 32769 and the largest 32-bit value become 32768.
  const std::pair<std::optional<std::uint32_t>, std::uint32_t> cases[] = {
      {std::nullopt, 16384}, {8192, 12288}, {65536, 32768}, {0, 12288},          {20000, 20000},
      {12288, 12288},        {32768, 32768}, {32769, 32768}, {4294967295u, 32768},
  };
  for (const auto& [stored, want] : cases) {
    ProviderSettings settings;
    settings.numCtx = stored;
    EXPECT_EQ(num_ctx(settings), want) << stored.value_or(0);
  }
}

TEST(ProviderSettings, WithNumCtx) {
  // Options that are not an object are replaced by a new one. In an object the other entries stay,
  // and an existing num_ctx is overwritten.
  const std::pair<json, json> cases[] = {
      {nullptr, {{"num_ctx", 12288}}},
      {json::array({1}), {{"num_ctx", 12288}}},
      {"x", {{"num_ctx", 12288}}},
      {{{"temperature", 0.5}, {"num_ctx", 1}}, {{"temperature", 0.5}, {"num_ctx", 12288}}},
  };
  for (const auto& [options, want] : cases) {
    json got = with_num_ctx(options, 12288);
    EXPECT_EQ(got, want) << options.dump();
    // JSON equality treats 12288 and 12288.0 as equal, so the written text is compared as well.
    EXPECT_EQ(got["num_ctx"].dump(), "12288") << "a whole number";
  }
}

TEST(ProviderSettings, KeysAndModeForGeneration) {
  ProviderSettings settings;
  settings.openaiKey = " sk ";
  settings.geminiKey = "\t";
  settings.cloudKeys = {{"xai", " x "}, {"deepseek", "  "}};
  // openai, gemini and anthropic have fields of their own, while xai and deepseek are found in
  // cloudKeys. Keys are trimmed, and a blank key gives the same empty string as a missing one.
  const std::pair<const char*, const char*> keys[] = {
      {"openai", "sk"}, {"gemini", ""}, {"anthropic", ""}, {"xai", "x"},
      {"deepseek", ""}, {"qwen", ""},   {"litellm", ""},   {"ollama", ""},
  };
  for (const auto& [provider, want] : keys) EXPECT_EQ(provider_key(settings, provider), want) << provider;

  // Modes match by exact case, so "LOCAL" falls back to Auto just as an empty or absent mode does.
  const std::pair<std::optional<std::string>, ProviderMode> modes[] = {
      {"cloud", ProviderMode::Cloud}, {"local", ProviderMode::Local}, {"LOCAL", ProviderMode::Auto},
      {"", ProviderMode::Auto},       {std::nullopt, ProviderMode::Auto},
  };
  for (const auto& [mode, want] : modes) {
    settings.mode = mode;
    EXPECT_EQ(provider_mode(settings), want) << mode.value_or("(absent)");
  }
}

TEST(ProviderSettings, TrimWhiteSpace) {
  // Unicode spaces such as U+00A0 and U+3000 are trimmed along with ASCII ones, while inner spaces
  // stay. In the last row the trailing space still goes, and the trim then stops at the bad byte.
  const std::pair<std::string, std::string> cases[] = {
      {"\t a b \r\n", "a b"},
      {"\u00a0\u2003key\u3000\u2029", "key"},
      {"\u200bkey", "\u200bkey"},  // a zero-width space is not white space
      {"   ", ""},
      {"\xff ", "\xff"},  // an ill-formed byte stops the trim
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(trim_white_space(text), want);
}

}  // namespace
