// The segments that one Type 2 (or CFF2) path operator draws, as relative
// deltas: a line is one delta pair, a curve three.
#pragma once

#include <vector>

namespace font {

struct Type2Segment {
  bool curve;
  double d[6];
};

// The segments of path operator `op` (escaped operators as 1200 + x) with
// its `n` operands; false when the operand count does not fit the operator.
bool type2PathSegments(int op, const double* a, int n, std::vector<Type2Segment>& out);

}  // namespace font
