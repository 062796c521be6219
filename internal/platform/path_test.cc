#include "internal/platform/path.h"

#include <gtest/gtest.h>

namespace platform::path {
namespace {

TEST(PathTest, Clean) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {"a/b/c", "a/b/c"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      {"abc/", "abc"},
      {"/abc/def/", "/abc/def"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {".../..x", ".../..x"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(Clean(in), want) << in;
    EXPECT_EQ(Clean(want), want) << "clean is idempotent: " << want;
  }
}

TEST(PathTest, JoinDirBase) {
  EXPECT_EQ(Join("", ""), "");
  EXPECT_EQ(Join("a", ""), "a");
  EXPECT_EQ(Join("", "b"), "b");
  EXPECT_EQ(Join(".", "b"), "b");
  EXPECT_EQ(Join("a/", "../b"), "b");
  EXPECT_EQ(Join("/a", "b/./c"), "/a/b/c");

  const std::pair<const char*, const char*> dirs[] = {
      {"", "."}, {".", "."}, {"/.", "/"}, {"/", "/"}, {"////", "/"}, {"/foo", "/"},
      {"x/", "x"}, {"abc", "."}, {"abc/def", "abc"}, {"a/b/.x", "a/b"}, {"a//b", "a"}, {"a/./b", "a"},
  };
  for (const auto& [in, want] : dirs) EXPECT_EQ(Dir(in), want) << in;

  const std::pair<const char*, const char*> bases[] = {
      {"", "."}, {".", "."}, {"/.", "."}, {"/", "/"}, {"////", "/"}, {"x/", "x"},
      {"abc", "abc"}, {"abc/def", "def"}, {"a/b/.x", ".x"}, {"Doc_0/Res/", "Res"},
  };
  for (const auto& [in, want] : bases) EXPECT_EQ(Base(in), want) << in;

  EXPECT_EQ(ToSlash("a\\b/c\\"), "a/b/c/");
}

}  // namespace
}  // namespace platform::path
