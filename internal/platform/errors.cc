#include "internal/platform/errors.h"

#include <cstdio>
#include <cstdlib>

#include "internal/platform/result.h"

namespace platform {

struct Error::Node {
  std::string text;
  std::vector<Error> inner;
  std::type_index type = std::type_index(typeid(void));
  std::shared_ptr<const void> payload;
};

Error Error::MakeNode(std::string text, std::vector<Error> inner, std::type_index type,
                      std::shared_ptr<const void> payload) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  n->inner = std::move(inner);
  n->type = type;
  n->payload = std::move(payload);
  Error e;
  e.node_ = std::move(n);
  return e;
}

Error Error::New(std::string text) {
  return MakeNode(std::move(text), {}, std::type_index(typeid(void)), nullptr);
}

Error Error::Wrap(std::string text, Error inner) {
  std::vector<Error> v;
  if (inner) v.push_back(std::move(inner));
  return MakeNode(std::move(text), std::move(v), std::type_index(typeid(void)), nullptr);
}

Error Error::WrapAll(std::string text, std::vector<Error> inner) {
  std::vector<Error> v;
  for (auto& e : inner)
    if (e) v.push_back(std::move(e));
  return MakeNode(std::move(text), std::move(v), std::type_index(typeid(void)), nullptr);
}

const std::string& Error::Text() const {
  static const std::string empty;
  return node_ ? node_->text : empty;
}

Error Error::Unwrap() const {
  if (!node_ || node_->inner.empty()) return {};
  return node_->inner.front();
}

const std::vector<Error>& Error::Wrapped() const {
  static const std::vector<Error> none;
  return node_ ? node_->inner : none;
}

const void* Error::FindPayload(std::type_index type) const {
  // Iterative depth-first walk: chains built from hostile input can be long.
  std::vector<const Node*> stack;
  if (node_) stack.push_back(node_.get());
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->payload && n->type == type) return n->payload.get();
    for (auto it = n->inner.rbegin(); it != n->inner.rend(); ++it)
      if (it->node_) stack.push_back(it->node_.get());
  }
  return nullptr;
}

bool Is(const Error& err, const Error& target) {
  if (!target) return !err;
  std::vector<Error> stack{err};
  while (!stack.empty()) {
    Error e = std::move(stack.back());
    stack.pop_back();
    if (!e) continue;
    if (e.SameAs(target)) return true;
    const auto& inner = e.Wrapped();
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) stack.push_back(*it);
  }
  return false;
}

Error WrapDetail(const Error& sentinel, std::string_view detail) {
  std::string text = sentinel.Text();
  text += ": ";
  text += detail;
  return Error::Wrap(std::move(text), sentinel);
}

}  // namespace platform

namespace platform::internal_result {

void DieOnValueOfError(const Error& err) {
  std::fprintf(stderr, "fatal: value of a failed result: %s\n", err.Text().c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform::internal_result
