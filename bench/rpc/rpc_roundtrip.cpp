// "/rpc" search round trips on loopback, measured over the library index
// filled with the engine comparison's corpus of Debian documentation.
//
//   velq_rpc_bench [--work DIR] [--pages 200000] [--requests 2000]
//                  [--threads 1,8] [--limit 10] [--seed 7]
//
// The library index (the process's own mydocs_text_index) receives the
// corpus's first --pages pages as ingestion hands them over, is sealed, and
// is served by the service's HTTP server on a free loopback port. Clients
// keep one connection each and send JSON-RPC "search" requests for the
// library ("source": "zotero") one after another; every round trip is timed
// from the first byte sent to the last byte of the answer read. Reported per
// client count: p50, p99, max and requests per second. Before that, the
// time of the two whole-index walks: collecting every item metadata record
// (a metadata cache rebuild) and the pages of one key.
//
// "search" runs the library search the RPC method will run for the library
// (the query, limit and filters read from params, search_all_fields with
// minimum-should-match 0.5, each hit's record looked up in the metadata
// cache for its year), behind the real envelope and route handler.
//
// The corpus cache is built on first use from the documentation packages
// (scripts/bench.sh installs them) under --work, shared with the engine
// comparison.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare/cli_args.h"
#include "bench/compare/corpus_builder.h"
#include "bench/compare/corpus_cache.h"
#include "bench/compare/rng.h"
#include "common/json_params.h"
#include "server/http_server.h"
#include "library/item_metadata_records.h"
#include "library/library_search.h"
#include "library/pages_by_key.h"
#include "rpc/domain_error.h"
#include "rpc/meta_cache.h"
#include "rpc/params.h"
#include "rpc/result_shapes.h"
#include "rpc/rpc_endpoint.h"
#include "rpc/search_filters.h"
#include "rpc/source_ref.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The library search as the RPC "search" method runs it for the library.
json librarySearch(const json& params) {
  quillmere_rpc::resolve_source(params, true);
  const std::string query = quillmere_rpc::require_string(params, "query");
  const auto limit = static_cast<int32_t>(velq::int_param(params, "limit", 10, 1, 50));
  json documents = search_all_fields(query, false, limit, {}, 0.5, quillmere_rpc::filter_keys_from_params(params));
  json results = json::array();
  for (const auto& document : documents) {
    json item = {{"id", document.value("Key", "")}, {"title", document["Title"]}};
    json record = quillmere_rpc::meta_by_key(item["id"].get<std::string>());
    if (record.is_object()) item["year"] = quillmere_rpc::year_json(record["publishTime"].get<std::string>());
    results.push_back(std::move(item));
  }
  return {{"results", std::move(results)}};
}

void rpcRoute(const velq::HttpRequest& req, velq::HttpResponse& res) {
  static const quillmere_rpc::Dispatcher dispatcher = [](const std::string& method, const json& params) {
    if (method == "search") return librarySearch(params);
    throw quillmere_rpc::DomainError("method_not_found", "unknown method \"" + method + "\"");
  };
  res.set_header("Access-Control-Allow-Origin", "*");
  quillmere_rpc::RpcHttpReply reply = quillmere_rpc::handle_rpc_body(req.body, dispatcher);
  res.status = reply.status;
  if (reply.json) res.set_content(std::move(reply.body), "application/json");
}

// Fills the library index; returns query texts drawn from the pages.
std::vector<std::string> fillIndex(const std::filesystem::path& corpus, uint64_t pages, uint64_t seed) {
  velq::bench::CorpusReader reader(corpus, pages);
  velq::bench::Rng rng(seed);
  std::vector<std::string> queries;
  InvertedIndex& index = mydocs_text_index();
  int32_t metaId = -1;
  DocumentMeta meta;
  uint64_t added = 0;
  while (auto page = reader.next()) {
    if (page->pageNo == 1 || metaId < 0) {
      meta = DocumentMeta();
      meta.id = ++metaId;
      meta.fileHash = page->meta->key + std::to_string(metaId);
      meta.key = page->meta->key;
      meta.title = page->meta->title;
      meta.abstract = page->meta->abstract;
      meta.creators = page->meta->creators;
      meta.tags = page->meta->tags;
      meta.publishTime = std::to_string(1990 + metaId % 35);
    }
    Document doc;
    doc.id = metaId;
    doc.pageNumber = static_cast<int32_t>(page->pageNo);
    doc.text = std::string(page->text);
    index.addDocument(doc, meta);
    ++added;
    // One or two words of every 53rd page: queries that find something.
    if (added % 53 == 0) {
      std::vector<std::string> words;
      std::string word;
      for (char c : page->text) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
          word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        } else {
          if (word.size() >= 4) words.push_back(word);
          word.clear();
        }
      }
      if (!words.empty()) {
        std::string q = words[rng.below(words.size())];
        if (rng.below(2) == 0) q += " " + words[rng.below(words.size())];
        queries.push_back(q);
      }
    }
  }
  index.sealPendingPages();
  std::cout << "indexed " << added << " pages, " << (metaId + 1) << " files, " << queries.size() << " queries"
            << std::endl;
  return queries;
}

class Connection {
 public:
  explicit Connection(int port) : port_(port) { open(); }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The server ends a keep-alive connection after its 100th request (it
  // says "Connection: close"): the caller reconnects before its next request,
  // outside the timed round trip.
  bool mustReconnect() const { return closing_; }
  void reconnect() {
    ::close(fd_);
    open();
  }

  // One POST /rpc; returns the answer's body.
  std::string post(const std::string& body) {
    std::string request = "POST /rpc HTTP/1.1\r\n" + hostLine_ + "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t sent = 0; sent < request.size();) {
      ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<size_t>(n);
    }
    std::string in;
    size_t headEnd = std::string::npos;
    size_t length = 0;
    char buffer[65536];
    while (true) {
      if (headEnd == std::string::npos) {
        headEnd = in.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
          size_t at = in.find("Content-Length: ");
          if (at == std::string::npos || at > headEnd) at = in.find("content-length: ");
          if (at == std::string::npos || at > headEnd) throw std::runtime_error("no length");
          length = std::stoull(in.substr(at + 16));
          std::string head = in.substr(0, headEnd);
          for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          closing_ = head.find("\r\nconnection: close") != std::string::npos;
        }
      }
      if (headEnd != std::string::npos && in.size() >= headEnd + 4 + length) break;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) throw std::runtime_error("connection ended");
      in.append(buffer, static_cast<size_t>(n));
    }
    return in.substr(headEnd + 4, length);
  }

 private:
  void open() {
    const int port = port_;
    closing_ = false;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot connect");
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    hostLine_ = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  }


  int port_ = 0;
  int fd_ = -1;
  bool closing_ = false;
  std::string hostLine_;
};

struct Round {
  std::vector<double> latenciesMs;
  double seconds = 0;
  uint64_t emptyAnswers = 0;
};

Round runClients(int port, const std::vector<std::string>& queries, unsigned threads, uint64_t requestsPerThread,
                 int limit) {
  std::vector<std::vector<double>> perThread(threads);
  std::atomic<uint64_t> empty{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (unsigned t = 0; t < threads; ++t) {
    clients.emplace_back([&, t] {
      try {
        Connection conn(port);
        for (uint64_t i = 0; i < requestsPerThread; ++i) {
          const std::string& q = queries[(t * 7919 + i) % queries.size()];
          json request = {{"jsonrpc", "2.0"}, {"id", i}, {"method", "search"},
                          {"params", {{"source", "zotero"}, {"query", q}, {"limit", limit}}}};
          if (conn.mustReconnect()) conn.reconnect();
          const auto sent = Clock::now();
          std::string answer = conn.post(request.dump());
          perThread[t].push_back(msSince(sent));
          json reply = json::parse(answer);
          if (!reply.contains("result")) throw std::runtime_error("error reply: " + answer);
          if (reply["result"]["results"].empty()) ++empty;
        }
      } catch (const std::exception& e) {
        std::cerr << "client " << t << ": " << e.what() << std::endl;
        failed = true;
      }
    });
  }
  for (auto& c : clients) c.join();
  if (failed) throw std::runtime_error("a client failed");
  Round round;
  round.seconds = msSince(start) / 1000.0;
  for (auto& v : perThread) round.latenciesMs.insert(round.latenciesMs.end(), v.begin(), v.end());
  std::sort(round.latenciesMs.begin(), round.latenciesMs.end());
  round.emptyAnswers = empty;
  return round;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t at = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(at, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  try {
    velq::bench::CliArgs cli(argc, argv, 1);
    const std::filesystem::path work = cli.text("work", "build/bench/compare");
    const uint64_t pages = cli.number("pages", 200000);
    const uint64_t requests = cli.number("requests", 2000);
    const int limit = static_cast<int>(cli.number("limit", 10));
    std::vector<unsigned> threadCounts;
    for (const auto& t : cli.list("threads", "1,8")) threadCounts.push_back(static_cast<unsigned>(std::stoul(t)));

    velq::bench::CorpusOptions corpusOptions;
    corpusOptions.pages = pages;
    std::filesystem::create_directories(work);
    const auto corpus = work / "corpus.bin";
    velq::bench::ensureCorpusCache(corpusOptions, corpus);

    auto fillStart = Clock::now();
    std::vector<std::string> queries = fillIndex(corpus, pages, cli.number("seed", 7));
    std::cout << "index filled and sealed in " << msSince(fillStart) / 1000.0 << " s" << std::endl;
    if (queries.empty()) throw std::runtime_error("no queries");

    // The whole-index walks behind the metadata caches and "getContent".
    auto walkStart = Clock::now();
    json records = quillmere_collect_metas(false);
    const double collectMs = msSince(walkStart);
    walkStart = Clock::now();
    json pagesOfOne = quillmere_pages_by_key(records.empty() ? std::string() : records[0]["key"].get<std::string>(), false);
    const double pagesMs = msSince(walkStart);
    std::cout << "metadata records: " << records.size() << " in " << collectMs << " ms; pages by key: "
              << pagesOfOne.size() << " pages in " << pagesMs << " ms" << std::endl;

    velq::HttpServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = 0;
    velq::HttpServer server(settings);
    server.Post("/rpc", rpcRoute);
    if (!server.bind()) throw std::runtime_error("cannot bind");
    std::thread serving([&] { server.listen(); });
    while (!server.is_running()) std::this_thread::yield();

    // Warm-up: page texts and metas of the first hits, the metadata cache.
    runClients(server.port(), queries, 1, std::min<uint64_t>(200, requests), limit);

    std::printf("\n| clients | requests | p50 ms | p99 ms | max ms | req/s | empty answers |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (unsigned threads : threadCounts) {
      Round round = runClients(server.port(), queries, threads, requests, limit);
      std::printf("| %u | %zu | %.2f | %.2f | %.2f | %.0f | %llu |\n", threads, round.latenciesMs.size(),
                  percentile(round.latenciesMs, 0.50), percentile(round.latenciesMs, 0.99),
                  round.latenciesMs.back(), static_cast<double>(round.latenciesMs.size()) / round.seconds,
                  static_cast<unsigned long long>(round.emptyAnswers));
    }
    std::fflush(stdout);
    server.stop();
    serving.join();
    // The index's threads run until the process ends.
    std::_Exit(0);
  } catch (const std::exception& e) {
    std::cerr << "velq_rpc_bench: " << e.what() << std::endl;
    // The serving thread and the index's threads are not joined.
    std::_Exit(1);
  }
}
