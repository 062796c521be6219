// The editor's private state as its own folder reaches it: free functions of
// the editor (object builders, resource and style helpers) and the editor's
// tests. Nothing outside varnel/editor includes this header; other code uses
// the Editor's operations.
#pragma once

#include "varnel/editor/editor.h"

namespace varnel {

struct editorInternal {
  static editorState& state(Editor& e) { return e; }
  static const editorState& state(const Editor& e) { return e; }
};

}  // namespace varnel
