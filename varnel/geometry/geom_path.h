// The vector path every geometry operation works on, and OFD abbreviated
// path data (GB/T 33190 AbbreviatedData): one-letter commands, each followed
// by its numbers, all separated by white space.
//
//   M x y / S x y          start a subpath
//   L x y                  line
//   Q x1 y1 x y            quadratic Bézier
//   B x1 y1 x2 y2 x y      cubic Bézier
//   A rx ry angle large sweep x y   elliptical arc (SVG endpoint form)
//   C                      close the subpath
//
// Path data comes from untrusted documents: the reader is a single linear
// pass that stops at the first error, keeps nothing but the segments, and
// refuses anything that is not a finite decimal number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"

namespace varnel {

struct Point {
  double X = 0;
  double Y = 0;

  friend bool operator==(const Point&, const Point&) = default;
};

// The kind of a segment. The underlying byte may hold values above
// VerbClose (from a corrupt or foreign source); every consumer refuses them.
enum GeometryVerb : uint8_t {
  VerbMove = 0,   // start a subpath at End
  VerbLine = 1,   // straight line to End
  VerbQuad = 2,   // quadratic Bézier: Control1, End
  VerbCubic = 3,  // cubic Bézier: Control1, Control2, End
  VerbArc = 4,    // elliptical arc to End: RadiusX, RadiusY, Rotation, Large, Sweep
  VerbClose = 5,  // back to the start of the subpath
};

// One segment. Fields the verb does not use are zero in segments the system
// builds and are carried along unchanged by every operation. The End of a
// close carries no meaning for the reader or the writer.
struct GeometrySegment {
  GeometryVerb Verb = VerbMove;
  Point End;
  Point Control1;
  Point Control2;
  double RadiusX = 0;   // arc radii, lengths
  double RadiusY = 0;
  double Rotation = 0;  // arc x-axis rotation in degrees
  bool Large = false;   // large-arc flag
  bool Sweep = false;   // sweep in the direction of increasing angle

  friend bool operator==(const GeometrySegment&, const GeometrySegment&) = default;
};

// An ordered list of segments, owned by its holder. Operations that change
// geometry return a new path and leave their input untouched, so a path may
// be read from any number of threads. The current point after a segment is
// its End, after a close the start of its subpath; before the first move
// there is none.
class GeometryPath : public std::vector<GeometrySegment> {
 public:
  using std::vector<GeometrySegment>::vector;
  GeometryPath() = default;
  explicit GeometryPath(std::vector<GeometrySegment> segments)
      : std::vector<GeometrySegment>(std::move(segments)) {}

  // The path as abbreviated path data, or with `svg` in SVG path syntax
  // (cubics as C, closes as Z). The empty path gives the empty text. Fails
  // like appendGeometryPath.
  platform::Result<std::string> encode(bool svg) const;

  // The structural check every consumer runs first: coordinates that a verb
  // uses are finite ("non-finite geometry coordinate"), drawing segments and
  // closes come after a move ("geometry path must start with move"), arcs
  // have finite radii of at least 0 and a finite rotation ("invalid arc
  // parameters", tested before the move), and verbs are known ("unsupported
  // geometry command %d"). The empty path is valid.
  platform::Error validate() const;
};

// Reads abbreviated path data. An empty or all-blank text gives an empty path
// and no error; on any error no path is returned. Errors:
//   "path must start with M or S"           first command not M or S
//   "invalid path command %q"               a field where a command belongs
//   "missing arguments for path command %s" the text ends inside operands
//   "invalid number %q"                     an operand that is not a finite
//                                           decimal number (hexadecimal and
//                                           underscore forms included)
//   "invalid arc radii or flags"            an arc flag other than 0 or 1
//   "path data has more than %d segments"   see kMaxGeometrySegments
// There is no implicit repetition of a command. Arc flags may also be
// written "true" or "false"; negative radii are taken by magnitude.
platform::Result<GeometryPath> ParseGeometryPath(std::string_view data);

// The most segments one path text may hold. A segment takes 88 bytes in
// memory but only two bytes of text (" C"), so without a cap a large
// hostile part would turn into tens of gigabytes; real drawings stay far
// below this (about 370 MB of segments at the cap).
inline constexpr size_t kMaxGeometrySegments = size_t{1} << 22;

// Reads abbreviated path data like ParseGeometryPath, handing each segment to
// `fn` (which may be empty) in order, and returns how many were read.
// Segments delivered before an error stay delivered.
using GeometrySegmentFunc = std::function<void(const GeometrySegment&)>;
platform::Result<size_t> walkGeometryPath(std::string_view data, const GeometrySegmentFunc& fn);

// Appends `segments` as path text to `buf`: one space between segments and
// between numbers, numbers in the shortest positional decimal form, OFD
// letters (M L Q B A C) or with `svg` the SVG ones (M L Q C A Z). Moves are
// always written M; a leading move is not required and radii are not
// checked. Fails with "invalid non-finite geometry coordinate" when a
// coordinate the verb uses is not finite and with "unsupported geometry
// command %d" for an unknown verb; `buf` then holds what was written before
// the failing segment.
platform::Error appendGeometryPath(std::string& buf, std::span<const GeometrySegment> segments,
                                   bool svg);

}  // namespace varnel
