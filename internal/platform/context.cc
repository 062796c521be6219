#include "internal/platform/context.h"

#include <mutex>

namespace platform {

const Error& Canceled() {
  static const Error e = Error::New("context canceled");
  return e;
}

const Error& DeadlineExceeded() {
  static const Error e = Error::New("context deadline exceeded");
  return e;
}

bool IsContextError(const Error& err) { return Is(err, Canceled()) || Is(err, DeadlineExceeded()); }

struct Context::Impl {
  std::shared_ptr<Impl> parent;
  // Cancellable contexts own a signal; value contexts share their parent's.
  std::shared_ptr<Signal> done;
  std::optional<TimePoint> deadline;
  ContextKey key = nullptr;
  std::shared_ptr<const void> value;

  std::mutex mu;
  Error err;
  Error cause;
  // The registration on the nearest cancellable ancestor's signal.
  std::shared_ptr<Signal> parent_done;
  uint64_t parent_reg = 0;
  uint64_t timer = 0;

  void Cancel(const Error& e, const Error& c) {
    {
      std::lock_guard lk(mu);
      if (err) return;
      err = e;
      cause = c ? c : e;
    }
    done->Close();
    std::shared_ptr<Signal> pd;
    uint64_t reg = 0, tm = 0;
    {
      std::lock_guard lk(mu);
      pd = std::move(parent_done);
      reg = parent_reg;
      tm = timer;
    }
    if (pd && reg) pd->Remove(reg);
    if (tm) TimerService::Get().Cancel(tm);
  }

  ~Impl() {
    // A context dropped without being cancelled must not leave its
    // registration behind on a long-lived ancestor.
    if (parent_done && parent_reg) parent_done->Remove(parent_reg);
    if (timer) TimerService::Get().Cancel(timer);
  }

  const Impl* Cancellable() const {
    const Impl* p = this;
    while (p && !p->done) p = p->parent.get();
    return p;
  }
};

namespace {
const Signal& NeverSignal() {
  static Signal* s = new Signal();
  return *s;
}
}  // namespace

Context::Context() = default;

bool Context::CanBeCancelled() const { return impl_ && impl_->Cancellable() != nullptr; }

const Signal& Context::Done() const {
  const Impl* c = impl_ ? impl_->Cancellable() : nullptr;
  return c ? *c->done : NeverSignal();
}

Error Context::Err() const {
  const Impl* c = impl_ ? impl_->Cancellable() : nullptr;
  if (!c) return {};
  std::lock_guard lk(const_cast<Impl*>(c)->mu);
  return c->err;
}

Error Context::Cause() const {
  const Impl* c = impl_ ? impl_->Cancellable() : nullptr;
  if (!c) return {};
  std::lock_guard lk(const_cast<Impl*>(c)->mu);
  return c->cause;
}

std::optional<TimePoint> Context::Deadline() const {
  for (const Impl* p = impl_.get(); p; p = p->parent.get())
    if (p->deadline) return p->deadline;
  return std::nullopt;
}

std::shared_ptr<const void> Context::Value(ContextKey key) const {
  for (const Impl* p = impl_.get(); p; p = p->parent.get())
    if (p->key == key && p->value) return p->value;
  return nullptr;
}

struct ContextAccess {
  static const std::shared_ptr<Context::Impl>& impl(const Context& c) { return c.impl_; }
  static Context Make(std::shared_ptr<Context::Impl> impl) { return Context(std::move(impl)); }
};

namespace {

std::pair<Context, CancelFunc> NewCancellable(const Context& parent, std::optional<TimePoint> deadline) {
  auto impl = std::make_shared<Context::Impl>();
  impl->parent = ContextAccess::impl(parent);
  impl->done = std::make_shared<Signal>();
  if (auto pd = parent.Deadline(); pd && (!deadline || *pd < *deadline)) deadline = pd;
  impl->deadline = deadline;
  std::weak_ptr<Context::Impl> weak = impl;

  // Follow the parent's cancellation.
  const Context::Impl* anc = impl->parent ? impl->parent->Cancellable() : nullptr;
  if (anc) {
    std::shared_ptr<Signal> psig = anc->done;
    std::weak_ptr<Context::Impl> wparent = impl->parent;
    // Registration happens before anyone else can see impl, so no lock is needed yet.
    const uint64_t reg = psig->OnClose([weak, wparent] {
      auto self = weak.lock();
      if (!self) return;
      Context p = ContextAccess::Make(wparent.lock());
      self->Cancel(p.Err() ? p.Err() : Canceled(), p.Cause());
    });
    if (reg != 0) {
      std::lock_guard lk(impl->mu);
      if (!impl->err) {
        impl->parent_done = psig;
        impl->parent_reg = reg;
      } else {
        psig->Remove(reg);
      }
    }
  }
  if (deadline) {
    if (Clock::now() >= *deadline) {
      impl->Cancel(DeadlineExceeded(), {});
    } else {
      const uint64_t t = TimerService::Get().Schedule(*deadline, [weak] {
        if (auto self = weak.lock()) self->Cancel(DeadlineExceeded(), {});
      });
      std::lock_guard lk(impl->mu);
      if (!impl->err) impl->timer = t;
      else TimerService::Get().Cancel(t);
    }
  }
  CancelFunc cancel = [weak](Error cause) {
    if (auto self = weak.lock()) self->Cancel(Canceled(), cause);
  };
  return {ContextAccess::Make(impl), std::move(cancel)};
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) { return NewCancellable(parent, std::nullopt); }

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline) {
  return NewCancellable(parent, deadline);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout) {
  return NewCancellable(parent, Clock::now() + timeout);
}

Context WithValue(const Context& parent, ContextKey key, std::shared_ptr<const void> value) {
  auto impl = std::make_shared<Context::Impl>();
  impl->parent = ContextAccess::impl(parent);
  impl->key = key;
  impl->value = std::move(value);
  return ContextAccess::Make(impl);
}

}  // namespace platform
