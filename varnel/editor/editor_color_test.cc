#include <gtest/gtest.h>

#include <unordered_set>

#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"

namespace varnel {
namespace {

// The smallest profile header that passes the checks: 132 bytes, the colour
// model, "acsp" and an empty tag table; `seed` makes distinct profiles.
std::string iccProfile(std::string_view model, char seed = 0) {
  std::string p(132, '\0');
  p[3] = static_cast<char>(132);
  p.replace(16, 4, model);
  p.replace(36, 4, "acsp");
  p[100] = seed;
  return p;
}

ColorSpace space(std::string type, int64_t bits = 0, std::vector<std::string> palette = {}) {
  ColorSpace cs;
  cs.Type = std::move(type);
  cs.BitsPerComponent = bits;
  cs.Palette = std::move(palette);
  return cs;
}

TEST(AddColorSpaceTest, NewIdentifiersEveryCall) {
  auto e = NewEditor();
  editorInternal::state(*e).maxID = 40;
  auto a = e->AddColorSpace("", space("rgb"));
  auto b = e->AddColorSpace("", space("rgb"));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, "41");
  EXPECT_EQ(*b, "42");
  ASSERT_EQ(editorInternal::state(*e).resources.size(), 2u);
  const ColorSpace& cs = *editorInternal::state(*e).resources[0].space;
  EXPECT_EQ(cs.ID, "41");
  EXPECT_EQ(cs.Type, "RGB");
  EXPECT_EQ(cs.BitsPerComponent, 8);
  EXPECT_TRUE(cs.Profile.empty());
  EXPECT_TRUE(editorInternal::state(*e).resources[0].name.empty());
  EXPECT_TRUE(editorInternal::state(*e).resources[0].pinned);
}

TEST(AddColorSpaceTest, EqualProfilesShareOneFile) {
  auto e = NewEditor();
  editorInternal::state(*e).maxID = 40;
  const std::string rgb = iccProfile("RGB ");
  auto a = e->AddColorSpace(rgb, space("RGB"));
  auto b = e->AddColorSpace(rgb, space("rgb"));
  ASSERT_TRUE(a.ok() && b.ok()) << a.error().Text();
  ASSERT_EQ(editorInternal::state(*e).resources.size(), 2u);
  EXPECT_EQ(editorInternal::state(*e).resources[0].name, "Doc_0/Res/ColorSpaces/ColorSpace_41.icc");
  EXPECT_EQ(editorInternal::state(*e).resources[0].data, rgb);
  EXPECT_EQ(editorInternal::state(*e).resources[0].space->Profile, "/Doc_0/Res/ColorSpaces/ColorSpace_41.icc");
  EXPECT_TRUE(editorInternal::state(*e).resources[1].name.empty()) << "the second space owns no file";
  EXPECT_EQ(editorInternal::state(*e).resources[1].space->Profile,
            editorInternal::state(*e).resources[0].space->Profile);

  // The same bytes for another type are checked against that type.
  EXPECT_EQ(e->AddColorSpace(rgb, space("GRAY")).error().Text(),
            "ICC source model does not match OFD color space \"GRAY\"");
  const std::string gray = iccProfile("GRAY");
  auto c = e->AddColorSpace(gray, space("gray"));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(editorInternal::state(*e).resources.back().name, "Doc_0/Res/ColorSpaces/ColorSpace_43.icc");

  // Colours in a profiled space evaluate through the profile's colour model.
  auto fc = makeRef<FillColor>();
  fc->ColorSpace = *a;
  fc->Value = "0 128 255";
  auto rgba = e->Color(fc.get());
  ASSERT_TRUE(rgba.ok()) << rgba.error().Text();
  EXPECT_EQ(*rgba, (editorRGBA{0, 128, 255, 255}));
}

TEST(AddColorSpaceTest, RefusalsChangeNothing) {
  auto e = NewEditor();
  editorInternal::state(*e).maxID = 40;
  struct Case {
    const char* name;
    std::string profile;
    ColorSpace cs;
    std::string err;
  };
  std::string badSize = iccProfile("RGB ");
  badSize[3] = 0;
  badSize[2] = 1;  // 256 bytes declared, 132 given
  const Case cases[] = {
      {"type", "", space("LAB"), "unsupported color space \"LAB\""},
      {"depth", "", space("RGB", 3), "unsupported color depth 3"},
      {"palette width", "", space("cmyk", 8, {"1 2 3"}), "expected 4 palette components"},
      {"palette range", "", space("GRAY", 8, {"#1FF"}), "invalid palette component \"#1FF\""},
      {"palette text", "", space("GRAY", 1, {"x"}), "invalid palette component \"x\""},
      {"short profile", std::string(131, 'x'), space("RGB"), "ICC source model does not match OFD color space \"RGB\""},
      {"model", iccProfile("CMYK"), space("RGB"), "ICC source model does not match OFD color space \"RGB\""},
      {"header size", badSize, space("RGB"), "invalid ICC profile: size out of range"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(e->AddColorSpace(c.profile, c.cs).error().Text(), c.err) << c.name;
  }
  EXPECT_TRUE(editorInternal::state(*e).resources.empty());
  EXPECT_TRUE(editorInternal::state(*e).resourceID.empty());
  EXPECT_EQ(editorInternal::state(*e).maxID, 40u);
}

TEST(ColorTest, SolidColourRefusals) {
  auto e = NewEditor();
  auto gray = e->AddColorSpace("", space("GRAY"));
  ASSERT_TRUE(gray.ok());
  editorResource odd;
  odd.space = std::make_shared<ColorSpace>(space("Lab"));
  odd.space->ID = "90";
  editorInternal::state(*e).resources.push_back(odd);
  editorResource deep;
  deep.space = std::make_shared<ColorSpace>(space("RGB", 3));
  deep.space->ID = "91";
  editorInternal::state(*e).resources.push_back(deep);
  auto colour = [](std::string value, std::string cs = "") {
    auto c = makeRef<FillColor>();
    c->Value = std::move(value);
    c->ColorSpace = std::move(cs);
    return c;
  };
  struct Case {
    const char* name;
    Ref<FillColor> c;
    std::string err;
  };
  const Case cases[] = {
      {"missing space", colour("1", "77"), "color space \"77\" not found"},
      {"space type as stored", colour("1", "90"), "unsupported color space \"Lab\""},
      {"space depth", colour("1 2 3", "91"), "unsupported color depth 3"},
      {"component count", colour("1 2", *gray), "expected 1 color components"},
      {"component range", colour("256 0 0"), "invalid color component \"256\""},
      {"component text", colour("1 2 x"), "invalid color component \"x\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(e->Color(c.c.get()).error().Text(), c.err) << c.name;
  }
}

TEST(ColorTest, PatternAlreadyInValidationIsACycle) {
  auto e = NewEditor();
  editorValidation v(e.get());
  auto c = makeRef<FillColor>();
  c->Pattern.emplace();
  c->Pattern->Width = c->Pattern->Height = 1;
  // As when the pattern's own cell content places it again.
  v.patterns.insert(&*c->Pattern);
  EXPECT_EQ(v.editorColor(c.get()).Text(), "cyclic pattern paint");
  v.patterns.clear();
  EXPECT_TRUE(v.editorColor(c.get()).ok());
  EXPECT_TRUE(v.editorColor(c.get()).ok()) << "one pattern used twice is no cycle";
  EXPECT_TRUE(v.patterns.empty());
}

// A colour record whose pattern cell paints with that same record: the
// copy taken before validation must end, and validation refuses the cycle.
TEST(ColorTest, SelfReferringPatternIsRefused) {
  auto e = NewEditor();
  editorValidation v(e.get());
  auto c = makeRef<FillColor>();
  c->Pattern.emplace();
  c->Pattern->Width = c->Pattern->Height = 1;
  PathObject cell;
  cell.Boundary.set("0 0 1 1");
  cell.AbbreviatedData = "M 0 0 L 1 1";
  cell.Fill = true;
  cell.FillColor = c;
  c->Pattern->CellContent.Objects.push_back(graphicObjectOf(cell));
  PathObject p;
  p.Boundary.set("0 0 10 10");
  p.AbbreviatedData = "M 0 0 L 10 10";
  p.Fill = true;
  p.FillColor = c;
  auto prepared = v.prepareObject("", graphicObjectOf(p));
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().Text(), "cyclic pattern paint");
  c->Pattern->CellContent.Objects.clear();  // let the records go
}

TEST(ReferencesTest, ObjectsAndPaints) {
  // A composite's clip areas do not add their draw parameters.
  auto comp = makeRef<CompositeObject>();
  comp->ResourceID = "5";
  comp->DrawParam = "6";
  comp->Clips = makeRef<Clips>();
  comp->Clips->Clip.emplace_back();
  comp->Clips->Clip[0].Area.emplace_back();
  comp->Clips->Clip[0].Area[0].DrawParam = "99";
  std::unordered_set<std::string> set;
  collectObjectReferences(set, graphicObjectOf(*comp));
  EXPECT_EQ(set, (std::unordered_set<std::string>{"5", "6"}));

  // A path with a clip text, an action sound and a pattern whose cell holds
  // an image.
  auto p = makeRef<PathObject>();
  p->DrawParam = "07";
  p->FillColor = makeRef<FillColor>();
  p->FillColor->ColorSpace = "8";
  p->FillColor->Pattern.emplace();
  p->FillColor->Pattern->CellContent.Thumbnail = "9";
  ImageObject cellImage;
  cellImage.ResourceID = "10";
  p->FillColor->Pattern->CellContent.Objects.push_back(graphicObjectOf(std::move(cellImage)));
  p->StrokeColor = makeRef<FillColor>();
  p->StrokeColor->AxialShd.emplace();
  p->StrokeColor->AxialShd->Segment.resize(1);
  p->StrokeColor->AxialShd->Segment[0].Color.ColorSpace = "11";
  p->Clips = makeRef<Clips>();
  p->Clips->Clip.emplace_back();
  p->Clips->Clip[0].Area.emplace_back();
  p->Clips->Clip[0].Area[0].DrawParam = "12";
  TextObject clipText;
  clipText.Font = "13";
  p->Clips->Clip[0].Area[0].Text.push_back(clipText);
  Action a;
  a.Sound.emplace();
  a.Sound->ResourceID = "14";
  p->Actions.push_back(a);
  set.clear();
  collectObjectReferences(set, graphicObjectOf(*p));
  EXPECT_EQ(set, (std::unordered_set<std::string>{"07", "8", "9", "", "10", "11", "12", "13", "14"}));
}

}  // namespace
}  // namespace varnel
