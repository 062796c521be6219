// Actions of new objects: events, targets and clickable regions.
#include "internal/platform/format.h"
#include "varnel/editor/editor.h"
#include "varnel/geometry/geom.h"
#include "varnel/geometry/geom_path.h"

namespace varnel {

namespace {

platform::Result<Point> regionPoint(std::string_view text) {
  auto v = creationNumbers(text, 2);
  if (!v.ok()) return v.error();
  return Point{(*v)[0], (*v)[1]};
}

platform::Error validateArcFlag(std::string_view v) {
  if (v == "true" || v == "false" || v == "1" || v == "0") return {};
  return platform::Errorf("invalid arc boolean %q", v);
}

platform::Error validateActionRegion(const Region& region) {
  if (region.Area.empty()) return platform::Error::New("action region requires an area");
  for (const RegionArea& area : region.Area) {
    auto start = regionPoint(area.Start);
    if (!start.ok()) return start.error();
    if (area.Command.empty()) return platform::Error::New("action area requires a path command");
    Point current = *start;
    Point subpath = *start;
    for (const RegionCommand& c : area.Command) {
      const std::string_view t = c.Type;
      if (t == "Move" || t == "Line") {
        auto p = regionPoint(c.Point1);
        if (!p.ok()) return p.error();
        current = *p;
        if (t == "Move") subpath = *p;
      } else if (t == "QuadraticBezier") {
        for (const std::string* s : {&c.Point1, &c.Point2}) {
          auto p = regionPoint(*s);
          if (!p.ok()) return p.error();
          current = *p;
        }
      } else if (t == "CubicBezier") {
        for (const std::string* s : {&c.Point1, &c.Point2}) {
          if (s->empty()) continue;
          auto p = regionPoint(*s);
          if (!p.ok()) return p.error();
        }
        auto p = regionPoint(c.Point3);
        if (!p.ok()) return p.error();
        current = *p;
      } else if (t == "Arc") {
        auto size = creationNumbers(c.EllipseSize, 2);
        if (!size.ok()) return size.error();
        auto angle = creationNumbers(c.RotationAngle, 1);
        if (!angle.ok()) return angle.error();
        if (platform::Error err = validateArcFlag(c.LargeArc)) return err;
        if (platform::Error err = validateArcFlag(c.SweepDirection)) return err;
        auto p = regionPoint(c.EndPoint);
        if (!p.ok()) return p.error();
        if (p->X == current.X && p->Y == current.Y) return platform::Error::New("arc endpoint equals current point");
        current = *p;
      } else if (t == "Close") {
        current = subpath;
      } else {
        return platform::Errorf("unsupported action region command %q", t);
      }
    }
  }
  return {};
}

platform::Error validateActions(const std::vector<Action>& actions) {
  for (const Action& a : actions) {
    if (a.Event != "CLICK" && a.Event != "DO" && a.Event != "PO") {
      return platform::Errorf("unsupported action event %q", a.Event);
    }
    const int targets = (a.URI ? 1 : 0) + (a.Goto ? 1 : 0) + (a.GotoA ? 1 : 0) + (a.Sound ? 1 : 0) + (a.Movie ? 1 : 0);
    if (targets != 1) return platform::Error::New("specify one action target");
    if (a.GotoA && a.GotoA->AttachID.empty()) {
      return platform::Error::New("attachment action requires an attachment ID");
    }
    if (a.Sound && (a.Sound->ResourceID.empty() || (a.Sound->Volume && (*a.Sound->Volume < 0 || *a.Sound->Volume > 100)))) {
      return platform::Error::New("invalid sound action resource or volume");
    }
    if (a.Movie) {
      const std::string_view op = a.Movie->Operator;
      if (a.Movie->ResourceID.empty() ||
          !(op.empty() || op == "Play" || op == "Stop" || op == "Pause" || op == "Resume")) {
        return platform::Error::New("invalid movie action resource or operator");
      }
    }
    if (a.Goto) {
      if (a.Goto->Dest.has_value() == a.Goto->Bookmark.has_value()) {
        return platform::Error::New("specify one destination or bookmark");
      }
      if (a.Goto->Dest) {
        auto attrs = a.Goto->Dest->attributes();
        if (!attrs.ok()) return attrs.error();
      }
    }
    if (a.Region) {
      if (platform::Error err = validateActionRegion(*a.Region)) return err;
    }
  }
  return {};
}

}  // namespace

platform::Error validateActionEvents(const std::vector<Action>& actions, std::string_view event) {
  for (const Action& a : actions) {
    if (a.Event != event) return platform::Errorf("expected %s action event", event);
  }
  return validateActions(actions);
}

}  // namespace varnel
