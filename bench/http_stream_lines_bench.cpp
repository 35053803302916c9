// Streamed replies a server never breaks into lines (or never ends) must end
// with an error after little work: the line limit is reached after 1 MiB, and
// the bytes before it are looked at once each. A 64 MiB reply without a line
// break should end in a few milliseconds of CPU, not seconds.
#include "platform/http/http_client.h"
#include "tests/support/http_test_server.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void endsAnEndlessLine(benchmark::State& state) {
    tandro::test::HttpTestServer server;
    tandro::test::ScriptedReply reply;
    reply.contentType = "text/event-stream";
    reply.body = std::string(static_cast<std::size_t>(state.range(0)) << 20, 'x');
    server.setReply("/stream", reply);
    tandro::HttpClient client;
    tandro::HttpRequest request;
    request.url = server.url("/stream");
    for (auto _ : state) {
        try {
            client.streamLines(request, {}, [](std::string_view) { return true; });
            state.SkipWithError("the reply was not refused");
        } catch (const tandro::HttpError& error) {
            if (error.kind() != tandro::HttpError::Kind::tooLarge) state.SkipWithError(error.what());
        }
    }
}
BENCHMARK(endsAnEndlessLine)->Arg(64)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Many small lines: the cost per line of finding breaks only in new bytes.
void splitsShortLines(benchmark::State& state) {
    tandro::test::HttpTestServer server;
    tandro::test::ScriptedReply reply;
    std::string body;
    while (body.size() < (std::size_t(8) << 20)) body += "data: {\"type\":\"content_block_delta\"}\n";
    reply.body = body;
    server.setReply("/stream", reply);
    tandro::HttpClient client;
    tandro::HttpRequest request;
    request.url = server.url("/stream");
    for (auto _ : state) {
        std::size_t lines = 0;
        client.streamLines(request, {}, [&](std::string_view) {
            ++lines;
            return true;
        });
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(splitsShortLines)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
