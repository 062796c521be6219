#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "internal/platform/http/http.h"
#include "internal/platform/http/test_util.h"

namespace platform::http {
namespace {

using testing::kGuard;
using testing::RawClient;
using testing::RawResponse;
using testing::TestServer;
using namespace std::chrono_literals;

std::string ReadBody(Request& r, Error* err = nullptr) {
  std::string out;
  uint8_t buf[4096];
  for (;;) {
    auto n = r.body->Read(buf);
    if (!n.ok()) {
      if (err && !Is(n.error(), Eof())) *err = n.error();
      return out;
    }
    out.append(reinterpret_cast<char*>(buf), *n);
  }
}

// Echoes method, path and body; counts requests per client address.
struct EchoState {
  std::mutex mu;
  std::vector<std::string> remotes;
  std::vector<Context> contexts;
  std::vector<int64_t> lengths;
};

Handler Echo(EchoState& st) {
  return [&st](ResponseWriter& w, Request& r) {
    const std::string body = ReadBody(r);
    {
      std::lock_guard lk(st.mu);
      st.remotes.push_back(r.remote_addr);
      st.contexts.push_back(r.ctx);
      st.lengths.push_back(r.content_length);
    }
    w.header().Set("Content-Type", "text/plain");
    w.Write(r.method + " " + r.path + " " + body).Ignore();
  };
}

TEST(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  EchoState st;
  TestServer srv({}, Echo(st));
  RawClient c(srv.port());
  ASSERT_TRUE(c.connected());

  c.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r1 = c.Read();
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 200);
  EXPECT_EQ(r1->body, "GET /a ");
  EXPECT_EQ(r1->header.Get("Content-Length"), "7");
  EXPECT_FALSE(r1->header.Get("Date").empty());
  EXPECT_EQ(r1->header.Get("Connection"), "");

  // Two pipelined requests in one write, the first with a body.
  c.Send(
      "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz"
      "GET /c HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r2 = c.Read();
  auto r3 = c.Read();
  ASSERT_TRUE(r2 && r3);
  EXPECT_EQ(r2->body, "POST /b xyz");
  EXPECT_EQ(r3->body, "GET /c ");

  std::lock_guard lk(st.mu);
  ASSERT_EQ(st.remotes.size(), 3u);
  EXPECT_EQ(st.remotes[0], st.remotes[1]);
  EXPECT_EQ(st.remotes[1], st.remotes[2]);
  EXPECT_EQ(st.remotes[0].rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(st.lengths[1], 3);
  EXPECT_EQ(st.lengths[0], -1);
  // Each request's context ends once its handler has returned.
  for (const auto& ctx : st.contexts) EXPECT_TRUE(ctx.IsDone());
}

TEST(ServerTest, RequestFieldsFromTarget) {
  std::mutex mu;
  Request seen;
  TestServer srv({}, [&](ResponseWriter& w, Request& r) {
    std::lock_guard lk(mu);
    seen.method = r.method;
    seen.path = r.path;
    seen.raw_query = r.raw_query;
    seen.host = r.host;
    seen.target = r.target;
    seen.header = r.header;
  });
  struct Case {
    std::string request, path, query, host;
  } cases[] = {
      {"GET /ipp/print%20x?a=b%20 HTTP/1.1\r\nHost: printer:631\r\ncontent-type: a/b\r\n\r\n", "/ipp/print x",
       "a=b%20", "printer:631"},
      {"GET http://other:8631/ipp?x HTTP/1.1\r\nHost: printer\r\n\r\n", "/ipp", "x", "other:8631"},
      {"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", "*", "", "h"},
  };
  for (const auto& tc : cases) {
    RawClient c(srv.port());
    c.Send(tc.request);
    auto r = c.Read();
    ASSERT_TRUE(r) << tc.request;
    EXPECT_EQ(r->status, 200);
    std::lock_guard lk(mu);
    EXPECT_EQ(seen.path, tc.path);
    EXPECT_EQ(seen.raw_query, tc.query);
    EXPECT_EQ(seen.host, tc.host);
  }
  std::lock_guard lk(mu);
  EXPECT_EQ(seen.method, "OPTIONS");
  EXPECT_EQ(seen.target, "*");
}

TEST(ServerTest, ChunkedUploadArrivesWhole) {
  EchoState st;
  TestServer srv({}, Echo(st));
  RawClient c(srv.port());
  // Sent in small pieces so that chunk headers, data and the trailer are
  // split across reads.
  const std::string req =
      "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5;name=val\r\nhello\r\n"
      "1\r\n,\r\n"
      "6\r\n world\r\n"
      "0\r\nX-Trailer: t\r\n\r\n";
  for (size_t i = 0; i < req.size(); i += 7) {
    c.Send(std::string_view(req).substr(i, 7));
    std::this_thread::sleep_for(1ms);
  }
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /up hello, world");
  // The connection is still good afterwards.
  c.Send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r2 = c.Read();
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->body, "GET /next ");
  std::lock_guard lk(st.mu);
  EXPECT_EQ(st.lengths[0], -1);
}

TEST(ServerTest, LargeBodyStreamsThrough) {
  EchoState st;
  std::atomic<size_t> got{0};
  TestServer srv({}, [&](ResponseWriter& w, Request& r) {
    got = ReadBody(r).size();
    w.Write("ok").Ignore();
  });
  RawClient c(srv.port());
  const std::string body(3 << 20, 'z');
  std::thread sender([&] { c.Send("PUT /big HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\n\r\n" + body); });
  auto r = c.Read();
  sender.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(got.load(), body.size());
}

TEST(ServerTest, ExpectContinue) {
  struct Case {
    bool read_body;
  } cases[] = {{true}, {false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.read_body);
    TestServer srv({}, [&](ResponseWriter& w, Request& r) {
      std::string body = tc.read_body ? ReadBody(r) : "";
      w.Write("got:" + body).Ignore();
    });
    RawClient c(srv.port());
    c.Send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    if (tc.read_body) {
      // The body goes out only once the server asked for it.
      auto interim = c.ReadExactly(25);
      ASSERT_TRUE(interim);
      EXPECT_EQ(*interim, "HTTP/1.1 100 Continue\r\n\r\n");
      c.Send("abcde");
      auto r = c.Read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, "got:abcde");
      EXPECT_EQ(r->header.Get("Connection"), "");
      c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_TRUE(c.Read());
    } else {
      // Never asked for: the final answer comes directly, and the
      // connection closes since the body's fate is unknown.
      auto r = c.Read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body, "got:");
      EXPECT_EQ(r->header.Get("Connection"), "close");
      auto rest = c.WaitClosed();
      ASSERT_TRUE(rest);
      EXPECT_EQ(*rest, "");
    }
  }
}

TEST(ServerTest, EarlyErrorAnswersThenClose) {
  std::atomic<int> calls{0};
  ServerOptions opts;
  opts.max_header_bytes = 1024;
  TestServer srv(opts, [&](ResponseWriter& w, Request& r) { ++calls; });
  const std::string big(8192, 'a');
  struct Case {
    std::string request;
    std::string first_line;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      // Never-ending header: refused once past the limit.
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big, "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request: missing required Host header"},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request: too many Host headers"},
      {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version"},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: something\r\n\r\nabc",
       "HTTP/1.1 417 Expectation Failed"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.request.substr(0, 60));
    RawClient c(srv.port());
    c.Send(tc.request);
    auto all = c.WaitClosed();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->substr(0, all->find("\r\n")), tc.first_line);
    EXPECT_NE(all->find("Connection: close\r\n"), std::string::npos);
  }
  EXPECT_EQ(calls.load(), 0);

  // A header just inside the limit is served.
  RawClient ok(srv.port());
  ok.Send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(900, 'a') + "\r\n\r\n");
  auto r = ok.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(ServerTest, TimeoutsCloseQuietConnections) {
  ServerOptions opts;
  opts.read_header_timeout = 150ms;
  opts.idle_timeout = 150ms;
  TestServer srv(opts, [](ResponseWriter& w, Request& r) { w.Write("x").Ignore(); });
  struct Case {
    const char* name;
    std::string before;  // a complete request served first
    std::string partial;
  } cases[] = {
      {"silent", "", ""},
      {"partial header", "", "GET / HTTP/1.1\r\nHost:"},
      {"idle after a request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    RawClient c(srv.port());
    if (!tc.before.empty()) {
      c.Send(tc.before);
      ASSERT_TRUE(c.Read());
    }
    c.Send(tc.partial);
    auto rest = c.WaitClosed();
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, "");  // closed without an answer, as Go does
  }
}

// A handler blocked in a body read: reports how the read ended.
struct BlockedRead {
  Signal entered;
  std::atomic<ResponseWriter*> writer{nullptr};
  std::mutex mu;
  Error err;
  Context ctx;
  Signal done;

  Handler handler() {
    return [this](ResponseWriter& w, Request& r) {
      writer = &w;
      uint8_t buf[64];
      auto first = r.body->Read(buf);
      Error e = first.ok() ? Error() : first.error();
      entered.Close();
      if (first.ok()) ReadBody(r, &e);
      {
        std::lock_guard lk(mu);
        err = e;
        ctx = r.ctx;
      }
      writer = nullptr;
      w.header().Set("Connection", "close");
      WriteError(w, "cut", 400);
      done.Close();
    };
  }
};

TEST(ServerTest, ReadDeadlineFromAnotherThreadUnblocksBodyRead) {
  BlockedRead br;
  TestServer srv({}, br.handler());
  RawClient c(srv.port());
  c.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789");
  ASSERT_TRUE(br.entered.WaitUntil(Clock::now() + kGuard));
  std::this_thread::sleep_for(20ms);  // let the handler block in its next read
  ResponseWriter* w = br.writer.load();
  ASSERT_NE(w, nullptr);
  w->SetReadDeadline(Clock::now());
  ASSERT_TRUE(br.done.WaitUntil(Clock::now() + kGuard));
  {
    std::lock_guard lk(br.mu);
    EXPECT_TRUE(Is(br.err, ErrTimeout())) << br.err.Text();
    EXPECT_NE(br.err.Text().find("i/o timeout"), std::string::npos);
  }
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "cut\n");
  EXPECT_EQ(r->header.Get("Connection"), "close");
  EXPECT_EQ(r->header.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(c.WaitClosed());

  // The next connection is not affected by the old deadline.
  RawClient c2(srv.port());
  c2.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_TRUE(c2.Read());
}

TEST(ServerTest, PassedDeadlineStopsReadsOfBufferedBytesToo) {
  std::mutex mu;
  Error err;
  Signal done;
  TestServer srv({}, [&](ResponseWriter& w, Request& r) {
    uint8_t buf[4];
    auto first = r.body->Read(buf);  // brings the whole small body in
    w.SetReadDeadline(Clock::now());
    auto second = r.body->Read(buf);
    {
      std::lock_guard lk(mu);
      err = !first.ok() ? Error::New("first read failed: " + first.error().Text())
                        : second.ok() ? Error::New("second read succeeded") : second.error();
    }
    done.Close();
  });
  RawClient c(srv.port());
  c.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\n0123456789ab");
  ASSERT_TRUE(done.WaitUntil(Clock::now() + kGuard));
  std::lock_guard lk(mu);
  EXPECT_TRUE(Is(err, ErrTimeout())) << err.Text();
  // The body was cut short, so the connection cannot be reused.
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header.Get("Connection"), "close");
}

TEST(ServerTest, ReadTimeoutCoversTheWholeRequest) {
  ServerOptions opts;
  opts.read_timeout = 200ms;
  BlockedRead br;
  TestServer srv(opts, br.handler());
  RawClient c(srv.port());
  c.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789");
  ASSERT_TRUE(br.done.WaitUntil(Clock::now() + kGuard));
  std::lock_guard lk(br.mu);
  EXPECT_TRUE(Is(br.err, ErrTimeout())) << br.err.Text();
  // A failed read ends the request's context, as the connection is done.
  EXPECT_TRUE(br.ctx.IsDone());
}

TEST(ServerTest, CloseEndsBlockedReadAndWaitReturns) {
  BlockedRead br;
  auto l = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.ok());
  const std::string addr = (*l)->Addr();
  const int port = std::stoi(addr.substr(addr.rfind(':') + 1));
  Server server({}, br.handler());
  Error serve_err;
  std::thread serving([&] { serve_err = server.Serve(**l); });

  RawClient c(port);
  c.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789");
  ASSERT_TRUE(br.entered.WaitUntil(Clock::now() + kGuard));
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(server.Close().ok());
  serving.join();
  server.Wait();
  EXPECT_TRUE(br.done.IsClosed());
  EXPECT_TRUE(Is(serve_err, ErrServerClosed()));
  EXPECT_EQ(serve_err.Text(), "http: Server closed");
  {
    std::lock_guard lk(br.mu);
    EXPECT_TRUE(Is(br.err, ErrConnClosed())) << br.err.Text();
    EXPECT_TRUE(br.ctx.IsDone());
  }
  // The port is free again at once, and the connection is gone.
  EXPECT_TRUE(Listener::Listen(addr).ok());
  EXPECT_TRUE(c.WaitClosed());
  // Serve after Close refuses at once.
  auto l2 = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l2.ok());
  EXPECT_TRUE(Is(server.Serve(**l2), ErrServerClosed()));
  EXPECT_LT((*l2)->fd(), 0);
}

TEST(ServerTest, ContextEndsWhenClientHangsUp) {
  Signal entered, done;
  std::atomic<bool> cancelled{false};
  TestServer srv({}, [&](ResponseWriter& w, Request& r) {
    entered.Close();
    cancelled = r.ctx.Done().WaitUntil(Clock::now() + kGuard);
    done.Close();
  });
  RawClient c(srv.port());
  c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(entered.WaitUntil(Clock::now() + kGuard));
  c.Close();
  ASSERT_TRUE(done.WaitUntil(Clock::now() + kGuard + 1s));
  EXPECT_TRUE(cancelled.load());
}

TEST(ServerTest, PipelinedRequestDoesNotCancelTheRunningOne) {
  std::atomic<int> n{0};
  std::atomic<bool> first_cancelled{false};
  TestServer srv({}, [&](ResponseWriter& w, Request& r) {
    if (n++ == 0) {
      std::this_thread::sleep_for(100ms);
      first_cancelled = r.ctx.IsDone();
    }
    w.Write(r.path).Ignore();
  });
  RawClient c(srv.port());
  c.Send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\nGET /2 HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r1 = c.Read();
  auto r2 = c.Read();
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r1->body, "/1");
  EXPECT_EQ(r2->body, "/2");
  EXPECT_FALSE(first_cancelled.load());
}

TEST(ServerTest, ConnectionBoundHoldsExtraClientsUntilASlotFrees) {
  ServerOptions opts;
  opts.max_connections = 2;
  std::atomic<int> active{0}, peak{0};
  Signal gate;
  TestServer srv(opts, [&](ResponseWriter& w, Request& r) {
    const int now = ++active;
    int p = peak.load();
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    gate.WaitUntil(Clock::now() + kGuard);
    --active;
    w.Write("ok").Ignore();
  });
  constexpr int kClients = 5;
  std::vector<int> statuses(kClients, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      auto r = Do("GET", srv.url("/"), kGuard * 2);
      if (r.ok()) statuses[i] = r->status;
    });
  const auto until = Clock::now() + kGuard;
  while (active.load() < 2 && Clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(active.load(), 2);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(active.load(), 2);  // the others wait for a slot
  gate.Close();
  for (auto& t : clients) t.join();
  EXPECT_EQ(peak.load(), 2);
  for (int s : statuses) EXPECT_EQ(s, 200);
}

TEST(ServerTest, OneClientCannotTakeEverySlot) {
  // Idle connections from one address fill its share; the rest are refused
  // at once, and a client from another address is still served.
  ServerOptions opts;
  opts.max_connections = 8;
  opts.max_connections_per_client = 4;
  opts.read_header_timeout = std::chrono::hours(1);
  TestServer srv(opts, [](ResponseWriter& w, Request& r) { (void)w.Write("ok from " + r.remote_addr); });
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 4; ++i) flood.push_back(std::make_unique<RawClient>(srv.port(), "127.0.0.1"));
  // Taken in order by the one accept loop: once this one is refused, the
  // four before it hold their slots.
  RawClient extra(srv.port(), "127.0.0.1");
  ASSERT_TRUE(extra.connected());
  auto refused = extra.WaitClosed();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << *refused;
  for (int i = 0; i < 8; ++i) {
    // Whatever the flood keeps trying, another address gets through.
    RawClient again(srv.port(), "127.0.0.1");
    again.Close();
  }

  RawClient other(srv.port(), "127.0.0.2");
  ASSERT_TRUE(other.connected());
  other.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = other.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.rfind("ok from 127.0.0.2:", 0), 0u) << r->body;

  // A slot given back by the flooding address is its own again.
  flood.pop_back();
  for (int tries = 0;; ++tries) {
    RawClient next(srv.port(), "127.0.0.1");
    next.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    auto got = next.Read();
    if (got && got->status == 200) break;
    ASSERT_LT(tries, 100) << "the freed slot never came back";
    std::this_thread::sleep_for(10ms);  // the server may not have seen the close yet
  }
}

TEST(ServerTest, SilentConnectionLosesItsSlotButASlowHeaderDoesNot) {
  ServerOptions opts;
  opts.silent_timeout = 100ms;
  opts.read_header_timeout = std::chrono::hours(1);  // far beyond the guard: only the silent rule can close
  TestServer srv(opts, [](ResponseWriter& w, Request&) { (void)w.Write("x"); });
  RawClient silent(srv.port());
  auto rest = silent.WaitClosed();
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "");

  RawClient slow(srv.port());
  slow.Send("GET / HTTP/1.1\r\n");
  std::this_thread::sleep_for(300ms);  // well past the silent time-out
  slow.Send("Host: x\r\n\r\n");
  auto r = slow.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(ServerTest, AnswerNotReadInTimeDropsTheConnectionAndWhatItHeld) {
  // A client that never reads its answer: the write deadline ends the
  // connection, and what the handler held for the answer is let go.
  ServerOptions opts;
  opts.write_timeout = 200ms;
  auto released = std::make_shared<Signal>();
  TestServer srv(opts, [released](ResponseWriter& w, Request&) {
    w.HoldUntilSent(std::shared_ptr<void>(nullptr, [released](void*) { released->Close(); }));
    (void)w.Write(std::string(64 << 20, 'x'));  // far more than the socket buffers take
  });
  RawClient c(srv.port());
  c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(released->WaitUntil(Clock::now() + kGuard));

  // An answer that is read is sent whole, and its hold ends after it.
  auto small = std::make_shared<Signal>();
  TestServer ok(opts, [small](ResponseWriter& w, Request&) {
    w.HoldUntilSent(std::shared_ptr<void>(nullptr, [small](void*) { small->Close(); }));
    (void)w.Write(std::string(1 << 20, 'y'));
  });
  RawClient d(ok.port());
  d.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = d.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), 1u << 20);
  EXPECT_TRUE(small->WaitUntil(Clock::now() + kGuard));
}

TEST(ServerTest, HeadAnswersHeadersOnly) {
  TestServer srv({}, [](ResponseWriter& w, Request& r) {
    w.header().Set("X-Varnel-Printer", "desktop");
    if (r.path == "/body") w.Write("hello\n").Ignore();
  });
  RawClient c(srv.port());
  c.Send("HEAD /body HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = c.Read(/*head=*/true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header.Get("Content-Length"), "6");
  EXPECT_EQ(r->header.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->header.Get("X-Varnel-Printer"), "desktop");
  c.Send("HEAD /empty HTTP/1.1\r\nHost: x\r\n\r\n");
  r = c.Read(/*head=*/true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header.Get("Content-Length"), "");
  // Had a body been sent, it would now be read as the next answer.
  c.Send("GET /body HTTP/1.1\r\nHost: x\r\n\r\n");
  r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello\n");
}

TEST(ServerTest, ConnectionCloseEndsTheConnection) {
  struct Case {
    const char* name;
    std::string request;
    bool handler_close;
    std::string connection;  // expected Connection header
    bool closes;
  } cases[] = {
      {"handler", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true, "close", true},
      {"client", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, "close", true},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", false, "", true},
      {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, "keep-alive", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestServer srv({}, [&](ResponseWriter& w, Request& r) {
      if (tc.handler_close) w.header().Set("Connection", "close");
      w.Write("bye").Ignore();
    });
    RawClient c(srv.port());
    c.Send(tc.request);
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "bye");
    EXPECT_EQ(r->header.Get("Connection"), tc.connection);
    if (tc.closes) {
      auto rest = c.WaitClosed();
      ASSERT_TRUE(rest);
      EXPECT_EQ(*rest, "");
    } else {
      c.Send(tc.request);
      EXPECT_TRUE(c.Read());
    }
  }
}

TEST(ServerTest, UnreadBodyIsDiscardedWhenSmallElseConnectionCloses) {
  TestServer srv({}, [](ResponseWriter& w, Request& r) { w.Write("ignored").Ignore(); });
  auto chunked = [](size_t total) {
    std::string s;
    for (size_t sent = 0; sent < total; sent += 4096) s += "1000\r\n" + std::string(4096, 'c') + "\r\n";
    return s + "0\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string request;
    bool keeps;
  } cases[] = {
      {"small", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'b'), true},
      {"small chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(64 << 10),
       true},
      {"large", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" + std::string(1 << 20, 'b'), false},
      {"large chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(1 << 20),
       false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    RawClient c(srv.port());
    std::thread sender([&] { c.Send(tc.request); });
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ignored");
    if (tc.keeps) {
      sender.join();
      EXPECT_EQ(r->header.Get("Connection"), "");
      c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
      auto r2 = c.Read();
      ASSERT_TRUE(r2);
      EXPECT_EQ(r2->body, "ignored");
    } else {
      EXPECT_EQ(r->header.Get("Connection"), "close");
      EXPECT_TRUE(c.WaitClosed());
      sender.join();
    }
  }
}

TEST(ServerTest, ResponseHeadersFollowTheHandler) {
  TestServer srv({}, [](ResponseWriter& w, Request& r) {
    if (r.path == "/nocontent") {
      w.WriteHeader(204);
      EXPECT_FALSE(w.Write("x").ok());
      return;
    }
    if (r.path == "/declared") {
      w.header().Set("Content-Length", "3");
      EXPECT_TRUE(w.Write("abc").ok());
      EXPECT_FALSE(w.Write("d").ok());  // beyond the declared length
      return;
    }
    w.header().Set("x-lower", "v");
    w.WriteHeader(299);
    w.WriteHeader(500);                  // ignored
    w.header().Set("X-Late", "ignored");  // after WriteHeader: no effect
    w.Write(std::string("\x01\x02", 2)).Ignore();
  });
  RawClient c(srv.port());
  c.Send("GET /nocontent HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->header.Get("Content-Length"), "");
  c.Send("GET /declared HTTP/1.1\r\nHost: x\r\n\r\n");
  r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "abc");
  c.Send("GET /other HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto raw = c.WaitClosed();
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->substr(0, raw->find("\r\n")), "HTTP/1.1 299 status code 299");
  EXPECT_NE(raw->find("\r\nX-Lower: v\r\n"), std::string::npos);
  EXPECT_EQ(raw->find("X-Late"), std::string::npos);
  EXPECT_NE(raw->find("\r\nContent-Type: application/octet-stream\r\n"), std::string::npos);
  EXPECT_NE(raw->find("\r\nContent-Length: 2\r\n"), std::string::npos);
  EXPECT_EQ(raw->substr(raw->size() - 6), "\r\n\r\n\x01\x02");
}

}  // namespace
}  // namespace platform::http
