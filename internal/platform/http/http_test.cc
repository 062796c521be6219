#include "internal/platform/http/http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "internal/platform/http/test_util.h"

namespace platform::http {
namespace {

TEST(HeaderTest, CaseInsensitiveAndCanonical) {
  Header h;
  h.Add("content-type", "a");
  h.Add("X-MULTI", "1");
  h.Add("x-multi", "2");
  EXPECT_EQ(h.Get("Content-Type"), "a");
  EXPECT_EQ(h.Get("x-multi"), "1");
  EXPECT_EQ(h.All()[0].first, "Content-Type");
  EXPECT_EQ(h.All()[1].first, "X-Multi");
  h.Set("X-Multi", "3");
  EXPECT_EQ(h.Get("X-Multi"), "3");
  EXPECT_EQ(h.All().size(), 2u);
  h.Del("CONTENT-TYPE");
  EXPECT_EQ(h.Get("Content-Type"), "");
  // A name that is no token is kept as written.
  h.Add("bad name", "v");
  EXPECT_EQ(h.All().back().first, "bad name");
}

int PortOf(const std::string& addr) { return std::stoi(addr.substr(addr.rfind(':') + 1)); }

bool CanConnect(int family, int port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  }
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
  ::close(fd);
  return ok;
}

bool HaveIPv6() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(ListenerTest, AddressesAndFamilies) {
  auto v4 = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(v4.ok()) << v4.error().Text();
  EXPECT_EQ((*v4)->Addr().rfind("127.0.0.1:", 0), 0u);
  EXPECT_NE(PortOf((*v4)->Addr()), 0);
  EXPECT_TRUE((*v4)->IsIPv4());

  auto lh = Listener::Listen("LocalHost:0");
  ASSERT_TRUE(lh.ok());
  EXPECT_EQ((*lh)->Addr().rfind("127.0.0.1:", 0), 0u);

  auto any4 = Listener::Listen("0.0.0.0:0");
  ASSERT_TRUE(any4.ok());
  EXPECT_EQ((*any4)->Addr().rfind("0.0.0.0:", 0), 0u);
  EXPECT_TRUE((*any4)->IsIPv4());

  auto all = Listener::Listen(":0");
  ASSERT_TRUE(all.ok()) << all.error().Text();
  const int port = PortOf((*all)->Addr());
  EXPECT_TRUE(CanConnect(AF_INET, port));
  if (HaveIPv6()) {
    // One dual-stack socket serves both families.
    EXPECT_EQ((*all)->Addr(), "[::]:" + std::to_string(port));
    EXPECT_FALSE((*all)->IsIPv4());
    EXPECT_TRUE(CanConnect(AF_INET6, port));
    auto v6 = Listener::Listen("[::1]:0");
    ASSERT_TRUE(v6.ok()) << v6.error().Text();
    EXPECT_EQ((*v6)->Addr().rfind("[::1]:", 0), 0u);
  }
}

TEST(ListenerTest, RefusesSecondBindAndBadAddresses) {
  auto first = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(first.ok());
  const std::string addr = (*first)->Addr();
  auto second = Listener::Listen(addr);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Text(), "listen tcp " + addr + ": bind: address already in use");

  // The wildcard socket conflicts with the specific one too.
  auto wild = Listener::Listen(":" + std::to_string(PortOf(addr)));
  EXPECT_FALSE(wild.ok());

  struct Case {
    std::string addr, text;
  } cases[] = {
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"127.0.0.1:70000", "listen tcp: address 127.0.0.1:70000: invalid port"},
      {"::1:80", "listen tcp: address ::1:80: too many colons in address"},
  };
  for (const auto& tc : cases) {
    auto r = Listener::Listen(tc.addr);
    ASSERT_FALSE(r.ok()) << tc.addr;
    EXPECT_EQ(r.error().Text(), tc.text);
  }
  EXPECT_FALSE(Listener::Listen("printer.example:80").ok());
}

TEST(ListenerTest, CloseFreesThePortAndIsIdempotent) {
  auto l = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.ok());
  const std::string addr = (*l)->Addr();
  (*l)->Close();
  (*l)->Close();
  EXPECT_LT((*l)->fd(), 0);
  auto again = Listener::Listen(addr);
  EXPECT_TRUE(again.ok()) << again.error().Text();
}

}  // namespace
}  // namespace platform::http
