#include "tolvey/base/uri.h"

#include <gtest/gtest.h>

#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

TEST(URI, ReferenceSyntax) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"", true},
      {"/Documents/1/Pages/1.fpage", true},
      {"../Resources/f.odttf", true},
      {"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation", true},
      {"a b", false},
      {"a\\b", false},
      {"/a[1]", false},
      {"/caf\xC3\xA9", false},
      {"/a%4", false},
      {"/a%4g", false},
      {"/a%41", true},
      {"1a:b", false},         // judged as a scheme
      {"./1a:b", true},        // a "/" comes first
      {":a", false},           // empty scheme
      {"#frag?x/y", true},
      {"#a#b", false},
      {"http://h:80x/", false},
      {"http://h:/", true},
      {"///a", true},          // empty authority
      {"http://[v1.x]/", true},
      {"http://[v.x]/", false},
      {"http://[v1.]/", false},
      {"http://[::1]/", true},
      {"http://[::ffff:1.2.3.4]/", true},
      {"http://[1.2.3.4]/", false},
      {"http://[fe80::1%25eth0]/", false},
      {"http://u:p@h/", true},
      {"http://u[@h/", false},
      {"mailto:a@b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(uriReference(c.text), c.valid) << c.text;
  EXPECT_FALSE(uriScheme(""));
  EXPECT_TRUE(uriScheme("a+b-c.d"));
}

TEST(URI, Components) {
  auto u = opcURI("http://user@host:8080/p/q?x=1#top");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->Scheme, "http");
  EXPECT_EQ(u->User, "user");
  EXPECT_EQ(u->Host, "host:8080");
  EXPECT_EQ(u->Path, "/p/q");
  EXPECT_EQ(u->RawQuery, "x=1");
  EXPECT_EQ(u->Fragment, "top");
  auto rel = opcURI("../a.fpage#Page2");
  ASSERT_TRUE(rel.ok());
  EXPECT_EQ(rel->Scheme, "");
  EXPECT_EQ(rel->Path, "../a.fpage");
  auto opaque = opcURI("mailto:a@b");
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(opaque->Opaque, "a@b");
  auto empty = opcURI("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Path, "");
  auto bad = opcURI("a b");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "invalid document: invalid URI \"a b\"");
  EXPECT_TRUE(platform::Is(bad.error(), ErrInvalidDocument()));
}

}  // namespace
}  // namespace tolvey
