// The container walks, the shared lists and the page object arena.
#include <gtest/gtest.h>

#include "internal/platform/xml/xml.h"
#include "varnel/page/arena.h"
#include "varnel/page/page_decode.h"
#include "varnel/page/page_model.h"

namespace varnel {
namespace {

// Walks and records (type, ID, chain) of every object handed out; stops
// after `limit` objects when limit >= 0.
struct recorder {
  std::vector<std::string> seen;
  int limit = -1;
  bool operator()(const GraphicObject& g) {
    std::string id = g.TextObject ? g.TextObject->ID : g.PathObject ? g.PathObject->ID : "?";
    std::string chain;
    for (const std::string& c : g.pageBlocks) chain += "/" + c;
    seen.push_back(std::string(objectKindName(g.Kind)) + ":" + id + chain);
    return limit < 0 || static_cast<int>(seen.size()) < limit;
  }
};

TextObject textNamed(std::string id) {
  TextObject t;
  t.ID = std::move(id);
  return t;
}
PathObject pathNamed(std::string id) {
  PathObject p;
  p.ID = std::move(id);
  return p;
}

// An ordered entry that owns its record.
GraphicObject entryOf(TextObject t, PageBlockChain chain = {}) {
  return GraphicObject{ObjectKind::Text, makeRef<TextObject>(std::move(t)), {}, {}, {}, std::move(chain)};
}
GraphicObject entryOf(PathObject p, PageBlockChain chain = {}) {
  return GraphicObject{ObjectKind::Path, {}, makeRef<PathObject>(std::move(p)), {}, {}, std::move(chain)};
}

// The placement attributes keep their text for the writer and carry the
// numbers read from it; equality is the text's, so two spellings of one
// matrix stay apart and each is written back as read.
TEST(PlacementAttrTest, TextAndNumbersStayInStep) {
  MatrixAttr m("1,0,0,1,2,3");
  EXPECT_EQ(m.matrix(), (Matrix{1, 0, 0, 1, 2, 3}));
  EXPECT_NE(m, MatrixAttr("1 0 0 1 2 3"));
  m.set("1 0 0 1");  // not six numbers: the identity, the text kept
  EXPECT_EQ(m.text(), "1 0 0 1");
  EXPECT_EQ(m.matrix(), IdentityMatrix());
  EXPECT_EQ(MatrixAttr().matrix(), IdentityMatrix());

  BoxAttr b("1 2 3 4");
  ASSERT_TRUE(b.valid());
  EXPECT_EQ(*b.box(), (Box{1, 2, 3, 4}));
  b.set("1 2 3");
  EXPECT_FALSE(b.valid());
  EXPECT_EQ(b.boxOrZero(), Box{});
  ASSERT_FALSE(b.box().ok());
  EXPECT_EQ(b.box().error().Text(), "invalid box: 1 2 3");
  EXPECT_EQ(b, BoxAttr("1 2 3"));
}

TEST(PageBlockWalkTest, BuiltInCodeWithoutOrderedListWalksSubBlocks) {
  PageBlock inner;
  inner.ID = "in";
  inner.Objects = {entryOf(textNamed("t2")), entryOf(pathNamed("p2"))};
  PageBlock outer;  // no ordered list of its own: its sub-blocks in order
  outer.ID = "out";
  outer.blocks().push_back(inner);
  PageBlock empty;  // no ID, no objects: contributes only its empty ID
  empty.blocks().push_back(inner);
  outer.blocks().push_back(empty);

  recorder r;
  EXPECT_TRUE(yieldPageBlockObjects(PageBlockChain{"top"}, r, outer));
  EXPECT_EQ(r.seen, (std::vector<std::string>{"TextObject:t2/top/out/in", "PathObject:p2/top/out/in",
                                              "TextObject:t2/top/out//in", "PathObject:p2/top/out//in"}));

  recorder stop;
  stop.limit = 1;
  EXPECT_FALSE(yieldPageBlockObjects(PageBlockChain{}, stop, outer));
  EXPECT_EQ(stop.seen.size(), 1u);

  recorder none;
  EXPECT_TRUE(yieldPageBlockObjects(PageBlockChain{}, none, PageBlock{}));
  EXPECT_TRUE(none.seen.empty());
}

TEST(PageBlockWalkTest, OrderedListWinsAndKeepsStoredChains) {
  PageBlock b;
  b.ID = "B";
  GraphicObject withChain = entryOf(textNamed("kept"), PageBlockChain{"X", "Y"});
  GraphicObject without = entryOf(pathNamed("filled"));
  b.Objects = {withChain, without};
  // Sub-blocks are not visited when Objects is filled: it holds their
  // objects already.
  PageBlock sub;
  sub.Objects = {entryOf(textNamed("ignored"))};
  b.blocks().push_back(sub);
  recorder r;
  EXPECT_TRUE(yieldPageBlockObjects(PageBlockChain{"P"}, r, b));
  EXPECT_EQ(r.seen, (std::vector<std::string>{"TextObject:kept/X/Y", "PathObject:filled/P/B"}));
  EXPECT_TRUE(b.Objects[1].pageBlocks.empty());  // the chain was not stored back
}

TEST(ContainerWalkTest, DecodedFullFormVisitsEveryObjectOnceAndKeepsTheInvariants) {
  const std::string xml = R"(<Page><Content><Layer>
    <TextObject ID="a"/>
    <PageBlock ID="A"><PathObject ID="b"/><PageBlock ID="B"><TextObject ID="c"/></PageBlock></PageBlock>
  </Layer></Content></Page>)";
  auto page = decodePageContentGeneral(platform::Context::Background(), xml);
  ASSERT_TRUE(page.ok()) << page.error().Text();
  const Layer& layer = page->Content.Layer.at(0);
  recorder r;
  EXPECT_TRUE(layer.objects(r));
  EXPECT_EQ(r.seen, (std::vector<std::string>{"TextObject:a", "PathObject:b/A", "TextObject:c/A/B"}));

  // A layer built in code with blocks only (no ordered list): its blocks,
  // each given its chain.
  Layer built;
  PageBlock blk;
  blk.ID = "K";
  blk.Objects = {entryOf(textNamed("k")), entryOf(pathNamed("p"))};
  built.blocks().push_back(blk);
  recorder r2;
  EXPECT_TRUE(built.objects(r2));
  EXPECT_EQ(r2.seen, (std::vector<std::string>{"TextObject:k/K", "PathObject:p/K"}));

  // Full form: every block lists every object inside it, and every ordered
  // entry for c refers to one record.
  ASSERT_EQ(layer.Objects.size(), 3u);
  const PageBlock& A = layer.blocks().at(0);
  ASSERT_EQ(A.Objects.size(), 2u);
  const PageBlock& B = A.blocks().at(0);
  ASSERT_EQ(B.Objects.size(), 1u);
  EXPECT_EQ(layer.Objects[2].TextObject.get(), A.Objects[1].TextObject.get());
  EXPECT_EQ(layer.Objects[2].TextObject.get(), B.Objects[0].TextObject.get());
}

TEST(DeepCopyTest, CopiesShareNothingWithTheSourceButKeepTheirOwnSharing) {
  CompositeGraphicUnit unit;
  ASSERT_FALSE(platform::xml::Unmarshal(R"(<CompositeGraphicUnit ID="u" Width="1">
      <PageBlock ID="B"><TextObject ID="t"><FillColor Value="1"/><TextCode>ab</TextCode></TextObject></PageBlock>
      <PathObject><Clips><Clip><Area><Path><StrokeColor Value="2"/></Path></Area></Clip></Clips></PathObject>
    </CompositeGraphicUnit>)",
                                        unit));
  auto copy = cloneCompositeUnitPtr(unit);
  EXPECT_EQ(*copy, unit);
  const TextObject* src = unit.Objects[0].TextObject.get();
  const TextObject* dst = copy->Objects[0].TextObject.get();
  EXPECT_NE(src, dst);
  EXPECT_NE(src->FillColor.get(), dst->FillColor.get());
  EXPECT_NE(src->TextCode.data(), dst->TextCode.data());
  // The block's entry and the unit's entry are one record in the copy too.
  EXPECT_EQ(copy->blocks()[0].Objects[0].TextObject.get(), dst);
  const auto& clipPath = copy->Objects[1].PathObject->Clips->Clip[0].Area[0].Path[0];
  EXPECT_NE(clipPath.StrokeColor.get(), unit.Objects[1].PathObject->Clips->Clip[0].Area[0].Path[0].StrokeColor.get());

  DrawParam dp;
  dp.FillColor = makeRef<FillColor>();
  dp.FillColor->Value = "1";
  auto dpc = cloneDrawParamPtr(dp);
  EXPECT_EQ(*dpc, dp);
  EXPECT_NE(dpc->FillColor.get(), dp.FillColor.get());
}

TEST(GraphicObjectOfTest, LvaluesAreBorrowedRvaluesOwned) {
  const PathObject kept = pathNamed("kept");
  const GraphicObject borrowed = graphicObjectOf(kept);
  EXPECT_EQ(borrowed.PathObject.get(), &kept);
  EXPECT_EQ(borrowed.PathObject.use_count(), 0);  // no ownership taken

  // Entries made from moved records outlive them, for every kind, and carry
  // their chain.
  std::vector<GraphicObject> owned;
  {
    TextObject t = textNamed("t");
    PathObject p = pathNamed("p");
    ImageObject i;
    i.ID = "i";
    CompositeObject c;
    c.ID = "c";
    owned.push_back(graphicObjectOf(std::move(t), PageBlockChain{"B"}));
    owned.push_back(graphicObjectOf(std::move(p)));
    owned.push_back(graphicObjectOf(std::move(i)));
    owned.push_back(graphicObjectOf(std::move(c)));
  }
  ASSERT_TRUE(owned[0].TextObject && owned[1].PathObject && owned[2].ImageObject && owned[3].CompositeObject);
  const std::vector<std::string> ids{"t", "p", "i", "c"};
  for (size_t k = 0; k < ids.size(); ++k) {
    ASSERT_NE(owned[k].unit(), nullptr);
    EXPECT_EQ(owned[k].unit()->ID, ids[k]);
  }
  EXPECT_EQ(owned[0].TextObject.use_count(), 1);
  EXPECT_EQ(owned[0].pageBlocks.to_vector(), std::vector<std::string>{"B"});
}

TEST(PooledListTest, CopiesShareItemsButNeverAppendIntoEachOther) {
  PooledList<std::string> a{"x", "y"};
  a.reserve(8);  // spare room behind a's items
  PooledList<std::string> b = a;
  EXPECT_EQ(b.capacity(), b.size());
  a.push_back("from a");
  b.push_back("from b");  // must move b to storage of its own
  EXPECT_EQ(a.to_vector(), (std::vector<std::string>{"x", "y", "from a"}));
  EXPECT_EQ(b.to_vector(), (std::vector<std::string>{"x", "y", "from b"}));

  // Shrinking gives up the room: a copy taken before cannot see later writes.
  PooledList<std::string> c = a;
  a.resize(1);
  a.push_back("again");
  EXPECT_EQ(c.to_vector(), (std::vector<std::string>{"x", "y", "from a"}));
  EXPECT_EQ(a.to_vector(), (std::vector<std::string>{"x", "again"}));
}

TEST(ArenaTest, SingleSlotsGrowChunkByChunk) {
  graphicObjectArena arena;
  EXPECT_EQ(arena.chunkCapacity(graphicObjectArena::Pool::kTexts), 0u);
  std::vector<Ref<TextObject>> texts;
  for (int i = 0; i < 16; ++i) texts.push_back(arena.allocText());
  EXPECT_EQ(arena.chunkCapacity(graphicObjectArena::Pool::kTexts), 16u);
  texts.push_back(arena.allocText());  // the 17th comes from a new chunk of 32
  EXPECT_EQ(arena.chunkCapacity(graphicObjectArena::Pool::kTexts), 32u);
  EXPECT_EQ(arena.chunkUsed(graphicObjectArena::Pool::kTexts), 1u);
  // Capacities double up to their cap.
  for (int i = 0; i < 32 + 64 + 128 + 256 + 256; ++i) texts.push_back(arena.allocText());
  EXPECT_EQ(arena.chunkCapacity(graphicObjectArena::Pool::kTexts), 256u);
  for (int i = 0; i < 4 + 8 + 16 + 32 + 1; ++i) arena.allocImage();
  EXPECT_EQ(arena.chunkCapacity(graphicObjectArena::Pool::kImages), 64u);
  // Records are zero-valued and distinct.
  EXPECT_EQ(*texts[3], TextObject{});
  EXPECT_NE(texts[3].get(), texts[4].get());
}

TEST(ArenaTest, ListsNeverSpanChunksAndAppendsNeverReachNeighbours) {
  graphicObjectArena arena;
  auto codes = [](int n, const std::string& tag) {
    std::vector<TextCode> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)].Value = tag + std::to_string(i);
    return v;
  };
  auto c1 = codes(10, "a");
  auto c2 = codes(10, "b");
  PooledList<TextCode> first = arena.allocTextCodes(c1);
  PooledList<TextCode> second = arena.allocTextCodes(c2);
  EXPECT_EQ(arena.chunkCapacity(graphicObjectArena::Pool::kTextCodes), 32u);
  EXPECT_EQ(first.data() + 10, second.data());  // neighbours in one chunk
  EXPECT_EQ(first.capacity(), 10u);

  TextObject obj;
  obj.TextCode = first;
  TextCode extra;
  extra.Value = "appended";
  obj.TextCode.push_back(extra);
  EXPECT_EQ(second[0].Value, "b0");  // untouched
  EXPECT_EQ(first.size(), 10u);
  EXPECT_EQ(obj.TextCode.size(), 11u);
  EXPECT_EQ(obj.TextCode[9].Value, "a9");

  // 600 codes get a chunk of their own size; the next list a fresh chunk.
  auto big = codes(600, "c");
  PooledList<TextCode> large = arena.allocTextCodes(big);
  EXPECT_EQ(arena.chunkCapacity(graphicObjectArena::Pool::kTextCodes), 600u);
  auto c3 = codes(1, "d");
  arena.allocTextCodes(c3);
  EXPECT_EQ(arena.chunkCapacity(graphicObjectArena::Pool::kTextCodes), 512u);
  EXPECT_EQ(large[599].Value, "c599");
  EXPECT_TRUE(arena.allocTextCodes(std::span<TextCode>()).empty());
}

TEST(ArenaTest, RecordsOutliveTheArena) {
  Ref<FillColor> c;
  PooledList<CGTransform> t;
  {
    graphicObjectArena arena;
    c = arena.allocFillColor();
    c->Value = "1 2 3";
    std::vector<CGTransform> items{CGTransform{1, 2, 3, "4 5 6"}};
    t = arena.allocCGTransforms(items);
  }
  EXPECT_EQ(c->Value, "1 2 3");
  EXPECT_EQ(t[0].Glyphs, "4 5 6");
}

}  // namespace
}  // namespace varnel
