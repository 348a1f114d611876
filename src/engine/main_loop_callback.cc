/*
 * Queues closures as one-shot idle sources and spins the default context under a one-shot timer.
 */
#include "engine/main_loop_callback.h"

#include <glib.h>

#include <utility>

namespace zelto::engine {

void RunSoon(std::function<void()> closure) {
  if (!closure) return;
  using Closure = std::function<void()>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        (*static_cast<Closure*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Closure(std::move(closure)), +[](gpointer data) { delete static_cast<Closure*>(data); });
}

bool RunMainLoopUntil(const std::function<bool()>& done, int timeout_ms) {
  bool timed_out = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(timeout_ms > 0 ? timeout_ms : 0),
      +[](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has removed itself; one still pending must go, because it points at this
  // frame's timed_out. Asking done() again lets work that finished in the last iteration count.
  if (!timed_out) g_source_remove(timer);
  return done();
}

}  // namespace zelto::engine
