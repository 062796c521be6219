#include "varnel/backend/backend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <typeinfo>

#include "internal/platform/format.h"

namespace varnel {

const platform::Error& ErrRenderBackendUnavailable() {
  static const platform::Error err = platform::Error::New("render backend unavailable");
  return err;
}

bool sameBackend(const Backend* a, const Backend* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a == b) return true;
  if (typeid(*a) != typeid(*b)) return false;
  if (!a->immutableValue() || !b->immutableValue()) return false;
  return a->equalValue(*b);
}

bool sameBackends(const RenderBackends& a, const RenderBackends& b) {
  return sameBackend(a.FontResources.get(), b.FontResources.get()) && sameBackend(a.Fonts.get(), b.Fonts.get()) &&
         sameBackend(a.Geometry.get(), b.Geometry.get()) && sameBackend(a.Compiler.get(), b.Compiler.get()) &&
         sameBackend(a.Raster.get(), b.Raster.get()) && sameBackend(a.SVG.get(), b.SVG.get()) &&
         sameBackend(a.PDF.get(), b.PDF.get()) && sameBackend(a.XPS.get(), b.XPS.get());
}

rasterSpace cdlSpace(const RasterColorSpace& cs) {
  rasterSpace out;
  if (cs.kind == 2) {
    out.transfer = rasterSpace::kTransferLinear;
  } else if (cs.kind == 3 && std::isfinite(cs.gamma) && cs.gamma > 0) {
    out.transfer = rasterSpace::kTransferGamma;
    out.gamma = cs.gamma;
  }
  return out;
}

bool DefaultBackend::equalValue(const Backend& other) const {
  const auto* o = dynamic_cast<const DefaultBackend*>(&other);
  return o != nullptr && o->ColorSpace == ColorSpace;
}

platform::Result<std::shared_ptr<const FontMetrics>> DefaultBackend::OpenFont(std::string_view data) const {
  return SFNTBackend().OpenFont(data);
}

platform::Result<std::shared_ptr<RasterPage>> DefaultBackend::CompilePage(const platform::Context& ctx,
                                                                          const Renderer* renderer,
                                                                          const PageContent* page) const {
  if (renderer == nullptr) return platform::Error::New("renderer is nil");
  if (page == nullptr) return platform::Error::New("page is nil");
  if (ctx.Err()) return ctx.Err();
  // The page compiler is its own subsystem; until it is part of the library
  // there is nothing to compile with.
  return platform::Errorf("page compiler: %w", ErrRenderBackendUnavailable());
}

RenderBackends defaultRenderBackends() {
  auto sfnt = std::make_shared<const SFNTBackend>();
  RenderBackends b;
  b.FontResources = sfnt;
  b.Fonts = sfnt;
  b.Geometry = std::make_shared<const DefaultBackend>();
  b.Compiler = std::make_shared<const DefaultBackend>();
  b.Raster = std::make_shared<const DefaultBackend>();
  b.SVG = std::make_shared<const DefaultBackend>();
  b.PDF = std::make_shared<const DefaultBackend>();
  b.XPS = std::make_shared<const DefaultBackend>();
  return b;
}

namespace {

struct registry {
  std::shared_mutex mu;
  std::map<std::string, RenderBackendFactory, std::less<>> factories;
};

platform::Error registerLocked(registry& r, std::string_view name, RenderBackendFactory factory) {
  if (name.empty() || !factory) return platform::Error::New("backend name and factory are required");
  if (r.factories.count(name) != 0) return platform::Errorf("render backend %q already registered", name);
  r.factories.emplace(std::string(name), std::move(factory));
  return {};
}

// The registry holds the default factory from its first use on, so no
// renderer or editor can ever find it missing, whatever the order in which
// static objects of other files are initialised.
registry& backendRegistry() {
  static registry* r = [] {
    auto* reg = new registry;
    if (platform::Error err = registerLocked(*reg, "default", defaultRenderBackends)) {
      std::fprintf(stderr, "varnel: %s\n", err.Text().c_str());
      std::abort();
    }
    return reg;
  }();
  return *r;
}

// Start-up registration: the registry is built while the library's static
// objects are initialised.
[[maybe_unused]] const bool defaultRegistered = (backendRegistry(), true);

}  // namespace

platform::Error RegisterRenderBackend(std::string_view name, RenderBackendFactory factory) {
  registry& r = backendRegistry();
  std::unique_lock lk(r.mu);
  return registerLocked(r, name, std::move(factory));
}

RenderBackendFactory renderBackendFactory(std::string_view name) {
  registry& r = backendRegistry();
  std::shared_lock lk(r.mu);
  auto it = r.factories.find(name);
  if (it == r.factories.end()) return {};
  return it->second;
}

std::vector<std::string> registeredRenderBackends() {
  registry& r = backendRegistry();
  std::shared_lock lk(r.mu);
  std::vector<std::string> out;
  out.reserve(r.factories.size());
  for (const auto& [name, f] : r.factories) out.push_back(name);
  return out;
}

}  // namespace varnel
