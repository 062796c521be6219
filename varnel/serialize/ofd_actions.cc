// Actions of pages and objects: event, clickable region and target. The
// one place where the writer validates model data: a region command of an
// unknown type and a destination its own rules refuse end the part.
#include "internal/platform/format.h"
#include "internal/platform/text/strconv.h"
#include "varnel/serialize/ofd_xml.h"

namespace varnel {

namespace {

bool RegionCommandType(std::string_view t) {
  return t == "Move" || t == "Line" || t == "QuadraticBezier" || t == "CubicBezier" || t == "Arc" || t == "Close";
}

}  // namespace

void ofdXML::actions(std::span<const Action> list) {
  if (list.empty() || !check()) return;
  start("Actions");
  for (const Action& act : list) {
    if (err_) return;
    if (act.Event.empty()) {
      start("Action");
    } else {
      start("Action", {{"Event", act.Event}});
    }
    if (act.Region) {
      start("Region");
      for (const RegionArea& area : act.Region->Area) {
        if (err_) return;
        start("Area", {{"Start", area.Start}});
        for (const RegionCommand& c : area.Command) {
          if (err_) return;
          if (!RegionCommandType(c.Type)) {
            fail(platform::Errorf("invalid region command type: %q", c.Type));
            return;
          }
          ofdAttrs& a = attrs_;
          a.clear();
          // An arc needs its ellipse size; an empty one is written first so
          // that the attribute is there.
          if (c.Type == "Arc" && c.EllipseSize.empty()) a.add("EllipseSize", "");
          a.text("Point1", c.Point1);
          a.text("Point2", c.Point2);
          a.text("Point3", c.Point3);
          a.text("EllipseSize", c.EllipseSize);
          a.text("RotationAngle", c.RotationAngle);
          a.text("LargeArc", c.LargeArc);
          a.text("SweepDirection", c.SweepDirection);
          a.text("EndPoint", c.EndPoint);
          start(c.Type, a);
          end(c.Type);
        }
        end("Area");
      }
      end("Region");
    }
    if (act.Goto) {
      start("Goto");
      if (act.Goto->Dest) element("Dest", *act.Goto->Dest);
      if (act.Goto->Bookmark) element("Bookmark", *act.Goto->Bookmark);
      end("Goto");
    }
    if (act.URI) element("URI", *act.URI);
    if (act.GotoA) element("GotoA", *act.GotoA);
    if (act.Sound) element("Sound", *act.Sound);
    if (act.Movie) element("Movie", *act.Movie);
    end("Action");
  }
  end("Actions");
}

void ofdXML::element(std::string_view name, const Dest& d) {
  if (!check()) return;
  auto list = d.attributes();
  if (!list.ok()) return fail(list.error());
  ofdAttrs& a = attrs_;
  a.clear();
  // The names are those of the attribute list, which lives until the end.
  for (const XMLAttr& x : *list) a.add(x.Name.Local, x.Value);
  start(name, a);
  end(name);
}

void ofdXML::element(std::string_view name, const GotoBookmark& b) {
  if (!check()) return;
  start(name, {{"Name", b.Name}});
  end(name);
}

void ofdXML::element(std::string_view name, const URI& u) {
  if (!check()) return;
  ofdAttrs& a = attrs_;
  a.clear();
  a.add("URI", u.URI);
  a.text("Base", u.Base);
  a.text("Target", u.Target);
  start(name, a);
  end(name);
}

void ofdXML::element(std::string_view name, const GotoA& g) {
  if (!check()) return;
  ofdAttrs& a = attrs_;
  a.clear();
  a.add("AttachID", g.AttachID);
  if (g.NewWindow) a.add("NewWindow", *g.NewWindow ? "true" : "false");
  start(name, a);
  end(name);
}

void ofdXML::element(std::string_view name, const Sound& s) {
  if (!check()) return;
  ofdAttrs& a = attrs_;
  a.clear();
  a.add("ResourceID", s.ResourceID);
  if (s.Volume) a.integer("Volume", *s.Volume);
  if (s.Repeat) a.add("Repeat", "true");
  if (s.Synchronous) a.add("Synchronous", "true");
  start(name, a);
  end(name);
}

void ofdXML::element(std::string_view name, const Movie& m) {
  if (!check()) return;
  ofdAttrs& a = attrs_;
  a.clear();
  a.add("ResourceID", m.ResourceID);
  a.text("Operator", m.Operator);
  start(name, a);
  end(name);
}

}  // namespace varnel
