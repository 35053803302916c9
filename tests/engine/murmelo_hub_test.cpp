/*
 * Runs the engine's dealings with a model hub against a fake one: fetching the device support
 * table, finding and downloading a model folder, setting up an engine and locating a tokenizer.
 * The tests judge by returned values, by the requests the hub received and by log lines. A support
 * table that cannot be fetched is replaced by the built-in one, whereas a model or tokenizer that
 * cannot be found is an error. Logging and TANDRO_HUB_ENDPOINT are shared by the whole process, so
 * they are set and reset around the parts that use them.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/models/tokenizer_loading.h"
#include "engine/murmelo.h"
#include "engine/support/device_info.h"
#include "engine/whisper_error.h"
#include "tests/engine/fake_model_hub.h"
#include "tests/support/temp_dir.h"
#include "tools/tiny_model_generator.h"

namespace murmelo {
namespace {

using test::FakeModelHub;

// Collects log lines for as long as it lives. Only one may be alive at a time, because the
// destructor clears the shared callback and sets the level to none instead of restoring what was
// there. That is why the tests open a new block for each capture.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        Logging::shared().setLogLevel(Logging::LogLevel::debug);
        // The callback keeps a pointer to this object, so the object has to stay where it is until
        // the destructor has removed the callback.
        Logging::shared().setLoggingCallback([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() {
        Logging::shared().setLoggingCallback(std::nullopt);
        Logging::shared().setLogLevel(Logging::LogLevel::none);
    }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    // A line that was not logged gives lines.size(), one past the last valid index.
    std::size_t indexOf(const std::string& line) const {
        return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
    }
};

// Builds a table with a single entry for the machine running the test, so a lookup of the current
// hardware finds it wherever the test runs.
std::string supportTable(const std::string& name, const std::string& defaultModel) {
    // The JSON library turns a braced list of key and value pairs into an object. The additional
    // pair of braces around the entry makes device_support an array with one element.
    return nlohmann::json{{"name", name},
                          {"version", "1"},
                          {"device_support",
                           {{{"identifiers", {currentHardwareModel()}},
                             {"models", {{"default", defaultModel}, {"supported", {defaultModel, "openai_whisper-base"}}}}}}}}
        .dump();
}

TEST(MurmeloHubTest, SupportTableIsFetchedMergedOrReplacedByTheFallback) {
    FakeModelHub hub;
    tandro::test::TempDir dir;
    const auto fallback = fallbackModelSupportConfig();

    hub.setRepository("org/models", {{"config.json", supportTable("murmelo-coreml", "openai_whisper-tiny")}});
    {
        LogCapture log;
        const auto table = Murmelo::fetchModelSupportConfig("org/models", dir.path(), std::string("t0k"), "config.json", hub.endpoint());
        EXPECT_EQ(table.repoName(), "murmelo-coreml");
        EXPECT_EQ(table.modelSupport(currentHardwareModel()).defaultModel, "openai_whisper-tiny");
        // The repository's name is part of the built-in one: the built-in entries are merged in.
        EXPECT_GT(table.deviceSupports().size(), 1u);
        EXPECT_TRUE(log.has("Searching for config file matching \"config.json\" in org/models"));
        // The token has to accompany every request the hub saw, not just the one for the file
        // itself.
        for (const auto& request : hub.server.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer t0k");
        EXPECT_EQ(hub.server.requestsTo("/org/models/resolve/main/config.json").size(), 1u);
    }

    // Several matches: the first listed is used, and the choice is logged.
    hub.setRepository("org/two", {{"a.json", supportTable("other", "openai_whisper-small")}, {"b.json", "{}"}});
    {
        LogCapture log;
        // The pattern matches both files. The name "other" can only come from a.json, since b.json
        // is an empty object. That name is unrelated to the built-in table, so the single entry
        // stays alone.
        const auto table = Murmelo::fetchModelSupportConfig("org/two", dir.path(), std::nullopt, "*.json", hub.endpoint());
        EXPECT_EQ(table.repoName(), "other");
        EXPECT_EQ(table.deviceSupports().size(), 1u);
        EXPECT_TRUE(log.has("Multiple config files found (2): [\"a.json\", \"b.json\"]. Using first matching file: a.json"));
    }

    struct Case {
        std::string name;
        std::map<std::string, std::string> files;
        std::string endpoint;
        std::string expectedLine;  // a line that begins with this
    };
    hub.setRepository("org/empty", {{"readme.md", "x"}});
    // Valid JSON with the wrong key names, "repoName" where the table uses "name". It has to fail
    // like the text in org/broken that is no JSON at all.
    hub.setRepository("org/partial", {{"config.json", R"({"repoName":"x","repoVersion":"1","deviceSupports":[]})"}});
    hub.setRepository("org/broken", {{"config.json", "{not json"}});
    // Each repository is paired with the start of the line it must log. org/missing was never
    // registered with the hub, so there the request itself fails.
    const std::vector<std::pair<std::string, std::string>> fallbacks{
        {"org/empty", "No config files found matching \"config.json\" in org/empty, using fallback"},
        {"org/partial", "Fetch model support config failed with error: "},
        {"org/broken", "Fetch model support config failed with error: "},
        {"org/missing", "Fetch model support config failed with error: "},
    };
    for (const auto& [repo, line] : fallbacks) {
        LogCapture log;
        const auto table = Murmelo::fetchModelSupportConfig(repo, dir.path(), std::nullopt, "config.json", hub.endpoint());
        EXPECT_EQ(table.repoName(), fallback.repoName()) << repo;
        // Exactly one line may begin with the expected text. Only the beginning is compared,
        // because an error's own text follows it, and the capture is new in each pass, so counts
        // do not add up.
        EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(), [&](const std::string& l) { return l.rfind(line, 0) == 0; }), 1)
            << repo;
    }
    LogCapture log;
    // An unreachable hub is handled like a bad file: the built-in table comes back and the reason
    // is only logged.
    EXPECT_EQ(Murmelo::fetchModelSupportConfig("org/models", dir.path(), std::nullopt, "config.json", "http://127.0.0.1:1").repoName(),
              fallback.repoName());
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string& l) { return l.rfind("Fetch model support config failed with error: ", 0) == 0; }),
              1);
}

TEST(MurmeloHubTest, DownloadFindsExactlyOneModelFolder) {
    FakeModelHub hub;
    tandro::test::TempDir dir;
    // The names are chosen to collide. Two folders end in "whisper-tiny", two that begin with
    // "openai" end in "small", and "tiny.en" must not be taken for "tiny".
    hub.setRepository("org/models", {{"openai_whisper-tiny/AudioEncoder.mlmodelc/model.json", "enc"},
                                     {"openai_whisper-tiny/TextDecoder.mlmodelc/model.json", std::string(3000, 'x')},
                                     {"other_whisper-tiny/AudioEncoder.mlmodelc/model.json", "other"},
                                     {"openai_whisper-tiny.en/AudioEncoder.mlmodelc/model.json", "en"},
                                     {"openai_whisper-small/a", "s"},
                                     {"openai_other-small/a", "s2"}});
    {
        LogCapture log;
        std::vector<double> fractions;
        const auto folder = Murmelo::download("tiny", dir.path(), false, "org/models", std::nullopt, hub.endpoint(),
                                              [&](const tandro::HubProgress& p) { fractions.push_back(p.fractionCompleted()); });
        EXPECT_EQ(folder, dir.path() / "models" / "org" / "models" / "openai_whisper-tiny");
        EXPECT_EQ(tandro::test::readFile(folder / "TextDecoder.mlmodelc/model.json"), std::string(3000, 'x'));
        // Only the chosen folder is downloaded; the other candidate must leave nothing on disk.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "models/org/models/other_whisper-tiny"));
        EXPECT_TRUE(log.has("Multiple models found matching \"*tiny/*\""));
        EXPECT_TRUE(log.has("Searching for models matching \"*openai*tiny/*\" in org/models"));
        EXPECT_TRUE(log.has("Downloading model openai_whisper-tiny..."));
        ASSERT_GE(fractions.size(), 2u);
        // The first report is 0.0 and the last 1.0, with no step backwards between them.
        EXPECT_EQ(fractions.front(), 0.0);
        EXPECT_EQ(fractions.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    }

    hub.server.clearRequests();
    // The full name fits one folder at once, so no narrower search follows and the listing is read
    // one time less than for an ambiguous name.
    EXPECT_EQ(Murmelo::download("openai_whisper-tiny.en", dir.path(), false, "org/models", std::nullopt, hub.endpoint()).filename(),
              "openai_whisper-tiny.en");
    EXPECT_EQ(hub.server.requestsTo(FakeModelHub::listingPath("org/models")).size(), 2u);  // one search, one snapshot

    // "large" fits no folder, while "small" still fits two after narrowing: openai_whisper-small
    // and openai_other-small. Both messages quote the narrowed pattern, and an ambiguous name is
    // refused rather than settled by picking one.
    const std::vector<std::pair<std::string, std::string>> failures{
        {"large", "No models found matching \"*openai*large/*\" in org/models"},
        {"small", "Multiple models found matching \"*openai*small/*\" in org/models"},
    };
    for (const auto& [variant, message] : failures) {
        try {
            Murmelo::download(variant, dir.path(), false, "org/models", std::nullopt, hub.endpoint());
            FAIL() << variant;
        } catch (const WhisperError& e) {
            EXPECT_EQ(e, WhisperError::modelsUnavailable(message));
        }
    }
}

TEST(MurmeloHubTest, SetupDownloadsTheRecommendedModelOrReportsWhyNot) {
    FakeModelHub hub;
    tandro::test::TempDir dir;
    // One repository holds both the support table and the model that the table recommends for this
    // machine.
    hub.setRepository("org/models", {{"config.json", supportTable("org-models", "openai_whisper-tiny")},
                                     {"openai_whisper-tiny/MelSpectrogram.mlmodelc/model.json", "mel"}});
    MurmeloConfig config;
    config.downloadBase = dir.path();
    config.modelRepo = "org/models";
    config.modelEndpoint = hub.endpoint();
    config.verbose = false;
    {
        // No model is named in the configuration, so the choice comes from the default in
        // config.json. The constructor downloads it.
        Murmelo engine(config);
        EXPECT_EQ(engine.modelFolder(), dir.path() / "models/org/models/openai_whisper-tiny");
        // Setup has fetched the files but has not loaded them.
        EXPECT_EQ(engine.modelState(), ModelState::unloaded);
        // No tokenizer folder was configured, and the download base takes its place.
        EXPECT_EQ(engine.tokenizerFolder(), dir.path());
    }

    config.model = "missing-model";
    hub.server.clearRequests();
    try {
        Murmelo engine(config);
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.kind(), WhisperError::Kind::modelsUnavailable);
        // The download's own message is kept after the general advice, so the pattern and the
        // repository still reach the user.
        EXPECT_EQ(e.message(),
                  "Model not found. Please check the model or repo name and try again.\nError: No models found matching "
                  "\"*openai*missing-model/*\" in org/models");
    }
    // A named model skips the support table.
    EXPECT_TRUE(hub.server.requestsTo("/org/models/resolve/main/config.json").empty());

    // A folder path: no network at all, even for a folder that does not exist.
    hub.server.clearRequests();
    config.modelFolder = (dir / "nowhere").string();
    // Loading is switched off because the folder does not exist. The configuration still names
    // "missing-model", which has no effect once a folder is given.
    config.load = false;
    Murmelo local(config);
    // The path is taken over as given, without a check that it exists.
    EXPECT_EQ(local.modelFolder(), dir / "nowhere");
    EXPECT_EQ(hub.server.requestCount(), 0u);
    // Neither a folder nor downloading: nothing to load from.
    config.modelFolder.reset();
    config.download = false;
    // Setup succeeds without a model; the error comes only when loadModels() needs a folder.
    Murmelo bare(config);
    EXPECT_FALSE(bare.modelFolder());
    try {
        bare.loadModels();
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e, WhisperError::modelsUnavailable("Model folder is not set."));
    }
}

TEST(MurmeloHubTest, TokenizerIsFoundLocallyOrDownloaded) {
    tandro::test::TempDir model;
    tools::TinyModelOptions options;
    options.withPrefill = false;
    // The generated model is written for its tokenizer.json, which serves both as a local file and
    // as the content of the hub's repository.
    tools::writeTinyModel(model.path(), options);
    const std::string tokenizerJson = tandro::test::readFile(model / "tokenizer.json");

    FakeModelHub hub;
    // Both files are served because a tokenizer needs its configuration next to the data, even if
    // that is just an empty object.
    hub.setRepository("openai/whisper-tiny", {{"tokenizer.json", tokenizerJson}, {"tokenizer_config.json", "{}"}});
    ::setenv("TANDRO_HUB_ENDPOINT", hub.endpoint().c_str(), 1);

    tandro::test::TempDir base;
    {
        // A tokenizer folder holding the files; the repository folder does not exist.
        LogCapture log;
        // Two places are tried in order: models/openai/whisper-tiny below the given folder, then
        // the folder itself. The files are in the second, so the log shows one miss before the
        // hit.
        const auto tokenizer = resolveTokenizer(ModelVariant::tiny, model.path(), {});
        EXPECT_EQ(tokenizer->tokenizerFolder(), model.path());
        const auto repoFile = (model.path() / "models/openai/whisper-tiny/tokenizer.json").string();
        EXPECT_LT(log.indexOf("Checking for local tokenizer at " + repoFile + " - not found"),
                  log.indexOf("Checking for local tokenizer at " + (model / "tokenizer.json").string() + " - found"));
        EXPECT_TRUE(log.has("Loading tokenizer from " + model.path().string()));
        // A local hit must not cause any request, even though the hub could have served the same
        // files.
        EXPECT_EQ(hub.server.requestCount(), 0u);
    }
    {
        // Nothing local: downloaded into <tokenizer folder>/models/openai/whisper-tiny.
        LogCapture log;
        const auto tokenizer = resolveTokenizer(ModelVariant::tiny, base.path(), {});
        // The download goes to the place that is searched first, so a later call with the same
        // folder can find it there.
        const auto repoFolder = base.path() / "models/openai/whisper-tiny";
        EXPECT_EQ(tokenizer->tokenizerFolder(), repoFolder);
        EXPECT_TRUE(std::filesystem::exists(repoFolder / "tokenizer.json"));
        EXPECT_TRUE(log.has("No tokenizer found in any local search paths"));
        EXPECT_TRUE(log.has("Downloading tokenizer from Hub at file://" + repoFolder.string()));
        // Compares with a tokenizer read directly from the generated file, which shows that the
        // downloaded copy gives the same special token.
        EXPECT_EQ(tokenizer->specialTokens().startOfTranscriptToken,
                  WhisperTokenizerWrapper(tandro::BpeTokenizer::fromFile(model / "tokenizer.json")).specialTokens().startOfTranscriptToken);
    }
    {
        // A folder with the data but no configuration is passed over for the download.
        tandro::test::TempDir bareFolder;
        tandro::test::writeFile(bareFolder / "tokenizer.json", tokenizerJson);
        tandro::test::TempDir other;
        LogCapture log;
        // The incomplete folder is passed as an additional place to search. The log has to name
        // the missing configuration before the download begins.
        resolveTokenizer(ModelVariant::tiny, other.path(), {bareFolder.path()});
        EXPECT_LT(log.indexOf("Tokenizer configuration not found in local config"),
                  log.indexOf("Downloading tokenizer from Hub at file://" + (other.path() / "models/openai/whisper-tiny").string()));
    }
    // A hub without the repository: the download's failure reaches the caller.
    tandro::test::TempDir empty;
    // The hub serves the tokenizer for tiny only, so the one for small cannot be fetched. Any
    // exception type is accepted.
    EXPECT_ANY_THROW(resolveTokenizer(ModelVariant::small, empty.path(), {}));
    ::unsetenv("TANDRO_HUB_ENDPOINT");
    {
        // The configured endpoint is asked, not the hub of the environment or the public one.
        ::setenv("TANDRO_HUB_ENDPOINT", "http://127.0.0.1:1", 1);
        // A new folder without files forces a download, so the test really depends on which hub is
        // asked.
        tandro::test::TempDir fresh;
        const auto before = hub.server.requestCount();
        const auto tokenizer = resolveTokenizer(ModelVariant::tiny, fresh.path(), {}, TokenizerSource{hub.endpoint()});
        EXPECT_TRUE(std::filesystem::exists(fresh.path() / "models/openai/whisper-tiny/tokenizer.json"));
        // The environment names a closed port here, so a growing count at the fake hub shows that
        // the endpoint passed in took precedence.
        EXPECT_GT(hub.server.requestCount(), before);
        ::unsetenv("TANDRO_HUB_ENDPOINT");
    }
    {
        // Without a download allowed (a verified model folder) a missing tokenizer fails at once.
        tandro::test::TempDir fresh;
        const auto before = hub.server.requestCount();
        try {
            // The endpoint is a working hub that has this tokenizer, so only the ban on
            // downloading can cause the failure. The unchanged request count below confirms that
            // the hub was not asked.
            resolveTokenizer(ModelVariant::tiny, fresh.path(), {}, TokenizerSource{hub.endpoint(), false, false});
            ADD_FAILURE() << "no error";
        } catch (const WhisperError& error) {
            EXPECT_STREQ(error.what(), "Tokenizer is unavailable");
        }
        EXPECT_EQ(hub.server.requestCount(), before);
    }
    // The repository is named after the variant, including the ".en" ending of the English-only
    // models.
    EXPECT_EQ(tokenizerRepository(ModelVariant::largev2), "openai/whisper-large-v2");
    EXPECT_EQ(tokenizerRepository(ModelVariant::tinyEn), "openai/whisper-tiny.en");
}

}  // namespace
}  // namespace murmelo
