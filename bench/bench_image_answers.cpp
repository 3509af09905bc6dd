// The image back-ends' answers that carry their picture in base64, read as
// they arrive: the OpenAI-style images answer (also the local gateway's) as
// its body is handed to the client, with the picture in "b64_json", in the
// same written with every "/" escaped (as PHP writes JSON), and as a "data:"
// address in "url"; and the browser extension's scene result through the
// bridge itself, sent by a plain WebSocket client on loopback, from the
// socket to the decoded bytes the image step receives. Pictures of 5 and
// 20 MB (4 and 12 MB through the bridge, whose messages are at most 16 MB).
// Counters: peak_MB is the most resident memory above the level before the
// answer was read (resident_memory.h; the answer's text is made before),
// copies that peak over the picture's bytes (1.0: the picture alone).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "free_port.h"
#include "growth_reporter.h"
#include "images/flow_bridge_server.h"
#include "images/openai_image_client.h"
#include "resident_memory.h"
#include "support/json_io.h"

namespace {

// Bytes of a picture as a back-end sends them (a PNG signature, then bytes
// that do not compress, as a photo's do).
std::string picture(std::size_t n) {
  std::string out("\x89PNG\r\n\x1A\n", 8);
  out.reserve(n);
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  while (out.size() < n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    out += static_cast<char>(s >> 24);
  }
  return out;
}

std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16 |
                            std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += digits[(v >> k) & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (i + 1 < bytes.size()) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// ---------------------------------------------------------------------------
// The images answer

enum class Form { B64, EscapedSlashes, DataAddress };

std::string images_answer(const std::string& bytes, Form form) {
  std::string b64 = base64(bytes);
  if (form == Form::EscapedSlashes) {
    std::string escaped;
    escaped.reserve(b64.size() * 9 / 8);
    for (char c : b64) {
      if (c == '/') escaped += '\\';
      escaped += c;
    }
    b64 = std::move(escaped);
  }
  if (form == Form::DataAddress)
    return R"({"created": 1, "data": [{"url": "data:image/png;base64,)" + b64 + R"("}]})";
  return R"({"created": 1, "data": [{"b64_json": ")" + b64 + R"(", "revised_prompt": "a cat"}]})";
}

void read_answer(benchmark::State& state, Form form) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string body = images_answer(picture(n), form);
  std::size_t got = 0;
  const long peak_kb = resident_memory::peak_kb_of_runs(
      state, [&] { got = openai_image_client::read_answer(body, "OpenAI").bytes.size(); });
  if (got != n) state.SkipWithError("the picture did not come back whole");
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
  state.counters["copies"] = static_cast<double>(peak_kb) * 1024.0 / static_cast<double>(n);
}

// ---------------------------------------------------------------------------
// The bridge, with a plain WebSocket client: unmasked-by-zero frames, so
// that a message is sent straight from its text.

class Socket {
 public:
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("cannot connect to the bridge");
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  void send_all(const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t k = ::send(fd_, p, n, MSG_NOSIGNAL);
      if (k <= 0) throw std::runtime_error("the bridge closed the connection");
      p += k;
      n -= static_cast<std::size_t>(k);
    }
  }
  std::string read_exactly(std::size_t n) {
    std::string out(n, '\0');
    std::size_t at = 0;
    while (at < n) {
      const ssize_t k = ::recv(fd_, out.data() + at, n - at, 0);
      if (k <= 0) throw std::runtime_error("the bridge closed the connection");
      at += static_cast<std::size_t>(k);
    }
    return out;
  }
  void handshake() {
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        "Origin: chrome-extension://benchmark\r\n\r\n";
    send_all(request.data(), request.size());
    std::string head;
    while (!head.ends_with("\r\n\r\n")) head += read_exactly(1);
    if (head.find(" 101 ") == std::string::npos) throw std::runtime_error("upgrade refused");
  }
  void send_text(const std::string& text) {
    std::string header(1, '\x81');
    const std::uint64_t n = text.size();
    if (n < 126) {
      header += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
      header += static_cast<char>(0x80 | 126);
      for (int s = 8; s >= 0; s -= 8) header += static_cast<char>((n >> s) & 0xFF);
    } else {
      header += static_cast<char>(0x80 | 127);
      for (int s = 56; s >= 0; s -= 8) header += static_cast<char>((n >> s) & 0xFF);
    }
    header += std::string(4, '\0');  // the mask: zero leaves the text as it is
    send_all(header.data(), header.size());
    send_all(text.data(), text.size());
  }
  std::string read_text() {
    const std::string head = read_exactly(2);
    std::uint64_t n = static_cast<unsigned char>(head[1]) & 0x7F;
    if (n >= 126) {
      const std::string more = read_exactly(n == 126 ? 2 : 8);
      n = 0;
      for (char c : more) n = n << 8 | static_cast<unsigned char>(c);
    }
    return read_exactly(static_cast<std::size_t>(n));
  }

 private:
  int fd_;
};

void bridge_scene(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string bytes = picture(n);
  const std::string b64 = base64(bytes);
  const int port = flow_bridge_server::start(testkit::free_port());
  Socket ws(port);
  ws.handshake();
  ws.send_text(R"({"type": "hello", "protocol": 1, "client": "benchmark"})");
  ws.read_text();  // welcome
  resident_memory::Peak peak;
  std::size_t got = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto results = std::async(std::launch::async, [] {
      return flow_bridge_server::run_batch({{.prompt = "a cat"}}, {.timeout = 600});
    });
    const Json batch = json_io::parse(ws.read_text());
    const std::string answer = R"({"type": "scene_result", "batch_id": ")" +
                               batch["batch_id"].get<std::string>() + R"(", "scene_id": ")" +
                               batch["scenes"][0]["scene_id"].get<std::string>() +
                               R"(", "mime_type": "image/png", "image_base64": ")" + b64 + R"("})";
    peak.start();
    state.ResumeTiming();
    ws.send_text(answer);
    const std::vector<flow_bridge_server::SceneResult> r = results.get();
    state.PauseTiming();
    peak.stop();
    got = r.at(0).image.size();
    state.ResumeTiming();
  }
  flow_bridge_server::stop();
  if (got != n) state.SkipWithError("the picture did not come back whole");
  state.counters["peak_MB"] = static_cast<double>(peak.kb()) / 1024.0;
  state.counters["copies"] = static_cast<double>(peak.kb()) * 1024.0 / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
  // Blocks of a megabyte and more are mapped on their own and given back
  // when freed, whatever ran before (glibc otherwise raises that threshold
  // to the largest block freed so far).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const std::map<std::string, Form> forms = {{"b64_json", Form::B64},
                                             {"escaped_slashes", Form::EscapedSlashes},
                                             {"data_address", Form::DataAddress}};
  for (const auto& [name, form] : forms)
    benchmark::RegisterBenchmark(("ImagesAnswer/" + name).c_str(),
                                 [form](benchmark::State& s) { read_answer(s, form); })
        ->Arg(5'000'000)
        ->Arg(20'000'000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  benchmark::RegisterBenchmark("BridgeScene/image_base64", bridge_scene)
      ->Arg(4'000'000)
      ->Arg(12'000'000)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  return growth::run_registered(argc, argv);
}
