// Deep copies of editor data: values of the document model that two owners
// must be able to change independently (an object prepared for insertion, a
// converted page handed on, document information kept by a transaction).
//
// What "independent" means here: a C++ copy of a model record already
// duplicates its strings, vectors, maps and optionals; what it shares are
// the sub-records held by reference (Ref, shared_ptr) and the items of
// PooledLists. The copier follows exactly those, through the public fields
// of each record, and never through the internal (lower-case) fields, which
// are caches and back references that stay shared with the source
// (pageResources of a page, pageBlocks of an ordered object entry).
//
// Two layers:
//  - a generic copier (cloneEditorValue / cloneEditorInto) driven by a
//    compile-time description of each record type that can hold references
//    (editorCloneRecord); records without a description hold none and are
//    copied as plain values;
//  - hand-written copies of the page-content types (objects, layers, page
//    blocks, vector units, pages), which are copied often and in bulk: a
//    batch of objects costs one allocation per object kind.
//
// Copying never changes an identifier. The copier records no visited
// objects: a record reached twice becomes two separate copies. The model
// has no cycles through public fields.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "internal/platform/scope.h"
#include "varnel/page/page_model.h"

namespace varnel {

// The description of a record type whose public fields may hold references:
// `fields`, a tuple of member pointers to those fields in declaration order,
// and `names`, their names. Types without a specialisation are plain.
template <class T>
struct editorCloneRecord {
  static constexpr bool described = false;
};

#define VARNEL_EDITOR_CLONE_RECORD(T, ...)                                           \
  template <>                                                                        \
  struct editorCloneRecord<T> {                                                      \
    static constexpr bool described = true;                                          \
    static constexpr auto fields() { return std::make_tuple(__VA_ARGS__); }          \
  }

VARNEL_EDITOR_CLONE_RECORD(FillColor, &FillColor::Pattern);
VARNEL_EDITOR_CLONE_RECORD(Pattern, &Pattern::CellContent);
VARNEL_EDITOR_CLONE_RECORD(ImageBorder, &ImageBorder::BorderColor);
VARNEL_EDITOR_CLONE_RECORD(DrawParam, &DrawParam::FillColor, &DrawParam::StrokeColor);
VARNEL_EDITOR_CLONE_RECORD(ClipArea, &ClipArea::Path, &ClipArea::Text);
VARNEL_EDITOR_CLONE_RECORD(Clip, &Clip::Area);
VARNEL_EDITOR_CLONE_RECORD(Clips, &Clips::Clip);
VARNEL_EDITOR_CLONE_RECORD(TextObject, &TextObject::StrokeColor, &TextObject::FillColor, &TextObject::CGTransform,
                           &TextObject::TextCode, &TextObject::Clips);
VARNEL_EDITOR_CLONE_RECORD(PathObject, &PathObject::StrokeColor, &PathObject::FillColor, &PathObject::Clips);
VARNEL_EDITOR_CLONE_RECORD(ImageObject, &ImageObject::Border, &ImageObject::Clips);
VARNEL_EDITOR_CLONE_RECORD(CompositeObject, &CompositeObject::Clips);
VARNEL_EDITOR_CLONE_RECORD(GraphicObject, &GraphicObject::TextObject, &GraphicObject::PathObject,
                           &GraphicObject::ImageObject, &GraphicObject::CompositeObject);
#define VARNEL_EDITOR_CLONE_CONTAINER(T) \
  VARNEL_EDITOR_CLONE_RECORD(T, &GraphicContainer::Objects, &GraphicContainer::PageBlock)
VARNEL_EDITOR_CLONE_CONTAINER(PageBlock);
VARNEL_EDITOR_CLONE_CONTAINER(Layer);
VARNEL_EDITOR_CLONE_CONTAINER(PatternContent);
VARNEL_EDITOR_CLONE_CONTAINER(Appearance);
VARNEL_EDITOR_CLONE_CONTAINER(CompositeGraphicUnit);
#undef VARNEL_EDITOR_CLONE_CONTAINER
VARNEL_EDITOR_CLONE_RECORD(Content, &Content::Layer);
VARNEL_EDITOR_CLONE_RECORD(PageContent, &PageContent::Content);

namespace editorclone {

template <class T>
struct kind {
  static constexpr int value = 0;  // plain
};
template <class U>
struct kind<Ref<U>> {
  static constexpr int value = 1;
  using elem = U;
};
template <class U>
struct kind<std::shared_ptr<U>> {
  static constexpr int value = 1;
  using elem = U;
};
template <class U>
struct kind<PooledList<U>> {
  static constexpr int value = 2;
  using elem = U;
};
template <class U, class A>
struct kind<std::vector<U, A>> {
  static constexpr int value = 3;
  using elem = U;
};
template <class U>
struct kind<std::optional<U>> {
  static constexpr int value = 4;
  using elem = U;
};
template <class U, size_t N>
struct kind<std::array<U, N>> {
  static constexpr int value = 5;
  using elem = U;
};
template <class K, class V, class C, class A>
struct kind<std::map<K, V, C, A>> {
  static constexpr int value = 6;
  using elem = V;
};
template <class K, class V, class H, class E, class A>
struct kind<std::unordered_map<K, V, H, E, A>> {
  static constexpr int value = 6;
  using elem = V;
};

template <class R, class F>
struct memberType;
template <class R, class C, class F>
struct memberType<R, F C::*> {
  using type = F;
};

// Records the generic copier is inside of on this thread, whatever their type.
inline int& copyDepth() {
  static thread_local int depth = 0;
  return depth;
}

}  // namespace editorclone

// Whether a value of type T can share state with its source after a plain
// copy, so that the copier must follow it.
template <class T>
constexpr bool editorCloneMutable() {
  using K = editorclone::kind<std::remove_cv_t<T>>;
  if constexpr (K::value == 1 || K::value == 2) {
    return true;
  } else if constexpr (K::value >= 3) {
    return editorCloneMutable<typename K::elem>();
  } else if constexpr (editorCloneRecord<std::remove_cv_t<T>>::described) {
    return std::apply(
        [](auto... fp) {
          return (editorCloneMutable<typename editorclone::memberType<T, decltype(fp)>::type>() || ... || false);
        },
        editorCloneRecord<std::remove_cv_t<T>>::fields());
  } else {
    return false;
  }
}

template <class T>
void cloneEditorInto(T& d, const T& s);

// A copy of `s` that shares no mutable state with it (see the file comment).
template <class T>
T cloneEditorValue(const T& s) {
  if constexpr (!editorCloneMutable<T>()) {
    return s;
  } else {
    T d{};
    cloneEditorInto(d, s);
    return d;
  }
}

// Fills `d` with a copy of `s`.
template <class T>
void cloneEditorInto(T& d, const T& s) {
  using K = editorclone::kind<T>;
  if constexpr (!editorCloneMutable<T>()) {
    d = s;
  } else if constexpr (K::value == 1) {
    using U = typename K::elem;
    // Records built in memory can refer back to themselves (a pattern whose
    // cell paints with the same colour record). Past this many nested
    // records the copy shares the rest, so the validation that follows
    // meets the cycle and refuses it instead of the copy never ending.
    static constexpr int kMaxCopyDepth = 256;
    if (!s || editorclone::copyDepth() >= kMaxCopyDepth) {
      d = s;
    } else {
      ++editorclone::copyDepth();
      platform::ScopeExit leave([] { --editorclone::copyDepth(); });
      auto fresh = std::make_shared<U>();
      cloneEditorInto(*fresh, *s);
      d = T(std::move(fresh));
    }
  } else if constexpr (K::value == 2) {
    T out;
    out.reserve(s.size());
    for (const auto& v : s) out.push_back(cloneEditorValue(v));
    d = std::move(out);
  } else if constexpr (K::value == 3) {
    T out;
    out.reserve(s.size());
    for (const auto& v : s) out.push_back(cloneEditorValue(v));
    d = std::move(out);
  } else if constexpr (K::value == 4) {
    if (!s) {
      d.reset();
    } else {
      d.emplace();
      cloneEditorInto(*d, *s);
    }
  } else if constexpr (K::value == 5) {
    for (size_t i = 0; i < s.size(); ++i) cloneEditorInto(d[i], s[i]);
  } else if constexpr (K::value == 6) {
    d = s;
    for (auto& [k, v] : d) cloneEditorInto(v, s.at(k));
  } else {
    d = s;  // internal fields keep the member-wise copy
    std::apply([&](auto... fp) { (cloneEditorInto(d.*fp, s.*fp), ...); }, editorCloneRecord<T>::fields());
  }
}

// ---- hand-written copies of the page content ----

TextObject copyEditorTextObject(const TextObject& o);
PathObject copyEditorPathObject(const PathObject& o);
ImageObject copyEditorImageObject(const ImageObject& o);
CompositeObject copyEditorCompositeObject(const CompositeObject& o);

// The entry with its pageBlocks list copied and the object of its Kind
// copied; the other references keep pointing at the source's objects.
GraphicObject copyEditorGraphicObject(const GraphicObject& g);

// Every entry copied with every object it owns, whatever its Kind; the
// objects of one kind share one allocation. The context (may be null) is
// tested before entries 0, 256, 512 ...
platform::Result<std::vector<GraphicObject>> copyEditorGraphicObjectsBatch(const platform::Context& ctx,
                                                                          const std::vector<GraphicObject>& list);

std::vector<PageBlock> copyEditorPageBlocks(const std::vector<PageBlock>& blocks);
Layer copyEditorLayer(const Layer& layer);
CompositeGraphicUnit copyEditorCompositeGraphicUnit(const CompositeGraphicUnit& unit);
PageContent copyEditorPageContent(const PageContent& page);

// The typed entry point: the hand-written copy for pages, ordered entries
// and text, path and image objects; the generic copier for every other type.
template <class T>
T cloneEditorData(const T& v) {
  if constexpr (std::is_same_v<T, PageContent>) {
    return copyEditorPageContent(v);
  } else if constexpr (std::is_same_v<T, GraphicObject>) {
    return copyEditorGraphicObject(v);
  } else if constexpr (std::is_same_v<T, TextObject>) {
    return copyEditorTextObject(v);
  } else if constexpr (std::is_same_v<T, PathObject>) {
    return copyEditorPathObject(v);
  } else if constexpr (std::is_same_v<T, ImageObject>) {
    return copyEditorImageObject(v);
  } else {
    return cloneEditorValue(v);
  }
}

// A map of text keys to model values, each value copied by cloneEditorData;
// absent stays absent.
template <class M>
std::optional<M> cloneEditorMap(const std::optional<M>& m) {
  if (!m) return std::nullopt;
  M out = *m;
  for (auto& [k, v] : out) v = cloneEditorData(v);
  return out;
}

// A map of maps: new inner maps with the same entries, the inner values
// copied as plain values; absent maps (outer or inner) stay absent.
template <class K, class Inner>
std::optional<std::map<K, std::optional<Inner>>> cloneNestedMap(const std::optional<std::map<K, std::optional<Inner>>>& m) {
  if (!m) return std::nullopt;
  std::map<K, std::optional<Inner>> out;
  for (const auto& [k, inner] : *m) out.emplace(k, inner ? std::optional<Inner>(Inner(*inner)) : std::nullopt);
  return out;
}

}  // namespace varnel
